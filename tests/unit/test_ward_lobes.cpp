// The ward table's texels (src/ward_lobes.h): layout, solid-angle weights and
// the blurs over elevation, on small made-up tables with known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "shader_prelude.h"
#include "ward_lobes.h"
#include "world_format.h"

namespace {

constexpr int POSITIONS = world_format::WARD_POSITIONS, AZIMUTHS = world_format::WARD_AZIMUTHS,
              ELEVATIONS = world_format::WARD_ELEVATIONS, BLURS = shader_constants::WARD_BLURS;
const double STEP = 0.5 * world_format::PI / (ELEVATIONS - 1);

// A table whose cell (position i, azimuth j, elevation k), channel c holds value(i, j, k, c).
std::vector<float> make_table(const std::function<float(int, int, int, int)>& value)
{
    std::vector<float> table(world_format::WARD_FLOATS);
    for (int k = 0; k < ELEVATIONS; ++k)
        for (int j = 0; j < AZIMUTHS; ++j)
            for (int i = 0; i < POSITIONS; ++i)
                for (int c = 0; c < 3; ++c)
                    table[((size_t(k) * AZIMUTHS + j) * POSITIONS + i) * 3 + c] = value(i, j, k, c);
    return table;
}

const float* texel(const std::vector<float>& texels, int position, int blur, int azimuth, int elevation)
{
    return &texels[((size_t(ward_lobes::layer(position, blur)) * ELEVATIONS + elevation) * ward_lobes::COLUMNS + azimuth) * 4];
}

TEST(WardLobes, ElevationBandsTileTheHemisphere)
{
    double total = 0;
    for (int k = 0; k < ELEVATIONS; ++k) {
        EXPECT_GT(ward_lobes::band_solid_angle(k), 0.0) << "row " << k;
        total += ward_lobes::band_solid_angle(k);
    }
    EXPECT_NEAR(total, 1.0, 1e-9);
    // A band at the horizon holds about cos 0 / cos 60 = 2 times one at 60 degrees.
    EXPECT_NEAR(ward_lobes::band_solid_angle(1) / ward_lobes::band_solid_angle(ELEVATIONS * 2 / 3), 2.0, 0.05);
}

TEST(WardLobes, BlursDoubleFromNone)
{
    EXPECT_EQ(ward_lobes::blur_rms(0), 0.0f);
    for (int b = 1; b + 1 < BLURS; ++b)
        EXPECT_FLOAT_EQ(ward_lobes::blur_rms(b + 1), 2.0f * ward_lobes::blur_rms(b)) << "blur " << b;
    EXPECT_FLOAT_EQ(ward_lobes::blur_rms(BLURS - 1), shader_constants::WARD_BLUR_WIDEST);
}

// Read back as rgb over alpha, every texel must give the mean of the cells it
// spans: the cells themselves unblurred, a constant for a constant table,
// each position's own values in its layers.
struct MeanCase {
    const char* name;
    std::function<float(int, int, int, int)> value;
    // What rgb / a must be at (position, blur, azimuth, elevation, channel).
    std::function<float(int, int, int, int, int)> expected;
    bool every_blur;
};

void PrintTo(const MeanCase& c, std::ostream* out) { *out << c.name; }

class WardLobesMeans : public testing::TestWithParam<MeanCase> {};

TEST_P(WardLobesMeans, ReadBackAsRgbOverAlpha)
{
    const MeanCase& c = GetParam();
    const std::vector<float> table = make_table(c.value);
    const std::vector<float> texels = ward_lobes::layers(table.data());
    ASSERT_EQ(texels.size(), size_t(POSITIONS) * BLURS * ELEVATIONS * ward_lobes::COLUMNS * 4);
    int wrong = 0;
    for (int i = 0; i < POSITIONS; ++i)
        for (int b = 0; b < (c.every_blur ? BLURS : 1); ++b)
            for (int j = 0; j < ward_lobes::COLUMNS; j += 7)
                for (int k = 0; k < ELEVATIONS; ++k) {
                    const float* t = texel(texels, i, b, j, k);
                    for (int ch = 0; ch < 3; ++ch) {
                        const float want = c.expected(i, b, j, k, ch);
                        if (!(t[3] > 0.0f) || std::abs(t[ch] / t[3] - want) > 1e-5f * (1.0f + std::abs(want)))
                            ++wrong;
                    }
                }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, WardLobesMeans,
    testing::Values(
        MeanCase{"unblurred_cells",
                 [](int i, int j, int k, int c) { return float((i * 7 + j * 3 + k * 11 + c) % 17) * 0.5f; },
                 [](int i, int, int j, int k, int c) { return float((i * 7 + j * 3 + k * 11 + c) % 17) * 0.5f; },
                 false},
        MeanCase{"constant", [](int, int, int, int c) { return 2.0f + c; },
                 [](int, int, int, int, int c) { return 2.0f + c; }, true},
        MeanCase{"one_value_per_position", [](int i, int, int, int) { return float(i + 1); },
                 [](int i, int, int, int, int) { return float(i + 1); }, true}),
    [](const testing::TestParamInfo<MeanCase>& info) { return std::string(info.param.name); });

// One bright row of directions, well above the horizon: blur b spreads it
// over a Gaussian of rms blur_rms(b) in elevation, whose second moment about
// the row the texels must show. (Near the zenith a wide blur is cut short and
// its mean leans on what is left; at 34 degrees, 4 rms below the zenith, that
// adds a few per cent.)
TEST(WardLobes, BlurSpreadsARowOverItsRms)
{
    const int row = 24;  // 34 degrees
    const std::vector<float> table = make_table([](int, int, int k, int) { return k == row ? 100.0f : 0.0f; });
    const std::vector<float> texels = ward_lobes::layers(table.data());
    for (int b = 1; b < BLURS; ++b) {
        SCOPED_TRACE("blur " + std::to_string(b));
        double weight = 0, moment = 0;
        for (int k = 0; k < ELEVATIONS; ++k) {
            const float* t = texel(texels, 5, b, 40, k);
            const double mean = t[0] / t[3], offset = (k - row) * STEP;
            weight += mean;
            moment += mean * offset * offset;
        }
        const double rms = std::sqrt(moment / weight);
        // The cells are STEP apart (0.0245 rad): the discrete Gaussian's rms
        // is within a few per cent of the continuous one's for the widths here.
        EXPECT_NEAR(rms, ward_lobes::blur_rms(b), 0.06 * ward_lobes::blur_rms(b) + 0.3 * STEP);
    }
}

}  // namespace
