// RGBE writer: what it writes reads back through the viewer's decoder.
#include <gtest/gtest.h>

#include <cmath>

#include "rgbe.h"
#include "rgbe_writer.h"

namespace {

TEST(RgbeWriter, RoundTripsWithinHalfAStep)
{
    const float values[][3] = {{0, 0, 0}, {1, 0.5f, 0.25f}, {1000, 3, 0}, {1e-6f, 2e-6f, 3e-6f}, {255.9f, 0, 1}};
    for (const auto& v : values) {
        uint8_t rgbe[4];
        float_to_rgbe(v, rgbe);
        float back[3];
        rgbe_to_float(rgbe, back);
        const float largest = std::fmax(v[0], std::fmax(v[1], v[2]));
        for (int c = 0; c < 3; ++c)
            // Half a step is at most largest / 255.5 (when rounding carried into the exponent).
            EXPECT_NEAR(back[c], v[c], largest / 255.0f + 1e-30f) << v[c];
    }
}

// Each mantissa is rounded to the nearest step, not cut: a truncating writer
// passes the half-step bound above but not these bytes. A largest component
// of 1 is 0.5 x 2^1: exponent byte 129, one step 1/128.
TEST(RgbeWriter, RoundsEachMantissaToTheNearestStep)
{
    struct Case {
        float rgb[3];
        uint8_t rgbe[4];
    } cases[] = {
        {{1.0f, 64.6f / 128, 64.4f / 128}, {128, 65, 64, 129}},
        {{1.0f, 0.51f / 128, 0.49f / 128}, {128, 1, 0, 129}},
        {{1.0f, 127.5f / 128, 126.5f / 128}, {128, 128, 127, 129}},  // halves go up
        // 0.99999 is 255.997 steps of 1/256: rounding carries into the next exponent.
        {{0.99999f, 0.0f, 0.0f}, {128, 0, 0, 129}},
        {{3.0f, 1.0f, 2.9f / 64}, {192, 64, 3, 130}},
    };
    for (const Case& c : cases) {
        uint8_t rgbe[4];
        float_to_rgbe(c.rgb, rgbe);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(int(rgbe[k]), int(c.rgbe[k])) << "byte " << k << " of (" << c.rgb[0] << ", " << c.rgb[1]
                                                    << ", " << c.rgb[2] << ")";
    }
}

}  // namespace
