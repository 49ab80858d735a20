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

}  // namespace
