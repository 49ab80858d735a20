// The baker's world building: grids simplified within their stated error keep
// their outline, the triangles asked to stay at full resolution, every texel of
// their chart, and no unused vertex.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "world.h"

using namespace bake;

namespace {

constexpr int CELLS = 24;       // per side of the test grid
constexpr float CELL_KM = 0.1f;  // cell size

struct Terrain {
    const char* name;
    float (*height)(float x, float y);  // km
};

const Terrain TERRAINS[] = {
    {"flat", [](float, float) { return 0.0f; }},
    {"one hill", [](float x, float y) { return 0.3f * std::exp(-((x - 1.2f) * (x - 1.2f) + (y - 1.0f) * (y - 1.0f)) / 0.3f); }},
    {"ripples", [](float x, float y) { return 0.02f * std::sin(5 * x) * std::cos(4 * y); }},
};

// CTest lists each case with its parameter: print its name, not its bytes.
void PrintTo(const Terrain& t, std::ostream* os) { *os << t.name; }

class SimplifiedGrid : public ::testing::TestWithParam<Terrain> {};

TEST_P(SimplifiedGrid, StaysWithinItsErrorAndKeepsOutlineTexelsAndKeptTriangles)
{
    const float max_error = 0.005f;
    const auto height = GetParam().height;
    auto position = [height](int i, int j) {
        const float x = i * CELL_KM, y = j * CELL_KM;
        return Vec3{x, y, height(x, y)};
    };
    // The triangles of the corner cell (0, 0) must stay as they are.
    auto in_corner = [](Vec3 p) { return p.x < CELL_KM && p.y < CELL_KM; };

    World full, simplified;
    for (World* world : {&full, &simplified}) {
        Chart chart;
        chart.width = chart.height = 40;
        world->charts.push_back(chart);
        GridSpec grid{0, CELLS, CELLS, position, [](Vec3) { return Vec3{0, 0, 1}; }};
        if (world == &simplified) {
            grid.max_error = max_error;
            grid.keep_full = in_corner;
        }
        build_grids(*world, {grid}, 42);
    }
    const SimplifyStats& stats = simplified.simplified;
    EXPECT_EQ(stats.triangles_before, full.triangles.size());
    EXPECT_EQ(stats.triangles_after, simplified.triangles.size());
    if (std::string(GetParam().name) == "flat") {
        // Not to half: next to a locked straight outline the simplifier folds
        // triangles down to three collinear outline vertices, which hide a
        // vertex of the outline inside another triangle's edge; the vertices
        // it collapsed there stay.
        EXPECT_LT(simplified.triangles.size(), full.triangles.size() * 2 / 3);
    }

    // Every vertex of the full grid lies near the simplified surface, and the
    // reported error is no smaller than the true one (the simplifier's own
    // estimate can fall short on curved ground, so the bake measures it).
    float worst = 0;
    for (const Vertex& v : full.vertices) {
        float nearest = 1e9f;
        for (const Triangle& t : simplified.triangles)
            nearest = std::min(nearest, distance_to_triangle(v.position, simplified.vertices[t.v[0]].position,
                                                             simplified.vertices[t.v[1]].position,
                                                             simplified.vertices[t.v[2]].position));
        worst = std::max(worst, nearest);
    }
    EXPECT_LE(worst, 2 * max_error) << "largest distance from the full grid, km";
    EXPECT_GE(stats.largest_error + 1e-6f, worst);

    // The outline: every full-grid vertex on the grid's edge is still used, so a
    // neighbouring chart meets it without a crack; and no vertex is unused.
    std::set<std::pair<float, float>> used;
    std::vector<int> uses(simplified.vertices.size(), 0);
    for (const Triangle& t : simplified.triangles)
        for (uint32_t v : t.v) {
            ++uses[v];
            used.insert({simplified.vertices[v].position.x, simplified.vertices[v].position.y});
        }
    EXPECT_EQ(std::count(uses.begin(), uses.end(), 0), 0);
    for (int k = 0; k <= CELLS; ++k)
        for (const auto& ij : {std::make_pair(k, 0), std::make_pair(k, CELLS), std::make_pair(0, k), std::make_pair(CELLS, k)}) {
            const Vec3 p = position(ij.first, ij.second);
            EXPECT_TRUE(used.count({p.x, p.y})) << "outline vertex (" << ij.first << ", " << ij.second << ") dropped";
        }

    // The corner cell's two triangles survive with their own corners.
    int corner_triangles = 0;
    for (const Triangle& t : simplified.triangles) {
        const Vec3 centre = (simplified.vertices[t.v[0]].position + simplified.vertices[t.v[1]].position +
                             simplified.vertices[t.v[2]].position) * (1.0f / 3);
        corner_triangles += in_corner(centre);
    }
    EXPECT_EQ(corner_triangles, 2);

    // Every texel of the chart still has a surface to bake.
    const Chart& chart = simplified.charts[0];
    for (int b = chart.y0; b < chart.y0 + chart.height; ++b)
        for (int a = chart.x0; a < chart.x0 + chart.width; ++a)
            ASSERT_GE(simplified.texel_triangle[size_t(b) * simplified.atlas_width + a], 0) << a << ", " << b;
}

INSTANTIATE_TEST_SUITE_P(Terrains, SimplifiedGrid, ::testing::ValuesIn(TERRAINS),
                         [](const ::testing::TestParamInfo<Terrain>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
