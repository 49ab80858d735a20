// The scene: the world mesh on the GPU, the cache of decoded lighting images,
// the lighting textures summed from it for the current options, the ground
// height map, the ocean and the scene program. The key bindings flip the
// options; the frame loop calls update and draw. Files are read from data/.
// Pixel decoding belongs to rgbe.h, the waves to ocean.h, the shading itself
// to shaders/zarn.glsl. The loaders throw a DataError (data_file.h) for a file
// they cannot use, which the shell prints as one line; a file that does not
// open stops start-up at an assertion, after one line saying why.
#pragma once

#include <GL/glew.h>
#include <array>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data_file.h"
#include "world_format.h"

#include "ocean.h"
#include "program.h"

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

// Ground radius (km from the axis) under the point at the given axis position
// whose direction around the axis is (y, z), from "collision.hdr".
float ground_radius(float axis, float y, float z);

// MeshArrays, read_mesh and parse_mesh, the mesh file's reader, are in
// world_format.h beside its writer.

// The ten option bytes. Each toggle flips its byte, returns the new value and
// marks the lighting textures for a rebuild unless the byte only reaches the
// shader as a uniform (direct_specular, indirect_specular).
struct LightingOptions {
    uint8_t single_light = 0;
    uint8_t textures = 1;
    uint8_t direct_paths = 1;
    uint8_t direct_diffuse = 1;
    uint8_t direct_specular = 1;
    uint8_t direct_scattering = 1;
    uint8_t indirect_diffuse = 1;
    uint8_t indirect_specular = 1;
    uint8_t indirect_scattering = 1;
    uint8_t reload_textures = 1;

    bool toggle_single_light();
    bool toggle_textures();
    bool toggle_direct_paths();
    bool toggle_direct_diffuse();
    bool toggle_direct_specular();
    bool toggle_direct_scattering();
    bool toggle_indirect_diffuse();
    bool toggle_indirect_specular();
    bool toggle_indirect_scattering();
};

// The lighting sums for one set of options, built from image_cache: the diffuse
// sum (depth 1) and the scattering sum, each with the sizes of its first image
// ("direct", "direct-scattering"), and the two images uploaded as they are.
struct LightingSums {
    Image diffuse;
    Image scattering;
    const Image* specular = nullptr;
    const Image* ward = nullptr;
};
LightingSums sum_lighting_images(const LightingOptions& options);

// Adds the first width * height * depth * 3 floats of texture to sum, after
// asserting that its three sizes are those given. Each element of the sum
// stops at RGBE_LARGEST_VALUE (rgbe.h), so a sum stays finite.
void add_texture(const Image& texture, float* sum, int32_t width, int32_t height, int32_t depth);

// The diffuse lightmap's coarsest mip level. The atlas's charts lie one texel
// of gutter apart: a coarser level would mix a neighbouring chart's light in
// over more than its edges.
constexpr int32_t LIGHTMAP_TOP_LEVEL = 2;

// Directions from the camera through the screen's corners (-1, -1), (1, -1),
// (-1, 1), (1, 1) of clip_from_world (row-major), x, y, z each, scaled to one
// unit of clip w; all zeros for a degenerate matrix. The scene
// program interpolates them to find each pixel's ray.
std::array<float, 12> view_corner_directions(const float clip_from_world[16]);

// The texels, RGBA8, of the surfaces' detail texture: a tile of
// DETAIL_TEXELS x DETAIL_TEXELS that repeats without a seam, of which each
// channel averages 128 (a factor of exactly 1 once decoded, so that the
// detail's mip levels fade it out to the lightmap's own colours with
// distance): r fine mottling (cells of 0.25 to 4.9 m for a 64 m tile),
// g furrows along the tile's x in patches, b coarser patches (4 to 21 m).
constexpr int32_t DETAIL_TEXELS = 512;
std::vector<uint8_t> surface_detail_texels();

class Scene {
public:
    // Builds nothing: every field stays 0. For tests and benchmarks that run
    // the loading steps one by one.
    struct Unloaded {};
    explicit Scene(Unloaded) {}

    // Loads the mesh and every image, builds the lighting textures, the ocean and
    // the scene program. Needs a current GL context with GLEW initialised.
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Steps the ocean to time t and rebuilds the lighting textures if an option
    // changed. Leaves the viewport at the ocean's 256 x 256: set your own after.
    void update(float t);
    // Draws the world into the bound draw framebuffer within the viewport,
    // leaving that framebuffer's depth as it was. clip_from_world is row-major
    // (element 4 * row + column). Gives the framebuffer and viewport back;
    // leaves unit 4 active, resolve_program in use and the mesh's buffers bound.
    void draw(float exposure, const float clip_from_world[16], const float world_camera[3]);

    // Reads data/zarn.dat into vertex_buffer and index_buffer (leaves the
    // GL_ARRAY_BUFFER binding on index_buffer); throws DataError for a file
    // it cannot use.
    void load_mesh();
    // Rebuilds the diffuse, scattering and specular textures (and the ward
    // texture on the first call) and clears reload_textures. Leaves the last
    // unit it used active (GL_TEXTURE2, or GL_TEXTURE3 on the first call).
    void update_lighting_textures();
    // Builds scene_program and land_program from one GLSL file (the scene's
    // shaders/zarn.glsl, or a variant to measure or test).
    void load_scene_program(const std::string& file_name);

    LightingOptions lighting_options;
    GLuint vertex_buffer = 0;
    GLuint index_buffer = 0;
    int32_t vertex_count = 0;
    int32_t index_count = 0;
    GLuint diffuse_texture = 0;
    GLuint scattering_texture = 0;
    GLuint specular_texture = 0;
    GLuint ward_texture = 0;
    GLuint waves_texture = 0;
    std::unique_ptr<Ocean> ocean;
    std::unique_ptr<Program> scene_program;
    // Per km: how the lighting passes ("hazeExtinction") dim the view rays
    // and weigh the haze's light along them; the world's (load_haze_extinction).
    float haze_extinction = world_format::HAZE_EXTINCTION_PER_KM;
    // The mesh's one draw writes what each sample saw (distance, lightmap
    // coordinates, sea or land) into surface_texture, a
    // multisampled texture with as many samples as the target the scene is
    // drawn into. The lighting runs once per pixel, for its first sample, into
    // lit_texture: haze_program integrates the haze along every other pixel's
    // ray into haze_texture (half the size), classify_program marks sea and
    // land pixels in lit_depth,
    // land_program (scene_program's file without the sea's code) lights the
    // land and scene_program the sea. resolve_program puts that into the
    // target, mixing the colours of the surfaces that an edge pixel's samples
    // saw. Resized with the viewport.
    std::unique_ptr<Program> land_program;
    std::unique_ptr<Program> haze_program;
    std::unique_ptr<Program> classify_program;
    std::unique_ptr<Program> surface_program;
    std::unique_ptr<Program> resolve_program;
    GLuint surface_framebuffer = 0;
    GLuint surface_texture = 0;
    GLuint surface_depth = 0;
    GLuint lit_framebuffer = 0;
    GLuint lit_texture = 0;
    GLuint lit_depth = 0;
    GLuint haze_framebuffer = 0;
    GLuint haze_texture = 0;
    // Sampler objects of the lighting passes: the lightmap and the specular
    // map trilinear, the waves bilinear in the nearest of the levels the
    // shader chooses.
    GLuint lightmap_sampler = 0;
    GLuint specular_sampler = 0;
    GLuint waves_sampler = 0;
    // surface_detail_texels with its mip chain, repeating; the land's
    // lighting reads it on unit 8 to show what the lightmap's texels (30 m
    // across) cannot near the camera.
    GLuint detail_texture = 0;
    int32_t surface_width = 0;
    int32_t surface_height = 0;
    int32_t surface_samples = 0;
    std::vector<GLint> sample_neighbours;  // x, y per sample; see shaders/resolve.glsl

    // Wall-clock seconds of each pass of the last draw, filled only while
    // time_passes is set: each pass then ends in a glFinish, which a
    // benchmark can afford and the viewer cannot.
    struct PassTimes {
        double surfaces = 0, haze = 0, marks = 0, land = 0, sea = 0, resolve = 0;
    };
    bool time_passes = false;
    PassTimes pass_times;

private:
    void fit_surface_target(int32_t width, int32_t height, int32_t samples);
    int32_t haze_width() const { return (surface_width + 1) / 2; }
    int32_t haze_height() const { return (surface_height + 1) / 2; }
    // The three steps of draw, each into the framebuffer bound by draw.
    void draw_surfaces(const float clip_from_world[16]);
    void light_pixels(float exposure, const float clip_from_world[16], const float world_camera[3]);
    void set_lighting_uniforms(GLuint program, float exposure, const std::array<float, 12>& view_corners,
                               const float world_camera[3]);
    void resolve_edges();
    // With time_passes set: waits for the pass just issued and adds the time
    // since the previous call to slot.
    void end_pass(double& slot);
    double pass_start = 0;
};
