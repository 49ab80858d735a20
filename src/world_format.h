// The world's data format, once: the files under data/ and their names, the 21
// images with their slice counts, the ward table's and the font atlas's
// layouts, the geometry the files are laid out against, and the mesh file's
// records with their reader and writer side by side. Everything here is plain
// C++ without the GL, so that the viewer, the baker, zarnsnap, the fixture
// worlds and the benchmarks all take these facts from one place. Decoding
// pixels is rgbe.h's, encoding them rgbe_writer.h's; turning files into
// textures is the Scene's (zarn.h). The shaders get the numbers they need
// from the prelude that the program builder puts before every pass
// (shader_prelude.h), so that no GLSL file repeats them.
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

constexpr const char* DATA_FOLDER = "data";
constexpr const char* MESH_FILE = "zarn.dat";
constexpr const char* WARD_FILE = "ward.dat";
constexpr const char* FONT_FILE = "font.hdr";
constexpr const char* COLLISION_FILE = "collision.hdr";
// Written last by every world writer: a data/ without it is incomplete.
constexpr const char* STAMP_FILE = "VERSION";
// The world's haze extinction per km, as decimal text on one line, so that
// the viewer dims and lights its view rays with the haze the lighting was
// baked with. Optional: data written without it (by older bakers, or tools
// of one's own) have HAZE_EXTINCTION_PER_KM.
constexpr const char* HAZE_FILE = "haze.txt";
// The most bytes a haze file may hold: a number and its line's end.
constexpr size_t MAX_HAZE_FILE_BYTES = 64;
// HAZE_FILE's text for an extinction per km, exact when read back.
std::string format_haze_extinction(float per_km);
// The extinction per km that HAZE_FILE's text gives, into *per_km; "" or why
// it cannot be used, e.g. "0.5 per km is beyond the largest haze, 0.2 per km".
// One number, optionally surrounded by white space; from 0 to
// MAX_HAZE_EXTINCTION_PER_KM.
std::string parse_haze_extinction(const std::string& text, float* per_km);

// "data/" + name.
inline std::string data_path(const std::string& name) { return std::string(DATA_FOLDER) + "/" + name; }

// ---------------------------------------------------------------------------
// Geometry the files are laid out against (km).

// Angles around the axis are in radians; this is the one pi that the viewer,
// the baker, the tools and (through the shader prelude) the shaders share.
constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2 * PI;

// The world spans x = -HALF_LENGTH_KM .. HALF_LENGTH_KM along the axis: the
// collision map's rows, the scattering volumes' slices and the specular map's
// columns all cover that span.
constexpr float HALF_LENGTH_KM = 18.0f;
constexpr float LENGTH_KM = 2 * HALF_LENGTH_KM;
// The collision map holds heights measured from this radius towards the axis.
constexpr float COLLISION_BASE_RADIUS_KM = 8.01f;
// The sea's surface radius; the surface pass takes a surface at or beyond
// SEA_MIN_RADIUS_KM for sea, so land stays inside it.
constexpr float SEA_RADIUS_KM = 8.0f;
constexpr float SEA_MIN_RADIUS_KM = 7.9995f;
// The sea band is |x| <= SEA_HALF_WIDTH_KM; the ward table spans it.
constexpr float SEA_HALF_WIDTH_KM = 4.5f;
// Scattering volumes: texture s = (y + VOLUME_HALF_SIZE_KM) / (2 VOLUME_HALF_SIZE_KM),
// t likewise with z, r = (x + HALF_LENGTH_KM) / LENGTH_KM over VOLUME_SLICES slices.
constexpr float VOLUME_HALF_SIZE_KM = 8.1f;
constexpr int32_t VOLUME_SLICES = 33;
// The specular map is looked up on the cylinder of this radius.
constexpr float SPECULAR_LOOKUP_RADIUS_KM = 7.95f;
// Haze extinction per km (all of it scattering): what a world's volumes were
// lit with when its data carry no HAZE_FILE, and the default world's.
constexpr float HAZE_EXTINCTION_PER_KM = 0.025f;
// The largest extinction a world may have (a world file's haze.extinction
// goes up to it): beyond it the volumes' 1.09 km slices are thicker than the
// distance over which the haze hides what lies behind.
constexpr float MAX_HAZE_EXTINCTION_PER_KM = 0.2f;

// ---------------------------------------------------------------------------
// The images: flat RGBE pictures; a volume stacks its slices as rows.

// What an image holds, which decides its sizes: lightmap images share the
// mesh's atlas, volume images are VOLUME_SLICES slices.
enum class ImageKind { collision, lightmap, volume, specular };

struct ImageFile {
    const char* name;
    int32_t depth;  // slices
    ImageKind kind;
};

// Every image file, in the order the viewer reads them (and the baker writes them).
constexpr size_t IMAGE_FILE_COUNT = 21;
constexpr ImageFile IMAGE_FILES[IMAGE_FILE_COUNT] = {
    {"collision.hdr", 1, ImageKind::collision},
    {"direct-1.hdr", 1, ImageKind::lightmap},
    {"direct-all.hdr", 1, ImageKind::lightmap},
    {"direct-diffuse-1.hdr", 1, ImageKind::lightmap},
    {"direct-diffuse-all.hdr", 1, ImageKind::lightmap},
    {"direct-diffuse-notexture-1.hdr", 1, ImageKind::lightmap},
    {"direct-diffuse-notexture-all.hdr", 1, ImageKind::lightmap},
    {"direct-scattering-1.hdr", VOLUME_SLICES, ImageKind::volume},
    {"direct-scattering-all.hdr", VOLUME_SLICES, ImageKind::volume},
    {"indirect-diffuse-1.hdr", 1, ImageKind::lightmap},
    {"indirect-diffuse-all.hdr", 1, ImageKind::lightmap},
    {"indirect-diffuse-notexture-1.hdr", 1, ImageKind::lightmap},
    {"indirect-diffuse-notexture-all.hdr", 1, ImageKind::lightmap},
    {"indirect-scattering-1.hdr", VOLUME_SLICES, ImageKind::volume},
    {"indirect-scattering-all.hdr", VOLUME_SLICES, ImageKind::volume},
    {"indirect-scattering-notexture-1.hdr", VOLUME_SLICES, ImageKind::volume},
    {"indirect-scattering-notexture-all.hdr", VOLUME_SLICES, ImageKind::volume},
    {"indirect-specular-1.hdr", 1, ImageKind::specular},
    {"indirect-specular-all.hdr", 1, ImageKind::specular},
    {"indirect-specular-notexture-1.hdr", 1, ImageKind::specular},
    {"indirect-specular-notexture-all.hdr", 1, ImageKind::specular},
};

// How a lighting image's name is made: base, then "-notexture" for the uniform
// albedo, then the light set's suffix.
constexpr const char* UNTEXTURED_INFIX = "-notexture";
constexpr size_t LIGHT_SET_COUNT = 2;
constexpr const char* LIGHT_SET_SUFFIXES[LIGHT_SET_COUNT] = {"-1.hdr", "-all.hdr"};  // one source, all five
std::string image_name(const std::string& base, bool textured, size_t light_set);

// Names the viewer looks up although no file has them: "direct-scattering" has
// no untextured files, so these share the textured volumes.
constexpr const char* IMAGE_ALIASES[2][2] = {
    {"direct-scattering-notexture-1.hdr", "direct-scattering-1.hdr"},
    {"direct-scattering-notexture-all.hdr", "direct-scattering-all.hdr"},
};

// Slices of the named image file (1 for a name not in IMAGE_FILES).
int32_t image_depth(const std::string& name);

// How many whole flat pixels (4 bytes each) follow the file's position, which
// is kept: what a reader checks a header's sizes against before they become
// an allocation. "" with *pixels set, or "cannot tell the file's size".
std::string count_flat_pixels_left(FILE* file, int64_t* pixels);

// The most pixels an image file may hold (a volume counts all its rows), e.g.
// 2048 x 2048: nearly twice the largest image the baker writes (the default
// preset's 1657 x 1316 atlas), and 48 MB once decoded, so that no header can
// make a reader allocate more, whatever the file claims. (The collision map,
// which no other file's size bounds, then adds at most that to a world.)
constexpr int64_t MAX_IMAGE_PIXELS = int64_t(1) << 22;

// Why the width x rows flat pixels that a header promises (both positive)
// cannot be read from the file's position, which is kept; "" when they can.
// Checked before the sizes become an allocation: pixels run-length encoded,
// which no reader here decodes; fewer pixel bytes than promised; more pixels
// than MAX_IMAGE_PIXELS.
std::string flat_pixels_problem(FILE* file, int32_t width, int32_t rows);

// ---------------------------------------------------------------------------
// The ward table: WARD_POSITIONS x WARD_AZIMUTHS x WARD_ELEVATIONS cells of
// three little-endian floats, the first index fastest: positions across the
// sea band, azimuths around the full circle, elevations up to the zenith.

constexpr int32_t WARD_POSITIONS = 33;
constexpr int32_t WARD_AZIMUTHS = 129;
constexpr int32_t WARD_ELEVATIONS = 65;
constexpr size_t WARD_FLOATS = size_t(WARD_POSITIONS) * WARD_AZIMUTHS * WARD_ELEVATIONS * 3;

// ---------------------------------------------------------------------------
// The font atlas: codes FONT_FIRST_CODE.. in FONT_COLUMNS x FONT_ROWS square
// cells, first scanline the top row; a glyph uses the left
// FONT_GLYPH_WIDTH_FRACTION of its cell, which is also how far a line advances.

constexpr int32_t FONT_COLUMNS = 12;
constexpr int32_t FONT_ROWS = 8;
constexpr int32_t FONT_FIRST_CODE = 32;
constexpr float FONT_GLYPH_WIDTH_FRACTION = 19.0f / 32.0f;

// ---------------------------------------------------------------------------
// The mesh file: the triangle count in decimal, the triangle records, the
// vertex count in decimal, the vertex records, all little-endian. A count is
// read as decimal text that ends at the first non-digit byte, so each block
// must not start with an ASCII digit byte.

constexpr size_t TRIANGLE_RECORD_BYTES = 16;
constexpr size_t VERTEX_RECORD_BYTES = 32;

// The most triangles and vertices a mesh file may hold: twenty and thirty-five
// times the baker's mesh (101 726 triangles, 59 430 vertices, whatever the
// preset), and some 130 MB in the viewer's arrays and the GL's buffers
// together at both limits, whatever the counts claim.
constexpr int64_t MAX_MESH_TRIANGLES = int64_t(1) << 21;
constexpr int64_t MAX_MESH_VERTICES = int64_t(1) << 21;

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
constexpr int32_t MESH_VERTEX_FLOATS = 5;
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
