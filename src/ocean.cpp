// Ocean (see ocean.h). Not built yet.
#include "ocean.h"

uint32_t random_state = 1234;

void generate_spectrum(GLuint* spectrum_1_2_texture, GLuint* spectrum_3_4_texture) {}
std::array<float, 2> spectrum_sample(int32_t i, int32_t j, float L, float kMin) { return {0, 0}; }

Ocean::Ocean() {}
Ocean::~Ocean() {}
GLuint Ocean::update(float t) { return fft_texture_a; }
std::array<float, 4> Ocean::grid_sizes() const { return {5488, 392, 28, 2}; }
void Ocean::generate_butterfly() {}
void Ocean::create_fft_targets() {}
