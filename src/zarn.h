// The scene: the Scene object, which owns the world mesh's buffers, the
// lighting textures, the ocean, the passes' programs and render targets; its
// construction, per-frame update and draw; and the ground height under the
// camera. Its parts live beside it: the decoded images in image_cache.h, the
// options and the lighting textures in lighting_textures.h, the draw's passes
// in scene_passes.h, the detail texture in surface_detail.h, the waves in
// ocean.h, the shading in the shaders. The key bindings flip the options; the
// frame loop calls update and draw. Files are read from data/; the loaders
// throw a DataError (data_file.h) for a file they cannot use, which the shell
// prints as one line.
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

#include "image_cache.h"
#include "lighting_textures.h"
#include "ocean.h"
#include "program.h"
#include "scene_passes.h"
#include "surface_detail.h"

// Ground radius (km from the axis) under the point at the given axis position
// whose direction around the axis is (y, z), from "collision.hdr".
float ground_radius(float axis, float y, float z);

// MeshArrays, read_mesh and parse_mesh, the mesh file's reader, are in
// world_format.h beside its writer.

// The variant define of the scene program that lights the land alone (the
// sea's code left out; see shaders/zarn.glsl).
constexpr const char* LAND_VARIANT = "_LAND_";

class Scene {
public:
    // Builds nothing: every field stays 0. For tests and benchmarks that run
    // the loading steps one by one.
    struct Unloaded {};
    explicit Scene(Unloaded) {}

    // Loads the mesh and every image, builds the lighting textures, the ocean and
    // the passes' programs. Needs a current GL context with GLEW initialised.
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
    // unit it used active (the specular map's, or the ward table's on the first call).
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
    // Both scattering volumes summed whatever the options, for the haze the
    // sea reflects (see LightingSums).
    GLuint reflected_haze_texture = 0;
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
    // lighting reads it on its own unit to show what the lightmap's texels (30 m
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
    void set_lighting_uniforms(const Program& program, float exposure, const std::array<float, 12>& view_corners,
                               const float world_camera[3]);
    void resolve_edges();
    // With time_passes set: waits for the pass just issued and adds the time
    // since the previous call to slot.
    void end_pass(double& slot);
    double pass_start = 0;
};
