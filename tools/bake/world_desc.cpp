// A world's description (see world_desc.h): the sources' emission and the
// painted maps' sampling.
#include "world_desc.h"

#include <algorithm>
#include <cmath>

namespace bake {

Vec3 source_emission(const SourceDesc& source)
{
    // In double, so that a colour of 0.93 at power 100000 gives 93000 exactly.
    const double power = source.power;
    return {float(source.colour.x * power), float(source.colour.y * power), float(source.colour.z * power)};
}

void PaintedMap::sample(float x, float theta, float* out) const
{
    // Pixel centres: column i at x = -18 + (i + 0.5) / width * 36, row j at
    // angle (j + 0.5) / height * 2 pi.
    const float fx = (x + WORLD_HALF_LENGTH) / (2 * WORLD_HALF_LENGTH) * width - 0.5f;
    float turn = theta / float(2 * PI);
    turn -= std::floor(turn);
    const float fy = turn * height - 0.5f;
    const float cx = std::clamp(fx, 0.0f, float(width - 1));
    const int x0 = std::min(int(cx), width - 1), x1 = std::min(x0 + 1, width - 1);
    const float tx = cx - x0;
    const int y0i = int(std::floor(fy));
    const float ty = fy - y0i;
    const int y0 = (y0i % height + height) % height, y1 = (y0 + 1) % height;
    for (int c = 0; c < channels; ++c) {
        auto at = [&](int col, int row) { return value((size_t(row) * width + col) * channels + c); };
        const float top = at(x0, y0) + tx * (at(x1, y0) - at(x0, y0));
        const float bottom = at(x0, y1) + tx * (at(x1, y1) - at(x0, y1));
        out[c] = top + ty * (bottom - top);
    }
}

}  // namespace bake
