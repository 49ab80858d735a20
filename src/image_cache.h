// The decoded images of the world: every lighting image, the collision map
// and the ward table, read once at start-up from data/ into image_cache and
// kept until the process ends, with the checks of their files (sizes against
// the GL's limits and against the files summed with them; the world's stamp).
// Decoding pixels is rgbe.h's; summing and uploading the images is
// lighting_textures.h's; reading the collision map is the Scene's (zarn.h).
// The loaders throw a DataError (data_file.h) for a file they cannot use; a
// file that does not open stops start-up at an assertion, after one line
// saying why.
#pragma once

#include <GL/glew.h>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One decoded image, or a stack of depth slices of height rows each.
// data holds width * (height * depth, or more: the file's rows) * 3 floats.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;
    std::unique_ptr<float[]> data;
};

// Every lighting image, the collision map and the ward table ("ward.hdr"), by
// bare file name. Two aliases share one Image; no entry owns its Image. The
// Images live until the process ends; the map is only read after the fill.
extern std::map<std::string, Image*> image_cache;

// Decodes the 21 image files and the ward table into image_cache, printing a
// "Loading data/<name>..." line before each image file. Each header is checked
// against the GL's largest texture (when a context is current) and against
// the headers of the files summed with it (or, for the specular maps, taking
// turns with it) before its pixels are decoded; a file that cannot be used
// throws DataError. A name already in the cache keeps its first Image.
void load_lighting_images();

// Throws DataError for the image in image_cache whose width or height (per
// slice for volumes) differs from what the others summed with it into one
// lighting texture share, for either light set and either texture option, or
// from what the other specular maps share; the sums themselves would assert
// only once a key brings that image into use.
// Needs the cache filled.
void check_lighting_image_sizes();

// Given the sizes of the files summed into one texture (none where unknown),
// the index of the first whose size differs from the size most of them share
// (on a tie, the one that comes first), with *partner set to the first that has
// that size; -1 when all known sizes agree. So an odd first file is blamed on
// itself rather than on its partners.
int odd_size_out(const std::vector<std::optional<std::pair<int32_t, int32_t>>>& sizes, int32_t* partner);

// An image file's sizes as its header gives them: width and all its rows.
struct ImageHeader {
    int32_t width = 0;
    int32_t rows = 0;
};

// Reads the header of one flat RGBE file of depth slices stacked vertically.
// Returns "" or a short reason (the RGBE reader's message, sizes not positive,
// fewer pixel bytes than the header promises, rows that do not make depth
// slices of equal height); nothing is allocated. The caller opened file "rb".
std::string read_image_header(FILE* file, int32_t depth, ImageHeader* header);
// Decodes the pixels that follow that header into image ("" or the reason).
std::string read_image_pixels(FILE* file, const ImageHeader& header, int32_t depth, Image* image);
// Both of the above.
std::string read_image(FILE* file, int32_t depth, Image* image);

// Throws DataError when data/ holds files but no stamp "data/VERSION" with one
// line: every world writer puts it there last, so a world without it is
// incomplete (an interrupted bake). A data/ folder that is missing or empty is
// left to the mesh's open, which reports it with the hint to make a world.
void check_world_stamp();

// The haze's extinction per km from data/haze.txt, or HAZE_EXTINCTION_PER_KM
// (world_format.h) where data/ holds no such file; throws DataError for a
// file it cannot use. Prints nothing: the file is a line of text.
float load_haze_extinction();

// Empties image_cache and frees its Images. Only for tests and benchmarks that
// fill the cache more than once per process; the viewer never calls it.
void release_lighting_images();

// The cached image of that name; asserts that there is one.
const Image& cached_image(const std::string& name);

// A zero-filled Image of the given sizes, depth slices of height rows.
Image zero_image(int32_t width, int32_t height, int32_t depth);

// Why an image of these sizes cannot become a texture of target
// (GL_TEXTURE_2D or GL_TEXTURE_3D) on the current GL, or "": an upload beyond
// the GL's largest texture would fail and leave the lighting black. Without a
// current context (tests of the loaders) there is no limit to check.
std::string texture_size_problem(int32_t width, int32_t height, int32_t depth, GLenum target);
