// Small worlds for the baker's and the reference renderer's tests: the pieces
// (a sphere as one chart, a chart of one albedo) that closed-form scenes are
// built from. Header-only, for tests that link the baker's library.
#pragma once

#include <cmath>

#include "constants.h"
#include "world.h"

namespace bake_shapes {

// A latitude-longitude sphere as one chart of cols x rows cells, facing
// outward or (a room) inward.
inline bake::GridSpec sphere_grid(int chart, bake::Vec3 centre, float radius, bool inward, int cols, int rows)
{
    using bake::PI;
    using bake::Vec3;
    return {chart, cols, rows,
            [=](int i, int j) {
                const float lat = float(PI) * j / rows, lon = float(2 * PI) * (i % cols) / cols;
                if (j == 0 || j == rows)
                    return centre + Vec3{radius * (j == 0 ? 1.0f : -1.0f), 0, 0};
                return centre + Vec3{std::cos(lat), std::sin(lat) * std::cos(lon), std::sin(lat) * std::sin(lon)} * radius;
            },
            [=](Vec3 p) { return inward ? centre - p : p - centre; }};
}

// A chart of width x height texels, one albedo, lit as light source `light`
// (-1: no source).
inline bake::Chart chart_of(int width, int height, bake::Vec3 albedo, int light)
{
    bake::Chart c;
    c.width = width;
    c.height = height;
    c.albedo = albedo;
    c.light = light;
    return c;
}

}  // namespace bake_shapes
