// File encoders of the baker (see output.h).
#include "output.h"

#include <cstdint>
#include <cstring>

namespace bake {

namespace {

// Shifting the copied bits out lowest byte first gives the same file on any host byte order and
// preserves -0.0 and NaN exactly.
void put_f32(std::string& out, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    for (int k = 0; k < 4; ++k)
        out.push_back(char((v >> (8 * k)) & 0xff));
}

}  // namespace

std::string encode_mesh(const World& world)
{
    std::vector<world_format::MeshTriangle> triangles;
    triangles.reserve(world.triangles.size());
    for (const Triangle& t : world.triangles)
        triangles.push_back({{t.v[0], t.v[1], t.v[2]}, t.chart});
    std::vector<world_format::MeshVertex> vertices;
    vertices.reserve(world.vertices.size());
    for (const Vertex& v : world.vertices)
        vertices.push_back({{v.position.x, v.position.y, v.position.z}, {v.normal.x, v.normal.y, v.normal.z}, v.u, v.v});
    // Works on the copies, leaving world untouched, and must come after both arrays are filled and
    // before they are encoded.
    world_format::keep_blocks_off_digits(triangles, vertices);
    return world_format::encode_mesh(triangles, vertices);
}

std::string version_stamp(const std::string& preset)
{
    return "zarnbake data " + std::to_string(DATA_VERSION) + " " + preset;
}

// The result is four bytes per value with no count or header, so a reader must know the length by
// other means; no values give an empty string.
std::string float_bytes(const std::vector<float>& values)
{
    std::string bytes;
    bytes.reserve(values.size() * 4);
    for (float f : values)
        put_f32(bytes, f);
    return bytes;
}

}  // namespace bake
