// The files the viewer reads, from a World and its baked lighting: the mesh
// file, the flat RGBE images (named as the viewer expects), the ward table and
// the version stamp. The font atlas is written by font_atlas.h.
#pragma once

#include <string>
#include <vector>

#include "world.h"

namespace bake {

// The mesh file (world_format.h) of the world: triangles with their chart
// index, vertices with their smooth normals; the first triangle and the first
// vertex are chosen (or nudged by float steps) so that neither block starts
// with an ASCII digit.
std::string encode_mesh(const World& world);

// Whether folder is a folder the baker can write into, found out by making a
// file there and removing it: checked before the bake, which takes minutes.
bool check_output_folder(const std::string& folder, std::string& error);

// "zarnbake data <version> <preset>", the stamp run.sh compares.
std::string version_stamp(const std::string& preset);

// Each file is written whole through a temporary name (file_writer.h): a failed
// write leaves no partial file behind.
bool write_file(const std::string& path, const std::string& bytes, std::string& error);
// Little-endian floats, as the ward table is read.
bool write_floats(const std::string& path, const std::vector<float>& values, std::string& error);
bool write_image(const std::string& path, int width, int rows, const std::vector<float>& rgb, std::string& error);

}  // namespace bake
