// The world's data format, once: the files under data/ and their names, the 21
// images with their slice counts, the ward table's and the font atlas's
// layouts, the geometry the files are laid out against, and the mesh file's
// records with their reader and writer side by side. Everything here is plain
// C++ without the GL, so that the viewer, the baker, zarnsnap, the fixture
// worlds and the benchmarks all take these facts from one place. Decoding
// pixels is rgbe.h's, encoding them rgbe_writer.h's; turning files into
// textures is the Scene's (zarn.h). The scene shader repeats some of these
// numbers; tests/unit/test_world_format.cpp holds the shader to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <string>
#include <vector>

namespace world_format {

// ---------------------------------------------------------------------------
// Files: every one sits in data/ under the working directory.

constexpr const char* data_folder = "data";
constexpr const char* mesh_file = "zarn.dat";
constexpr const char* ward_file = "ward.dat";
constexpr const char* font_file = "font.hdr";
constexpr const char* collision_file = "collision.hdr";
// Written last by every world writer: a data/ without it is incomplete.
constexpr const char* stamp_file = "VERSION";

// "data/" + name.
inline std::string data_path(const std::string& name) { return std::string(data_folder) + "/" + name; }

// ---------------------------------------------------------------------------
// Geometry the files are laid out against (km).

// The world spans x = -half_length_km .. half_length_km along the axis: the
// collision map's rows, the scattering volumes' slices and the specular map's
// columns all cover that span.
constexpr float half_length_km = 18.0f;
constexpr float length_km = 2 * half_length_km;
// The collision map holds heights measured from this radius towards the axis.
constexpr float collision_base_radius_km = 8.01f;
// The sea's surface radius; the scene shader takes a surface at or beyond
// sea_min_radius_km for sea, so land stays inside it.
constexpr float sea_radius_km = 8.0f;
constexpr float sea_min_radius_km = 7.9995f;
// The sea band is |x| <= sea_half_width_km; the ward table spans it.
constexpr float sea_half_width_km = 4.5f;
// Scattering volumes: texture s = (y + volume_half_size_km) / (2 volume_half_size_km),
// t likewise with z, r = (x + half_length_km) / length_km over volume_slices slices.
constexpr float volume_half_size_km = 8.1f;
constexpr int32_t volume_slices = 33;
// The specular map is looked up on the cylinder of this radius.
constexpr float specular_lookup_radius_km = 7.95f;
// Haze extinction per km that the scattering volumes were baked with; the
// shader attenuates by the same.
constexpr float haze_extinction_per_km = 0.025f;

// ---------------------------------------------------------------------------
// The images: flat RGBE pictures; a volume stacks its slices as rows.

// What an image holds, which decides its sizes: lightmap images share the
// mesh's atlas, volume images are volume_slices slices.
enum class ImageKind { collision, lightmap, volume, specular };

struct ImageFile {
    const char* name;
    int32_t depth;  // slices
    ImageKind kind;
};

// Every image file, in the order the viewer reads them (and the baker writes them).
constexpr size_t image_file_count = 21;
constexpr ImageFile image_files[image_file_count] = {
    {"collision.hdr", 1, ImageKind::collision},
    {"direct-1.hdr", 1, ImageKind::lightmap},
    {"direct-all.hdr", 1, ImageKind::lightmap},
    {"direct-diffuse-1.hdr", 1, ImageKind::lightmap},
    {"direct-diffuse-all.hdr", 1, ImageKind::lightmap},
    {"direct-diffuse-notexture-1.hdr", 1, ImageKind::lightmap},
    {"direct-diffuse-notexture-all.hdr", 1, ImageKind::lightmap},
    {"direct-scattering-1.hdr", volume_slices, ImageKind::volume},
    {"direct-scattering-all.hdr", volume_slices, ImageKind::volume},
    {"indirect-diffuse-1.hdr", 1, ImageKind::lightmap},
    {"indirect-diffuse-all.hdr", 1, ImageKind::lightmap},
    {"indirect-diffuse-notexture-1.hdr", 1, ImageKind::lightmap},
    {"indirect-diffuse-notexture-all.hdr", 1, ImageKind::lightmap},
    {"indirect-scattering-1.hdr", volume_slices, ImageKind::volume},
    {"indirect-scattering-all.hdr", volume_slices, ImageKind::volume},
    {"indirect-scattering-notexture-1.hdr", volume_slices, ImageKind::volume},
    {"indirect-scattering-notexture-all.hdr", volume_slices, ImageKind::volume},
    {"indirect-specular-1.hdr", 1, ImageKind::specular},
    {"indirect-specular-all.hdr", 1, ImageKind::specular},
    {"indirect-specular-notexture-1.hdr", 1, ImageKind::specular},
    {"indirect-specular-notexture-all.hdr", 1, ImageKind::specular},
};

// How a lighting image's name is made: base, then "-notexture" for the uniform
// albedo, then the light set's suffix.
constexpr const char* untextured_infix = "-notexture";
constexpr size_t light_set_count = 2;
constexpr const char* light_set_suffixes[light_set_count] = {"-1.hdr", "-all.hdr"};  // one source, all five
std::string image_name(const std::string& base, bool textured, size_t light_set);

// Names the viewer looks up although no file has them: "direct-scattering" has
// no untextured files, so these share the textured volumes.
constexpr const char* image_aliases[2][2] = {
    {"direct-scattering-notexture-1.hdr", "direct-scattering-1.hdr"},
    {"direct-scattering-notexture-all.hdr", "direct-scattering-all.hdr"},
};

// Slices of the named image file (1 for a name not in image_files).
int32_t image_depth(const std::string& name);

// Reads a flat RGBE file's header (rgbe.h) and checks its sizes against the
// pixel bytes that follow, before anything is allocated: "" with *width and
// *rows set and the file at the first pixel byte, or the reason (the RGBE
// reader's message, "<what> size W x H is not positive", "pixel data ends
// after N of M pixels (W x H)"). The caller opened file "rb".
std::string read_flat_rgbe_header(FILE* file, const char* what, int32_t* width, int32_t* rows);

// ---------------------------------------------------------------------------
// The ward table: ward_positions x ward_azimuths x ward_elevations cells of
// three little-endian floats, the first index fastest: positions across the
// sea band, azimuths around the full circle, elevations up to the zenith.

constexpr int32_t ward_positions = 33;
constexpr int32_t ward_azimuths = 129;
constexpr int32_t ward_elevations = 65;
constexpr size_t ward_floats = size_t(ward_positions) * ward_azimuths * ward_elevations * 3;

// ---------------------------------------------------------------------------
// The font atlas: codes font_first_code.. in font_columns x font_rows square
// cells, first scanline the top row; a glyph uses the left
// font_glyph_width_fraction of its cell, which is also how far a line advances.

constexpr int32_t font_columns = 12;
constexpr int32_t font_rows = 8;
constexpr int32_t font_first_code = 32;
constexpr float font_glyph_width_fraction = 19.0f / 32.0f;

// ---------------------------------------------------------------------------
// The mesh file: the triangle count in decimal, the triangle records, the
// vertex count in decimal, the vertex records, all little-endian. A count is
// read as decimal text that ends at the first non-digit byte, so each block
// must not start with an ASCII digit byte.

constexpr size_t triangle_record_bytes = 16;
constexpr size_t vertex_record_bytes = 32;

struct MeshTriangle {
    uint32_t v[3];
    uint32_t chart = 0;  // not read by the viewer
};
struct MeshVertex {
    float position[3];
    float normal[3] = {0, 0, 0};  // not read by the viewer
    float u = 0, v = 0;
};

// The file's bytes, records exactly as given; separator goes between the
// triangle block and the vertex count (the baker writes "\n").
std::string encode_mesh(const std::vector<MeshTriangle>& triangles, const std::vector<MeshVertex>& vertices,
                        const std::string& separator = "\n");

// Makes the first byte of both blocks a non-digit: puts first the first
// triangle that, rotated (keeping its winding), starts with a non-digit byte,
// and nudges the first vertex's x towards 0 by float steps (a millionth of a
// metre each) until its first byte is no digit.
void keep_blocks_off_digits(std::vector<MeshTriangle>& triangles, std::vector<MeshVertex>& vertices);

// Little-endian words of the mesh file and the ward table, on any host.
uint32_t load_u32_le(const char* p);
float load_f32_le(const char* p);

}  // namespace world_format

// The mesh as the viewer's GPU buffers hold it: x, y, z, u, v per vertex and
// three indices per triangle.
constexpr int32_t mesh_vertex_floats = 5;
struct MeshArrays {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
};

// Reads a mesh file from in, which holds size bytes from its position on. Both
// counts are checked against size before anything is allocated, so memory
// follows what the counts need and no more. Returns "" or a short reason, e.g.
// "triangle block ends after 3 of 5 triangles", "vertex 7 has a non-finite
// position"; on failure mesh is left in an unspecified state.
std::string read_mesh(std::istream& in, uint64_t size, MeshArrays* mesh);
// The same over bytes in memory.
std::string parse_mesh(const char* bytes, size_t size, MeshArrays* mesh);
