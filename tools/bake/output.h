// The bytes of the files the viewer reads, from a World and its baked
// lighting: the mesh file, the ward table and the version stamp. Images are
// rgbe_writer.h's, the font atlas font_atlas.h's; writing the files is
// staged_output.h's.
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

// "zarnbake data <version> <preset>", the stamp run.sh compares.
std::string version_stamp(const std::string& preset);

// Little-endian floats, as the ward table is read.
std::string float_bytes(const std::vector<float>& values);

}  // namespace bake
