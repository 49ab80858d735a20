// The scene (see zarn.h): its construction, which reads the world mesh and
// every lighting image once at start-up, builds the lighting textures, the
// ocean and the passes' programs; the mesh's buffers; the per-frame update;
// the ground height under the camera. The images are image_cache.cpp's, the
// lighting textures lighting_textures.cpp's, the draw's passes
// scene_passes.cpp's, the waves the Ocean's, the shading the shaders'.
#include "zarn.h"

#include <cassert>
#include <cerrno>
#include <cmath>
#include <algorithm>
#include <fstream>
#include <iostream>

#include "data_file.h"
#include "world_format.h"

// The data files' names and layouts are world_format.h's; these are the
// Scene's own names for them.
namespace {
const std::string mesh_path = world_format::data_path(world_format::MESH_FILE);
const char* const mesh_file = mesh_path.c_str();
const float world_length_km = world_format::LENGTH_KM;
const float world_half_length_km = world_format::HALF_LENGTH_KM;
const float collision_base_radius_km = world_format::COLLISION_BASE_RADIUS_KM;
const float TWO_PI = float(world_format::TWO_PI);

// One vertex on the GPU: x, y, z, u, v.
const int32_t vertex_floats = MESH_VERTEX_FLOATS;
const GLsizei vertex_stride_bytes = vertex_floats * sizeof(float);
}  // namespace

Scene::Scene()
{
    check_world_stamp();
    load_mesh();
    // Every image header has been checked against its partners and the GL's
    // limits as it was read, also those that come into use only after 'l' or
    // 't', so that a bad file stops start-up rather than a flight.
    load_lighting_images();
    check_lighting_image_sizes();
    haze_extinction = load_haze_extinction();
    update_lighting_textures();
    ocean = std::make_unique<Ocean>();
    load_scene_program("shaders/zarn.glsl");
    haze_program = std::make_unique<Program>("shaders/haze.glsl", Program::no_geometry, "", Program::Preamble::shared);
    classify_program = std::make_unique<Program>("shaders/classify.glsl", Program::no_geometry, "", Program::Preamble::shared);
    surface_program = std::make_unique<Program>("shaders/surface.glsl", Program::no_geometry, "", Program::Preamble::shared);
    resolve_program = std::make_unique<Program>("shaders/resolve.glsl", Program::no_geometry, "", Program::Preamble::shared);
}

Scene::~Scene()
{
    // The program first, then the ocean; buffers and lighting textures are kept
    // until the process ends.
    scene_program.reset();
    land_program.reset();
    haze_program.reset();
    classify_program.reset();
    surface_program.reset();
    resolve_program.reset();
    ocean.reset();
    if (surface_framebuffer != 0 && gl_context_current()) {
        glDeleteFramebuffers(1, &surface_framebuffer);
        glDeleteTextures(1, &surface_texture);
        glDeleteRenderbuffers(1, &surface_depth);
        glDeleteFramebuffers(1, &lit_framebuffer);
        glDeleteTextures(1, &lit_texture);
        glDeleteRenderbuffers(1, &lit_depth);
        glDeleteFramebuffers(1, &haze_framebuffer);
        glDeleteTextures(1, &haze_texture);
        glDeleteSamplers(1, &lightmap_sampler);
        glDeleteSamplers(1, &specular_sampler);
        glDeleteSamplers(1, &waves_sampler);
        glDeleteTextures(1, &detail_texture);
    }
}

void Scene::load_scene_program(const std::string& file_name)
{
    scene_program = std::make_unique<Program>(file_name, Program::no_geometry, "", Program::Preamble::shared);
    land_program = std::make_unique<Program>(file_name, Program::no_geometry, LAND_VARIANT, Program::Preamble::shared);
}

void Scene::update(float t)
{
    waves_texture = ocean->update(t);
    if (lighting_options.reload_textures)
        update_lighting_textures();
}

// ---------------------------------------------------------------------------
// Mesh


void Scene::load_mesh()
{
    std::cout << "Loading " << mesh_file << "..." << std::endl;
    MeshArrays mesh;
    {
        require_regular_file(mesh_file);
        std::ifstream input_stream(mesh_file, std::ios::binary);
        if (!input_stream.is_open())
            report_unopened(mesh_file, errno);
        assert(input_stream.is_open());
        const std::string error = read_mesh(input_stream, regular_file_size(mesh_file), &mesh);
        if (!error.empty())
            throw DataError(mesh_file, error);
    }

    vertex_count = int32_t(mesh.vertices.size() / vertex_floats);
    index_count = int32_t(mesh.indices.size());
    glGenBuffers(1, &vertex_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertex_count) * vertex_stride_bytes, mesh.vertices.data(),
                 GL_STATIC_DRAW);
    // Bound as an element array only when drawing.
    glGenBuffers(1, &index_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, index_buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(index_count) * sizeof(uint32_t), mesh.indices.data(), GL_STATIC_DRAW);
}

// ---------------------------------------------------------------------------
// Ground height


float ground_radius(float axis, float y, float z)
{
    float phi = std::atan2(z, y);
    if (phi < 0)
        phi += TWO_PI;
    const float s = phi / TWO_PI;
    const float q = (axis + world_half_length_km) / world_length_km;

    const Image& map = cached_image(world_format::COLLISION_FILE);
    [[maybe_unused]] const int32_t depth = map.depth;
    assert(depth == 1);
    const int32_t width = map.width, height = map.height;

    // Beyond +-2^24 every float is whole, so the fractions below are 0 either
    // way; the bound only keeps the conversion to int defined for any argument.
    const float limit = 16777216.0f;
    const float u = std::fmin(std::fmax(width * s - 0.5f, -limit), limit);
    const float v = std::fmin(std::fmax(height * q - 0.5f, -limit), limit);
    const int32_t i0 = int32_t(std::floor(u)), j0 = int32_t(std::floor(v));
    const float fu = u - float(i0), fv = v - float(j0);
    const int32_t ia = std::clamp(i0, 0, width - 1), ib = std::clamp(i0 + 1, 0, width - 1);
    const int32_t ja = std::clamp(j0, 0, height - 1), jb = std::clamp(j0 + 1, 0, height - 1);
    auto p = [&](int32_t i, int32_t j) { return map.data[(size_t(j) * width + i) * 3 + 2]; };
    const float c = (1 - fv) * ((1 - fu) * p(ia, ja) + fu * p(ib, ja)) + fv * ((1 - fu) * p(ia, jb) + fu * p(ib, jb));
    return collision_base_radius_km - c;
}

