// The baker's mesh as the lighting sees it: simplification of the shipped
// worlds' grids leaves no triangle turned away from the side it is lit from,
// nor folded over in the lightmap, and stays within its bound; and a world
// whose direct light has a closed form (tests/data/worlds/flat-one-source.toml)
// bakes to it on every texel of its land.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "default_world.h"
#include "parallel.h"
#include "tracer.h"
#include "transport.h"
#include "world_file.h"

using namespace bake;

namespace {

const std::string SOURCE = ZARN_SOURCE_DIR;
// The tiny preset's atlas: the mesh does not depend on it.
const AtlasDensity TINY{0.25f, 0.5f, 0.5f, 0.05f};

WorldDesc read_world(const std::string& path)
{
    WorldFile file;
    const std::string bad = read_world_file(path, file);
    EXPECT_EQ(bad, "");
    return file.desc;
}

class ShippedWorld : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedWorld, SimplifiesWithoutFlipsOrFoldsWithinItsBound)
{
    const World world = build_world(TINY, read_world(SOURCE + "/worlds/" + GetParam() + ".toml"));
    EXPECT_LE(world.simplified.largest_error, MESH_MAX_ERROR * 1.0001f);
    EXPECT_LT(world.triangles.size(), world.simplified.triangles_before);
    // Each chart's triangles all keep the orientation of its lightmap layout
    // (a fold would cover texels twice), and every triangle of the simplified
    // surfaces faces the side it is lit from: the axis for the land, the
    // world's inside for the end caps.
    std::vector<int> layout(world.charts.size(), 0);
    size_t flipped = 0, folded = 0, simplified = 0;
    for (size_t t = 0; t < world.triangles.size(); ++t) {
        const uint32_t chart = world.triangles[t].chart;
        const TexelFrame& f = world.texel_frames[t];
        const float area = f.e1x * f.e2y - f.e1y * f.e2x;
        const int sign = area > 0 ? 1 : -1;
        if (layout[chart] == 0)
            layout[chart] = sign;
        folded += sign != layout[chart] || area == 0;
        const Surface surface = world.charts[chart].surface;
        if (surface != Surface::land && surface != Surface::cap)
            continue;
        ++simplified;
        const uint32_t* v = world.triangles[t].v;
        const Vec3 centre = (world.vertices[v[0]].position + world.vertices[v[1]].position + world.vertices[v[2]].position) *
                            (1.0f / 3);
        const Vec3 front = surface == Surface::land ? Vec3{0, -centre.y, -centre.z} : Vec3{centre.x < 0 ? 1.0f : -1.0f, 0, 0};
        flipped += dot(world.face_normals[t], front) <= 0;
    }
    EXPECT_GT(simplified, 10000u);
    EXPECT_EQ(flipped, 0u) << "of " << simplified << " triangles of land and end caps";
    EXPECT_EQ(folded, 0u) << "triangles folded over in the lightmap";
}

INSTANTIATE_TEST_SUITE_P(Worlds, ShippedWorld, ::testing::Values("default", "archipelago", "canyons"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// One source of radius r and radiance L, seen whole from a point at distance d
// whose normal makes angle theta with the direction to its centre, gives the
// irradiance pi L (r / d)^2 cos(theta); the land reflects albedo / pi of it.
double closed_form(const Light& light, Vec3 p, float albedo)
{
    const Vec3 normal = normalize(Vec3{0, -p.y, -p.z});  // the cylinder's, not a facet's
    const Vec3 to = light.centre - p;
    const double d = length(to), c = dot(normal, to * float(1 / d));
    return albedo * light.emission[0].x * (light.radius / d) * (light.radius / d) * std::max(0.0, c);
}

TEST(FlatWorld, DirectLightOfOneSourceMatchesItsClosedForm)
{
    // The draft preset's atlas (texels of 100 m) and its two samples per
    // texel. The light changes by up to about 2 % across such a texel where
    // it falls off fastest, and the sources' disc is sampled at two points
    // where it grazes the ground: a texel's value may stray from its
    // centre's by up to a percent or so. At the default preset (30 m, four
    // samples) 99.96 % of the land is within 1 %.
    const World world = build_world(AtlasDensity{0.1f, 0.2f, 0.2f, 0.02f},
                                    read_world(SOURCE + "/tests/data/worlds/flat-one-source.toml"));
    ASSERT_EQ(world.lights.size(), 1u);
    const Light& light = world.lights[0];
    const Tracer tracer(world);
    Runner runner(2, nullptr);
    Lightmaps maps;
    compute_direct_diffuse(world, tracer, runner, 2, maps);

    struct Texel {
        size_t index;
        Vec3 centre;
    };
    std::vector<Texel> land;
    size_t zero = 0, within = 0;
    for (size_t i = 0; i < world.texel_count(); ++i) {
        const int32_t t = world.texel_triangle[i];
        if (t < 0 || world.charts[world.triangles[t].chart].surface != Surface::land)
            continue;
        const Vec3 p = world.surface_point(t, i % world.atlas_width + 0.5f, i / world.atlas_width + 0.5f);
        land.push_back({i, p});
        for (int m = 0; m < MODE_COUNT; ++m) {
            const float albedo = m == 0 ? 0.4f : UNIFORM_ALBEDO;
            const double expected = closed_form(light, p, albedo), got = maps.direct_diffuse[0][m][3 * i];
            zero += got == 0;
            within += std::fabs(got - expected) <= 0.02 * expected;
        }
    }
    ASSERT_GT(land.size(), 100000u);
    EXPECT_EQ(zero, 0u) << "lit land texels that read 0";
    EXPECT_GE(double(within) / (MODE_COUNT * land.size()), 0.999);

    // Under the source, along the axis on both sides, around the circumference,
    // at the coasts and at the ends.
    struct Place {
        float x, theta;
    };
    const Place places[] = {{10, 0},    {10, 1.6f},   {10, 3.1f},  {10, -2.2f}, {7, 0.5f},    {13, -1},
                            {4.6f, 2},  {17.9f, 0.3f}, {-4.6f, 1}, {-10, -0.4f}, {-17.9f, 2.5f}};
    for (const Place& place : places) {
        const Vec3 want{place.x, 7.998f * std::cos(place.theta), 7.998f * std::sin(place.theta)};
        const Texel* nearest = &land[0];
        for (const Texel& texel : land)
            if (length(texel.centre - want) < length(nearest->centre - want))
                nearest = &texel;
        const double expected = closed_form(light, nearest->centre, 0.4f);
        EXPECT_NEAR(maps.direct_diffuse[0][0][3 * nearest->index], expected, 0.02 * expected)
            << "x " << place.x << " km, angle " << place.theta;
        EXPECT_NEAR(maps.direct_diffuse[0][1][3 * nearest->index], expected * UNIFORM_ALBEDO / 0.4f,
                    0.02 * expected * UNIFORM_ALBEDO / 0.4f)
            << "x " << place.x << " km, angle " << place.theta << ", uniform albedo";
    }
}

}  // namespace
