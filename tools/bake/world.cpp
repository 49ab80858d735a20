// The generic parts of World: packing charts into the atlas, turning grids into
// (simplified) triangles, rasterising triangles into the atlas and mapping
// hits to texels. What any particular world looks like is its describer's
// (default_world.cpp).
#include "world.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>

#include <meshoptimizer.h>

namespace bake {

namespace {

// Each triangle's unit normal and its placement in the atlas.
void set_triangle_frames(World& world)
{
    world.face_normals.assign(world.triangles.size(), Vec3{});
    world.texel_frames.assign(world.triangles.size(), TexelFrame{});
    for (size_t t = 0; t < world.triangles.size(); ++t) {
        const uint32_t* v = world.triangles[t].v;
        const Vertex &A = world.vertices[v[0]], &B = world.vertices[v[1]], &C = world.vertices[v[2]];
        world.face_normals[t] = normalize(cross(B.position - A.position, C.position - A.position));
        const Chart& chart = world.charts[world.triangles[t].chart];
        const float W = float(world.atlas_width), H = float(world.atlas_height);
        world.texel_frames[t] = {A.u * W, A.v * H, (B.u - A.u) * W, (B.v - A.v) * H, (C.u - A.u) * W, (C.v - A.v) * H,
                                 chart.x0, chart.y0, chart.x0 + chart.width - 1, chart.y0 + chart.height - 1};
    }
}

// The triangle each texel's centre lies on, within its chart.
void rasterise_triangles(World& world)
{
    world.texel_triangle.assign(world.texel_count(), -1);
    const float W = float(world.atlas_width), H = float(world.atlas_height);
    for (size_t t = 0; t < world.triangles.size(); ++t) {
        float px[3], py[3];
        for (int k = 0; k < 3; ++k) {
            px[k] = world.vertices[world.triangles[t].v[k]].u * W;
            py[k] = world.vertices[world.triangles[t].v[k]].v * H;
        }
        const float area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
        if (std::fabs(area) < 1e-12f)
            continue;
        const Chart& chart = world.charts[world.triangles[t].chart];
        const int a0 = std::max(chart.x0, int(std::floor(std::min({px[0], px[1], px[2]}))) - 1);
        const int a1 = std::min(chart.x0 + chart.width - 1, int(std::ceil(std::max({px[0], px[1], px[2]}))));
        const int b0 = std::max(chart.y0, int(std::floor(std::min({py[0], py[1], py[2]}))) - 1);
        const int b1 = std::min(chart.y0 + chart.height - 1, int(std::ceil(std::max({py[0], py[1], py[2]}))));
        const float tolerance = -1e-4f * std::fabs(area);
        for (int b = b0; b <= b1; ++b)
            for (int a = a0; a <= a1; ++a) {
                const float x = a + 0.5f, y = b + 0.5f;
                const float w0 = (px[1] - x) * (py[2] - y) - (px[2] - x) * (py[1] - y);
                const float w1 = (px[2] - x) * (py[0] - y) - (px[0] - x) * (py[2] - y);
                const float w2 = (px[0] - x) * (py[1] - y) - (px[1] - x) * (py[0] - y);
                const bool inside = area > 0 ? (w0 >= tolerance && w1 >= tolerance && w2 >= tolerance)
                                             : (w0 <= -tolerance && w1 <= -tolerance && w2 <= -tolerance);
                int32_t& slot = world.texel_triangle[size_t(b) * world.atlas_width + a];
                if (inside && slot < 0)
                    slot = int32_t(t);
            }
    }
}

// Texels of a chart that no triangle covers (beside degenerate triangles at a
// pole or a cap's centre) take the triangle of a covered neighbour in the
// same chart, so every texel of every chart has a surface.
void fill_uncovered_texels(World& world)
{
    // Texels of a chart that no triangle covers (beside degenerate world.triangles at a
    // pole or a cap's centre) take the triangle of a covered neighbour in the
    // same chart, so every texel of every chart has a surface.
    for (const Chart& chart : world.charts) {
        for (int pass = 0; pass < chart.width + chart.height; ++pass) {
            bool missing = false;
            std::vector<int32_t> next(world.texel_triangle.begin(), world.texel_triangle.end());
            for (int b = chart.y0; b < chart.y0 + chart.height; ++b)
                for (int a = chart.x0; a < chart.x0 + chart.width; ++a) {
                    const size_t i = size_t(b) * world.atlas_width + a;
                    if (world.texel_triangle[i] >= 0)
                        continue;
                    missing = true;
                    const int da[4] = {-1, 1, 0, 0}, db[4] = {0, 0, -1, 1};
                    for (int k = 0; k < 4; ++k) {
                        const int na = a + da[k], nb = b + db[k];
                        if (na < chart.x0 || nb < chart.y0 || na >= chart.x0 + chart.width ||
                            nb >= chart.y0 + chart.height)
                            continue;
                        const int32_t n = world.texel_triangle[size_t(nb) * world.atlas_width + na];
                        if (n >= 0) {
                            next[i] = n;
                            break;
                        }
                    }
                }
            if (!missing)
                break;
            world.texel_triangle.swap(next);
        }
    }
}

// Both albedo arrays at each chart's base albedo, gutters black.
void set_base_albedos(World& world)
{
    world.albedo_textured.assign(world.texel_count() * 3, 0.0f);
    world.albedo_uniform.assign(world.texel_count() * 3, 0.0f);
    for (size_t i = 0; i < world.texel_count(); ++i) {
        if (world.texel_triangle[i] < 0)
            continue;
        const Vec3 a = world.charts[world.triangles[world.texel_triangle[i]].chart].albedo;
        const float rgb[3] = {a.x, a.y, a.z};
        for (int c = 0; c < 3; ++c)
            world.albedo_textured[3 * i + c] = world.albedo_uniform[3 * i + c] = rgb[c];
    }
}

}  // namespace

void World::finish()
{
    set_triangle_frames(*this);
    rasterise_triangles(*this);
    fill_uncovered_texels(*this);
    set_base_albedos(*this);
}

Vec3 World::surface_point(int triangle, float px, float py) const
{
    const Triangle& tri = triangles[triangle];
    const Chart& chart = charts[tri.chart];
    px = std::clamp(px, chart.x0 + 0.5f, chart.x0 + chart.width - 0.5f);
    py = std::clamp(py, chart.y0 + 0.5f, chart.y0 + chart.height - 0.5f);
    const Vertex& A = vertices[tri.v[0]];
    const Vertex& B = vertices[tri.v[1]];
    const Vertex& C = vertices[tri.v[2]];
    const float W = float(atlas_width), H = float(atlas_height);
    const float ax = A.u * W, ay = A.v * H;
    const float e1x = B.u * W - ax, e1y = B.v * H - ay, e2x = C.u * W - ax, e2y = C.v * H - ay;
    const float det = e1x * e2y - e2x * e1y;
    const float dx = px - ax, dy = py - ay;
    // Samples stay on the triangle itself: texels that took a neighbour's
    // triangle (beside a pole) would otherwise extrapolate far off the surface.
    float s = std::max(0.0f, (dx * e2y - e2x * dy) / det), t = std::max(0.0f, (e1x * dy - dx * e1y) / det);
    if (s + t > 1.0f) {
        const float sum = s + t;
        s /= sum;
        t /= sum;
    }
    return A.position + (B.position - A.position) * s + (C.position - A.position) * t;
}

int pack_charts(std::vector<Chart>& charts, int max_width)
{
    // First-fit shelves, tallest charts first; 1 texel of gutter on each side.
    std::vector<size_t> order(charts.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return charts[a].height > charts[b].height; });
    struct Shelf {
        int y, height, used;
    };
    std::vector<Shelf> shelves;
    int top = 0;
    for (size_t i : order) {
        Chart& c = charts[i];
        const int w = c.width + 2, h = c.height + 2;
        assert(w <= max_width);
        Shelf* shelf = nullptr;
        for (Shelf& s : shelves)
            if (s.height >= h && s.used + w <= max_width) {
                shelf = &s;
                break;
            }
        if (!shelf) {
            shelves.push_back({top, h, 0});
            top += h;
            shelf = &shelves.back();
        }
        c.x0 = shelf->used + 1;
        c.y0 = shelf->y + 1;
        shelf->used += w;
    }
    return top;
}

namespace {

struct GridError {
    float distance = 0;  // largest distance from a full-grid vertex to the simplified surface
    float shift = 0;     // largest distance to the point with the same grid coordinates
};

// Measures the simplified triangles (indices local to the grid, whose vertices
// start at first) against every vertex of the full grid: each vertex against
// the triangle that covers its grid coordinates. The triangles keep their grid
// coordinates, which are also their lightmap coordinates, so shift is how far
// the baked light can slide across the surface that shows it.
GridError measure_grid(const World& world, const GridSpec& g, uint32_t first, const std::vector<uint32_t>& kept)
{
    const size_t columns = size_t(g.cols) + 1;
    GridError error;
    for (size_t i = 0; i < kept.size(); i += 3) {
        float gi[3], gj[3];
        Vec3 corner[3];
        for (int k = 0; k < 3; ++k) {
            gi[k] = float(kept[i + k] % columns), gj[k] = float(kept[i + k] / columns);
            corner[k] = world.vertices[first + kept[i + k]].position;
        }
        const float area = (gi[1] - gi[0]) * (gj[2] - gj[0]) - (gi[2] - gi[0]) * (gj[1] - gj[0]);
        if (std::fabs(area) < 1e-6f)
            continue;
        const int i0 = int(std::min({gi[0], gi[1], gi[2]})), i1 = int(std::max({gi[0], gi[1], gi[2]}));
        const int j0 = int(std::min({gj[0], gj[1], gj[2]})), j1 = int(std::max({gj[0], gj[1], gj[2]}));
        for (int j = j0; j <= j1; ++j)
            for (int c = i0; c <= i1; ++c) {
                const float w1 = ((c - gi[0]) * (gj[2] - gj[0]) - (gi[2] - gi[0]) * (j - gj[0])) / area;
                const float w2 = ((gi[1] - gi[0]) * (j - gj[0]) - (c - gi[0]) * (gj[1] - gj[0])) / area;
                const float w0 = 1 - w1 - w2;
                if (w0 < -1e-5f || w1 < -1e-5f || w2 < -1e-5f)
                    continue;
                const Vec3 full = world.vertices[first + size_t(j) * columns + c].position;
                const Vec3 same_coordinates = corner[0] * w0 + corner[1] * w1 + corner[2] * w2;
                error.distance = std::max(error.distance, distance_to_triangle(full, corner[0], corner[1], corner[2]));
                error.shift = std::max(error.shift, length(same_coordinates - full));
            }
    }
    return error;
}

// Simplifies the triangles [begin, end) of world.triangles, which are those of
// grid g with its vertices from first on, and records what it did in
// world.simplified.
void simplify_grid(World& world, const GridSpec& g, uint32_t first, size_t begin)
{
    const size_t count = (size_t(g.cols) + 1) * (size_t(g.rows) + 1);
    std::vector<float> positions(3 * count);
    for (size_t k = 0; k < count; ++k) {
        const Vec3 p = world.vertices[first + k].position;
        positions[3 * k] = p.x, positions[3 * k + 1] = p.y, positions[3 * k + 2] = p.z;
    }
    std::vector<uint32_t> indices;
    std::vector<Triangle> full;
    for (size_t t = begin; t < world.triangles.size(); ++t) {
        const Triangle& tri = world.triangles[t];
        const Vec3 centre = (world.vertices[tri.v[0]].position + world.vertices[tri.v[1]].position +
                             world.vertices[tri.v[2]].position) * (1.0f / 3);
        if (g.keep_full && g.keep_full(centre)) {
            full.push_back(tri);
            continue;
        }
        for (uint32_t v : tri.v)
            indices.push_back(v - first);
    }

    // The simplifier's error is relative to the extent of the vertices it is
    // given. It estimates distances from the planes around each vertex, which
    // can fall short of the true distance where the surface curves, so the
    // result is measured rather than taken on trust. Locking the outline keeps
    // the edges shared with other charts and with the triangles kept at full
    // resolution.
    const float scale = meshopt_simplifyScale(positions.data(), count, 3 * sizeof(float));
    std::vector<uint32_t> kept(indices.size());
    kept.resize(meshopt_simplify(kept.data(), indices.data(), indices.size(), positions.data(), count,
                                 3 * sizeof(float), 0, g.max_error / scale, meshopt_SimplifyLockBorder, nullptr));
    const GridError error = measure_grid(world, g, first, kept);

    world.triangles.resize(begin);
    for (size_t i = 0; i < kept.size(); i += 3)
        world.triangles.push_back({{first + kept[i], first + kept[i + 1], first + kept[i + 2]}, uint32_t(g.chart)});
    world.triangles.insert(world.triangles.end(), full.begin(), full.end());
    SimplifyStats& stats = world.simplified;
    stats.triangles_before += indices.size() / 3 - kept.size() / 3;  // the rest is counted with every grid
    stats.largest_error = std::max(stats.largest_error, error.distance);
    stats.largest_shift = std::max(stats.largest_shift, error.shift);
}

// Drops the vertices that no triangle uses any more, keeping the others in the
// order the triangles first use them.
void drop_unused_vertices(World& world)
{
    std::vector<uint32_t> remap(world.vertices.size(), UINT32_MAX);
    std::vector<Vertex> used;
    for (Triangle& t : world.triangles)
        for (uint32_t& v : t.v) {
            if (remap[v] == UINT32_MAX) {
                remap[v] = uint32_t(used.size());
                used.push_back(world.vertices[v]);
            }
            v = remap[v];
        }
    world.vertices = std::move(used);
}

}  // namespace

void build_grids(World& world, const std::vector<GridSpec>& grids, int max_width)
{
    world.atlas_width = max_width;
    world.atlas_height = pack_charts(world.charts, max_width);
    bool simplified = false;
    for (const GridSpec& g : grids) {
        const Chart& chart = world.charts[g.chart];
        const uint32_t first = uint32_t(world.vertices.size());
        const size_t first_triangle = world.triangles.size();
        for (int j = 0; j <= g.rows; ++j)
            for (int i = 0; i <= g.cols; ++i) {
                Vertex v;
                v.position = g.position(i, j);
                v.u = (chart.x0 + 0.5f + float(i) * (chart.width - 1) / g.cols) / world.atlas_width;
                v.v = (chart.y0 + 0.5f + float(j) * (chart.height - 1) / g.rows) / world.atlas_height;
                world.vertices.push_back(v);
            }
        auto index = [&](int i, int j) { return first + uint32_t(j * (g.cols + 1) + i); };
        for (int j = 0; j < g.rows; ++j)
            for (int i = 0; i < g.cols; ++i) {
                const uint32_t quad[2][3] = {{index(i, j), index(i + 1, j), index(i + 1, j + 1)},
                                             {index(i, j), index(i + 1, j + 1), index(i, j + 1)}};
                for (const auto& q : quad) {
                    Triangle t{{q[0], q[1], q[2]}, uint32_t(g.chart)};
                    const Vec3 a = world.vertices[q[0]].position, b = world.vertices[q[1]].position,
                               c = world.vertices[q[2]].position;
                    const Vec3 n = cross(b - a, c - a);
                    if (length(n) < 1e-12f)
                        continue;  // collapsed at a pole or a cap's centre
                    if (dot(n, g.front((a + b + c) * (1.0f / 3))) < 0)
                        std::swap(t.v[1], t.v[2]);
                    world.triangles.push_back(t);
                }
            }
        if (g.max_error > 0) {
            simplify_grid(world, g, first, first_triangle);
            simplified = true;
        }
    }
    world.simplified.triangles_after = world.triangles.size();
    world.simplified.triangles_before += world.triangles.size();
    if (simplified)
        drop_unused_vertices(world);
    world.finish();
}

}  // namespace bake
