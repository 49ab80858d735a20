// The FFT ocean: a fixed wave spectrum generated once, and per frame an init
// pass and sixteen butterfly passes on the GPU that produce the waves texture
// (a 256 x 256 x 5 array texture) sampled by the scene program.
#pragma once

#include <GL/glew.h>
#include <array>
#include <cstdint>
#include <memory>

#include "program.h"

// Process-wide generator state for the spectrum's random phases; starts at 1234.
extern uint32_t random_state;

// Fills the two spectrum textures (grids 1-2 and 3-4) and returns their names.
// Leaves texture unit 0 active with the second texture bound.
void generate_spectrum(GLuint* spectrum_1_2_texture, GLuint* spectrum_3_4_texture);

// Complex amplitude of wave vector (i, j) * 2 pi / L of the grid of size L (m).
// Draws one random number unless the sample falls inside the cut.
std::array<float, 2> spectrum_sample(int32_t i, int32_t j, float L, float kMin);

class Ocean {
public:
    Ocean();
    ~Ocean();
    Ocean(const Ocean&) = delete;
    Ocean& operator=(const Ocean&) = delete;

    // Runs the init pass and the 16 FFT passes for time t (seconds) and returns
    // the waves texture, always fft_texture_a. Leaves a 256 x 256 viewport,
    // framebuffer 0, texture unit 3 active and ffty_program in use.
    GLuint update(float t);
    // Sizes of the four grids in metres: 5488, 392, 28, 2.
    std::array<float, 4> grid_sizes() const;

    void generate_butterfly();
    void create_fft_targets();

    GLuint spectrum_1_2_texture = 0;
    GLuint spectrum_3_4_texture = 0;
    GLuint butterfly_texture = 0;
    GLuint init_framebuffer = 0;
    GLuint fft_framebuffer = 0;
    GLuint fft_texture_a = 0;
    GLuint fft_texture_b = 0;
    std::unique_ptr<Program> init_program;
    std::unique_ptr<Program> fftx_program;
    std::unique_ptr<Program> ffty_program;
};
