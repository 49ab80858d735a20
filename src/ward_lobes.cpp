// The ward table's texels (see ward_lobes.h).
#include "ward_lobes.h"

#include <algorithm>
#include <cmath>

#include "world_format.h"

namespace ward_lobes {

namespace {

constexpr int POSITIONS = world_format::WARD_POSITIONS, AZIMUTHS = world_format::WARD_AZIMUTHS,
              ELEVATIONS = world_format::WARD_ELEVATIONS;
constexpr double ELEVATION_STEP = 0.5 * world_format::PI / (ELEVATIONS - 1);

}  // namespace

float blur_rms(int b)
{
    return b <= 0 ? 0.0f : shader_constants::WARD_BLUR_WIDEST / float(1 << (shader_constants::WARD_BLURS - 1 - b));
}

double band_solid_angle(int k)
{
    const double beta = ELEVATION_STEP * k;
    return std::sin(std::min(beta + 0.5 * ELEVATION_STEP, 0.5 * world_format::PI)) -
           std::sin(std::max(beta - 0.5 * ELEVATION_STEP, 0.0));
}

std::vector<float> layers(const float* table)
{
    constexpr int BLURS = shader_constants::WARD_BLURS;
    // kernels[b][k][m]: the weight row m's cells give row k's in blur b,
    // counting m's folded image under the horizon, at -beta_m.
    std::vector<double> kernels(size_t(BLURS) * ELEVATIONS * ELEVATIONS, 0.0);
    for (int b = 0; b < BLURS; ++b)
        for (int k = 0; k < ELEVATIONS; ++k)
            for (int m = 0; m < ELEVATIONS; ++m) {
                double& weight = kernels[(size_t(b) * ELEVATIONS + k) * ELEVATIONS + m];
                if (b == 0) {
                    weight = k == m ? 1.0 : 0.0;
                    continue;
                }
                const double rms = blur_rms(b), two_variance = 2.0 * rms * rms;
                const double straight = (k - m) * ELEVATION_STEP, folded = (k + m) * ELEVATION_STEP;
                weight = std::exp(-straight * straight / two_variance) +
                         (m > 0 ? std::exp(-folded * folded / two_variance) : 0.0);
            }
    // Each row's weights add up to 1, so that the blurs' texels are on one
    // scale and a read between two of them weighs both alike.
    for (size_t row = 0; row < size_t(BLURS) * ELEVATIONS; ++row) {
        double total = 0;
        for (int m = 0; m < ELEVATIONS; ++m)
            total += kernels[row * ELEVATIONS + m];
        for (int m = 0; m < ELEVATIONS; ++m)
            kernels[row * ELEVATIONS + m] /= total;
    }
    std::vector<double> solid_angles(ELEVATIONS);
    for (int k = 0; k < ELEVATIONS; ++k)
        solid_angles[k] = band_solid_angle(k);

    // Per position, the columns' cells as values times solid angle, then
    // each blurred row as a sum over the kernel's rows in their order, all
    // columns of a row at once (the loop over columns is the one the
    // compiler can run several at a time).
    std::vector<float> texels(size_t(POSITIONS) * BLURS * ELEVATIONS * COLUMNS * 4, 0.0f);
    std::vector<double> cells(size_t(ELEVATIONS) * COLUMNS * 4);
    std::vector<double> sums(size_t(COLUMNS) * 4);
    for (int i = 0; i < POSITIONS; ++i) {
        for (int m = 0; m < ELEVATIONS; ++m)
            for (int j = 0; j < COLUMNS; ++j) {
                double* cell = &cells[(size_t(m) * COLUMNS + j) * 4];
                for (int c = 0; c < 3; ++c)
                    cell[c] = double(table[((size_t(m) * AZIMUTHS + j) * POSITIONS + i) * 3 + c]) * solid_angles[m];
                cell[3] = solid_angles[m];
            }
        for (int b = 0; b < BLURS; ++b)
            for (int k = 0; k < ELEVATIONS; ++k) {
                const double* kernel = &kernels[(size_t(b) * ELEVATIONS + k) * ELEVATIONS];
                std::fill(sums.begin(), sums.end(), 0.0);
                for (int m = 0; m < ELEVATIONS; ++m) {
                    if (kernel[m] < 1e-12)
                        continue;
                    const double* row = &cells[size_t(m) * COLUMNS * 4];
                    for (size_t n = 0; n < sums.size(); ++n)
                        sums[n] += kernel[m] * row[n];
                }
                float* texel = &texels[(size_t(layer(i, b)) * ELEVATIONS + k) * COLUMNS * 4];
                for (size_t n = 0; n < sums.size(); ++n)
                    texel[n] = float(sums[n]);
            }
    }
    return texels;
}

}  // namespace ward_lobes
