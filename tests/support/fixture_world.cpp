// The fixture world (see fixture_world.h). Sizes are small on purpose: the
// whole data set is about 3.5 MB, most of it the fixed-size ward table.
#include "fixture_world.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "rgbe_writer.h"
#include "world_format.h"

namespace {

constexpr double PI = world_format::PI;
constexpr float SEA_RADIUS = world_format::SEA_RADIUS_KM;
constexpr float LAND_RADIUS = 7.99f;   // km, land stays inside the sea surface
constexpr float EYE_ABOVE_SEA = 0.012f; // km above radius 8.01: the sea (0.01) plus a 2 m eye
constexpr int DIFFUSE_SIZE = 64;       // lightmap atlas, pixels square
constexpr int VOLUME_SIZE = 8;         // scattering slice, pixels square
constexpr int SLICES = world_format::VOLUME_SLICES;
constexpr size_t WARD_CELLS = world_format::WARD_FLOATS / 3;

bool write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) {
        fprintf(stderr, "fixture world: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

template <typename T>
void append(std::string& bytes, const T& value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

struct Vertex {
    float x, y, z, u, v;
};

// Triangles go in twice, once per winding, so that culling keeps one of them
// whichever side the camera sees.
struct Mesh {
    std::vector<Vertex> vertices{{0, 0, 0, 0, 0}};  // 0 is never used: see write()
    std::vector<uint32_t> indices;

    uint32_t add(const Vertex& v)
    {
        vertices.push_back(v);
        return uint32_t(vertices.size() - 1);
    }
    void triangle(const Vertex& a, const Vertex& b, const Vertex& c)
    {
        const uint32_t i = add(a), j = add(b), k = add(c);
        indices.insert(indices.end(), {i, j, k, i, k, j});
    }
    // The first index is 1 and the first vertex the unused one at the origin,
    // so neither block starts with a digit byte.
    std::string write() const
    {
        std::vector<world_format::MeshTriangle> triangles;
        for (size_t t = 0; t < indices.size(); t += 3)
            triangles.push_back({{indices[t], indices[t + 1], indices[t + 2]}, 0});
        std::vector<world_format::MeshVertex> records;
        for (const Vertex& v : vertices)
            records.push_back({{v.x, v.y, v.z}, {0, 0, 0}, v.u, v.v});
        return world_format::encode_mesh(triangles, records);
    }
};

Vertex on_cylinder(float x, float radius, double angle, float u, float v)
{
    return {x, float(radius * std::cos(angle)), float(radius * std::sin(angle)), u, v};
}

Mesh world_mesh()
{
    Mesh mesh;
    // Sea: a band of the cylinder at radius 8 km around the bottom (angle -pi/2)
    // along the whole axis. Narrow strips keep the flat faces within half a metre
    // of the true surface. Lightmap: the left half of the atlas's top half.
    const double bottom = -PI / 2, half_width = 0.4, step = 0.02;
    for (double a = bottom - half_width; a < bottom + half_width - 1e-9; a += step) {
        const float u0 = float((a - bottom + half_width) / (2 * half_width)) * 0.5f;
        const float u1 = float((a + step - bottom + half_width) / (2 * half_width)) * 0.5f;
        const Vertex p = on_cylinder(-18, SEA_RADIUS, a, u0, 0.0f), q = on_cylinder(18, SEA_RADIUS, a, u0, 0.5f);
        const Vertex r = on_cylinder(18, SEA_RADIUS, a + step, u1, 0.5f),
                     s = on_cylinder(-18, SEA_RADIUS, a + step, u1, 0.0f);
        mesh.triangle(p, q, r);
        mesh.triangle(p, r, s);
    }
    // End cap at x = -18, the far end the start camera faces: a fan of land.
    // Lightmap: the right half of the atlas's top half.
    const int sides = 32;
    const Vertex centre{-18, 0, 0, 0.75f, 0.25f};
    for (int k = 0; k < sides; ++k) {
        const double a0 = 2 * PI * k / sides, a1 = 2 * PI * (k + 1) / sides;
        auto rim = [&](double a) {
            return on_cylinder(-18, LAND_RADIUS, a, 0.75f + 0.24f * float(std::cos(a)),
                               0.25f + 0.24f * float(std::sin(a)));
        };
        mesh.triangle(centre, rim(a0), rim(a1));
    }
    // A hill 4 km ahead of the start position: 1.5 km high, 4 km wide.
    // Lightmap: the bottom half of the atlas.
    mesh.triangle(on_cylinder(4, LAND_RADIUS, -PI / 2 - 0.25, 0.0f, 1.0f),
                  on_cylinder(4, LAND_RADIUS, -PI / 2 + 0.25, 1.0f, 1.0f), {4, 0, -6.5f, 0.5f, 0.5f});
    return mesh;
}

// Lightmaps: a checkerboard of 8-pixel squares ("textured") or a flat grey
// ("notexture"), in radiance units that come out mid-grey at exposure 0.07.
float checker(int x, int y) { return ((x / 8 + y / 8) % 2) ? 8.0f : 4.0f; }
float flat(int, int) { return 6.0f; }
float emission(int, int) { return 0.5f; }
float haze(int, int) { return 0.02f; }     // in-scattered radiance per km
float sky(int, int) { return 5.0f; }

std::string scaled(int width, int height, float (*value)(int, int), float scale)
{
    std::vector<float> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * width + x) * 3 + c] = value(x, y) * scale;
    return encode_rgbe(width, height, rgb.data());
}

}  // namespace

bool write_fixture_font(const std::string& directory)
{
    std::filesystem::create_directories(directory + "/data");
    const int cell = 16, width = world_format::FONT_COLUMNS * cell, height = world_format::FONT_ROWS * cell;
    std::vector<float> rgb(size_t(width) * height * 3, 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int code = world_format::FONT_FIRST_CODE + (y / cell) * world_format::FONT_COLUMNS + x / cell;
            const int cx = x % cell, cy = y % cell;
            if (code == 32 || cy < 3 || cy > 12 || cx < 1 || cx > 8)
                continue;
            // Eight parts of the glyph box, four rows by two columns: part 7 is
            // always lit, part k < 7 when bit k of the code is set.
            const int part = (cy - 3) * 4 / 10 * 2 + (cx - 1) / 4;
            if (part == 7 || (code >> part) & 1)
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * width + x) * 3 + c] = 1.0f;
        }
    return write_bytes(directory + "/data/" + world_format::FONT_FILE, encode_rgbe(width, height, rgb.data()));
}

bool write_fixture_world(const std::string& directory)
{
    const std::string data = directory + "/data/";
    std::error_code error;
    std::filesystem::create_directories(data, error);
    if (error) {
        fprintf(stderr, "fixture world: cannot create %s: %s\n", data.c_str(), error.message().c_str());
        return false;
    }
    bool ok = write_bytes(data + world_format::MESH_FILE, world_mesh().write());

    // The collision map is flat: the camera stands 2 m above the sea everywhere.
    std::vector<float> collision(16 * 16 * 3, 0.0f);
    for (size_t p = 0; p < collision.size(); p += 3)
        collision[p + 2] = EYE_ABOVE_SEA;
    ok = ok && write_bytes(data + world_format::COLLISION_FILE, encode_rgbe(16, 16, collision.data()));

    // One light source gives a sixth of the five: the viewer's exposure factor.
    // Every lighting image, textured and not, by the format's naming rule.
    struct Content {
        const char* base;
        bool textured;
        int width, rows;
        float (*value)(int, int);
        float scale;
    };
    const int d = DIFFUSE_SIZE, v = VOLUME_SIZE;
    const Content contents[] = {
        {"direct", true, d, d, emission, 1.0f},
        {"direct-diffuse", true, d, d, checker, 0.6f},
        {"direct-diffuse", false, d, d, flat, 0.6f},
        {"indirect-diffuse", true, d, d, checker, 0.4f},
        {"indirect-diffuse", false, d, d, flat, 0.4f},
        {"direct-scattering", true, v, v * SLICES, haze, 0.7f},
        {"indirect-scattering", true, v, v * SLICES, haze, 0.3f},
        {"indirect-scattering", false, v, v * SLICES, haze, 0.3f},
        {"indirect-specular", true, 32, 16, sky, 1.0f},
        {"indirect-specular", false, 32, 16, sky, 1.0f},
    };
    const float set_scales[world_format::LIGHT_SET_COUNT] = {1.0f / 6, 1.0f};
    for (size_t set = 0; set < world_format::LIGHT_SET_COUNT; ++set)
        for (const Content& c : contents)
            ok = ok && write_bytes(data + world_format::image_name(c.base, c.textured, set),
                                   scaled(c.width, c.rows, c.value, c.scale * set_scales[set]));

    // Ward table: the sources' glossy reflection, one light (channel 0) and five
    // (channel 1), the same in every direction.
    std::string ward;
    ward.reserve(size_t(WARD_CELLS) * 12);
    for (size_t cell = 0; cell < WARD_CELLS; ++cell) {
        append(ward, 2.0f);
        append(ward, 12.0f);
        append(ward, 0.0f);
    }
    ok = ok && write_bytes(data + world_format::WARD_FILE, ward);
    ok = ok && write_fixture_font(directory);
    // The stamp comes last, as from any tool that writes a world: the viewer
    // takes a data/ folder without one for an interrupted write.
    return ok && write_bytes(data + world_format::STAMP_FILE, "fixture world\n");
}
