// The baker's light transport against configurations whose answer is known:
// a closed emitting, reflecting sphere (the furnace) and single scattering from
// one source in a homogeneous haze.
#include <gtest/gtest.h>

#include <cmath>

#include "parallel.h"
#include "tracer.h"
#include "transport.h"
#include "default_world.h"
#include "world.h"
#include "bake_shapes.h"

using namespace bake;

namespace {

using bake_shapes::chart_of;
using bake_shapes::sphere_grid;

// Inside a closed sphere that emits Le everywhere and reflects with albedo rho,
// the radiance leaving every point is Le + rho L, so L = Le / (1 - rho): direct
// (Le) + direct-diffuse (rho Le) + indirect-diffuse (the rest) must add up to it.
TEST(BakeTransport, FurnaceConvergesToEmissionOverOneMinusAlbedo)
{
    struct Case {
        float rho;
        int filter;  // texels; a uniform answer must survive the noise filter
    };
    for (const Case& c : {Case{0.3f, 0}, Case{0.8f, 2}}) {
        const float rho = c.rho;
        World world;
        world.haze_extinction = 0.0f;
        Light light;
        light.centre = {0, 0, 0};
        light.radius = 1.0f;
        light.emission[0] = {2.0f, 2.0f, 2.0f};
        light.emission[1] = {5.0f, 5.0f, 5.0f};
        world.lights.push_back(light);
        world.charts.push_back(chart_of(48, 24, {rho, rho, rho}, 0));
        build_grids(world, {sphere_grid(0, light.centre, light.radius, true, 32, 16)}, 64);

        const Tracer tracer(world);
        Runner runner(2, nullptr);
        Lightmaps maps;
        compute_emission(world, maps);
        compute_direct_diffuse(world, tracer, runner, 16, maps);
        const Image clear_air[LIGHT_SET_COUNT];  // no haze, so no light from the air
        compute_indirect_diffuse(world, tracer, runner, 96, 200, c.filter, clear_air, maps);

        for (int s = 0; s < LIGHT_SET_COUNT; ++s)
            for (int m = 0; m < MODE_COUNT; ++m) {
                const float le = light.emission[s].x, expected = le / (1.0f - rho);
                double sum = 0;
                int texels = 0;
                for (size_t i = 0; i < world.texel_count(); ++i) {
                    if (world.texel_triangle[i] < 0)
                        continue;
                    const float total = maps.emission[s][3 * i] + maps.direct_diffuse[s][m][3 * i] +
                                        maps.indirect_diffuse[s][m][3 * i];
                    // One texel's noise: 96 paths of Russian roulette.
                    EXPECT_NEAR(total, expected, 0.2f * expected) << "rho " << rho << " texel " << i;
                    EXPECT_NEAR(maps.direct_diffuse[s][m][3 * i], rho * le, 0.02f * le) << "rho " << rho;
                    sum += total;
                    ++texels;
                }
                ASSERT_GT(texels, 900);
                EXPECT_NEAR(sum / texels, expected, 0.01 * expected) << "rho " << rho << " set " << s << " mode " << m;
            }
    }
}

// J = sigma / (4 pi) * Le * integral over the source's visible cap of
// exp(-sigma t(w)) dw, with t the distance to the sphere's surface along w:
// integrated here in the angle from the centre direction (Simpson's rule).
double closed_form_single_scattering(double d, double a, double sigma, double le)
{
    const double gamma_max = std::asin(a / d);
    const int n = 2000;
    double integral = 0;
    for (int k = 0; k <= n; ++k) {
        const double g = gamma_max * k / n;
        const double t = d * std::cos(g) - std::sqrt(std::max(0.0, a * a - d * d * std::sin(g) * std::sin(g)));
        const double f = std::exp(-sigma * t) * std::sin(g);
        integral += f * (k == 0 || k == n ? 1 : (k % 2 ? 4 : 2));
    }
    integral *= gamma_max / (3 * n) * 2 * PI;
    return sigma / (4 * PI) * le * integral;
}

TEST(BakeTransport, DirectSingleScatteringMatchesClosedForm)
{
    World world;
    world.haze_extinction = 0.3f;  // strong enough that transmittance matters
    Light light;
    light.centre = {0, 0, 0};
    light.radius = 0.4f;
    light.emission[0] = {1000, 1000, 1000};
    light.emission[1] = {3000, 2000, 1000};
    world.lights.push_back(light);
    world.charts.push_back(chart_of(34, 18, {0.5f, 0.5f, 0.5f}, 0));
    world.charts.push_back(chart_of(4, 4, {0.5f, 0.5f, 0.5f}, -1));
    // A wall across the axis at x = 4 km shadows every voxel beyond it.
    const GridSpec wall{1, 1, 1, [](int i, int j) { return Vec3{4.0f, -9.0f + 18.0f * i, -9.0f + 18.0f * j}; },
                        [](Vec3) { return Vec3{-1, 0, 0}; }};
    build_grids(world, {sphere_grid(0, light.centre, light.radius, false, 32, 16), wall}, 64);

    const Tracer tracer(world);
    Runner runner(2, nullptr);
    const int size = 16;
    Image volumes[LIGHT_SET_COUNT];
    compute_direct_scattering(world, tracer, runner, size, 64, false, volumes);

    ASSERT_EQ(volumes[0].width, size);
    ASSERT_EQ(volumes[0].height, size);
    ASSERT_EQ(volumes[0].depth, VOLUME_SLICES);
    struct Case {
        int i, j, k;  // voxel along y, z and x
    };
    // Voxel centres: y, z = -8.1 + (index + 0.5) * 16.2 / 16, x = -18 + (k + 0.5) * 36 / 33.
    const Case cases[] = {{8, 8, 16}, {10, 8, 16}, {13, 5, 15}, {8, 15, 18}, {2, 9, 14}, {8, 8, 12}};
    for (const Case& c : cases) {
        const float step = 16.2f / size;
        const Vec3 p{-18.0f + (c.k + 0.5f) * 36.0f / VOLUME_SLICES, -8.1f + (c.i + 0.5f) * step, -8.1f + (c.j + 0.5f) * step};
        const size_t v = (size_t(c.k) * size + c.j) * size + c.i;
        for (int s = 0; s < LIGHT_SET_COUNT; ++s) {
            const float* rgb = &volumes[s].rgb[3 * v];
            const float* le = &light.emission[s].x;
            for (int ch = 0; ch < 3; ++ch) {
                const double expected = closed_form_single_scattering(length(p), light.radius, world.haze_extinction, le[ch]);
                EXPECT_NEAR(rgb[ch], expected, 0.02 * expected) << "voxel " << c.i << "," << c.j << "," << c.k;
            }
        }
    }
    // Beyond the wall (slices centred beyond x = 4 km) there is no direct light at all.
    for (int k = 0; k < VOLUME_SLICES; ++k) {
        const float x = -18.0f + (k + 0.5f) * 36.0f / VOLUME_SLICES;
        if (x < 4.0f)
            continue;
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i)
                EXPECT_EQ(volumes[1].rgb[3 * ((size_t(k) * size + j) * size + i)], 0.0f) << "slice " << k;
    }
}

// The sea is a polygon whose sides run just inside the circle of the sea's
// radius: visibility rays from points around it, between its vertices too,
// must still see the source straight overhead (at 8 angles around the axis
// every point lies between two vertices).
TEST(BakeTransport, WardTableSeesTheSourceAboveTheSeaBetweenPolygonVertices)
{
    const World world = build_default_world(AtlasDensity{0.25f, 0.5f, 0.5f, 0.05f});
    const Tracer tracer(world);
    Runner runner(2, nullptr);
    std::vector<float> table;
    compute_ward(world, tracer, runner, 8, 2, table);
    ASSERT_EQ(table.size(), size_t(WARD_POSITIONS) * WARD_AZIMUTHS * WARD_ELEVATIONS * 3);
    // Straight up (top elevation) from the middle of the band (x = 0), where the single source is.
    const size_t cell = (size_t(WARD_ELEVATIONS - 1) * WARD_AZIMUTHS + 0) * WARD_POSITIONS + WARD_POSITIONS / 2;
    EXPECT_GT(table[3 * cell + 0], 500.0f) << "the single source is hidden from the sea";
    EXPECT_GT(table[3 * cell + 1], table[3 * cell + 0] * 0.99f);
}

// A reflected ray that crosses the axis by a lantern meets its panels and
// hoops, the brightest surfaces there (lit from a source 1.5 km away): the
// specular map, traced from the axis outwards, sees them where the collision
// map looks through them. Lit here: the lanterns' texels alone.
TEST(BakeTransport, SpecularMapSeesTheLanternsAroundTheSources)
{
    const World world = build_default_world(AtlasDensity{0.25f, 0.5f, 0.5f, 0.05f});
    const Tracer tracer(world);
    Runner runner(2, nullptr);
    Lightmaps maps;
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        for (int m = 0; m < MODE_COUNT; ++m) {
            maps.direct_diffuse[s][m].assign(world.texel_count() * 3, 0.0f);
            maps.indirect_diffuse[s][m].assign(world.texel_count() * 3, 0.0f);
        }
    for (size_t i = 0; i < world.texel_count(); ++i) {
        const int32_t t = world.texel_triangle[i];
        if (t >= 0 && world.charts[world.triangles[t].chart].surface == Surface::lantern)
            for (int c = 0; c < 3; ++c)
                maps.direct_diffuse[1][0][3 * i + c] = 1.0f;
    }
    // Columns half a km along the axis, rows 5 degrees around it.
    const int width = 72, height = 72;
    Image out[LIGHT_SET_COUNT][MODE_COUNT];
    compute_specular(world, tracer, runner, width, height, 4, maps, out);
    // Mean over the angles of the column around x (km).
    auto column_mean = [&](float x) {
        const int i = int((x + WORLD_HALF_LENGTH) / (2 * WORLD_HALF_LENGTH) * width);
        double sum = 0;
        for (int j = 0; j < height; ++j)
            sum += out[1][0].rgb[3 * (size_t(j) * width + i)];
        return sum / height;
    };
    const struct {
        float x;
        double low, high;
        const char* what;
    } cases[] = {
        // Panels and gaps of 22.5 degrees take turns around the source.
        {0.25f, 0.3, 0.7, "the middle source's lantern"},
        {7.25f, 0.3, 0.7, "the lantern at 7 km"},
        {3.25f, 0.0, 0.0, "between two lanterns"},
        {-10.75f, 0.0, 0.0, "between two lanterns"},
    };
    for (const auto& c : cases) {
        const double mean = column_mean(c.x);
        EXPECT_GE(mean, c.low) << c.what << " at x = " << c.x;
        EXPECT_LE(mean, c.high) << c.what << " at x = " << c.x;
    }
    // Only the lit set and mode see them.
    for (float v : out[0][0].rgb)
        ASSERT_EQ(v, 0.0f);
}

}  // namespace
