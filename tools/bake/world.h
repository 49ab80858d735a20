// The world the baker lights: one triangle mesh whose every triangle belongs to
// a rectangular chart of the lightmap atlas, the per-texel albedos of that
// atlas, and the emissive spheres on the axis. default_world.h describes the
// cylinder world of the viewer; tests build small worlds with the same type.
// Lighting is left to transport.h, files to output.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "constants.h"
#include "vec.h"

namespace bake {

struct Vertex {
    Vec3 position;  // km
    Vec3 normal;    // smooth normal, written to the mesh file only
    float u = 0, v = 0;  // atlas coordinates, 0..1, v = 0 is the first row
};

// Chart kinds decide materials and what the specular and collision rays skip.
enum class Surface : uint8_t { land, sea, coast, cap, wall, roof, light, lantern };

// A rectangle of texels of the atlas, its kind and, for a light's own sphere,
// the index of that light (else -1).
struct Chart {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    Surface surface = Surface::land;
    int light = -1;
    Vec3 albedo{0.5f, 0.5f, 0.5f};  // base albedo; finish() fills both albedo arrays with it
};

struct Triangle {
    uint32_t v[3];
    uint32_t chart;
};

struct Light {
    Vec3 centre;
    float radius = 0;
    Vec3 emission[LIGHT_SET_COUNT];  // radiance per light set
};

// A triangle's atlas placement in pixels: texel coordinates of a point with
// barycentrics (b1, b2) are origin + b1 * edge1 + b2 * edge2, clamped to its chart.
struct TexelFrame {
    float ox, oy, e1x, e1y, e2x, e2y;
    int32_t x0, y0, x1, y1;  // chart's first and last texel
};

// What simplification did to a world's grids.
struct SimplifyStats {
    size_t triangles_before = 0, triangles_after = 0;
    // Largest distance (km) from a vertex of a full grid to the simplified
    // surface, as measured: on curved ground the simplifier's own estimate,
    // max_error, can be exceeded a few times over.
    float largest_error = 0;
    // Largest distance (km) between a vertex of a full grid and the point with
    // the same grid (and lightmap) coordinates on the simplified surface: how
    // far the baked light can slide across the surface that shows it.
    float largest_shift = 0;
    // Vertices pinned after an attempt broke the bound or folded a triangle,
    // and the most attempts any grid took.
    size_t pinned = 0;
    int attempts = 0;
};

// A point of the surface and the triangle it lies on.
struct SurfacePoint {
    Vec3 position;
    int32_t triangle;
};

struct World {
    std::vector<Vertex> vertices;
    std::vector<Triangle> triangles;
    std::vector<Vec3> face_normals;  // unit normal of each triangle, on its lit side
    std::vector<TexelFrame> texel_frames;  // per triangle
    std::vector<Chart> charts;
    std::vector<Light> lights;
    float haze_extinction = HAZE_EXTINCTION;  // per km, equal to the scattering coefficient
    // The sea band is |x| <= sea_half_width; the ward table's positions beyond
    // it (the table always spans SEA_HALF_WIDTH) repeat its edge.
    float sea_half_width = SEA_HALF_WIDTH;
    SimplifyStats simplified;

    int atlas_width = 0, atlas_height = 0;
    // Per texel: the triangle its samples lie on (-1 = gutter, no surface).
    std::vector<int32_t> texel_triangle;
    // Per texel RGB albedo, textured and uniform ("-notexture").
    std::vector<float> albedo_textured, albedo_uniform;

    // True when p lies inside solid ground; scattering samples there are dropped.
    // Empty for worlds without ground.
    std::function<bool(Vec3)> inside_ground;

    size_t texel_count() const { return size_t(atlas_width) * atlas_height; }
    // The point of a triangle at atlas pixel coordinates (px, py) (texel
    // centres at whole numbers + 0.5); a point off the triangle moves to the
    // triangle's nearest point, so it never leaves the triangle nor strays
    // further from where it was asked for than it must.
    Vec3 surface_point(int triangle, float px, float py) const;
    // The point of the surface that texel shows at atlas coordinates (px, py)
    // within it: on the triangle that covers that point of the atlas (the
    // texel's own, or one of its neighbours' in the same chart), else the
    // nearest point of the texel's own triangle (beyond a chart's outline,
    // where half of each edge texel lies). Samples of a texel spread over its
    // footprint stay on it, each lit with the normal of the triangle under it.
    SurfacePoint texel_point(size_t texel, float px, float py) const;
    // Index of the texel a hit (triangle, Embree barycentrics b1, b2) reads.
    size_t hit_texel(uint32_t triangle, float b1, float b2) const
    {
        const TexelFrame& f = texel_frames[triangle];
        const float px = f.ox + b1 * f.e1x + b2 * f.e2x, py = f.oy + b1 * f.e1y + b2 * f.e2y;
        int a = int(px), b = int(py);  // px, py >= 0 up to rounding; the clamp below fixes the rest
        a = a < f.x0 ? f.x0 : (a > f.x1 ? f.x1 : a);
        b = b < f.y0 ? f.y0 : (b > f.y1 ? f.y1 : b);
        return size_t(b) * atlas_width + a;
    }

    // Finishes a world whose vertices, triangles and charts are set: face
    // normals, atlas rasterisation, full coverage of every chart rectangle, and
    // both albedo arrays set to each chart's base albedo (gutters black).
    void finish();
};

// One chart covered by a grid of cols x rows cells whose vertex (i, j) is
// position(i, j); every triangle is wound so that its normal agrees with
// front(p) at its centre (its lit side). Triangles of zero area are dropped.
// A positive max_error (km) lets the grid be simplified: triangles merge where
// the simplifier estimates that the surface stays within that distance of the
// full grid (the estimate is measured afterwards: SimplifyStats), while the
// grid's outline (coasts, chart edges) keeps every vertex, so neighbouring
// charts still meet without cracks. Triangles whose centre satisfies
// keep_full (when set) keep their full resolution.
struct GridSpec {
    int chart;
    int cols, rows;
    std::function<Vec3(int, int)> position;
    std::function<Vec3(Vec3)> front;
    float max_error = 0;
    std::function<bool(Vec3)> keep_full = nullptr;
};


// Packs the charts into an atlas no wider than max_width, creates the grids'
// vertices (chart corners on texel centres, so bilinear filtering inside a
// chart never reads a gutter) and triangles, and finishes the world.
void build_grids(World& world, const std::vector<GridSpec>& grids, int max_width);

// Packs chart rectangles (width, height set; 1-texel gutter each side) into an
// atlas no wider than max_width, setting x0, y0; returns the atlas height.
int pack_charts(std::vector<Chart>& charts, int max_width);

}  // namespace bake
