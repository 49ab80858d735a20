// The ocean (see ocean.h): the wave spectrum computed once on the CPU, the
// butterfly table, the work textures and framebuffers, and the per-frame GPU
// passes. The shading code of the passes lives in shaders/init.glsl,
// shaders/fftx.glsl, shaders/ffty.glsl and shaders/levels.glsl; the scene
// program reads the result.
#include "ocean.h"
#include "texture_units.h"
#include "world_format.h"

#include <cmath>

using namespace ocean;

// Turns a statistical sea spectrum into an animated texture of waves. Random-phase amplitudes and
// a butterfly table are computed on the CPU when an Ocean is constructed and uploaded once. Each
// update then combines the amplitudes with the time in one pass, runs eight butterfly passes along
// x and eight along y that bounce between two array textures, and rebuilds the smaller mip levels
// of the result. The stages share GL state (viewport, bound textures, samplers, current
// framebuffer and program) instead of setting it afresh, so they work only in the order update
// calls them. The random phases come from one process-wide generator, so they depend on how often
// it was drawn before.
uint32_t random_state = 1234;

namespace {

constexpr float TWO_PI = float(world_format::TWO_PI);

// The directional sea spectrum (Elfouhaily et al. 1997) for a wind of 5 m/s at
// 10 m and an inverse wave age of 0.84, folded into constants (SI units).
constexpr float GRAVITY = 9.81f;                   // m/s^2
constexpr float K_M = 370.0f;                      // rad/m, short-wave (capillary) peak
// Rounded: the dispersion relation used in spectrum_sample gives sqrt(2 * 9.81 / 370) = 0.2303 at
// K_M.
constexpr float C_M = 0.23f;                       // m/s, phase speed at K_M
// Tied to the wind and the wave age, as is C_P = 5 / 0.84. The folded alpha, sigma and omega
// factors and A_M belong to the same sea state, so a different wind means recomputing them
// together, not changing one alone.
constexpr float K_P = 0.27687743f;                 // rad/m, spectral peak: g (0.84 / 5)^2
constexpr float C_P = 5.9523826f;                  // m/s, phase speed at K_P
constexpr float LONG_WAVE_SHAPE = -1.25f;          // exponent factor of Lpm
constexpr float GAMMA_PEAK = 1.7f;                 // peak enhancement
constexpr float INV_TWO_SIGMA_SQ = 1.3011541787745917f;  // 1 / (2 sigma^2), sigma = 0.08 (1 + 4 / 0.84^3)
constexpr float OMEGA_OVER_SQRT10 = 0.2656313151607406f; // 0.84 / sqrt(10)
constexpr float HALF_ALPHA_P_C_P = 0.016366345306834895f;   // 0.5 * 0.006 sqrt(0.84) * C_P
constexpr float HALF_ALPHA_M_C_M = 0.0008343060652267476f;  // 0.5 * alpha_m * C_M
constexpr float SHORT_WAVE_WIDTH = -0.25f;         // exponent factor of Fm
constexpr float A_0 = 0.1732868f;                  // ln 2 / 4
constexpr float A_P = 4.0f;                        // long-wave spreading factor
constexpr float A_M = 0.098792136f;                // short-wave spreading factor
constexpr float SPREADING_EXPONENT = 2.5f;

// These three evaluate in double and round to float once. Calling the float overloads instead can
// change the last bits of the amplitudes.
float dsqrt(float x) { return float(std::sqrt(double(x))); }
float dexp(float x) { return float(std::exp(double(x))); }
float dpow(float x, float y) { return float(std::pow(double(x), double(y))); }

// Bit 0 moves to bit 7 and so on: 1 becomes 128, 3 becomes 192. The width is fixed at eight bits,
// which matches FFT_PASSES; another FFT size needs another width here.
uint8_t reverse_bits(uint8_t v)
{
    uint8_t r = 0;
    for (int bit = 0; bit < 8; ++bit)
        r = uint8_t(r | (((v >> bit) & 1) << (7 - bit)));
    return r;
}

void draw_full_screen_quad()
{
    // Counter-clockwise, so the triangles survive the back-face culling that the
    // viewer keeps enabled; z and w carry the texture coordinate.
    glBegin(GL_TRIANGLE_STRIP);
    // Only x and y are a position. A vertex stage that passed the four values straight through
    // would give this corner w = 0.
    glVertex4f(-1, -1, 0, 0);
    glVertex4f(1, -1, 1, 0);
    glVertex4f(-1, 1, 0, 1);
    glVertex4f(1, 1, 1, 1);
    glEnd();
}

}  // namespace

float random_draw()
{
    // The unsigned product wraps modulo 2^32, and the mask then reduces it modulo 2^31; a signed
    // type would overflow. From 1234 the first step gives 233191843.
    random_state = (1103515245u * random_state + 12345u) & 0x7FFFFFFFu;
    // Dropping the seven low bits leaves 24, which a float holds exactly, so the quotient cannot
    // round up to 1. The state 233191843 gives 1821811 / 2^24, about 0.1086.
    return float(random_state >> 7) / 16777216.0f;
}

std::array<float, 2> spectrum_sample(int32_t i, int32_t j, float L, float kMin)
{
    const float dk = TWO_PI / L;
    const float kx = float(i) * dk;
    const float ky = float(j) * dk;
    // The cut is a square, not a disc, and returns without drawing a number. It must contain (0,
    // 0), because k = 0 would divide by zero below; hence kMin has to be positive even for the
    // coarsest grid. For the 392 m grid, 0.14655 / 0.01603 = 9.14, so i and j from -9 to 9 are
    // dropped, 361 samples.
    if (std::fabs(kx) < kMin && std::fabs(ky) < kMin)
        return {0.0f, 0.0f};
    const float k = dsqrt(kx * kx + ky * ky);
    // Deep-water dispersion with a capillary term: gravity dominates far below K_M, surface
    // tension far above it, and at K_M the two are equal.
    const float omega = dsqrt(GRAVITY * k * (1.0f + (k / K_M) * (k / K_M)));
    const float c = omega / k;

    // Suppresses waves longer than the peak: exp(-1.25) = 0.287 at K_P, and practically zero for k
    // much smaller than that.
    const float lpm = dexp(LONG_WAVE_SHAPE * (K_P / k) * (K_P / k));
    const float s = dsqrt(k / K_P);
    const float peak = dexp(-INV_TWO_SIGMA_SQ * (s - 1.0f) * (s - 1.0f));
    // The exponent is 1 at k = K_P and falls towards 0 away from it, so the enhancement goes from
    // 1.7 at the peak down to 1.
    const float jp = dpow(GAMMA_PEAK, peak);
    const float fp = lpm * jp * dexp(-OMEGA_OVER_SQRT10 * (s - 1.0f));
    const float bl = (HALF_ALPHA_P_C_P / c) * fp;
    const float fm = dexp(SHORT_WAVE_WIDTH * (k / K_M - 1.0f) * (k / K_M - 1.0f));
    const float bh = (HALF_ALPHA_M_C_M / c) * fm * lpm;
    // tanh keeps delta between 0 and 1, so 1 + delta * cos(2 phi) below cannot go negative and the
    // square root of S stays valid.
    const float delta = float(std::tanh(double(A_0 + A_P * dpow(c / C_P, SPREADING_EXPONENT) +
                                               A_M * dpow(C_M / c, SPREADING_EXPONENT))));

    float S = 0.0f;
    if (kx >= 0.0f) {
        const float phi = float(std::atan2(double(ky), double(kx)));
        // Both parts are doubled because the half-plane kx < 0 keeps S = 0; the filled half
        // carries the energy of both. The cosine favours waves along the x axis over those along
        // y.
        S = (2.0f * bl + 2.0f * bh) * (1.0f + delta * float(std::cos(2.0 * double(phi)))) / (TWO_PI * k * k * k * k);
    }
    // S is a density over the wave-number plane, so it is multiplied by the cell area dk * dk,
    // which leaves the root as a single dk.
    const float h = dsqrt(S / 2.0f) * dk;
    // Drawn also for the empty half-plane, so that every sample outside the cut
    // consumes one number and the phases do not depend on the spectrum's shape.
    const float theta = TWO_PI * random_draw();
    // The modulus is h whatever the phase, so the random numbers alter the pattern of the waves
    // but not the strength of any component.
    return {h * float(std::cos(double(theta))), h * float(std::sin(double(theta)))};
}

void fill_spectrum(std::vector<float>& first, std::vector<float>& second)
{
    first.assign(size_t(FFT_SIZE) * FFT_SIZE * 4, 0.0f);
    second.assign(size_t(FFT_SIZE) * FFT_SIZE * 4, 0.0f);
    for (int32_t y = 0; y < FFT_SIZE; ++y) {
        // FFT order: the upper half of the indices stands for negative frequencies, so 127 stays
        // 127, 128 becomes -128 and 255 becomes -1. The columns follow the same rule.
        const int32_t j = y < FFT_SIZE / 2 ? y : y - FFT_SIZE;
        for (int32_t x = 0; x < FFT_SIZE; ++x) {
            const int32_t i = x < FFT_SIZE / 2 ? x : x - FFT_SIZE;
            const size_t texel = (size_t(y) * FFT_SIZE + x) * 4;
            // The grids are innermost, so each texel draws for all four before the next one.
            // Reordering these loops would hand every sample a different phase.
            for (int grid = 0; grid < 4; ++grid) {
                const auto a = spectrum_sample(i, j, GRID_SIZE[grid], GRID_K_MIN[grid]);
                // Grid index 2 goes to the first pair of floats in second, index 3 to the last
                // pair.
                float* out = (grid < 2 ? first.data() : second.data()) + texel + 2 * (grid % 2);
                out[0] = a[0];
                out[1] = a[1];
            }
        }
    }
}

void generate_spectrum(GLuint* spectrum_1_2_texture, GLuint* spectrum_3_4_texture)
{
    std::vector<float> first, second;
    fill_spectrum(first, second);
    glActiveTexture(active_unit(texture_unit::SPECTRUM_1_2));
    GLuint* names[2] = {spectrum_1_2_texture, spectrum_3_4_texture};
    const std::vector<float>* arrays[2] = {&first, &second};
    for (int n = 0; n < 2; ++n) {
        glGenTextures(1, names[n]);
        glBindTexture(GL_TEXTURE_2D, *names[n]);
        // No mip levels are uploaded here, and the default minification filter would leave the
        // texture incomplete. Nearest also keeps neighbouring wave vectors from being blended.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, FFT_SIZE, FFT_SIZE, 0, GL_RGBA, GL_FLOAT, arrays[n]->data());
    }
}

std::vector<float> butterfly_table()
{
    std::vector<float> table(size_t(FFT_SIZE) * FFT_PASSES * 4);
    for (int32_t p = 0; p < FFT_PASSES; ++p) {
        // Pass p joins pairs of blocks of half = 2^p outputs into blocks twice as long: 128 blocks
        // of 2 in pass 0, one block of 256 in pass 7.
        const int32_t blocks = 1 << (FFT_PASSES - 1 - p);
        const int32_t half = 1 << p;
        for (int32_t b = 0; b < blocks; ++b) {
            for (int32_t k = 0; k < half; ++k) {
                const int32_t i1 = 2 * half * b + k;
                const int32_t i2 = i1 + half;
                // The first pass reads its inputs in bit-reversed order, so the
                // output of the last pass comes out in natural order.
                const int32_t j1 = p == 0 ? reverse_bits(uint8_t(i1)) : i1;
                // In pass 0, outputs 2 and 3 read inputs 64 and 192. From pass 1 on, a pair reads
                // the same two positions it writes.
                const int32_t j2 = p == 0 ? reverse_bits(uint8_t(i2)) : i2;
                // The positive angle gives the e^(+i) transform. In pass 7, k = 64 yields a
                // quarter turn, weight (0, 1).
                const double theta = 2.0 * M_PI * double(k * blocks) / FFT_SIZE;
                const float wr = float(std::cos(theta)), wi = float(std::sin(theta));
                const float a = (float(j1) + 0.5f) / FFT_SIZE, b_in = (float(j2) + 0.5f) / FFT_SIZE;
                float* t1 = &table[(size_t(p) * FFT_SIZE + i1) * 4];
                float* t2 = &table[(size_t(p) * FFT_SIZE + i2) * 4];
                t1[0] = a, t1[1] = b_in, t1[2] = wr, t1[3] = wi;
                // Both outputs of a pair read the same inputs; the partner half a turn further on
                // differs only in the sign of its weight.
                t2[0] = a, t2[1] = b_in, t2[2] = -wr, t2[3] = -wi;
            }
        }
    }
    return table;
}

Ocean::Ocean()
{
    // The generator is not reset here, so a second Ocean in the same process gets other phases
    // unless random_state is first put back to 1234.
    generate_spectrum(&spectrum_1_2_texture, &spectrum_3_4_texture);
    generate_butterfly();
    create_fft_targets();
    init_program = std::make_unique<Program>("shaders/init.glsl", Program::no_geometry, "", Program::Preamble::shared);
    fftx_program = std::make_unique<Program>("shaders/fftx.glsl", FFT_GEOMETRY_VERTICES, "", Program::Preamble::shared);
    ffty_program = std::make_unique<Program>("shaders/ffty.glsl", FFT_GEOMETRY_VERTICES, "", Program::Preamble::shared);
    levels_program = std::make_unique<Program>("shaders/levels.glsl", Program::no_geometry, "", Program::Preamble::shared);

    // A name that is not an active uniform yields -1, and GL silently ignores uniform calls with
    // that location. A uniform renamed in a shader must be renamed here too, as no error will
    // tell.
    levels_waves_sampler = levels_program->location("wavesSampler");
    init_uniforms.spectrum_1_2_sampler = init_program->location("spectrum_1_2_Sampler");
    init_uniforms.spectrum_3_4_sampler = init_program->location("spectrum_3_4_Sampler");
    init_uniforms.fft_size = init_program->location("FFT_SIZE");
    init_uniforms.inverse_grid_sizes = init_program->location("INVERSE_GRID_SIZES");
    init_uniforms.t = init_program->location("t");
    const std::pair<const Program*, FftUniforms*> fft[2] = {{fftx_program.get(), &fftx_uniforms},
                                                           {ffty_program.get(), &ffty_uniforms}};
    for (const auto& [program, uniforms] : fft) {
        uniforms->butterfly_sampler = program->location("butterflySampler");
        uniforms->n_layers = program->location("nLayers");
        uniforms->pass = program->location("pass");
        uniforms->img_sampler = program->location("imgSampler");
    }
}

Ocean::~Ocean()
{
    // At exit the window (and with it the context) may already be gone; the GL
    // objects died with it. The programs check for themselves.
    if (gl_context_current()) {
        const GLuint textures[5] = {spectrum_1_2_texture, spectrum_3_4_texture, butterfly_texture, fft_texture_a,
                                    fft_texture_b};
        glDeleteTextures(5, textures);
        const GLuint framebuffers[3] = {init_framebuffer, fft_framebuffer, levels_framebuffer};
        glDeleteFramebuffers(3, framebuffers);
        glDeleteSamplers(1, &work_sampler);
    }
    levels_program.reset();
    ffty_program.reset();
    fftx_program.reset();
    init_program.reset();
}

std::array<float, 4> Ocean::grid_sizes() const { return GRID_SIZE; }

void Ocean::generate_butterfly()
{
    const std::vector<float> table = butterfly_table();
    glActiveTexture(active_unit(texture_unit::SPECTRUM_1_2));
    glGenTextures(1, &butterfly_texture);
    glBindTexture(GL_TEXTURE_2D, butterfly_texture);
    // Interpolation would mix the input positions and weights of neighbouring entries, so this
    // table must be read at exact texels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Half floats are enough for the coordinates: (j + 0.5) / 256 = (2j + 1) / 512 needs at most
    // nine significant bits and is stored exactly. Only the weights are rounded.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, FFT_SIZE, FFT_PASSES, 0, GL_RGBA, GL_FLOAT, table.data());
}

void Ocean::create_fft_targets()
{
    // Stays 1, meaning no anisotropy, if the query leaves it unset.
    GLfloat max_anisotropy = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
    glActiveTexture(active_unit(texture_unit::SPECTRUM_1_2));
    for (GLuint* texture : {&fft_texture_a, &fft_texture_b}) {
        glGenTextures(1, texture);
        glBindTexture(GL_TEXTURE_2D_ARRAY, *texture);
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameterf(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_ANISOTROPY_EXT, max_anisotropy);
        glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA16F, FFT_SIZE, FFT_SIZE, WORK_LAYERS, 0, GL_RGB, GL_FLOAT,
                     nullptr);
        // Called for the storage, not the contents: it allocates levels 1 to 8, which
        // rebuild_mipmaps later attaches as render targets.
        glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
    }

    work_sampler = make_sampler(GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_REPEAT);

    glGenFramebuffers(1, &init_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, init_framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    GLenum draw_buffers[WORK_LAYERS];
    for (int32_t i = 0; i < WORK_LAYERS; ++i)
        draw_buffers[i] = GLenum(GL_COLOR_ATTACHMENT0 + i);
    glDrawBuffers(WORK_LAYERS, draw_buffers);
    // One layer per colour output, so a single draw of the init pass fills all five layers.
    for (int32_t i = 0; i < WORK_LAYERS; ++i)
        glFramebufferTextureLayer(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), fft_texture_a, 0, i);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    glGenFramebuffers(1, &fft_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, fft_framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    // Attached whole, not layer by layer: the geometry stage chooses the layer each triangle goes
    // to. Both textures stay attached, and run_fft_pass switches between them through the draw
    // buffer alone.
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, fft_texture_a, 0);
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, fft_texture_b, 0);

    // Its attachments change with the level each pass writes.
    glGenFramebuffers(1, &levels_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, levels_framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Reuses the first four entries of the list above; output i lands in layer i + 1.
    glDrawBuffers(4, draw_buffers);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GLuint Ocean::update(float t)
{
    // The caller may be drawing into a framebuffer object of its own (an
    // off-screen picture): it gets it back, as the scene's draw gives back its caller's.
    GLint draw_framebuffer = 0, read_framebuffer = 0;
    // Draw and read bindings are saved separately because the passes bind GL_FRAMEBUFFER, which
    // replaces both.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
    glViewport(0, 0, FFT_SIZE, FFT_SIZE);
    bind_textures();
    run_init_pass(t);
    for (int32_t q = 0; q < 2 * FFT_PASSES; ++q)
        run_fft_pass(q);
    rebuild_mipmaps();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_framebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_framebuffer));
    return fft_texture_a;
}

void Ocean::bind_textures()
{
    const struct {
        GLint unit;
        GLenum target;
        GLuint texture;
    } bindings[5] = {{texture_unit::SPECTRUM_1_2, GL_TEXTURE_2D, spectrum_1_2_texture},
                     {texture_unit::SPECTRUM_3_4, GL_TEXTURE_2D, spectrum_3_4_texture},
                     {texture_unit::BUTTERFLY, GL_TEXTURE_2D, butterfly_texture},
                     {texture_unit::FFT_A, GL_TEXTURE_2D_ARRAY, fft_texture_a},
                     {texture_unit::FFT_B, GL_TEXTURE_2D_ARRAY, fft_texture_b}};
    for (const auto& binding : bindings) {
        glActiveTexture(active_unit(binding.unit));
        glBindTexture(binding.target, binding.texture);
    }
    // A sampler object overrides the filters of the texture on its unit; without it the passes
    // would read through the mipmapped filters. It takes the plain unit number, unlike
    // glActiveTexture. rebuild_mipmaps removes it, so it has to be bound again each frame.
    glBindSampler(texture_unit::FFT_A, work_sampler);
    glBindSampler(texture_unit::FFT_B, work_sampler);
}

void Ocean::run_init_pass(float t)
{
    glBindFramebuffer(GL_FRAMEBUFFER, init_framebuffer);
    glUseProgram(init_program->program_id);
    glUniform1i(init_uniforms.spectrum_1_2_sampler, texture_unit::SPECTRUM_1_2);
    glUniform1i(init_uniforms.spectrum_3_4_sampler, texture_unit::SPECTRUM_3_4);
    glUniform1f(init_uniforms.fft_size, float(FFT_SIZE));
    glUniform4f(init_uniforms.inverse_grid_sizes, INVERSE_GRID_SIZES[0], INVERSE_GRID_SIZES[1],
                INVERSE_GRID_SIZES[2], INVERSE_GRID_SIZES[3]);
    glUniform1f(init_uniforms.t, t);
    draw_full_screen_quad();
}

void Ocean::run_fft_pass(int32_t q)
{
    const bool along_x = q < FFT_PASSES;
    const FftUniforms& uniforms = along_x ? fftx_uniforms : ffty_uniforms;
    // Framebuffer, program and constant uniforms are set only at the start of a direction; the
    // passes between rely on nothing else having changed them.
    if (q == 0 || q == FFT_PASSES) {
        if (q == 0)
            glBindFramebuffer(GL_FRAMEBUFFER, fft_framebuffer);
        glUseProgram((along_x ? fftx_program : ffty_program)->program_id);
        glUniform1i(uniforms.butterfly_sampler, texture_unit::BUTTERFLY);
        glUniform1i(uniforms.n_layers, FFT_LAYERS);
    }
    const int32_t p = along_x ? q : q - FFT_PASSES;
    // Centre of row p of the butterfly texture: q = 11 is p = 3 along y, giving 3.5 / 8 = 0.4375.
    glUniform1f(uniforms.pass, (float(p) + 0.5f) / FFT_PASSES);
    // Even passes read fft_texture_a and write fft_texture_b, odd ones the
    // other way round; the last pass (q = 15) leaves the result in a.
    if (q % 2 == 0) {
        glUniform1i(uniforms.img_sampler, texture_unit::FFT_A);
        // The draw buffer must be the texture not being sampled, or the pass would read what it is
        // writing. Pass 7 ends in fft_texture_a, just where pass 8 starts reading.
        glDrawBuffer(GL_COLOR_ATTACHMENT1);
    } else {
        glUniform1i(uniforms.img_sampler, texture_unit::FFT_B);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
    }
    draw_full_screen_quad();
}

void Ocean::rebuild_mipmaps()
{
    // The scene reads the waves with the texture's own filters.
    glBindSampler(texture_unit::FFT_A, 0);
    glBindSampler(texture_unit::FFT_B, 0);
    // fft_texture_a is on its unit (bind_textures). While a pass writes level
    // L, the texture's levels are limited to L - 1, which the pass reads.
    glActiveTexture(active_unit(texture_unit::FFT_A));
    glBindFramebuffer(GL_FRAMEBUFFER, levels_framebuffer);
    glUseProgram(levels_program->program_id);
    glUniform1i(levels_waves_sampler, texture_unit::FFT_A);
    // Runs for levels 1 to 8, sizes 128 down to 1. The order matters, since each level is computed
    // from the one before.
    for (int32_t level = 1; (FFT_SIZE >> level) > 0; ++level) {
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BASE_LEVEL, level - 1);
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, level - 1);
        // Layer 0 is left out, so its smaller levels are not refreshed here.
        for (int32_t i = 0; i < 4; ++i)
            glFramebufferTextureLayer(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), fft_texture_a, level, i + 1);
        // The viewport has to shrink with the level, or the quad would cover only a corner's worth
        // of the intended image.
        glViewport(0, 0, FFT_SIZE >> level, FFT_SIZE >> level);
        draw_full_screen_quad();
    }
    // The GL's defaults again: every level.
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 1000);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, FFT_SIZE, FFT_SIZE);
    glUseProgram(ffty_program->program_id);
}
