// The default world's steps, each run on a draft made by the steps before it
// and checked for what it promises: terrain heights that close their seam,
// a sea exactly at its radius and band, lights where the constants put them,
// towns on land and apart, buildings on their towns' lots, and surfaces
// painted within the albedo a surface can have.
#include <gtest/gtest.h>

#include <cmath>

#include "default_world.h"
#include "noise.h"

using namespace bake;

namespace {

// The coarsest atlas: the steps' geometry does not depend on it.
const AtlasDensity coarse{0.25f, 0.5f, 0.5f, 0.05f};

// Distance from the x axis, which the world curves around. The ground is the outer shell, so a
// larger radius means deeper and a smaller one means higher up.
float radius_of(Vec3 p) { return std::sqrt(p.y * p.y + p.z * p.z); }

// The grids added since first_grid, as points of their full grids.
template <typename Check>
void for_each_grid_point(const WorldDraft& draft, size_t first_grid, Check check)
{
    // A step only appends grids, so a caller that notes draft.grids.size() before running the step
    // sees just that step's grids here. With nothing appended, check is not called at all.
    for (size_t g = first_grid; g < draft.grids.size(); ++g) {
        const GridSpec& grid = draft.grids[g];
        // Both loops include their upper bound because rows and cols count cells, not points: a
        // grid of 2 by 3 cells has 3 by 4 points.
        for (int j = 0; j <= grid.rows; ++j)
            for (int i = 0; i <= grid.cols; ++i)
                check(grid, grid.position(i, j));
    }
}

TEST(DefaultWorld, TerrainClosesItsSeamAndStaysAboveTheSea)
{
    WorldDraft draft(coarse);
    shape_terrain(draft);
    ASSERT_TRUE(draft.terrain);
    for (int side = 0; side < 2; ++side) {
        float coast = 0, end = 0;
        for (int r = 0; r <= TERRAIN_ROWS; ++r)
            for (int c = 0; c <= TERRAIN_COLUMNS; ++c) {
                // Heights are measured from the sea towards the axis, so the radius of a point is
                // SEA_RADIUS - h. With the sea at 8 km, the least height allowed, 0.003 (3 m),
                // lies at 7.997 km.
                const float h = draft.terrain->at(side, r, c);
                ASSERT_GE(h, 0.003f) << "side " << side << " row " << r << " column " << c;
                ASSERT_LE(SEA_RADIUS - h, LAND_MAX_RADIUS) << "land would be shaded as sea";
            }
        // The last column repeats the first, so it is left out and each angle counts once. Both
        // sums have the same number of terms, so their ratio is that of the mean heights.
        for (int c = 0; c < TERRAIN_COLUMNS; ++c) {
            coast += draft.terrain->at(side, 0, c);
            end += draft.terrain->at(side, TERRAIN_ROWS, c);
        }
        // Compared exactly, not within a tolerance: the two columns are the same line on the
        // ground, and any difference would open a crack there.
        for (int r = 0; r <= TERRAIN_ROWS; ++r)
            EXPECT_EQ(draft.terrain->at(side, r, TERRAIN_COLUMNS), draft.terrain->at(side, r, 0)) << "seam, row " << r;
        EXPECT_GT(end, coast * 5) << "mountains rise towards the end caps, side " << side;
        // The two sides lie at opposite signs of x, hence the absolute value. Row 0 is the shore
        // and the last row the end of the world.
        EXPECT_FLOAT_EQ(std::fabs(draft.terrain->x_of(side, 0)), SEA_HALF_WIDTH);
        EXPECT_FLOAT_EQ(std::fabs(draft.terrain->x_of(side, TERRAIN_ROWS)), WORLD_HALF_LENGTH);
    }
}

TEST(DefaultWorld, SeaLiesOnItsRadiusAcrossItsBand)
{
    WorldDraft draft(coarse);
    shape_terrain(draft);
    add_land_and_coast(draft);
    const size_t first = draft.grids.size();
    add_sea(draft);
    // Has to stop the test on failure, since the next line indexes the grid at first.
    ASSERT_EQ(draft.grids.size(), first + 1);
    EXPECT_EQ(draft.world.charts[draft.grids[first].chart].surface, Surface::sea);
    // Both start far outside the world, so the first point visited replaces them.
    float lowest_x = 1e9f, highest_x = -1e9f;
    for_each_grid_point(draft, first, [&](const GridSpec&, Vec3 p) {
        EXPECT_NEAR(radius_of(p), SEA_RADIUS, 1e-5f);
        lowest_x = std::min(lowest_x, p.x);
        highest_x = std::max(highest_x, p.x);
    });
    EXPECT_FLOAT_EQ(lowest_x, -SEA_HALF_WIDTH);
    EXPECT_FLOAT_EQ(highest_x, SEA_HALF_WIDTH);
}

TEST(DefaultWorld, LandAndCoastStayOutOfTheSeaBandAndReachTheEnds)
{
    WorldDraft draft(coarse);
    shape_terrain(draft);
    add_land_and_coast(draft);
    // Starts at grid 0 to take in all that the two steps added. The slack of 1e-4 km used for x is
    // 10 cm.
    for_each_grid_point(draft, 0, [&](const GridSpec& grid, Vec3 p) {
        const Surface surface = draft.world.charts[grid.chart].surface;
        EXPECT_GE(std::fabs(p.x), SEA_HALF_WIDTH - 1e-4f) << "chart " << grid.chart;
        if (surface == Surface::land) {
            EXPECT_LE(radius_of(p), LAND_MAX_RADIUS + 1e-5f);
        }
        if (surface == Surface::cap) {
            EXPECT_GE(std::fabs(p.x), WORLD_HALF_LENGTH - 1e-4f);
        }
    });
}

TEST(DefaultWorld, SourcesSitOnTheAxisInTheirLanterns)
{
    WorldDraft draft(coarse);
    add_sources_and_lanterns(draft);
    // Guards the indexing below, which pairs light l with LIGHT_POSITIONS[l]; the order of the
    // lights matters too.
    ASSERT_EQ(draft.world.lights.size(), size_t(LIGHT_COUNT));
    for (int l = 0; l < LIGHT_COUNT; ++l) {
        const Light& light = draft.world.lights[size_t(l)];
        EXPECT_EQ(light.centre.x, LIGHT_POSITIONS[l]);
        EXPECT_EQ(light.centre.y, 0.0f);
        EXPECT_EQ(light.centre.z, 0.0f);
        // The single-source set keeps the middle one alone.
        EXPECT_EQ(max_component(light.emission[0]) > 0, LIGHT_POSITIONS[l] == 0.0f) << "light " << l;
        EXPECT_GT(max_component(light.emission[1]), 0.0f);
    }
    int spheres = 0, lantern_charts = 0;
    for (const Chart& chart : draft.world.charts) {
        spheres += chart.surface == Surface::light;
        lantern_charts += chart.surface == Surface::lantern;
    }
    EXPECT_EQ(spheres, LIGHT_COUNT);
    // Each panel: two faces, two edges, two ends; each of two hoops: two faces, two sides.
    EXPECT_EQ(lantern_charts, LIGHT_COUNT * (LANTERN_PANELS * 6 + 2 * 4));
    for_each_grid_point(draft, 0, [&](const GridSpec& grid, Vec3 p) {
        const Chart& chart = draft.world.charts[grid.chart];
        if (chart.surface == Surface::light) {
            // chart.light is the index of the source that the sphere belongs to, so each sphere is
            // measured from its own centre.
            EXPECT_NEAR(length(p - draft.world.lights[size_t(chart.light)].centre), LIGHT_RADIUS, 1e-5f);
        }
        if (chart.surface == Surface::lantern) {
            // The hoops may stand out from the panels on both the inner and the outer side, so the
            // allowance widens both limits.
            EXPECT_GE(radius_of(p), LANTERN_RADIUS - LANTERN_HOOP_PROUD - 1e-4f);
            EXPECT_LE(radius_of(p), LANTERN_RADIUS + LANTERN_THICKNESS + LANTERN_HOOP_PROUD + 1e-4f);
        }
    });
}

TEST(DefaultWorld, TownsStandOnLandApartWithOneBeforeTheStart)
{
    WorldDraft draft(coarse);
    shape_terrain(draft);
    place_towns(draft);
    ASSERT_GE(draft.towns.size(), 2u);
    EXPECT_LE(draft.towns.size(), 8u);
    // The viewer starts at x = 8 km looking around theta = 3 pi / 2.
    EXPECT_GT(draft.towns[0].x, 5.5f);
    EXPECT_LT(draft.towns[0].x, 7.0f);
    EXPECT_NEAR(draft.towns[0].theta, 1.5f * float(PI), 0.1f);
    for (size_t a = 0; a < draft.towns.size(); ++a) {
        EXPECT_GT(std::fabs(draft.towns[a].x), SEA_HALF_WIDTH) << "town " << a;
        // Stopping b below a compares each pair once and no town with itself.
        for (size_t b = 0; b < a; ++b) {
            const float dx = draft.towns[a].x - draft.towns[b].x;
            // Wrapping takes the short way round: angles 0.1 and 6.2 are about 0.18 apart, not
            // 6.1. Times a radius of 7.9 km, that is an arc of about 1.4 km. The sign drops out
            // when squared.
            const float ds = wrap_angle(draft.towns[a].theta - draft.towns[b].theta) * 7.9f;
            EXPECT_GT(std::sqrt(dx * dx + ds * ds), 4.5f) << "towns " << b << " and " << a;
        }
    }
}

TEST(DefaultWorld, BuildingsStandOnTheirTownsLotsAboveTheLand)
{
    WorldDraft draft(coarse);
    shape_terrain(draft);
    place_towns(draft);
    const size_t first = draft.grids.size();
    add_buildings(draft);
    ASSERT_FALSE(draft.buildings.empty());
    EXPECT_EQ(draft.grids.size() - first, draft.buildings.size() * 5);  // four walls and a roof
    for (const Building& b : draft.buildings) {
        // Angles run from +y towards +z. atan2 gives -pi / 2 where the towns may say 3 pi / 2,
        // which is why the difference is wrapped before use below.
        const float x = b.base.x, theta = std::atan2(b.base.z, b.base.y);
        EXPECT_GT(std::fabs(x), SEA_HALF_WIDTH + 0.1f);
        EXPECT_LE(radius_of(b.base), LAND_MAX_RADIUS + 1e-5f);
        // Its base lies under the ground it stands on, and its roof above it.
        const float ground = SEA_RADIUS - draft.terrain->mesh_height(x, theta);
        // With ground at 7.95 km, a base at 7.96 is 10 m under it and passes. Adding n times the
        // height must bring the radius below 7.95, so n has to point towards the axis.
        EXPECT_GE(radius_of(b.base), ground - 1e-4f);
        EXPECT_LT(radius_of(b.base + b.n * b.height), ground);
        bool in_a_town = false;
        for (const Settlement& t : draft.towns) {
            const float dx = x - t.x, ds = wrap_angle(theta - t.theta) * 7.9f;
            // The same distance as between towns, with 0.1 km of slack beyond the town's radius.
            // One matching town is enough.
            in_a_town = in_a_town || std::sqrt(dx * dx + ds * ds) <= t.radius + 0.1f;
        }
        EXPECT_TRUE(in_a_town) << "building at x " << x << ", theta " << theta;
    }
}

TEST(DefaultWorld, SurfacesArePaintedWithinTheirAlbedos)
{
    const World world = build_default_world(coarse);
    ASSERT_EQ(world.albedo_textured.size(), world.texel_count() * 3);
    size_t painted = 0;
    for (size_t i = 0; i < world.texel_count(); ++i) {
        // A negative entry marks a texel that no triangle covers. Skipping it also keeps a
        // negative number from being cast to a huge index.
        if (world.texel_triangle[i] < 0)
            continue;
        ++painted;
        const Chart& chart = world.charts[world.triangles[size_t(world.texel_triangle[i])].chart];
        // The sea and the light spheres keep their chart's albedo in the uniform set too; other
        // surfaces take UNIFORM_ALBEDO there.
        const bool own = chart.surface == Surface::sea || chart.surface == Surface::light;
        for (int c = 0; c < 3; ++c) {
            const float textured = world.albedo_textured[3 * i + c], uniform = world.albedo_uniform[3 * i + c];
            ASSERT_GT(textured, 0.0f) << "texel " << i;
            ASSERT_LT(textured, 1.0f) << "texel " << i;
            ASSERT_EQ(uniform, own ? (&chart.albedo.x)[c] : UNIFORM_ALBEDO) << "texel " << i;
        }
    }
    // Also keeps the loop from passing by skipping nearly everything.
    EXPECT_GT(painted, world.texel_count() / 2);
    // inside_ground can be unset, so this is settled before the calls. The first two probes lie 10
    // m either side of the sea's surface.
    ASSERT_TRUE(world.inside_ground);
    EXPECT_TRUE(world.inside_ground(Vec3{0, 0, -SEA_RADIUS - 0.01f}));   // under the sea
    EXPECT_FALSE(world.inside_ground(Vec3{0, 0, -SEA_RADIUS + 0.01f}));  // above it
    EXPECT_FALSE(world.inside_ground(Vec3{10, 0, -5}));                  // the air over land
}

}  // namespace
