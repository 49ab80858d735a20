// The default cylinder world (terrain, sea, coastal cliffs, end caps, towns,
// light spheres), its atlas layout and materials, and the generic parts of
// World: rasterising triangles into the atlas and mapping hits to texels.
#include "world.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>

#include <meshoptimizer.h>

namespace bake {

// ---------------------------------------------------------------------------
// Generic world parts

void World::finish()
{
    face_normals.assign(triangles.size(), Vec3{});
    texel_frames.assign(triangles.size(), TexelFrame{});
    for (size_t t = 0; t < triangles.size(); ++t) {
        const Vertex &A = vertices[triangles[t].v[0]], &B = vertices[triangles[t].v[1]], &C = vertices[triangles[t].v[2]];
        face_normals[t] = normalize(cross(B.position - A.position, C.position - A.position));
        const Chart& chart = charts[triangles[t].chart];
        const float W = float(atlas_width), H = float(atlas_height);
        texel_frames[t] = {A.u * W, A.v * H, (B.u - A.u) * W, (B.v - A.v) * H, (C.u - A.u) * W, (C.v - A.v) * H,
                           chart.x0, chart.y0, chart.x0 + chart.width - 1, chart.y0 + chart.height - 1};
    }

    texel_triangle.assign(texel_count(), -1);
    const float W = float(atlas_width), H = float(atlas_height);
    for (size_t t = 0; t < triangles.size(); ++t) {
        float px[3], py[3];
        for (int k = 0; k < 3; ++k) {
            px[k] = vertices[triangles[t].v[k]].u * W;
            py[k] = vertices[triangles[t].v[k]].v * H;
        }
        const float area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
        if (std::fabs(area) < 1e-12f)
            continue;
        const Chart& chart = charts[triangles[t].chart];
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
                int32_t& slot = texel_triangle[size_t(b) * atlas_width + a];
                if (inside && slot < 0)
                    slot = int32_t(t);
            }
    }

    // Texels of a chart that no triangle covers (beside degenerate triangles at a
    // pole or a cap's centre) take the triangle of a covered neighbour in the
    // same chart, so every texel of every chart has a surface.
    for (const Chart& chart : charts) {
        for (int pass = 0; pass < chart.width + chart.height; ++pass) {
            bool missing = false;
            std::vector<int32_t> next(texel_triangle.begin(), texel_triangle.end());
            for (int b = chart.y0; b < chart.y0 + chart.height; ++b)
                for (int a = chart.x0; a < chart.x0 + chart.width; ++a) {
                    const size_t i = size_t(b) * atlas_width + a;
                    if (texel_triangle[i] >= 0)
                        continue;
                    missing = true;
                    const int da[4] = {-1, 1, 0, 0}, db[4] = {0, 0, -1, 1};
                    for (int k = 0; k < 4; ++k) {
                        const int na = a + da[k], nb = b + db[k];
                        if (na < chart.x0 || nb < chart.y0 || na >= chart.x0 + chart.width ||
                            nb >= chart.y0 + chart.height)
                            continue;
                        const int32_t n = texel_triangle[size_t(nb) * atlas_width + na];
                        if (n >= 0) {
                            next[i] = n;
                            break;
                        }
                    }
                }
            if (!missing)
                break;
            texel_triangle.swap(next);
        }
    }

    albedo_textured.assign(texel_count() * 3, 0.0f);
    albedo_uniform.assign(texel_count() * 3, 0.0f);
    for (size_t i = 0; i < texel_count(); ++i) {
        if (texel_triangle[i] < 0)
            continue;
        const Vec3 a = charts[triangles[texel_triangle[i]].chart].albedo;
        const float rgb[3] = {a.x, a.y, a.z};
        for (int c = 0; c < 3; ++c)
            albedo_textured[3 * i + c] = albedo_uniform[3 * i + c] = rgb[c];
    }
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

// ---------------------------------------------------------------------------
// The default world

namespace {

float smoothstep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

uint32_t hash3(int x, int y, int z, uint32_t seed)
{
    uint64_t h = mix64((uint64_t(uint32_t(x)) << 32 | uint32_t(y)) ^ mix64(uint64_t(uint32_t(z)) << 16 ^ seed));
    return uint32_t(h >> 32);
}

float gradient(int x, int y, int z, uint32_t seed, float fx, float fy, float fz)
{
    switch (hash3(x, y, z, seed) % 12) {
    case 0: return fx + fy;
    case 1: return -fx + fy;
    case 2: return fx - fy;
    case 3: return -fx - fy;
    case 4: return fx + fz;
    case 5: return -fx + fz;
    case 6: return fx - fz;
    case 7: return -fx - fz;
    case 8: return fy + fz;
    case 9: return -fy + fz;
    case 10: return fy - fz;
    default: return -fy - fz;
    }
}

// Gradient noise, roughly in [-1, 1], with unit feature size.
float noise3(Vec3 p, uint32_t seed)
{
    const int x0 = int(std::floor(p.x)), y0 = int(std::floor(p.y)), z0 = int(std::floor(p.z));
    const float fx = p.x - x0, fy = p.y - y0, fz = p.z - z0;
    auto fade = [](float t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    const float u = fade(fx), v = fade(fy), w = fade(fz);
    float c[2][2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                c[i][j][k] = gradient(x0 + i, y0 + j, z0 + k, seed, fx - i, fy - j, fz - k);
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    return lerp(lerp(lerp(c[0][0][0], c[1][0][0], u), lerp(c[0][1][0], c[1][1][0], u), v),
                lerp(lerp(c[0][0][1], c[1][0][1], u), lerp(c[0][1][1], c[1][1][1], u), v), w);
}

float fbm(Vec3 p, int octaves, uint32_t seed)
{
    float sum = 0, amplitude = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * noise3(p, seed + o);
        norm += amplitude;
        amplitude *= 0.5f;
        p = p * 2.03f;
    }
    return sum / norm;
}

// Noise is evaluated on the cylinder itself so that it wraps around seamlessly.
Vec3 noise_point(float x, float theta) { return {x, 8.0f * std::cos(theta), 8.0f * std::sin(theta)}; }

// Land height above the sea's radius (km), |x| >= SEA_HALF_WIDTH: beaches and
// sea cliffs at the coast, rolling hills, plateaus ending in cliffs, valleys,
// and mountains rising to the end caps.
float field_height(float x, float theta)
{
    const float ax = std::fabs(x), d = std::max(0.0f, ax - SEA_HALF_WIDTH);
    const Vec3 p = noise_point(x, theta);
    const float coast = 0.002f + 0.13f * smoothstep(0.0f, 0.3f, noise3(p * 0.45f, 1));
    const float inland = smoothstep(0.0f, 1.5f, d);
    const float hills = 0.24f * (0.5f + 0.5f * fbm(p * 0.3f, 5, 2));
    const float valley_line = 1.0f - std::fabs(noise3(p * 0.16f, 3));
    const float valley = 0.16f * smoothstep(0.8f, 1.0f, valley_line);
    const float plateau = 0.17f * smoothstep(0.18f, 0.24f, noise3(p * 0.22f, 4));
    const float mountains =
        2.3f * std::pow(smoothstep(12.5f, 18.0f, ax), 1.6f) * (0.8f + 0.25f * fbm(p * 0.5f, 4, 5));
    const float h = coast + inland * (0.03f + hills + plateau - valley + 0.004f * d) + mountains;
    return std::max(h, 0.003f);
}

Vec3 inward(Vec3 p) { return normalize(Vec3{0, -p.y, -p.z}); }

struct Settlement {
    float x, theta, angle, radius;
};

// Terrain samples of one land side: (NX + 1) rows along x, NT + 1 columns around.
constexpr int TERRAIN_NX = 111;  // rows of cells along x on each side (~140 m)
constexpr int TERRAIN_NT = 360;  // cells around the cylinder (~140 m)
// The sea is flat along the axis: one row of cells spans the band exactly.
constexpr int SEA_ROWS = 1;
constexpr int CAP_RINGS = 24;
constexpr int SPHERE_COLS = 24, SPHERE_ROWS = 12;

struct Terrain {
    std::vector<float> height[2];  // [side: 0 west, 1 east][(row) * (NT + 1) + column]

    float x_of(int side, int row) const
    {
        const float s = side == 0 ? -1.0f : 1.0f;
        return s * (SEA_HALF_WIDTH + (WORLD_HALF_LENGTH - SEA_HALF_WIDTH) * row / TERRAIN_NX);
    }
    float at(int side, int row, int col) const { return height[side][size_t(row) * (TERRAIN_NT + 1) + col]; }

    // Height as the mesh interpolates it (triangles split along the cell diagonal).
    float mesh_height(float x, float theta) const
    {
        const int side = x < 0 ? 0 : 1;
        const float fr = std::clamp((std::fabs(x) - SEA_HALF_WIDTH) / (WORLD_HALF_LENGTH - SEA_HALF_WIDTH), 0.0f, 1.0f) *
                         TERRAIN_NX;
        float th = std::fmod(theta, float(2 * PI));
        if (th < 0)
            th += float(2 * PI);
        const float fc = th / float(2 * PI) * TERRAIN_NT;
        const int r = std::min(int(fr), TERRAIN_NX - 1), c = std::min(int(fc), TERRAIN_NT - 1);
        const float tx = fr - r, tt = fc - c;
        // Cell corners: (c, r) = 00, (c + 1, r) = 10 along theta, (c, r + 1) = 01 along x.
        const float h00 = at(side, r, c), h10 = at(side, r, c + 1), h01 = at(side, r + 1, c),
                    h11 = at(side, r + 1, c + 1);
        if (tt >= tx)
            return h00 + tt * (h10 - h00) + tx * (h11 - h10);
        return h00 + tx * (h01 - h00) + tt * (h11 - h01);
    }
};

// Crops as seen from above: muted greens, ochres and browns (real fields
// reflect 0.1-0.3), so that the patchwork reads as farmland rather than noise.
const Vec3 FIELD_COLOURS[] = {
    {0.36f, 0.30f, 0.15f},  // ripe wheat
    {0.12f, 0.22f, 0.07f},  // meadow
    {0.16f, 0.25f, 0.09f},  // pasture
    {0.22f, 0.16f, 0.10f},  // ploughed soil
    {0.30f, 0.29f, 0.13f},  // barley
    {0.10f, 0.17f, 0.06f},  // maize, dark green
    {0.27f, 0.22f, 0.14f},  // stubble
};
const Vec3 FOREST{0.04f, 0.075f, 0.035f}, HEDGE{0.05f, 0.08f, 0.035f}, SAND{0.55f, 0.50f, 0.38f},
    ROCK{0.30f, 0.28f, 0.26f}, CAP_ROCK{0.11f, 0.12f, 0.09f}, SNOW{0.60f, 0.62f, 0.65f}, PAVING{0.34f, 0.32f, 0.29f},
    STREET{0.15f, 0.15f, 0.16f}, SEA_WATER{0.02f, 0.035f, 0.045f}, SPHERE{0.8f, 0.8f, 0.8f},
    LANTERN_METAL{0.30f, 0.28f, 0.25f},  // weathered bronze outside
    LANTERN_SOOT{0.01f, 0.01f, 0.01f};   // blackened inside: the lamp, not its cage, should glow
// Regional tint the fields lean towards: green lowland and drier, browner upland.
const Vec3 LOWLAND{0.13f, 0.21f, 0.08f}, UPLAND{0.25f, 0.21f, 0.12f};
const Vec3 WALL_COLOURS[] = {{0.62f, 0.58f, 0.50f}, {0.55f, 0.42f, 0.25f}, {0.42f, 0.22f, 0.16f}, {0.45f, 0.45f, 0.45f}};
const Vec3 ROOF_COLOURS[] = {{0.48f, 0.20f, 0.12f}, {0.18f, 0.19f, 0.22f}, {0.25f, 0.42f, 0.35f}};
const Vec3 TOWER_COLOURS[] = {{0.22f, 0.27f, 0.33f}, {0.50f, 0.50f, 0.52f}};

Vec3 mix(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

float wrap_angle(float a)
{
    while (a > float(PI)) a -= float(2 * PI);
    while (a < -float(PI)) a += float(2 * PI);
    return a;
}

// texel is the lightmap's texel size (km): thin hedges and streets fade to
// their share of a texel instead of aliasing into noise.
Vec3 land_albedo(Vec3 pos, Vec3 normal, const std::vector<Settlement>& towns, float texel)
{
    const float x = pos.x, theta = std::atan2(pos.z, pos.y);
    const float r = std::sqrt(pos.y * pos.y + pos.z * pos.z), h = SEA_RADIUS - r;
    const float d = std::fabs(x) - SEA_HALF_WIDTH;
    const Vec3 p = noise_point(x, theta);
    const float slope = 1.0f - dot(normal, inward(pos));  // 0 flat, 1 vertical

    // Fields: a warped grid of plots (about 450 x 300 m), each with its own
    // crop, framed by hedges, leaning towards a regional tint so that
    // neighbouring farms share a character; woods cover the rougher ground.
    const float wx = x + 0.15f * noise3(p * 0.7f, 31), ws = theta * 7.9f + 0.15f * noise3(p * 0.7f, 32);
    const float cw = 0.45f, ch = 0.3f;
    const int ci = int(std::floor(wx / cw)), cj = int(std::floor(ws / ch));
    const uint32_t plot = hash3(ci, cj, 0, 77);
    const Vec3 region = mix(LOWLAND, UPLAND, smoothstep(-0.3f, 0.4f, fbm(p * 0.25f, 3, 35)));
    Vec3 albedo = mix(FIELD_COLOURS[plot % 7] * (0.85f + 0.3f * float((plot >> 8) & 255) / 255.0f), region, 0.35f);
    const float ex = std::fabs(wx / cw - ci - 0.5f) * cw, es = std::fabs(ws / ch - cj - 0.5f) * ch;
    const float edge = std::max(ex - cw * 0.5f, es - ch * 0.5f);  // <= 0, distance inside the plot
    albedo = mix(albedo, HEDGE, smoothstep(-0.01f - 0.5f * texel, -0.01f + 0.5f * texel, edge));
    albedo = mix(albedo, FOREST, smoothstep(0.05f, 0.2f, fbm(p * 0.55f, 4, 33)));
    albedo = mix(albedo, SAND, smoothstep(0.06f, 0.02f, d) * smoothstep(0.03f, 0.01f, h));

    for (const Settlement& t : towns) {
        const float dx = x - t.x, ds = wrap_angle(theta - t.theta) * 7.9f;
        const float dist = std::sqrt(dx * dx + ds * ds);
        if (dist > t.radius + 0.05f)
            continue;
        const float u = dx * std::cos(t.angle) + ds * std::sin(t.angle);
        const float v = -dx * std::sin(t.angle) + ds * std::cos(t.angle);
        const float lot = 0.09f;
        const float gu = std::fabs(u / lot - std::round(u / lot)) * lot, gv = std::fabs(v / lot - std::round(v / lot)) * lot;
        const Vec3 town = mix(PAVING, STREET, smoothstep(0.008f + 0.5f * texel, 0.008f - 0.5f * texel, std::min(gu, gv)));
        albedo = mix(albedo, town, smoothstep(t.radius + 0.05f, t.radius - 0.05f, dist));
    }

    albedo = mix(albedo, ROCK, smoothstep(0.35f, 0.55f, slope));
    albedo = mix(albedo, ROCK, smoothstep(0.7f, 1.0f, h));
    // Snow only in patches on the highest, flattest ground: a continuous snow
    // line would circle each end of the world as a pale ring.
    albedo = mix(albedo, SNOW, smoothstep(1.95f, 2.15f, h + 0.35f * noise3(p * 2.0f, 34)) * smoothstep(0.5f, 0.3f, slope));
    return albedo;
}

}  // namespace

World build_default_world(const AtlasDensity& density)
{
    World world;
    auto terrain = std::make_shared<Terrain>();
    for (int side = 0; side < 2; ++side) {
        terrain->height[side].resize(size_t(TERRAIN_NX + 1) * (TERRAIN_NT + 1));
        for (int r = 0; r <= TERRAIN_NX; ++r)
            for (int c = 0; c <= TERRAIN_NT; ++c) {
                // Column NT repeats column 0 exactly so the seam closes.
                const float theta = float(2 * PI) * (c % TERRAIN_NT) / TERRAIN_NT;
                terrain->height[side][size_t(r) * (TERRAIN_NT + 1) + c] = field_height(terrain->x_of(side, r), theta);
            }
    }
    auto land_point = [terrain](int side, int r, int c) {
        const float theta = float(2 * PI) * (c % TERRAIN_NT) / TERRAIN_NT;
        const float radius = SEA_RADIUS - terrain->at(side, r, c);
        return Vec3{terrain->x_of(side, r), radius * std::cos(theta), radius * std::sin(theta)};
    };

    // Filled once the terrain is known (below); the land keeps its full grid
    // under and around the towns, where buildings stand on it.
    std::vector<Settlement> towns;
    auto in_town = [&towns](Vec3 p) {
        const float theta = std::atan2(p.z, p.y);
        for (const Settlement& t : towns) {
            const float dx = p.x - t.x, ds = wrap_angle(theta - t.theta) * 7.9f, reach = t.radius + 0.2f;
            if (dx * dx + ds * ds < reach * reach)
                return true;
        }
        return false;
    };

    std::vector<GridSpec> grids;
    auto add_chart = [&](int width, int height, Surface surface, Vec3 albedo, int light = -1) {
        Chart c;
        c.width = std::max(2, width);
        c.height = std::max(2, height);
        c.surface = surface;
        c.albedo = albedo;
        c.light = light;
        world.charts.push_back(c);
        return int(world.charts.size() - 1);
    };

    const float land_length = WORLD_HALF_LENGTH - SEA_HALF_WIDTH;
    const int around_land = int(std::lround(2 * PI * 7.9 / density.land));
    for (int side = 0; side < 2; ++side) {
        const float s = side == 0 ? -1.0f : 1.0f;
        const int land = add_chart(around_land, int(std::lround(land_length / density.land)) + 1, Surface::land, ROCK);
        grids.push_back({land, TERRAIN_NT, TERRAIN_NX, [=](int i, int j) { return land_point(side, j, i); }, inward,
                         MESH_MAX_ERROR, in_town});
        // Sea cliffs and beaches: a wall at the coast from the land's edge down under the water.
        const int coast = add_chart(around_land, int(std::ceil(0.16f / density.land)) + 1, Surface::coast, ROCK);
        grids.push_back({coast, TERRAIN_NT, 1,
                         [=](int i, int j) {
                             if (j == 0)
                                 return land_point(side, 0, i);
                             const float theta = float(2 * PI) * (i % TERRAIN_NT) / TERRAIN_NT;
                             return Vec3{s * SEA_HALF_WIDTH, SEA_WALL_BOTTOM_RADIUS * std::cos(theta),
                                         SEA_WALL_BOTTOM_RADIUS * std::sin(theta)};
                         },
                         [=](Vec3) { return Vec3{-s, 0, 0}; }});
        // End cap: an eight-lobed funnel that recedes beyond |x| = 18 km towards
        // the axis. It curves fastest near the axis, where the simplifier's
        // estimate falls furthest short of the true error: a fifth of the
        // land's target keeps it within about as much.
        const int cap = add_chart(int(std::lround(2 * PI * 6.0 / density.cap)), int(std::lround(6.0 / density.cap)) + 1,
                                  Surface::cap, ROCK);
        grids.push_back({cap, TERRAIN_NT, CAP_RINGS,
                         [=](int i, int j) {
                             const float t = float(j) / CAP_RINGS;
                             const float theta = float(2 * PI) * (i % TERRAIN_NT) / TERRAIN_NT;
                             const float radius = t * (SEA_RADIUS - terrain->at(side, TERRAIN_NX, i));
                             const float depth =
                                 std::pow(1.0f - t, 1.4f) * (1.6f + 0.5f * std::cos(8 * theta) * std::min(1.0f, 2 * t));
                             return Vec3{s * (WORLD_HALF_LENGTH + depth), radius * std::cos(theta),
                                         radius * std::sin(theta)};
                         },
                         [=](Vec3) { return Vec3{-s, 0, 0}; }, MESH_MAX_ERROR * 0.2f});
    }
    const int sea = add_chart(int(std::lround(2 * PI * SEA_RADIUS / density.sea)),
                              int(std::lround(2 * SEA_HALF_WIDTH / density.sea)) + 1, Surface::sea, SEA_WATER);
    grids.push_back({sea, TERRAIN_NT, SEA_ROWS,
                     [](int i, int j) {
                         const float theta = float(2 * PI) * (i % TERRAIN_NT) / TERRAIN_NT;
                         return Vec3{-SEA_HALF_WIDTH + 2 * SEA_HALF_WIDTH * j / SEA_ROWS, SEA_RADIUS * std::cos(theta),
                                     SEA_RADIUS * std::sin(theta)};
                     },
                     inward});

    for (int l = 0; l < LIGHT_COUNT; ++l) {
        Light light;
        light.centre = {LIGHT_POSITIONS[l], 0, 0};
        light.radius = LIGHT_RADIUS;
        const Vec3 emission{LIGHT_EMISSION[0], LIGHT_EMISSION[1], LIGHT_EMISSION[2]};
        light.emission[0] = l == 0 ? emission : Vec3{};
        light.emission[1] = emission;
        world.lights.push_back(light);
        const int chart = add_chart(2 * SPHERE_COLS + 1, SPHERE_ROWS * 2 + 1, Surface::light, SPHERE, l);
        const Vec3 centre = light.centre;
        grids.push_back({chart, SPHERE_COLS, SPHERE_ROWS,
                         [=](int i, int j) {
                             const float lat = float(PI) * j / SPHERE_ROWS, lon = float(2 * PI) * (i % SPHERE_COLS) / SPHERE_COLS;
                             if (j == 0 || j == SPHERE_ROWS)  // poles exactly, so the fans close
                                 return centre + Vec3{LIGHT_RADIUS * (j == 0 ? 1.0f : -1.0f), 0, 0};
                             return centre + Vec3{std::cos(lat), std::sin(lat) * std::cos(lon), std::sin(lat) * std::sin(lon)} *
                                                 LIGHT_RADIUS;
                         },
                         [=](Vec3 p) { return p - centre; }});

        // The source's lantern: closed panels (inner and outer faces, two
        // edges along x, two ends), so that each face is lit from its own side.
        const bool turned = std::lround(LIGHT_POSITIONS[l] / 7.0f) % 2 != 0;
        const float period = float(2 * PI) / LANTERN_PANELS, half = 0.25f * period;
        const float r0 = LANTERN_RADIUS, r1 = LANTERN_RADIUS + LANTERN_THICKNESS;
        const float xa = centre.x - 0.5f * LANTERN_LENGTH, xb = centre.x + 0.5f * LANTERN_LENGTH;
        auto at = [](float x, float radius, float angle) {
            return Vec3{x, radius * std::cos(angle), radius * std::sin(angle)};
        };
        for (int k = 0; k < LANTERN_PANELS; ++k) {
            const float mid = -float(PI / 2) + (turned ? 0.5f * period : 0.0f) + k * period;
            const float a0 = mid - half, a1 = mid + half;
            const int around = int(std::lround(r1 * 2 * half / density.cap)) + 1,
                      along = int(std::lround(LANTERN_LENGTH / density.cap)) + 1, across = 2;
            const int cols = 6;  // 3.75 degrees per cell: the chords stay within a metre of the arc
            for (int face = 0; face < 2; ++face) {
                const float radius = face == 0 ? r0 : r1;
                const int chart = add_chart(around, along, Surface::lantern, face == 0 ? LANTERN_SOOT : LANTERN_METAL);
                grids.push_back({chart, cols, 1,
                                 [=](int i, int j) { return at(j == 0 ? xa : xb, radius, a0 + (a1 - a0) * i / cols); },
                                 [=](Vec3 p) { return face == 0 ? inward(p) : -inward(p); }});
            }
            for (int edge = 0; edge < 2; ++edge) {
                const float angle = edge == 0 ? a0 : a1;
                const Vec3 out = Vec3{0, -std::sin(angle), std::cos(angle)} * (edge == 0 ? -1.0f : 1.0f);
                const int chart = add_chart(across, along, Surface::lantern, LANTERN_METAL);
                grids.push_back({chart, 1, 1,
                                 [=](int i, int j) { return at(j == 0 ? xa : xb, i == 0 ? r0 : r1, angle); },
                                 [=](Vec3) { return out; }});
            }
            for (int end = 0; end < 2; ++end) {
                const float x = end == 0 ? xa : xb;
                const int chart = add_chart(around, across, Surface::lantern, LANTERN_METAL);
                grids.push_back({chart, cols, 1,
                                 [=](int i, int j) { return at(x, j == 0 ? r0 : r1, a0 + (a1 - a0) * i / cols); },
                                 [=](Vec3) { return Vec3{end == 0 ? -1.0f : 1.0f, 0, 0}; }});
            }
        }
    }

    // Towns: sites on gentle land away from the mountains, each a rotated grid
    // of lots with low blocks and, near the centre, towers.
    Rng rng(1001, 0);
    auto gentle = [&](float x, float theta, float reach) {
        float lo = 1e9f, hi = -1e9f;
        for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b) {
                const float h = terrain->mesh_height(x + a * reach, theta + b * reach / 7.9f);
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        return hi - lo;
    };
    for (int attempt = 0; attempt < 2000 && towns.size() < 8; ++attempt) {
        // The first site sits in front of the viewer's start position (x = 8, looking around theta = 3 pi / 2).
        const float side = rng.uniform() < 0.5f ? -1.0f : 1.0f;
        float x = side * (SEA_HALF_WIDTH + 0.8f + 7.2f * rng.uniform()), theta = float(2 * PI) * rng.uniform();
        if (towns.empty() && attempt < 200) {
            x = 5.6f + 1.2f * rng.uniform();
            theta = float(1.5 * PI) + 0.12f * (rng.uniform() - 0.5f);
        }
        if (gentle(x, theta, 0.3f) > 0.06f)
            continue;
        bool far = true;
        for (const Settlement& t : towns) {
            const float dx = x - t.x, ds = wrap_angle(theta - t.theta) * 7.9f;
            far = far && dx * dx + ds * ds > 4.5f * 4.5f;
        }
        if (far)
            towns.push_back({x, theta, float(PI) * 0.5f * rng.uniform(), 0.35f + 0.15f * rng.uniform()});
    }

    struct Box {
        Vec3 base, a, b, n;  // base centre, unit axes along width and depth, up (towards the axis)
        float wa, wb, height;
        Vec3 wall, roof;
    };
    std::vector<Box> boxes;
    for (size_t ti = 0; ti < towns.size(); ++ti) {
        const Settlement& t = towns[ti];
        Rng lots(1002, ti);
        const float lot = 0.09f;
        for (int i = -5; i <= 5; ++i)
            for (int j = -5; j <= 5; ++j) {
                const float u = i * lot, v = j * lot, dist = std::sqrt(u * u + v * v);
                const float keep = lots.uniform(), tower_roll = lots.uniform(), r1 = lots.uniform(), r2 = lots.uniform(),
                            r3 = lots.uniform(), r4 = lots.uniform();
                if (dist > t.radius || keep > 1.1f - dist / t.radius)
                    continue;
                const bool tower = dist < 0.17f && tower_roll < 0.5f;
                const float x = t.x + u * std::cos(t.angle) - v * std::sin(t.angle);
                const float theta = t.theta + (u * std::sin(t.angle) + v * std::cos(t.angle)) / 7.9f;
                if (std::fabs(x) < SEA_HALF_WIDTH + 0.1f)
                    continue;
                Box box;
                box.wa = tower ? 0.03f + 0.02f * r1 : 0.03f + 0.04f * r1;
                box.wb = tower ? box.wa * (0.8f + 0.4f * r2) : 0.03f + 0.04f * r2;
                const float above = tower ? 0.12f + 0.26f * r3 * (1.0f - dist / 0.2f) : 0.008f + 0.03f * r3 * (1.2f - dist / t.radius);
                float lo = 1e9f, hi = -1e9f;
                const float reach = 0.5f * std::max(box.wa, box.wb) * 1.5f;
                for (int a = -2; a <= 2; ++a)
                    for (int b = -2; b <= 2; ++b) {
                        const float h = terrain->mesh_height(x + a * reach / 2, theta + b * reach / 2 / 7.9f);
                        lo = std::min(lo, h);
                        hi = std::max(hi, h);
                    }
                if (hi - lo > 0.02f)
                    continue;
                const Vec3 radial{0, std::cos(theta), std::sin(theta)};
                const Vec3 ex{1, 0, 0}, et{0, -std::sin(theta), std::cos(theta)};
                box.a = ex * std::cos(t.angle) + et * std::sin(t.angle);
                box.b = ex * -std::sin(t.angle) + et * std::cos(t.angle);
                box.n = -radial;
                box.base = Vec3{x, 0, 0} + radial * std::min(SEA_RADIUS - lo + 0.004f, LAND_MAX_RADIUS);
                box.height = (hi - lo) + 0.004f + above;
                box.wall = tower ? TOWER_COLOURS[int(r4 * 2) % 2] : WALL_COLOURS[int(r4 * 4) % 4];
                box.roof = tower ? Vec3{0.3f, 0.3f, 0.32f} : ROOF_COLOURS[int(r4 * 12) % 3];
                boxes.push_back(box);
            }
    }
    for (const Box& box : boxes) {
        auto texels = [&](float km) { return int(std::lround(km / density.building)) + 1; };
        const Vec3 centre = box.base + box.n * (box.height * 0.5f);
        for (int side = 0; side < 4; ++side) {
            // Corner k of the base, counter-clockwise around the footprint.
            auto corner = [&box](int k) {
                const float sa[4] = {-1, 1, 1, -1}, sb[4] = {-1, -1, 1, 1};
                return box.base + box.a * (sa[k % 4] * box.wa * 0.5f) + box.b * (sb[k % 4] * box.wb * 0.5f);
            };
            const float len = side % 2 == 0 ? box.wa : box.wb;
            const int chart = add_chart(texels(len), texels(box.height), Surface::wall, box.wall);
            grids.push_back({chart, 1, 1,
                             [=](int i, int j) { return corner(side + i) + box.n * (box.height * float(j)); },
                             [=](Vec3 p) { return p - centre; }});
        }
        const int roof = add_chart(texels(box.wa), texels(box.wb), Surface::roof, box.roof);
        grids.push_back({roof, 1, 1,
                         [=](int i, int j) {
                             return box.base + box.a * ((i - 0.5f) * box.wa) + box.b * ((j - 0.5f) * box.wb) +
                                    box.n * box.height;
                         },
                         [=](Vec3) { return box.n; }});
    }

    int widest = 0;
    for (const Chart& c : world.charts)
        widest = std::max(widest, c.width + 2);
    build_grids(world, grids, widest);

    // Smooth normals for the mesh file (not used by the lighting).
    for (size_t t = 0; t < world.triangles.size(); ++t)
        for (uint32_t v : world.triangles[t].v)
            world.vertices[v].normal = world.vertices[v].normal + world.face_normals[t];
    for (Vertex& v : world.vertices)
        v.normal = normalize(v.normal);

    // Materials: the textured albedo per texel; the uniform one is UNIFORM_ALBEDO
    // everywhere but on the water and the light spheres.
    for (size_t i = 0; i < world.texel_count(); ++i) {
        const int32_t t = world.texel_triangle[i];
        if (t < 0)
            continue;
        const Chart& chart = world.charts[world.triangles[t].chart];
        const int a = int(i % world.atlas_width), b = int(i / world.atlas_width);
        const Vec3 pos = world.surface_point(t, a + 0.5f, b + 0.5f);
        Vec3 albedo = chart.albedo;
        if (chart.surface == Surface::land) {
            albedo = land_albedo(pos, world.face_normals[t], towns, density.land);
        } else if (chart.surface == Surface::coast || chart.surface == Surface::cap) {
            const float r = std::sqrt(pos.y * pos.y + pos.z * pos.z);
            // Bands of strata; the end caps, close to the outer sources, are
            // darker scrub-covered rock so that they do not glow as pale rings.
            const Vec3 base = chart.surface == Surface::cap ? CAP_ROCK : ROCK;
            albedo = base * (0.8f + 0.25f * (0.5f + 0.5f * std::sin(r * 90.0f + 3.0f * noise3(pos * 3.0f, 41))));
        }
        const bool own_colour = chart.surface == Surface::sea || chart.surface == Surface::light;
        for (int c = 0; c < 3; ++c) {
            world.albedo_textured[3 * i + c] = (&albedo.x)[c];
            world.albedo_uniform[3 * i + c] = own_colour ? (&chart.albedo.x)[c] : UNIFORM_ALBEDO;
        }
    }

    world.inside_ground = [terrain](Vec3 p) {
        const float r = std::sqrt(p.y * p.y + p.z * p.z);
        if (std::fabs(p.x) <= SEA_HALF_WIDTH)
            return r >= SEA_RADIUS;
        return r >= SEA_RADIUS - terrain->mesh_height(p.x, std::atan2(p.z, p.y));
    };
    return world;
}

}  // namespace bake
