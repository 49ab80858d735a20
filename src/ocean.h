// The FFT ocean: a fixed wave spectrum generated once, and per frame an init
// pass and sixteen butterfly passes on the GPU that produce the waves texture
// (a 256 x 256 x 5 array texture) sampled by the scene's lighting passes,
// then the levels passes that build its mip chain (shaders/levels.glsl).
// The ocean owns its textures, framebuffers and programs; what the five
// layers hold is documented at the top of shaders/init.glsl. The scene owns the Ocean and sets
// its own viewport, program and textures after update.
#pragma once

#include <GL/glew.h>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "program.h"

namespace ocean {
// FFT size in both directions, and the number of radix-2 passes per direction.
constexpr int32_t FFT_SIZE = 256;
constexpr int32_t FFT_PASSES = 8;
// Layers of the work textures; the FFT transforms the first FFT_LAYERS of them.
constexpr int32_t WORK_LAYERS = 5;
constexpr int32_t FFT_LAYERS = 3;
// The FFT passes' geometry stage emits one triangle (of the full-screen
// rectangle's two) into each work layer at the most.
constexpr int32_t FFT_GEOMETRY_VERTICES = 3 * WORK_LAYERS;
// The four wave grids: side in metres, and the lower wave-number cut in rad/m
// (pi / 5488 removes only grid 1's zero wave vector; the others cut what the
// grid before already holds, 128 * 2 pi / L of that grid).
constexpr std::array<float, 4> GRID_SIZE = {5488.0f, 392.0f, 28.0f, 2.0f};
constexpr std::array<float, 4> GRID_K_MIN = {0.00057244767f, 0.1465466f, 2.0516524f, 28.723133f};
// The sea's plane coordinate around the axis is stretched so that the
// circumference holds a whole number of the coarsest grid's periods (9 x
// 5488 m, 2% less than the true 50.3 km); every finer grid divides it, so the
// waves close without a seam.
constexpr float SEA_PERIODS_AROUND = 9.0f;
// 2 pi * FFT_SIZE / L per grid: the init program's "INVERSE_GRID_SIZES".
constexpr std::array<float, 4> INVERSE_GRID_SIZES = {0.2930932f, 4.103305f, 57.446266f, 804.24774f};
}  // namespace ocean

// Process-wide generator state for the spectrum's random phases; 1234 when the
// process starts, advanced only by random_draw.
extern uint32_t random_state;

// One step of the linear congruential generator: state = (1103515245 state +
// 12345) mod 2^31; returns (state >> 7) / 2^24, in [0, 1).
float random_draw();

// Complex amplitude (m) of wave vector (i, j) * 2 pi / L of the grid of size L (m).
// Draws one random number unless the sample falls inside the cut |kx|, |ky| < kMin.
std::array<float, 2> spectrum_sample(int32_t i, int32_t j, float L, float kMin);

// The two spectrum textures' texels, row after row, four floats each: grids 1
// and 2 in first, grids 3 and 4 in second, as (re, im, re, im). Draws the
// generator in texture order (rows, columns, grids 1 to 4). Needs no GL.
void fill_spectrum(std::vector<float>& first, std::vector<float>& second);

// Fills the two spectrum textures (grids 1-2 and 3-4) and returns their names.
// Leaves texture unit 0 active with the second texture bound.
void generate_spectrum(GLuint* spectrum_1_2_texture, GLuint* spectrum_3_4_texture);

// The butterfly table, 256 texels by 8 passes, four floats a texel: the
// texel-centre coordinates of the two inputs and the complex weight of output n
// in pass p. Applied pass after pass it yields X(n) = sum x(m) e^(+2 pi i m n / 256).
std::vector<float> butterfly_table();

class Ocean {
public:
    // Needs a current GL context; reads shaders/init.glsl, fftx.glsl, ffty.glsl
    // and levels.glsl.
    Ocean();
    // Releases the GL objects; skips the GL when no context is current (exit
    // after the window has gone).
    ~Ocean();
    Ocean(const Ocean&) = delete;
    Ocean& operator=(const Ocean&) = delete;

    // Runs the init pass and the 16 FFT passes for time t (seconds), rebuilds the
    // mip levels of layers 1 to 4 (see shaders/levels.glsl) and returns the
    // waves texture, always fft_texture_a. Leaves a
    // 256 x 256 viewport, the caller's draw and read framebuffers bound again,
    // texture unit 3 active, ffty_program in use and the ocean's five textures
    // bound on units 0 to 4.
    GLuint update(float t);
    // Sizes of the four grids in metres: 5488, 392, 28, 2.
    std::array<float, 4> grid_sizes() const;

    void generate_butterfly();
    void create_fft_targets();

    // The stages of update, in the order update runs them; public so that tests
    // and benchmarks can run and time them one by one. run_fft_pass expects the
    // viewport and textures of update and the passes in order: q = 0 binds
    // fft_framebuffer and fftx_program, q = 8 switches to ffty_program.
    // bind_textures also binds work_sampler, which rebuild_mipmaps unbinds.
    void bind_textures();
    void run_init_pass(float t);
    void run_fft_pass(int32_t q);
    void rebuild_mipmaps();

    GLuint spectrum_1_2_texture = 0;
    GLuint spectrum_3_4_texture = 0;
    GLuint butterfly_texture = 0;
    GLuint init_framebuffer = 0;
    GLuint fft_framebuffer = 0;
    // Layers 1 to 4 of one level of fft_texture_a, for rebuild_mipmaps.
    GLuint levels_framebuffer = 0;
    GLuint fft_texture_a = 0;
    GLuint fft_texture_b = 0;
    // Nearest texel, level 0: bound on units 3 and 4 while the passes read
    // the work textures, whose own mipmapped, anisotropic filters are the
    // scene's (see shaders/fftx.glsl); unbound before update returns.
    GLuint work_sampler = 0;
    std::unique_ptr<Program> init_program;
    std::unique_ptr<Program> fftx_program;
    std::unique_ptr<Program> ffty_program;
    std::unique_ptr<Program> levels_program;

private:
    // Uniform locations, looked up once after the programs are linked.
    struct FftUniforms {
        GLint butterfly_sampler = -1, n_layers = -1, pass = -1, img_sampler = -1;
    };
    struct InitUniforms {
        GLint spectrum_1_2_sampler = -1, spectrum_3_4_sampler = -1, fft_size = -1, inverse_grid_sizes = -1, t = -1;
    };
    InitUniforms init_uniforms;
    FftUniforms fftx_uniforms, ffty_uniforms;
    GLint levels_waves_sampler = -1;
};
