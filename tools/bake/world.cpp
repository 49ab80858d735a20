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

// The triangle each texel's centre lies on, within its chart. Where a centre
// lies on the edge between triangles, the one it lies deepest inside wins, so
// the choice never depends on the order of the triangles.
void rasterise_triangles(World& world)
{
    world.texel_triangle.assign(world.texel_count(), -1);
    std::vector<float> depth(world.texel_count(), -1.0f);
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
        for (int b = b0; b <= b1; ++b)
            for (int a = a0; a <= a1; ++a) {
                const float x = a + 0.5f, y = b + 0.5f;
                const float w0 = ((px[1] - x) * (py[2] - y) - (px[2] - x) * (py[1] - y)) / area;
                const float w1 = ((px[2] - x) * (py[0] - y) - (px[0] - x) * (py[2] - y)) / area;
                const float w2 = ((px[0] - x) * (py[1] - y) - (px[1] - x) * (py[0] - y)) / area;
                const float inside = std::min({w0, w1, w2});
                const size_t i = size_t(b) * world.atlas_width + a;
                if (inside >= -1e-4f && inside > depth[i]) {
                    depth[i] = inside;
                    world.texel_triangle[i] = int32_t(t);
                }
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

namespace {

// Barycentrics (of the second and third corner) of atlas point (px, py) in a
// triangle's placement, and whether the point lies on the triangle.
bool atlas_barycentrics(const TexelFrame& f, float px, float py, float& s, float& t)
{
    const float det = f.e1x * f.e2y - f.e2x * f.e1y;
    if (det == 0)
        return false;
    const float dx = px - f.ox, dy = py - f.oy;
    s = (dx * f.e2y - f.e2x * dy) / det;
    t = (f.e1x * dy - dx * f.e1y) / det;
    constexpr float slack = -1e-5f;
    return s >= slack && t >= slack && 1 - s - t >= slack;
}

// Barycentrics of the point of the triangle nearest to atlas point (px, py).
void nearest_barycentrics(const TexelFrame& f, float px, float py, float& s, float& t)
{
    // Closest point on a triangle, in the atlas's plane.
    const float ax = f.ox, ay = f.oy, bx = f.ox + f.e1x, by = f.oy + f.e1y, cx = f.ox + f.e2x, cy = f.oy + f.e2y;
    auto on_segment = [&](float x0, float y0, float x1, float y1, float& u) {
        const float dx = x1 - x0, dy = y1 - y0, l2 = dx * dx + dy * dy;
        u = l2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / l2, 0.0f, 1.0f) : 0.0f;
        const float ex = x0 + u * dx - px, ey = y0 + u * dy - py;
        return ex * ex + ey * ey;
    };
    if (atlas_barycentrics(f, px, py, s, t)) {
        s = std::clamp(s, 0.0f, 1.0f), t = std::clamp(t, 0.0f, 1.0f - s);
        return;
    }
    float u0, u1, u2;
    const float d0 = on_segment(ax, ay, bx, by, u0), d1 = on_segment(bx, by, cx, cy, u1), d2 = on_segment(cx, cy, ax, ay, u2);
    if (d0 <= d1 && d0 <= d2)
        s = u0, t = 0;
    else if (d1 <= d2)
        s = 1 - u1, t = u1;
    else
        s = 0, t = 1 - u2;
}

}  // namespace

Vec3 World::surface_point(int triangle, float px, float py) const
{
    float s, t;
    nearest_barycentrics(texel_frames[triangle], px, py, s, t);
    const Triangle& tri = triangles[triangle];
    const Vec3 a = vertices[tri.v[0]].position;
    return a + (vertices[tri.v[1]].position - a) * s + (vertices[tri.v[2]].position - a) * t;
}

SurfacePoint World::texel_point(size_t texel, float px, float py) const
{
    const int32_t own = texel_triangle[texel];
    const int a = int(texel % size_t(atlas_width)), b = int(texel / size_t(atlas_width));
    float s, t;
    if (!atlas_barycentrics(texel_frames[own], px, py, s, t)) {
        // The triangles of the neighbouring texels of the same chart, where one covers the point.
        const uint32_t chart = triangles[own].chart;
        for (int db = -1; db <= 1; ++db)
            for (int da = -1; da <= 1; ++da) {
                const int na = a + da, nb = b + db;
                if (na < 0 || nb < 0 || na >= atlas_width || nb >= atlas_height)
                    continue;
                const int32_t n = texel_triangle[size_t(nb) * atlas_width + na];
                if (n >= 0 && n != own && triangles[n].chart == chart && atlas_barycentrics(texel_frames[n], px, py, s, t)) {
                    const Triangle& tri = triangles[n];
                    const Vec3 o = vertices[tri.v[0]].position;
                    return {o + (vertices[tri.v[1]].position - o) * s + (vertices[tri.v[2]].position - o) * t, n};
                }
            }
    }
    return {surface_point(own, px, py), own};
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

// Why the simplifier needs watching on this world. meshoptimizer judges a
// collapse by quadrics of the planes around the vertex that moves, and rejects
// it only when a triangle's normal turns by more than 90 degrees in that one
// step. Both go wrong on ground wrapped around an axis:
// - Every cell of a grid on a cylinder contains the axis' direction, so a
//   vertex slides along the axis at no cost at all: rows merge into slivers
//   kilometres long and a few degrees wide.
// - Such a sliver spans a chord, and its third corner stands out from that
//   chord by the cylinder's sagitta, so the sliver is tilted far from the
//   ground however well it lies in the grid: its normal says little about its
//   orientation in the grid, and small moves turn it further. One collapse
//   may turn a triangle by up to 90 degrees, a few collapses turn it over.
// - A collapse that leaves three corners on one line along the axis (exactly
//   collinear on level ground) makes a triangle of no area, which passes the
//   test (the dot product is 0, not negative) and passes any later turn too.
// - A quadric is a weighted mean of squared distances: a vertex may move far
//   from one of the planes it stands for while the mean stays small.
// So the result is judged in the grid's own layout, where a fold cannot hide:
// every triangle must keep the grid's orientation, face its front, and stay
// within the bound of every point of the full grid it covers. Where it does
// not, the grid's vertices there are pinned and the grid simplified again.

// Attempts at simplifying one grid before it is left at full resolution.
constexpr int MAX_SIMPLIFY_ATTEMPTS = 24;
// How far (share of the bound) the simplifier's copy of a grid is roughened:
// enough to break ties, far too little to steer the choice of collapses.
constexpr float ROUGHNESS = 0.01f;

// A grid's vertices as the simplifier sees them: local index j * (cols + 1) + i.
struct GridFrame {
    const World& world;
    const GridSpec& g;
    uint32_t first;

    int columns() const { return g.cols + 1; }
    int i_of(uint32_t local) const { return int(local % uint32_t(columns())); }
    int j_of(uint32_t local) const { return int(local / uint32_t(columns())); }
    uint32_t local(int i, int j) const { return uint32_t(j * columns() + i); }
    Vec3 at(int i, int j) const { return world.vertices[first + local(i, j)].position; }
    // The full grid's surface at grid coordinates (u, v): build_grids splits
    // each cell along its diagonal from (i, j) to (i + 1, j + 1).
    Vec3 surface(float u, float v) const
    {
        const int i = std::clamp(int(std::floor(u)), 0, g.cols - 1), j = std::clamp(int(std::floor(v)), 0, g.rows - 1);
        const float fu = u - i, fv = v - j;
        const Vec3 a = at(i, j), c = at(i + 1, j + 1);
        if (fu >= fv)
            return a + (at(i + 1, j) - a) * fu + (c - at(i + 1, j)) * fv;
        return a + (at(i, j + 1) - a) * fv + (c - at(i, j + 1)) * fu;
    }
};

float distance_to_segment(Vec3 p, Vec3 a, Vec3 b)
{
    const Vec3 ab = b - a;
    const float l2 = dot(ab, ab);
    const float t = l2 > 0 ? std::clamp(dot(p - a, ab) / l2, 0.0f, 1.0f) : 0.0f;
    return length(p - (a + ab * t));
}

// Triangles of no area in space (at a pole, where a row of the grid is one
// point) cover no surface: build_grids drops them from full grids as well.
bool collapsed(Vec3 a, Vec3 b, Vec3 c) { return length(cross(b - a, c - a)) < 1e-12f; }

// Distance from p to the triangle abc, also when it has collapsed to a segment.
float distance_to_surface(Vec3 p, Vec3 a, Vec3 b, Vec3 c)
{
    if (!collapsed(a, b, c))
        return distance_to_triangle(p, a, b, c);
    return std::min({distance_to_segment(p, a, b), distance_to_segment(p, b, c), distance_to_segment(p, c, a)});
}

// Twice the signed area of a triangle in the grid's layout.
int64_t layout_area(const GridFrame& f, const uint32_t* v)
{
    const int64_t i0 = f.i_of(v[0]), j0 = f.j_of(v[0]);
    return (f.i_of(v[1]) - i0) * (f.j_of(v[2]) - j0) - (f.i_of(v[2]) - i0) * (f.j_of(v[1]) - j0);
}

// What simplification did to a grid, and where it must not do it again.
struct GridVerdict {
    float distance = 0;  // largest distance from a point of the full grid to the simplified surface
    float shift = 0;     // largest distance from a full-grid vertex to the point with its grid coordinates
    size_t folded = 0;   // triangles turned over in the layout or in space, or of no area in the layout
    size_t too_far = 0;  // points of the full grid farther than the bound
    std::vector<std::pair<float, float>> trouble;  // grid coordinates where the next attempt must keep more
    bool sound() const { return folded == 0 && too_far == 0; }
};

// Judges the simplified triangles (local indices) against the full grid. sign
// is the sign of the full grid's triangles' layout area (0 when they differ,
// and the layout cannot judge). A vertex of the full grid is measured against
// the triangle covering its grid coordinates, and so is every point where a
// simplified edge crosses an edge of the full grid: between those points the
// distance changes linearly, so together they bound it everywhere.
GridVerdict judge_grid(const GridFrame& f, const std::vector<uint32_t>& kept, float bound, int sign)
{
    GridVerdict verdict;
    for (size_t t = 0; t < kept.size(); t += 3) {
        const uint32_t* v = &kept[t];
        Vec3 corner[3];
        int i[3], j[3];
        for (int k = 0; k < 3; ++k) {
            i[k] = f.i_of(v[k]), j[k] = f.j_of(v[k]);
            corner[k] = f.at(i[k], j[k]);
        }
        const int64_t area = layout_area(f, v);
        const bool flat = collapsed(corner[0], corner[1], corner[2]);
        bool folded = area == 0 || (sign != 0 && (area > 0) != (sign > 0));
        if (!folded && !flat) {
            const Vec3 centre = (corner[0] + corner[1] + corner[2]) * (1.0f / 3);
            folded = dot(cross(corner[1] - corner[0], corner[2] - corner[0]), f.g.front(centre)) <= 0;
        }
        if (folded) {
            ++verdict.folded;
            verdict.trouble.push_back({(i[0] + i[1] + i[2]) / 3.0f, (j[0] + j[1] + j[2]) / 3.0f});
            for (int k = 0; k < 3; ++k)
                verdict.trouble.push_back({(i[k] + i[(k + 1) % 3]) / 2.0f, (j[k] + j[(k + 1) % 3]) / 2.0f});
            continue;
        }
        auto measure = [&](Vec3 full, float u, float w) {
            const float d = distance_to_surface(full, corner[0], corner[1], corner[2]);
            verdict.distance = std::max(verdict.distance, d);
            if (d <= bound)
                return;
            ++verdict.too_far;
            verdict.trouble.push_back({u, w});
        };
        // The full grid's vertices this triangle covers.
        for (int b = std::min({j[0], j[1], j[2]}); b <= std::max({j[0], j[1], j[2]}); ++b)
            for (int a = std::min({i[0], i[1], i[2]}); a <= std::max({i[0], i[1], i[2]}); ++a) {
                bool inside = true;
                int64_t w[3];
                for (int k = 0; k < 3 && inside; ++k) {
                    const int n = (k + 1) % 3;
                    w[k] = (int64_t(i[n]) - i[k]) * (b - j[k]) - (int64_t(a) - i[k]) * (j[n] - j[k]);
                    inside = area > 0 ? w[k] >= 0 : w[k] <= 0;
                }
                if (!inside)
                    continue;
                const Vec3 full = f.at(a, b);
                // Barycentrics: w[k] is opposite corner (k + 2) % 3.
                const float b0 = float(w[1]) / area, b1 = float(w[2]) / area, b2 = float(w[0]) / area;
                const Vec3 same = corner[0] * b0 + corner[1] * b1 + corner[2] * b2;
                verdict.shift = std::max(verdict.shift, length(same - full));
                measure(full, float(a), float(b));
            }
        // Where its edges cross the full grid's edges (lines i = n, j = n and i - j = n).
        for (int k = 0; k < 3; ++k) {
            const int n = (k + 1) % 3;
            const float du = float(i[n] - i[k]), dv = float(j[n] - j[k]);
            auto crossings = [&](float from, float step) {
                // Parameters s in (0, 1) where from + s * step passes a whole number.
                if (step == 0)
                    return;
                const float lo = std::min(from, from + step), hi = std::max(from, from + step);
                for (float line = std::floor(lo) + 1; line < hi; line += 1) {
                    const float s = (line - from) / step;
                    const float u = i[k] + s * du, w = j[k] + s * dv;
                    measure(f.surface(u, w), u, w);
                }
            };
            crossings(float(i[k]), du);
            crossings(float(j[k]), dv);
            crossings(float(i[k] - j[k]), du - dv);
        }
    }
    return verdict;
}

// Pins, for each point of trouble, the nearest vertex of the full grid within
// two cells that the simplified triangles no longer use: keeping it splits the
// triangle that went wrong there. Returns the points where there was none.
std::vector<std::pair<float, float>> pin_near(const GridFrame& f, const std::vector<std::pair<float, float>>& trouble,
                                              const std::vector<uint32_t>& kept, std::vector<uint8_t>& pinned)
{
    std::vector<uint8_t> used(pinned.size(), 0);
    for (uint32_t v : kept)
        used[v] = 1;
    std::vector<std::pair<float, float>> unresolved;
    for (const auto& [u, v] : trouble) {
        const int ci = int(std::lround(u)), cj = int(std::lround(v));
        float best = 1e30f;
        uint32_t chosen = UINT32_MAX;
        for (int b = std::max(0, cj - 6); b <= std::min(f.g.rows, cj + 6); ++b)
            for (int a = std::max(0, ci - 6); a <= std::min(f.g.cols, ci + 6); ++a) {
                const uint32_t local = f.local(a, b);
                const float d = (a - u) * (a - u) + (b - v) * (b - v);
                if (!used[local] && !pinned[local] && d < best)
                    best = d, chosen = local;
            }
        if (chosen != UINT32_MAX)
            pinned[chosen] = 1;
        else
            unresolved.push_back({u, v});
    }
    return unresolved;
}

// Simplifies the triangles [begin, end) of world.triangles, which are those of
// grid g with its vertices from first on, and records what it did in
// world.simplified.
void simplify_grid(World& world, const GridSpec& g, uint32_t first, size_t begin)
{
    const GridFrame frame{world, g, first};
    const size_t count = (size_t(g.cols) + 1) * (size_t(g.rows) + 1);
    // The simplifier sees the grid roughened: each vertex moved along its
    // front by a fixed pseudo-random amount of up to a hundredth of the bound,
    // so that no three vertices lie exactly on one line and no collapse is
    // exactly free; the result is judged on the true grid. (Ground that is
    // level around the axis still folds under meshoptimizer's collapses
    // whatever is pinned, and keeps its full grid.)
    std::vector<float> positions(3 * count);
    for (size_t k = 0; k < count; ++k) {
        const Vec3 p = world.vertices[first + k].position;
        const float offset = (float(mix64(k) >> 40) * (2.0f / 16777216.0f) - 1.0f) * ROUGHNESS * g.max_error;
        const Vec3 q = p + normalize(g.front(p)) * offset;
        positions[3 * k] = q.x, positions[3 * k + 1] = q.y, positions[3 * k + 2] = q.z;
    }
    // The grid's triangles (local indices), which of them keep full
    // resolution, and the triangles of each cell (build_grids makes at most two).
    const std::vector<Triangle> grid(world.triangles.begin() + long(begin), world.triangles.end());
    std::vector<uint8_t> keep(grid.size(), 0);
    std::vector<int32_t> in_cell(2 * size_t(g.cols) * g.rows, -1);
    int sign = 0;
    bool mixed = false;
    for (size_t t = 0; t < grid.size(); ++t) {
        const uint32_t local[3] = {grid[t].v[0] - first, grid[t].v[1] - first, grid[t].v[2] - first};
        const Vec3 centre = (frame.at(frame.i_of(local[0]), frame.j_of(local[0])) +
                             frame.at(frame.i_of(local[1]), frame.j_of(local[1])) +
                             frame.at(frame.i_of(local[2]), frame.j_of(local[2]))) * (1.0f / 3);
        keep[t] = g.keep_full && g.keep_full(centre);
        const int s = layout_area(frame, local) > 0 ? 1 : -1;
        mixed = mixed || (sign != 0 && s != sign);
        sign = s;
        const size_t cell = size_t(std::min({frame.j_of(local[0]), frame.j_of(local[1]), frame.j_of(local[2])})) * g.cols +
                            size_t(std::min({frame.i_of(local[0]), frame.i_of(local[1]), frame.i_of(local[2])}));
        in_cell[2 * cell + (in_cell[2 * cell] >= 0)] = int32_t(t);
    }
    if (mixed)
        sign = 0;

    // The bound is absolute; meshoptimizer's error is relative to the extent
    // of the vertices it is given, and is a mean where the bound is a maximum,
    // so it is asked for half the bound. Locking the outline keeps the edges
    // shared with other charts and with the triangles kept at full resolution.
    // A vertex is pinned by a triangle of no area on it alone: meshoptimizer
    // locks a vertex with such a self-edge (it can neither move it nor merge
    // it away) and drops the triangle with the first collapse. Where no vertex
    // is left to pin, the full grid's own triangles stay.
    const float scale = meshopt_simplifyScale(positions.data(), count, 3 * sizeof(float));
    const float bound = g.max_error;
    std::vector<uint8_t> pinned(count, 0);
    std::vector<uint32_t> indices, kept;
    GridVerdict verdict;
    int attempt = 0;
    for (;; ++attempt) {
        indices.clear();
        for (size_t t = 0; t < grid.size(); ++t)
            if (!keep[t])
                for (uint32_t v : grid[t].v)
                    indices.push_back(v - first);
        const size_t simplifiable = indices.size();
        for (uint32_t v = 0; v < count; ++v)
            if (pinned[v])
                indices.insert(indices.end(), {v, v, v});
        kept.resize(indices.size());
        kept.resize(meshopt_simplify(kept.data(), indices.data(), indices.size(), positions.data(), count,
                                     3 * sizeof(float), 0, 0.5f * bound / scale, meshopt_SimplifyLockBorder,
                                     nullptr));
        size_t n = 0;
        for (size_t t = 0; t < kept.size(); t += 3)
            if (kept[t] != kept[t + 1] && kept[t + 1] != kept[t + 2] && kept[t] != kept[t + 2])
                for (int k = 0; k < 3; ++k)
                    kept[n++] = kept[t + k];
        kept.resize(n);
        if (simplifiable == 0)
            kept.clear();
        verdict = judge_grid(frame, kept, bound, sign);
        
        if (verdict.sound())
            break;
        const auto unresolved = pin_near(frame, verdict.trouble, kept, pinned);
        for (const auto& [u, v] : unresolved)
            for (int b = int(v) - 1; b <= int(v) + 1; ++b)
                for (int a = int(u) - 1; a <= int(u) + 1; ++a)
                    if (a >= 0 && b >= 0 && a < g.cols && b < g.rows)
                        for (int k = 0; k < 2; ++k)
                            if (const int32_t t = in_cell[2 * (size_t(b) * g.cols + a) + k]; t >= 0)
                                keep[size_t(t)] = 1;
        if (attempt + 1 == MAX_SIMPLIFY_ATTEMPTS)
            std::fill(keep.begin(), keep.end(), 1);  // the full grid is sound by construction
    }

    world.triangles.resize(begin);
    for (size_t i = 0; i < kept.size(); i += 3) {
        const Triangle t{{first + kept[i], first + kept[i + 1], first + kept[i + 2]}, uint32_t(g.chart)};
        if (!collapsed(world.vertices[t.v[0]].position, world.vertices[t.v[1]].position, world.vertices[t.v[2]].position))
            world.triangles.push_back(t);
    }
    for (size_t t = 0; t < grid.size(); ++t)
        if (keep[t])
            world.triangles.push_back(grid[t]);
    SimplifyStats& stats = world.simplified;
    stats.triangles_before += grid.size() - (world.triangles.size() - begin);  // the rest is counted with every grid
    stats.largest_error = std::max(stats.largest_error, verdict.distance);
    stats.largest_shift = std::max(stats.largest_shift, verdict.shift);
    stats.pinned += size_t(std::count(pinned.begin(), pinned.end(), 1));
    stats.attempts = std::max(stats.attempts, attempt + 1);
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
