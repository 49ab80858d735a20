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
    world_format::keep_blocks_off_digits(triangles, vertices);
    return world_format::encode_mesh(triangles, vertices);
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
