// Ocean on the GPU: the sixteen butterfly passes against FFTW's inverse 2D DFT,
// the init pass and FFT against the sea written out on the CPU from the same
// amplitudes, the GL state update leaves behind, and the destructor.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GL/glx.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "ocean.h"
#include "test_support.h"

namespace {

constexpr int N = 256;
constexpr int layers = 5;
using Field = std::vector<std::complex<float>>;  // N x N, row after row

// Half floats keep 11 significant bits, so every stored intermediate is off by
// up to 2^-11 (about 5e-4) relative. A GL that converts to half by truncation
// (llvmpipe does) shrinks the field by up to that much in each of the sixteen
// passes: up to 16 * 2^-11 = 7.8e-3 in all (6e-3 measured), plus about 1.6e-3
// from rounding the butterfly weights and the random part of each rounding. The
// largest values of a random field are about 4.5 times its RMS. A wrong index,
// weight or pass order gives errors of the order of the field itself.
constexpr double rms_tolerance = 1e-2;  // RMS error / RMS of the reference
constexpr double max_tolerance = 5e-2;  // largest error / RMS of the reference

std::unique_ptr<Ocean> make_ocean()
{
    require_gl_context();
    ScratchDir scratch;  // the shaders are read by the constructor only
    copy_shaders();
    testing::internal::CaptureStdout();
    auto ocean = std::make_unique<Ocean>();
    testing::internal::GetCapturedStdout();
    return ocean;
}

std::vector<float> read_array(GLuint texture, int level)
{
    const int size = N >> level;
    std::vector<float> texels(size_t(size) * size * layers * 4);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, level, GL_RGBA, GL_FLOAT, texels.data());
    return texels;
}

void write_array(GLuint texture, const std::vector<float>& texels)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, N, N, layers, GL_RGBA, GL_FLOAT, texels.data());
}

// Complex number `which` (0: red + i green, 1: blue + i alpha) of a layer.
Field complex_of(const std::vector<float>& texels, int layer, int which)
{
    Field f(N * N);
    for (int n = 0; n < N * N; ++n) {
        const float* t = &texels[(size_t(layer) * N * N + n) * 4 + 2 * which];
        f[n] = {t[0], t[1]};
    }
    return f;
}

// Unnormalised inverse DFT, X(n) = sum x(m) e^(+2 pi i m n / N): over both
// directions, or along the rows only.
Field inverse_dft(Field f, bool rows_only = false)
{
    auto* data = reinterpret_cast<fftwf_complex*>(f.data());
    const int n[1] = {N};
    fftwf_plan plan = rows_only
        ? fftwf_plan_many_dft(1, n, N, data, nullptr, 1, N, data, nullptr, 1, N, FFTW_BACKWARD, FFTW_ESTIMATE)
        : fftwf_plan_dft_2d(N, N, data, data, FFTW_BACKWARD, FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    return f;
}

// Compares the GPU result with the reference, scaled by the reference's RMS.
void expect_close(const Field& gpu, const Field& reference, const std::string& what)
{
    double sum_ref = 0, sum_err = 0, max_err = 0;
    for (int n = 0; n < N * N; ++n) {
        sum_ref += std::norm(std::complex<double>(reference[n]));
        const double err = std::abs(std::complex<double>(gpu[n]) - std::complex<double>(reference[n]));
        sum_err += err * err;
        max_err = std::max(max_err, err);
    }
    const double rms = std::sqrt(sum_ref / (N * N)), rms_err = std::sqrt(sum_err / (N * N));
    ASSERT_GT(rms, 0.0) << what;
    EXPECT_LT(rms_err / rms, rms_tolerance) << what;
    EXPECT_LT(max_err / rms, max_tolerance) << what;
}

class OceanFft : public testing::Test {
protected:
    static void SetUpTestSuite() { ocean = make_ocean(); }
    static void TearDownTestSuite() { ocean.reset(); }

    // Random complex numbers in every layer; the uploaded (half-rounded)
    // values come back as the reference input.
    static std::vector<float> upload_random_field(unsigned seed, int nonzero_rows = N)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        std::vector<float> texels(size_t(N) * N * layers * 4, 0.0f);
        for (int layer = 0; layer < layers; ++layer)
            for (int y = 0; y < nonzero_rows; ++y)
                for (int n = 0; n < N * 4; ++n)
                    texels[(size_t(layer) * N + y) * N * 4 + n] = value(rng);
        write_array(ocean->fft_texture_a, texels);
        return read_array(ocean->fft_texture_a, 0);
    }
    static void run_passes(int first, int last)
    {
        glViewport(0, 0, N, N);
        ocean->bind_textures();
        for (int q = first; q <= last; ++q)
            ocean->run_fft_pass(q);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    static std::unique_ptr<Ocean> ocean;
};
std::unique_ptr<Ocean> OceanFft::ocean;

TEST_F(OceanFft, SixteenPassesAreTheInverse2dDftOfTheThreeLayers)
{
    const std::vector<float> input = upload_random_field(1);
    run_passes(0, 15);
    const std::vector<float> output = read_array(ocean->fft_texture_a, 0);
    for (int layer = 0; layer < ocean::FFT_LAYERS; ++layer)
        for (int which = 0; which < 2; ++which)
            expect_close(complex_of(output, layer, which), inverse_dft(complex_of(input, layer, which)),
                         "layer " + std::to_string(layer) + " number " + std::to_string(which));
    // Layers 3 and 4 are the init pass's alone: the passes leave them as they were.
    for (size_t n = size_t(3) * N * N * 4; n < input.size(); ++n)
        ASSERT_EQ(output[n], input[n]) << "untransformed layers, float " << n;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OceanFft, ASingleRowComesOutAsItsUnnormalisedInverseDft)
{
    // Only row 0 is non-zero, so the passes along y copy the row's transform
    // into every row. The reference is the DFT sum itself, in double precision.
    const std::vector<float> input = upload_random_field(2, 1);
    run_passes(0, 15);
    const std::vector<float> output = read_array(ocean->fft_texture_a, 0);
    for (int layer = 0; layer < ocean::FFT_LAYERS; ++layer) {
        const Field row = complex_of(input, layer, 1);
        Field expected(N * N);
        for (int n = 0; n < N; ++n) {
            std::complex<double> X = 0;
            for (int m = 0; m < N; ++m)
                X += std::complex<double>(row[m]) * std::polar(1.0, 2 * M_PI * double(m) * n / N);
            for (int y = 0; y < N; ++y)
                expected[y * N + n] = std::complex<float>(X);
        }
        expect_close(complex_of(output, layer, 1), expected, "layer " + std::to_string(layer));
    }
}

TEST_F(OceanFft, TheNinthPassReadsWhatTheEighthWrote)
{
    const std::vector<float> input = upload_random_field(3);
    run_passes(0, 7);
    const std::vector<float> after_x = read_array(ocean->fft_texture_a, 0);
    for (int layer = 0; layer < ocean::FFT_LAYERS; ++layer)
        expect_close(complex_of(after_x, layer, 0), inverse_dft(complex_of(input, layer, 0), true),
                     "rows of layer " + std::to_string(layer) + " after the passes along x");
    // fft_texture_b still holds the seventh pass's output; spoil it so that a
    // ninth pass reading b instead of a shows.
    write_array(ocean->fft_texture_b, std::vector<float>(size_t(N) * N * layers * 4, 1000.0f));
    glBindFramebuffer(GL_FRAMEBUFFER, ocean->fft_framebuffer);
    run_passes(8, 15);
    const std::vector<float> output = read_array(ocean->fft_texture_a, 0);
    for (int layer = 0; layer < ocean::FFT_LAYERS; ++layer)
        expect_close(complex_of(output, layer, 0), inverse_dft(complex_of(input, layer, 0)),
                     "layer " + std::to_string(layer));
}

TEST_F(OceanFft, UpdateReturnsTheSameTextureAndLeavesItsState)
{
    glViewport(0, 0, 100, 50);
    const GLuint first = ocean->update(0.0f);
    const GLuint second = ocean->update(1.5f);
    EXPECT_EQ(first, ocean->fft_texture_a);
    EXPECT_EQ(second, ocean->fft_texture_a);
    GLint viewport[4], unit = 0, program = 0;
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], 256);
    EXPECT_EQ(viewport[3], 256);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE3);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(GLuint(program), ocean->ffty_program->program_id);
    const std::array<float, 4> sizes = ocean->grid_sizes();
    EXPECT_EQ(sizes, (std::array<float, 4>{5488.0f, 392.0f, 28.0f, 2.0f}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A caller drawing off-screen (zarnsnap's pictures) keeps its framebuffers:
// the frame after the ocean's step must not land in the window.
TEST_F(OceanFft, UpdateGivesBackTheCallersFramebuffers)
{
    GLuint own[2] = {0, 0};
    glGenFramebuffers(2, own);
    struct Case {
        const char* what;
        GLuint draw, read;
    };
    const Case cases[] = {
        {"the default framebuffer", 0, 0},
        {"one framebuffer object", own[0], own[0]},
        {"different draw and read framebuffers", own[0], own[1]},
    };
    for (const Case& c : cases) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, c.draw);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, c.read);
        ocean->update(0.5f);
        GLint draw = -1, read = -1;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        EXPECT_EQ(GLuint(draw), c.draw) << c.what;
        EXPECT_EQ(GLuint(read), c.read) << c.what;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, own);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The sea of grid n at time t written out from its amplitudes h0 (read back
// from the spectrum texture, so both sides start from the same half floats):
// h(x) = 2 Re sum h0(k) e^(i (k.x + w t)) over the wave vectors of the
// spectrum, the Nyquist row and column left out; the slopes are its derivatives.
struct GridFields { Field height, slope_x, slope_y; std::vector<double> power; };

GridFields sea_on_cpu(const std::vector<float>& spectrum, int component, float L, double t)
{
    Field h(N * N), sx(N * N), sy(N * N);
    std::vector<double> power(N * N);
    const double dk = 2 * M_PI / L;
    auto signed_index = [](int v) { return v < N / 2 ? v : v - N; };
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            if (x == N / 2 || y == N / 2)
                continue;
            const double kx = signed_index(x) * dk, ky = signed_index(y) * dk, k = std::hypot(kx, ky);
            const double omega = std::sqrt(9.81 * k * (1 + (k / 370) * (k / 370)));
            const float* a = &spectrum[(size_t(y) * N + x) * 4 + component];
            const std::complex<double> H = std::complex<double>(a[0], a[1]) * std::polar(1.0, omega * t);
            h[y * N + x] = std::complex<float>(H);
            sx[y * N + x] = std::complex<float>(std::complex<double>(0, kx) * H);
            sy[y * N + x] = std::complex<float>(std::complex<double>(0, ky) * H);
            // |H|^2 of the Hermitian field that the init pass builds from H(k) and H(-k).
            const int mx = (N - x) % N, my = (N - y) % N;
            const float* m = &spectrum[(size_t(my) * N + mx) * 4 + component];
            const std::complex<double> Hm = std::complex<double>(m[0], m[1]) * std::polar(1.0, omega * t);
            power[y * N + x] = std::norm(H + std::conj(Hm));
        }
    }
    GridFields fields{inverse_dft(h), inverse_dft(sx), inverse_dft(sy), power};
    for (Field* f : {&fields.height, &fields.slope_x, &fields.slope_y})
        for (auto& v : *f)
            v = 2.0f * v.real();
    return fields;
}

// Two real fields as the GPU packs them, A + i B.
Field pack(const Field& a, const Field& b)
{
    Field f(N * N);
    for (int n = 0; n < N * N; ++n)
        f[n] = {a[n].real(), b[n].real()};
    return f;
}

// Each level of the layers the scene reads below level 0 (the slopes, 1 and
// 2, and the power layers, 3 and 4, whose 1 x 1 means are the variances) is
// the mean of the 2 x 2 texels of the level above, in half floats; and the
// texture reads every level again afterwards.
TEST_F(OceanFft, EveryLevelOfLayersOneToFourIsTheMeanOfTheLevelAbove)
{
    ocean->update(3.0f);
    std::vector<float> above = read_array(ocean->fft_texture_a, 0);
    for (int level = 1; (N >> level) > 0; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::vector<float> texels = read_array(ocean->fft_texture_a, level);
        const int size = N >> level;
        double worst = 0.0;
        for (int layer = 1; layer < layers; ++layer)
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const auto at = [&](const std::vector<float>& t, int side, int tx, int ty) {
                            return double(t[((size_t(layer) * side + ty) * side + tx) * 4 + c]);
                        };
                        const double mean = 0.25 * (at(above, 2 * size, 2 * x, 2 * y) +
                                                    at(above, 2 * size, 2 * x + 1, 2 * y) +
                                                    at(above, 2 * size, 2 * x, 2 * y + 1) +
                                                    at(above, 2 * size, 2 * x + 1, 2 * y + 1));
                        const double error = std::fabs(at(texels, size, x, y) - mean);
                        worst = std::max(worst, error / (std::fabs(mean) * 1e-3 + std::ldexp(1.0, -24)));
                    }
        EXPECT_LE(worst, 1.0) << "worst error in units of a half float's step";
        above = texels;
    }
    GLint base = -1, top = -1;
    glBindTexture(GL_TEXTURE_2D_ARRAY, ocean->fft_texture_a);
    glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BASE_LEVEL, &base);
    glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, &top);
    EXPECT_EQ(base, 0);
    EXPECT_EQ(top, 1000);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OceanFft, UpdateProducesHeightsAndSlopesOfTheFourGrids)
{
    const float t = 7.25f;
    ocean->update(t);
    const std::vector<float> waves = read_array(ocean->fft_texture_a, 0);
    const std::vector<float> top = read_array(ocean->fft_texture_a, 8);
    std::vector<float> spectra[2] = {std::vector<float>(N * N * 4), std::vector<float>(N * N * 4)};
    glActiveTexture(GL_TEXTURE0);
    for (int s = 0; s < 2; ++s) {
        glBindTexture(GL_TEXTURE_2D, s == 0 ? ocean->spectrum_1_2_texture : ocean->spectrum_3_4_texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, spectra[s].data());
    }
    GridFields grids[4];
    for (int g = 0; g < 4; ++g)
        grids[g] = sea_on_cpu(spectra[g / 2], 2 * (g % 2), ocean::GRID_SIZE[g], t);

    // Layer 0: the heights of grids 1 to 4 in r, g, b, a; layers 1 and 2: the
    // slopes along x and y of grids 1 and 2, then 3 and 4.
    expect_close(complex_of(waves, 0, 0), pack(grids[0].height, grids[1].height), "heights of grids 1 and 2");
    expect_close(complex_of(waves, 0, 1), pack(grids[2].height, grids[3].height), "heights of grids 3 and 4");
    for (int g = 0; g < 4; ++g)
        expect_close(complex_of(waves, 1 + g / 2, g % 2), pack(grids[g].slope_x, grids[g].slope_y),
                     "slopes of grid " + std::to_string(g + 1));

    // Layers 3 and 4, averaged by the mipmap rebuild: each grid's slope and
    // height variance.
    for (int g = 0; g < 4; ++g) {
        double slope_variance = 0, height_variance = 0;
        const double dk = 2 * M_PI / ocean::GRID_SIZE[g];
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                const int i = x < N / 2 ? x : x - N, j = y < N / 2 ? y : y - N;
                slope_variance += (i * i + j * j) * dk * dk * grids[g].power[y * N + x];
                height_variance += grids[g].power[y * N + x];
            }
        // Half floats: 2% relative, and below 2^-14 a step of 2^-24 that the
        // level-0 texel and each of the eight averaged levels may lose.
        const double floor = 9 * std::ldexp(1.0, -24);
        EXPECT_NEAR(top[3 * 4 + g], slope_variance, 0.02 * slope_variance + floor) << "grid " << g + 1;
        EXPECT_NEAR(top[4 * 4 + g], height_variance, 0.02 * height_variance + floor) << "grid " << g + 1;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(OceanLifetime, DestructorReleasesItsObjectsButSkipsTheGlWithoutAContext)
{
    std::unique_ptr<Ocean> ocean = make_ocean();
    GLuint texture = ocean->fft_texture_a, framebuffer = ocean->fft_framebuffer;
    ocean.reset();
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsFramebuffer(framebuffer));

    ocean = make_ocean();
    texture = ocean->fft_texture_a;
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    const GLXContext context = glXGetCurrentContext();
    ASSERT_TRUE(glXMakeCurrent(display, None, nullptr));
    ocean.reset();  // must not call into the GL: nothing is current
    ASSERT_TRUE(glXMakeCurrent(display, drawable, context));
    EXPECT_TRUE(glIsTexture(texture));
    glDeleteTextures(1, &texture);
}

}  // namespace
