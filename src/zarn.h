// The scene: the world mesh on the GPU, the cache of decoded lighting images,
// the lighting textures summed from it for the current options, the ground
// height map, the ocean and the scene program. The key bindings flip the
// options; the frame loop calls update and draw. Files are read from data/.
// Pixel decoding belongs to rgbe.h, the waves to ocean.h, the shading itself
// to shaders/zarn.glsl. Malformed data files stop start-up with one line on
// stderr ("zarngl: <file>: <reason>") and exit status 1; missing files stop it
// at an assertion.
#pragma once

#include <GL/glew.h>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
// "Loading data/<name>..." line before each image file. A name already in the
// cache keeps its first Image.
void load_lighting_images();

// Stops start-up (one "zarngl: <file>: <reason>" line, exit status 1) at the
// first image in image_cache whose width or height (per slice for volumes)
// differs from the others summed with it into one lighting texture, for either
// light set and either texture option; the sums themselves would assert only
// once a key brings that image into use. Needs the cache filled.
void check_lighting_image_sizes();

// Decodes one flat RGBE file of depth slices stacked vertically into image.
// Returns "" or a short reason (header rejected, sizes not positive, fewer
// pixel bytes than the header promises); sizes are checked against the bytes
// left in the file before anything is allocated. The caller opened file "rb".
std::string read_image(FILE* file, int32_t depth, Image* image);

// Empties image_cache and frees its Images. Only for tests and benchmarks that
// fill the cache more than once per process; the viewer never calls it.
void release_lighting_images();

// Ground radius (km from the axis) under the point at the given axis position
// whose direction around the axis is (y, z), from "collision.hdr".
float ground_radius(float axis, float y, float z);

// The mesh in the layout of the GPU buffers: x, y, z, u, v per vertex and three
// indices per triangle.
struct MeshArrays {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
};

// Parses the bytes of a mesh file (text counts, binary blocks; see load_mesh).
// Returns "" or a short reason, e.g. "triangle block ends after 3 of 5
// triangles"; on failure mesh is left in an unspecified state.
std::string parse_mesh(const char* bytes, size_t size, MeshArrays* mesh);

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
// asserting that its three sizes are those given.
void add_texture(const Image& texture, float* sum, int32_t width, int32_t height, int32_t depth);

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
    // Draws the world. clip_from_world is row-major (element 4 * row + column).
    void draw(float exposure, const float clip_from_world[16], const float world_camera[3]);

    // Reads data/zarn.dat into vertex_buffer and index_buffer (leaves the
    // GL_ARRAY_BUFFER binding on index_buffer).
    void load_mesh();
    // Rebuilds the diffuse, scattering and specular textures (and the ward
    // texture on the first call) and clears reload_textures. Leaves the last
    // unit it used active (GL_TEXTURE2, or GL_TEXTURE3 on the first call).
    void update_lighting_textures();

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
};
