// A tiny world for the scene's tests and benchmarks: writes the 21 lighting
// images, a mesh file, a ward table and the stamp VERSION under data/ of the
// working directory.
// Pixel values are small integers, so they come back from RGBE exactly and
// every sum of them is exact in float.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file_writer.h"
#include "rgbe_writer.h"
#include "test_support.h"
#include "world_format.h"

namespace fixture {

// Image sizes in pixels. Volumes are 33 slices of scattering_height rows.
constexpr int32_t diffuse_width = 4, diffuse_height = 3;
constexpr int32_t scattering_width = 2, scattering_height = 3, slices = world_format::VOLUME_SLICES;
constexpr int32_t specular_width = 3, specular_height = 2;
constexpr int32_t collision_width = 3, collision_height = 2;
constexpr int32_t ward_floats = int32_t(world_format::WARD_FLOATS);

struct FixtureImage {
    const char* name;
    int32_t width;
    int32_t rows;
};

// The files the scene reads, in its reading order, at the fixture's sizes.
inline const std::vector<FixtureImage>& images()
{
    static const std::vector<FixtureImage> list = [] {
        std::vector<FixtureImage> files;
        for (const world_format::ImageFile& file : world_format::IMAGE_FILES)
            switch (file.kind) {
            case world_format::ImageKind::collision:
                files.push_back({file.name, collision_width, collision_height});
                break;
            case world_format::ImageKind::lightmap:
                files.push_back({file.name, diffuse_width, diffuse_height});
                break;
            case world_format::ImageKind::volume:
                files.push_back({file.name, scattering_width, scattering_height * slices});
                break;
            case world_format::ImageKind::specular:
                files.push_back({file.name, specular_width, specular_height});
                break;
            }
        return files;
    }();
    return list;
}

// Whole numbers 1..200 that differ from seed to seed.
inline std::vector<float> pixels(int32_t seed, int32_t width, int32_t rows)
{
    std::vector<float> rgb(size_t(width) * size_t(rows) * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = float(1 + (size_t(seed) * 37 + i * 11) % 200);
    return rgb;
}

inline float ward_value(size_t i) { return float(i % 1000) * 0.25f; }

// Mesh file bytes: the count, the records right after its digits, separator,
// then the vertex count and records. Unused words carry junk that must not
// reach the GPU.
using Triangle = std::array<uint32_t, 3>;
using Vertex = std::array<float, 5>;  // x, y, z, u, v
inline std::string mesh_bytes(const std::vector<Triangle>& triangles, const std::vector<Vertex>& vertices,
                              const std::string& separator = "\n")
{
    std::vector<world_format::MeshTriangle> records;
    for (const Triangle& t : triangles)
        records.push_back({{t[0], t[1], t[2]}, 0xDEADBEEFu});
    std::vector<world_format::MeshVertex> points;
    for (const Vertex& v : vertices)
        points.push_back({{v[0], v[1], v[2]}, {-7.0f, -8.0f, -9.0f}, v[3], v[4]});
    return world_format::encode_mesh(records, points, separator);
}

// A square of two triangles, x and y from 0 to 2 km, u = x / 2, v = y / 2.
inline std::string quad_mesh()
{
    return mesh_bytes({{0, 1, 2}, {0, 2, 3}},
                      {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {2, 2, 0, 1, 1}, {0, 2, 0, 0, 1}});
}

// Writes every file of the tiny world under data/.
inline void write_world()
{
    make_dirs("data");
    int32_t seed = 0;
    for (const FixtureImage& image : images()) {
        const std::vector<float> rgb = pixels(++seed, image.width, image.rows);
        write_rgbe(std::string("data/") + image.name, image.width, image.rows, rgb.data());
    }
    write_file("data/zarn.dat", quad_mesh());
    std::vector<float> ward(ward_floats);
    for (size_t i = 0; i < ward.size(); ++i)
        ward[i] = ward_value(i);
    write_file("data/ward.dat", std::string(reinterpret_cast<const char*>(ward.data()), ward.size() * sizeof(float)));
    write_file("data/VERSION", "scene fixture\n");
}

}  // namespace fixture
