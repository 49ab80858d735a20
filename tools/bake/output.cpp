// File encoders of the baker (see output.h).
#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_writer.h"
#include "rgbe_writer.h"

namespace bake {

namespace {

bool is_digit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

void put_u32(std::string& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(char((v >> (8 * k)) & 0xff));
}
void put_f32(std::string& out, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put_u32(out, v);
}

}  // namespace

std::string encode_mesh(const World& world)
{
    std::vector<Triangle> triangles = world.triangles;
    // Put first a triangle (rotated, keeping its winding) whose first index does
    // not start with a digit byte.
    for (size_t t = 0; t < triangles.size(); ++t) {
        Triangle& tri = triangles[t];
        int k = 0;
        while (k < 3 && is_digit(uint8_t(tri.v[k] & 0xff)))
            ++k;
        if (k == 3)
            continue;
        const uint32_t v[3] = {tri.v[k], tri.v[(k + 1) % 3], tri.v[(k + 2) % 3]};
        tri.v[0] = v[0];
        tri.v[1] = v[1];
        tri.v[2] = v[2];
        std::swap(triangles[0], tri);
        break;
    }
    std::string out = std::to_string(triangles.size());
    out.reserve(out.size() + triangles.size() * 16 + world.vertices.size() * 32 + 32);
    for (const Triangle& t : triangles) {
        put_u32(out, t.v[0]);
        put_u32(out, t.v[1]);
        put_u32(out, t.v[2]);
        put_u32(out, t.chart);
    }
    out += "\n" + std::to_string(world.vertices.size());
    for (size_t i = 0; i < world.vertices.size(); ++i) {
        const Vertex& v = world.vertices[i];
        float x = v.position.x;
        if (i == 0) {
            uint32_t bits;
            memcpy(&bits, &x, 4);
            while (is_digit(uint8_t(bits & 0xff))) {
                x = std::nextafter(x, 0.0f);  // a millionth of a metre
                memcpy(&bits, &x, 4);
            }
        }
        const float record[8] = {x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z, v.u, v.v};
        for (float f : record)
            put_f32(out, f);
    }
    return out;
}

std::string version_stamp(const std::string& preset)
{
    return "zarnbake data " + std::to_string(DATA_VERSION) + " " + preset;
}

bool write_file(const std::string& path, const std::string& bytes, std::string& error)
{
    return replace_file(path, bytes, error);
}

bool check_output_folder(const std::string& folder, std::string& error)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        error = "cannot use " + folder + " as the output folder: " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "cannot use " + folder + " as the output folder: " + strerror(ENOTDIR);
        return false;
    }
    // Permission bits do not tell (root, read-only mounts): a file is made and removed.
    std::string probe = folder + "/.zarnbake-probe-XXXXXX";
    const int fd = mkstemp(&probe[0]);
    if (fd < 0) {
        error = "cannot write into " + folder + ": " + strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool write_floats(const std::string& path, const std::vector<float>& values, std::string& error)
{
    std::string bytes;
    bytes.reserve(values.size() * 4);
    for (float f : values)
        put_f32(bytes, f);
    return write_file(path, bytes, error);
}

bool write_image(const std::string& path, int width, int rows, const std::vector<float>& rgb, std::string& error)
{
    if (rgb.size() != size_t(width) * rows * 3) {
        error = "internal: image " + path + " has the wrong size";
        return false;
    }
    return write_file(path, encode_rgbe(width, rows, rgb.data()), error);
}

}  // namespace bake
