// Ocean without a GPU: the random generator, the wave spectrum (cuts, empty
// half-plane, draw order, amplitudes against a separate evaluation of the sea
// spectrum) and the butterfly table.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ocean.h"

namespace {

// The generator written out in 64-bit arithmetic, apart from the code under test.
uint32_t lcg(uint32_t state) { return uint32_t((uint64_t(1103515245) * state + 12345) % (uint64_t(1) << 31)); }

TEST(RandomGenerator, FirstDrawFromTheStartState)
{
    random_state = 1234;
    const float r = random_draw();
    EXPECT_EQ(random_state, 233191843u);  // (1103515245 * 1234 + 12345) mod 2^31
    EXPECT_EQ(random_state, lcg(1234));
    EXPECT_EQ(r, float(233191843u >> 7) / 16777216.0f);
    EXPECT_EQ(random_draw(), float(lcg(233191843u) >> 7) / 16777216.0f);
}

// One sample of the directional spectrum in double precision, from the physical
// parameters rather than the folded constants: wind 5 m/s, inverse wave age 0.84.
std::complex<double> reference_sample(int i, int j, double L, double r)
{
    const double g = 9.81, U10 = 5.0, Omega = 0.84, km = 370.0, cm = 0.23;
    const double dk = 2 * M_PI / L, kx = i * dk, ky = j * dk, k = std::hypot(kx, ky);
    const auto omega = [&](double q) { return std::sqrt(g * q * (1 + (q / km) * (q / km))); };
    const double kp = g * (Omega / U10) * (Omega / U10);
    const double cp = omega(kp) / kp, c = omega(k) / k;
    const double Lpm = std::exp(-1.25 * (kp / k) * (kp / k));
    const double sigma = 0.08 * (1 + 4 / std::pow(Omega, 3));
    const double Gamma = std::exp(-(std::sqrt(k / kp) - 1) * (std::sqrt(k / kp) - 1) / (2 * sigma * sigma));
    const double Jp = std::pow(1.7, Gamma);
    const double Fp = Lpm * Jp * std::exp(-Omega / std::sqrt(10.0) * (std::sqrt(k / kp) - 1));
    const double alpha_p = 0.006 * std::sqrt(Omega);
    const double Bl = 0.5 * alpha_p * cp / c * Fp;
    const double Fm = std::exp(-0.25 * (k / km - 1) * (k / km - 1));
    const double Bh = 0.0008343060652267476 / c * Fm * Lpm;
    const double Delta = std::tanh(std::log(2.0) / 4 + 4 * std::pow(c / cp, 2.5) + 0.098792136 * std::pow(cm / c, 2.5));
    const double S = kx < 0 ? 0.0 : 2 * (Bl + Bh) * (1 + Delta * std::cos(2 * std::atan2(ky, kx))) / (2 * M_PI * std::pow(k, 4));
    return std::polar(std::sqrt(S / 2) * dk, 2 * M_PI * r);
}

TEST(Spectrum, AmplitudesMatchTheSeaSpectrum)
{
    struct Case { int i, j, grid; };
    const Case cases[] = {
        {100, 0, 0}, {90, -60, 0}, {40, 90, 0},  // grid 1 (its longest waves underflow to zero)
        {0, -100, 1},                        // kx = 0: phi = -90 degrees, spreading 1 - Delta
        {10, 0, 1}, {55, 120, 1},            // grid 2 just outside its cut, and high
        {0, 12, 2}, {127, 127, 3},           // grid 3; grid 4's largest wave vector
    };
    for (const Case& c : cases) {
        random_state = 777;
        const auto a = spectrum_sample(c.i, c.j, ocean::GRID_SIZE[c.grid], ocean::GRID_K_MIN[c.grid]);
        const std::complex<double> expected =
            reference_sample(c.i, c.j, ocean::GRID_SIZE[c.grid], double(lcg(777) >> 7) / 16777216.0);
        ASSERT_GT(std::abs(expected), 0.0) << c.i << " " << c.j;
        EXPECT_NEAR(a[0], expected.real(), 1e-4 * std::abs(expected)) << "grid " << c.grid + 1 << " (" << c.i << ", " << c.j << ")";
        EXPECT_NEAR(a[1], expected.imag(), 1e-4 * std::abs(expected)) << "grid " << c.grid + 1 << " (" << c.i << ", " << c.j << ")";
        EXPECT_EQ(random_state, lcg(777));
    }
}

TEST(Spectrum, CutSamplesDrawNothingAndTheEmptyHalfPlaneDraws)
{
    struct Case { int i, j, grid; bool zero; int draws; };
    const Case cases[] = {
        {0, 0, 0, true, 0},   {0, 0, 3, true, 0},     // zero wave vector
        {9, 9, 1, true, 0},   {-9, 9, 2, true, 0},   {0, -9, 3, true, 0},  // inside the 19 x 19 cut
        {10, 0, 1, false, 1}, {0, 10, 2, false, 1},  {100, 0, 0, false, 1},  // just outside
        {-1, 0, 0, true, 1},  {-128, 5, 1, true, 1}, {-10, 0, 3, true, 1}, // kx < 0: zero, one draw
    };
    for (const Case& c : cases) {
        random_state = 4321;
        const auto a = spectrum_sample(c.i, c.j, ocean::GRID_SIZE[c.grid], ocean::GRID_K_MIN[c.grid]);
        const std::string where = "grid " + std::to_string(c.grid + 1) + " (" + std::to_string(c.i) + ", " + std::to_string(c.j) + ")";
        EXPECT_EQ(a[0] == 0.0f && a[1] == 0.0f, c.zero) << where;
        EXPECT_EQ(random_state, c.draws ? lcg(4321) : 4321u) << where;
    }
}

class SpectrumTextures : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        random_state = 1234;
        fill_spectrum(first, second);
        end_state = random_state;
    }
    static float component(int x, int y, int grid, int part)
    {
        const std::vector<float>& texture = grid < 2 ? first : second;
        return texture[(size_t(y) * 256 + x) * 4 + 2 * (grid % 2) + part];
    }
    static bool zero(int x, int y, int grid) { return component(x, y, grid, 0) == 0.0f && component(x, y, grid, 1) == 0.0f; }
    static std::vector<float> first, second;
    static uint32_t end_state;
};
std::vector<float> SpectrumTextures::first, SpectrumTextures::second;
uint32_t SpectrumTextures::end_state;

TEST_F(SpectrumTextures, CutAreasAndNegativeColumnsAreZero)
{
    ASSERT_EQ(first.size(), 256u * 256u * 4u);
    ASSERT_EQ(second.size(), 256u * 256u * 4u);
    int nonzero = 0;
    for (int grid = 0; grid < 4; ++grid) {
        for (int y = 0; y < 256; ++y) {
            const int j = y < 128 ? y : y - 256;
            for (int x = 0; x < 256; ++x) {
                const int i = x < 128 ? x : x - 256;
                const bool cut = grid == 0 ? (i == 0 && j == 0) : (std::abs(i) <= 9 && std::abs(j) <= 9);
                if (cut || i < 0)
                    ASSERT_TRUE(zero(x, y, grid)) << "grid " << grid + 1 << " texel " << x << ", " << y;
                else
                    nonzero += !zero(x, y, grid);
            }
        }
    }
    // Outside the cuts the right half-plane carries waves in every grid (grid 1's
    // longest waves underflow to zero, hence not an exact count).
    EXPECT_GT(nonzero, 4 * 128 * 256 * 9 / 10);
}

TEST_F(SpectrumTextures, EverySampleOutsideTheCutsDrawsOnce)
{
    // 4 grids x 65536 texels, less grid 1's zero wave vector and the 19 x 19
    // cut of grids 2 to 4; the negative columns draw like the others.
    const int draws = 4 * 256 * 256 - 1 - 3 * 19 * 19;
    uint32_t state = 1234;
    for (int n = 0; n < draws; ++n)
        state = lcg(state);
    EXPECT_EQ(end_state, state);
}

TEST_F(SpectrumTextures, PhasesFollowTheDrawOrder)
{
    // Walks the texels in upload order (rows, columns, grids 1 to 4), skipping
    // the cut samples, and checks that each sampled texel's phase is the number
    // drawn at its turn.
    uint32_t state = 1234;
    int checked = 0;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 256; ++x) {
            const int i = x < 128 ? x : x - 256, j = y;
            for (int grid = 0; grid < 4; ++grid) {
                const bool cut = grid == 0 ? (i == 0 && j == 0) : (std::abs(i) <= 9 && std::abs(j) <= 9);
                if (cut)
                    continue;
                state = lcg(state);
                if (zero(x, y, grid))
                    continue;
                const double theta = std::atan2(component(x, y, grid, 1), component(x, y, grid, 0));
                const double r = double(state >> 7) / 16777216.0;
                ASSERT_NEAR(std::remainder(theta - 2 * M_PI * r, 2 * M_PI), 0.0, 1e-3)
                    << "grid " << grid + 1 << " texel " << x << ", " << y;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 3 * 118 * 3);
}

// FNV-1a over the bytes of both textures.
uint64_t digest(const std::vector<float>& a, const std::vector<float>& b)
{
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<float>* v : {&a, &b}) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(v->data());
        for (size_t n = 0; n < v->size() * sizeof(float); ++n)
            h = (h ^ bytes[n]) * 1099511628211ull;
    }
    return h;
}

// Runs in a re-executed copy of this binary: its generator is at the state a
// fresh process starts with.
void generate_and_print_digest()
{
    std::vector<float> a, b;
    fill_spectrum(a, b);
    fprintf(stderr, "digest %016llx\n", (unsigned long long)digest(a, b));
    fflush(stderr);
    std::_Exit(0);
}

TEST(SpectrumProcesses, TwoFreshProcessesGiveIdenticalTextures)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The children re-run this body up to their own statement, so the expected
    // digest is computed without leaving the generator moved.
    const uint32_t saved = random_state;
    random_state = 1234;
    std::vector<float> a, b;
    fill_spectrum(a, b);
    random_state = saved;
    char expected[64];
    snprintf(expected, sizeof expected, "digest %016llx", (unsigned long long)digest(a, b));
    EXPECT_EXIT(generate_and_print_digest(), testing::ExitedWithCode(0), expected);
    EXPECT_EXIT(generate_and_print_digest(), testing::ExitedWithCode(0), expected);
}

TEST(Butterfly, TableExamples)
{
    const std::vector<float> table = butterfly_table();
    ASSERT_EQ(table.size(), 256u * 8u * 4u);
    struct Case { int n, pass, a, b; double wr, wi; };
    const double c1 = std::cos(2 * M_PI / 256), s1 = std::sin(2 * M_PI / 256);
    const Case cases[] = {
        {0, 0, 0, 128, 1, 0},  {1, 0, 0, 128, -1, 0}, {2, 0, 64, 192, 1, 0}, {3, 0, 64, 192, -1, 0},
        {1, 1, 1, 3, 0, 1},    {1, 7, 1, 129, c1, s1}, {129, 7, 1, 129, -c1, -s1},
    };
    for (const Case& c : cases) {
        const float* texel = &table[(size_t(c.pass) * 256 + c.n) * 4];
        const std::string where = "texel " + std::to_string(c.n) + " of row " + std::to_string(c.pass);
        EXPECT_EQ(texel[0], (c.a + 0.5f) / 256) << where;
        EXPECT_EQ(texel[1], (c.b + 0.5f) / 256) << where;
        EXPECT_NEAR(texel[2], c.wr, 1e-6) << where;
        EXPECT_NEAR(texel[3], c.wi, 1e-6) << where;
    }
}

TEST(Butterfly, EightPassesAreTheUnnormalisedInverseDft)
{
    // Applies the table the way one FFT direction does, in double precision.
    const std::vector<float> table = butterfly_table();
    std::vector<std::complex<double>> x(256), v(256), next(256);
    for (int m = 0; m < 256; ++m)
        x[m] = {std::sin(0.37 * m * m + 1.0), std::cos(1.3 * m) - 0.25};
    v = x;
    for (int p = 0; p < 8; ++p) {
        for (int n = 0; n < 256; ++n) {
            const float* texel = &table[(size_t(p) * 256 + n) * 4];
            const int a = int(texel[0] * 256), b = int(texel[1] * 256);
            next[n] = v[a] + std::complex<double>(texel[2], texel[3]) * v[b];
        }
        v.swap(next);
    }
    for (int n = 0; n < 256; ++n) {
        std::complex<double> X = 0;
        for (int m = 0; m < 256; ++m)
            X += x[m] * std::polar(1.0, 2 * M_PI * double(m) * n / 256);
        ASSERT_NEAR(std::abs(v[n] - X), 0.0, 1e-4) << "output " << n;
    }
}

}  // namespace
