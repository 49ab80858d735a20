// The sea's slopes on the CPU (see waves.h).
#include "waves.h"

#include <cmath>
#include <complex>

#include <fftw3.h>

#include "ocean.h"
#include "world_format.h"

namespace ref {

namespace {

constexpr int N = ocean::FFT_SIZE;
constexpr double TWO_PI = world_format::TWO_PI;
// As the scene's lighting stretches the sea around the axis (ocean.h).
constexpr double SEA_PERIODS_AROUND = ocean::SEA_PERIODS_AROUND;

// The spectrum texture is GL_RGBA16F: the GPU starts from half floats.
// llvmpipe converts to half by truncation (see tests/gl/test_ocean_fft.cpp),
// which matters here: nearly all of the finest grid's amplitudes are below
// the smallest normal half (6.1e-5 m) and keep only a few bits.
float to_half_and_back(float v)
{
    const float a = std::fabs(v);
    if (!(a > 0.0f))
        return 0.0f;
    int e = 0;
    std::frexp(a, &e);
    const double quantum = a >= 6.103515625e-05f ? std::ldexp(1.0, e - 11) : std::ldexp(1.0, -24);
    return float(std::copysign(std::floor(a / quantum) * quantum, double(v)));
}

// Bilinear lookup with wrapping, texel centres at whole numbers + 0.5 of the
// period's 256 texels, as a GL_REPEAT linear sampler at level 0.
std::array<float, 2> bilinear(const std::vector<float>& field, double u, double v)
{
    u -= std::floor(u);
    v -= std::floor(v);
    const double x = u * N - 0.5, y = v * N - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const float ax = float(x - fx), ay = float(y - fy);
    const int x0 = (int(fx) + N) % N, y0 = (int(fy) + N) % N, x1 = (x0 + 1) % N, y1 = (y0 + 1) % N;
    std::array<float, 2> out{};
    for (int c = 0; c < 2; ++c) {
        const float a = field[(size_t(y0) * N + x0) * 2 + c], b = field[(size_t(y0) * N + x1) * 2 + c];
        const float d = field[(size_t(y1) * N + x0) * 2 + c], e = field[(size_t(y1) * N + x1) * 2 + c];
        out[c] = (1 - ay) * ((1 - ax) * a + ax * b) + ay * ((1 - ax) * d + ax * e);
    }
    return out;
}

}  // namespace

SeaWaves::SeaWaves(double t)
{
    // The spectrum's random phases come from a process-wide generator that
    // starts at 1234; the viewer draws them once, from that start.
    const uint32_t saved = random_state;
    random_state = 1234;
    std::vector<float> first, second;
    fill_spectrum(first, second);
    random_state = saved;

    auto* field = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * N * N));
    fftwf_plan plan = fftwf_plan_dft_2d(N, N, field, field, FFTW_BACKWARD, FFTW_ESTIMATE);
    for (int g = 0; g < 4; ++g) {
        const std::vector<float>& spectrum = g < 2 ? first : second;
        const int component = 2 * (g % 2);
        const double dk = TWO_PI / ocean::GRID_SIZE[g];
        auto amplitude = [&](int x, int y) {
            const float* a = &spectrum[(size_t(y) * N + x) * 4 + component];
            return std::complex<double>(to_half_and_back(a[0]), to_half_and_back(a[1]));
        };
        slopes_[g].assign(size_t(N) * N * 2, 0.0f);
        // The two slopes as one complex field, i kx H + i (i ky H), whose real
        // and imaginary parts come out as dh/dx and dh/dy: H is Hermitian.
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                std::complex<double> s = 0;
                if (x != N / 2 && y != N / 2) {
                    const int i = x < N / 2 ? x : x - N, j = y < N / 2 ? y : y - N;
                    const double kx = i * dk, ky = j * dk, k2 = kx * kx + ky * ky, k = std::sqrt(k2);
                    const double omega = std::sqrt(9.81 * k * (1.0 + k2 / (370.0 * 370.0)));
                    const std::complex<double> e = std::polar(1.0, omega * t);
                    const std::complex<double> H =
                        amplitude(x, y) * e + std::conj(amplitude((N - x) % N, (N - y) % N)) * std::conj(e);
                    const std::complex<double> I(0, 1);
                    s = I * kx * H + I * (I * ky * H);
                }
                field[y * N + x][0] = float(s.real());
                field[y * N + x][1] = float(s.imag());
            }
        fftwf_execute(plan);
        for (int n = 0; n < N * N; ++n) {
            slopes_[g][2 * n] = field[n][0];
            slopes_[g][2 * n + 1] = field[n][1];
        }
    }
    fftwf_destroy_plan(plan);
    fftwf_free(field);
}

std::array<float, 2> SeaWaves::slopes(bake::Vec3 p) const
{
    const double along = double(p.x) * 1000.0;
    const double around = std::atan2(double(p.z), double(p.y)) * (SEA_PERIODS_AROUND * ocean::GRID_SIZE[0] / TWO_PI);
    std::array<float, 2> sum{};
    for (int g = 0; g < 4; ++g) {
        const auto s = bilinear(slopes_[g], along / ocean::GRID_SIZE[g], around / ocean::GRID_SIZE[g]);
        sum[0] += s[0];
        sum[1] += s[1];
    }
    return sum;
}

std::array<float, 2> SeaWaves::grid_slopes(int g, double u, double v) const { return bilinear(slopes_[g], u, v); }

bake::Vec3 SeaWaves::normal(bake::Vec3 p) const
{
    const float radius = std::sqrt(p.y * p.y + p.z * p.z);
    const bake::Vec3 up{0, -p.y / radius, -p.z / radius}, around{0, -p.z / radius, p.y / radius}, along{1, 0, 0};
    const auto s = slopes(p);
    return bake::normalize(up - along * s[0] - around * s[1]);
}

double SeaWaves::slope_variance() const
{
    double sum = 0;
    for (int g = 0; g < 4; ++g)
        for (int n = 0; n < N * N; ++n)
            sum += double(slopes_[g][2 * n]) * slopes_[g][2 * n] + double(slopes_[g][2 * n + 1]) * slopes_[g][2 * n + 1];
    return sum / (N * N);
}

}  // namespace ref
