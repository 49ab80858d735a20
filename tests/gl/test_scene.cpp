// The Scene on a real GL context, with a tiny fixture world and a fixture
// "shaders/zarn.glsl" that declares exactly what the draw sets: construction,
// the lighting textures read back for a table of option states, their
// parameters, rebuilds on toggles, and the draw reaching the program.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "scene_fixture.h"
#include "test_support.h"
#include "ward_lobes.h"
#include "world_format.h"
#include "zarn.h"

namespace {

// The lighting pass's program: it declares every uniform the draw sets and
// shows the diffuse texture at the lightmap coordinates that the surface pass
// (the real shaders/surface.glsl) left, times the exposure, scaled into the
// 8-bit range of the lit picture; where no surface was drawn it shows black.
// The other names stay active without changing the result while single_light is 0.
// Its extensions are enabled by the shaders/common.glsl put before it.
const char* FIXTURE_PROGRAM = R"(uniform float exposure;
uniform vec3 viewCorners[4];
uniform vec3 worldCamera;
uniform sampler2D diffuseSampler;
uniform sampler3D scatteringSampler;
uniform sampler2D specularSampler;
uniform sampler2DArray wardSampler;
uniform sampler2DArray wavesSampler;
uniform sampler2DMS surfaceSampler;
uniform sampler2D hazeSampler;
uniform vec3 lightingOptions;
uniform vec4 gridSizes;
uniform vec2 screenSize;
uniform sampler2D detailSampler;
uniform float surfaceDetail;
uniform sampler3D reflectedHazeSampler;
varying vec3 ray;
#ifdef _VERTEX_
void main()
{
    ray = viewCorners[int(gl_Vertex.x > 0.0) + 2 * int(gl_Vertex.y > 0.0)];
    gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0);
}
#endif
#ifdef _FRAGMENT_
void main()
{
    vec4 surface = texelFetch(surfaceSampler, ivec2(gl_FragCoord.xy), 0);
    vec2 uv = surface.yz;
    vec3 others = texture3D(scatteringSampler, vec3(uv, 0.5)).rgb + texture2D(specularSampler, uv).rgb +
                  texture2DArray(wardSampler, vec3(uv, 0.0)).rgb + texture2DArray(wavesSampler, vec3(uv, 0.0)).rgb +
                  texture2D(hazeSampler, uv).rgb + texture2D(detailSampler, uv).rgb +
                  texture3D(reflectedHazeSampler, vec3(uv, 0.5)).rgb;
    float tiny = 1e-30 * (dot(gridSizes, vec4(1.0)) + dot(worldCamera, vec3(1.0)) + dot(ray, vec3(1.0)) +
                          dot(screenSize, vec2(1.0)) + surfaceDetail + lightingOptions.y + lightingOptions.z);
    vec3 colour = (texture2DLod(diffuseSampler, uv, 0.0).rgb * exposure + lightingOptions.x * others) / 512.0;
    gl_FragColor = vec4(surface.x != 0.0 ? colour : vec3(0.0), 1.0 + tiny);
}
#endif
)";
// What the fixture program divides by.
constexpr float FIXTURE_SCALE = 512.0f;

std::vector<float> read_texture(GLenum target, GLuint name, size_t floats)
{
    std::vector<float> out(floats, -1.0f);
    glBindTexture(target, name);
    glGetTexImage(target, 0, GL_RGB, GL_FLOAT, out.data());
    return out;
}

GLint level_parameter(GLenum target, GLuint name, GLenum parameter)
{
    GLint value = -1;
    glBindTexture(target, name);
    glGetTexLevelParameteriv(target, 0, parameter, &value);
    return value;
}

GLint texture_parameter(GLenum target, GLuint name, GLenum parameter)
{
    GLint value = -1;
    glBindTexture(target, name);
    glGetTexParameteriv(target, parameter, &value);
    return value;
}

// The cached images named, added in the given order over floats elements.
std::vector<float> sum_of(const std::vector<std::string>& names, size_t floats)
{
    std::vector<float> sum(floats, 0.0f);
    for (const std::string& name : names) {
        const Image& image = *image_cache.at(name);
        for (size_t i = 0; i < floats; ++i)
            sum[i] += image.data[i];
    }
    return sum;
}

const size_t diffuse_floats = size_t(fixture::diffuse_width) * fixture::diffuse_height * 3;
const size_t scattering_floats =
    size_t(fixture::scattering_width) * fixture::scattering_height * fixture::slices * 3;
const size_t specular_floats = size_t(fixture::specular_width) * fixture::specular_height * 3;

// A texture to draw into, in a framebuffer of its own: bound, with the
// viewport on it, from construction; deleted, and the window's framebuffer
// bound again, at the end of the scope.
struct TextureTarget {
    TextureTarget(int width, int height, GLint format = GL_RGBA8, GLenum type = GL_UNSIGNED_BYTE)
    {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, GL_RGBA, type, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, width, height);
    }
    ~TextureTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
    TextureTarget(const TextureTarget&) = delete;
    TextureTarget& operator=(const TextureTarget&) = delete;
    GLuint texture = 0, framebuffer = 0;
};

class SceneGL : public testing::Test {
protected:
    void SetUp() override
    {
        require_gl_context();
        fixture::write_world();
        if (std::filesystem::exists(source_dir() + "/shaders"))
            copy_shaders();  // the ocean's programs
        make_dirs("shaders");
        write_file("shaders/zarn.glsl", FIXTURE_PROGRAM);
        release_lighting_images();
        testing::internal::CaptureStdout();
        scene = std::make_unique<Scene>();
        progress = testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        scene.reset();
        release_lighting_images();
    }
    // The haze pass's picture of a square 3.5 km below the camera, against
    // its closed form for the haze's extinction sigma (per km).
    void expect_mean_scattered_light(double sigma);
    ScratchDir scratch;
    std::unique_ptr<Scene> scene;
    std::string progress;
};

TEST_F(SceneGL, ConstructionLoadsEverythingAndLeavesNothingToRebuild)
{
    const std::vector<std::string> out = lines_of(progress);
    ASSERT_GE(out.size(), 23u);
    EXPECT_EQ(out[0], "Loading data/zarn.dat...");
    for (size_t i = 0; i < 21; ++i)
        EXPECT_EQ(out[i + 1], std::string("Loading data/") + fixture::images()[i].name + "...");
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out[out.size() - 6], "Loading shaders/zarn.glsl");
    EXPECT_EQ(out[out.size() - 5], "Loading shaders/zarn.glsl (_LAND_)");
    EXPECT_EQ(out[out.size() - 4], "Loading shaders/haze.glsl");
    EXPECT_EQ(out[out.size() - 3], "Loading shaders/classify.glsl");
    EXPECT_EQ(out[out.size() - 2], "Loading shaders/surface.glsl");
    EXPECT_EQ(out.back(), "Loading shaders/resolve.glsl");

    EXPECT_EQ(scene->lighting_options.reload_textures, 0);
    EXPECT_EQ(scene->vertex_count, 4);
    EXPECT_EQ(scene->index_count, 6);
    EXPECT_EQ(scene->waves_texture, 0u);
    ASSERT_NE(scene->scene_program, nullptr);
    ASSERT_NE(scene->land_program, nullptr);
    ASSERT_NE(scene->classify_program, nullptr);
    ASSERT_NE(scene->haze_program, nullptr);
    ASSERT_NE(scene->surface_program, nullptr);
    ASSERT_NE(scene->resolve_program, nullptr);
    ASSERT_NE(scene->ocean, nullptr);

    // Only x, y, z, u, v and three indices per triangle reach the buffers.
    const std::vector<float> vertices = {0, 0, 0, 0, 0, 2, 0, 0, 1, 0, 2, 2, 0, 1, 1, 0, 2, 0, 0, 1};
    const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
    GLint size = -1;
    std::vector<float> vertex_data(vertices.size() + 1, -1.0f);
    glBindBuffer(GL_ARRAY_BUFFER, scene->vertex_buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 80);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 80, vertex_data.data());
    vertex_data.pop_back();
    EXPECT_EQ(vertex_data, vertices);
    std::vector<uint32_t> index_data(indices.size());
    glBindBuffer(GL_ARRAY_BUFFER, scene->index_buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 24);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 24, index_data.data());
    EXPECT_EQ(index_data, indices);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(SceneGL, LightingTexturesHoldTheSumsChosenByTheOptions)
{
    // The 1 x 1 level of a chain built from the sum: within the sum's
    // range in every channel.
    const auto expect_chain_top = [](GLuint texture, GLint level, const std::vector<float>& sum) {
        glBindTexture(GL_TEXTURE_2D, texture);
        GLint width = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        ASSERT_EQ(width, 1) << "level " << level;
        float mean[3] = {-1.0f, -1.0f, -1.0f};
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGB, GL_FLOAT, mean);
        for (size_t channel = 0; channel < 3; ++channel) {
            float low = sum[channel], high = sum[channel];
            for (size_t i = channel; i < sum.size(); i += 3) {
                low = std::min(low, sum[i]);
                high = std::max(high, sum[i]);
            }
            EXPECT_GE(mean[channel], low * 0.999f) << "channel " << channel;
            EXPECT_LE(mean[channel], high * 1.001f) << "channel " << channel;
        }
    };
    struct Case {
        const char* what;
        uint8_t single_light, textures, direct_paths, direct_diffuse, direct_scattering, indirect_diffuse,
            indirect_scattering;
        std::vector<std::string> diffuse, scattering;
        std::string specular;
        // The haze the sea reflects: every scattering path of the light set
        // and texture mode, whichever the scattering options leave on.
        std::vector<std::string> reflected_haze;
    } cases[] = {
        {"initial", 0, 1, 1, 1, 1, 1, 1,
         {"direct-all.hdr", "direct-diffuse-all.hdr", "indirect-diffuse-all.hdr"},
         {"direct-scattering-all.hdr", "indirect-scattering-all.hdr"},
         "indirect-specular-all.hdr",
         {"direct-scattering-all.hdr", "indirect-scattering-all.hdr"}},
        {"one light, no textures", 1, 0, 1, 1, 1, 1, 1,
         {"direct-1.hdr", "direct-diffuse-notexture-1.hdr", "indirect-diffuse-notexture-1.hdr"},
         {"direct-scattering-1.hdr", "indirect-scattering-notexture-1.hdr"},
         "indirect-specular-notexture-1.hdr",
         {"direct-scattering-1.hdr", "indirect-scattering-notexture-1.hdr"}},
        {"every summed path off", 0, 1, 0, 0, 0, 0, 0, {}, {}, "indirect-specular-all.hdr",
         {"direct-scattering-all.hdr", "indirect-scattering-all.hdr"}},
        {"no textures, direct scattering only", 0, 0, 1, 0, 1, 0, 0,
         {"direct-all.hdr"},
         {"direct-scattering-all.hdr"},
         "indirect-specular-notexture-all.hdr",
         {"direct-scattering-all.hdr", "indirect-scattering-notexture-all.hdr"}},
        {"one light, indirect paths only", 1, 1, 0, 0, 0, 1, 1,
         {"indirect-diffuse-1.hdr"},
         {"indirect-scattering-1.hdr"},
         "indirect-specular-1.hdr",
         {"direct-scattering-1.hdr", "indirect-scattering-1.hdr"}},
        {"one light, no textures, indirect scattering only", 1, 0, 0, 0, 0, 0, 1,
         {},
         {"indirect-scattering-notexture-1.hdr"},
         "indirect-specular-notexture-1.hdr",
         {"direct-scattering-1.hdr", "indirect-scattering-notexture-1.hdr"}},
        {"initial again", 0, 1, 1, 1, 1, 1, 1,
         {"direct-all.hdr", "direct-diffuse-all.hdr", "indirect-diffuse-all.hdr"},
         {"direct-scattering-all.hdr", "indirect-scattering-all.hdr"},
         "indirect-specular-all.hdr",
         {"direct-scattering-all.hdr", "indirect-scattering-all.hdr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LightingOptions& o = scene->lighting_options;
        o.single_light = c.single_light;
        o.textures = c.textures;
        o.direct_paths = c.direct_paths;
        o.direct_diffuse = c.direct_diffuse;
        o.direct_scattering = c.direct_scattering;
        o.indirect_diffuse = c.indirect_diffuse;
        o.indirect_scattering = c.indirect_scattering;
        o.reload_textures = 1;
        scene->update(0.0f);
        EXPECT_EQ(o.reload_textures, 0);

        EXPECT_EQ(level_parameter(GL_TEXTURE_2D, scene->diffuse_texture, GL_TEXTURE_WIDTH), fixture::diffuse_width);
        EXPECT_EQ(level_parameter(GL_TEXTURE_2D, scene->diffuse_texture, GL_TEXTURE_HEIGHT), fixture::diffuse_height);
        EXPECT_EQ(level_parameter(GL_TEXTURE_3D, scene->scattering_texture, GL_TEXTURE_DEPTH), fixture::slices);
        EXPECT_EQ(level_parameter(GL_TEXTURE_3D, scene->scattering_texture, GL_TEXTURE_HEIGHT),
                  fixture::scattering_height);
        const std::vector<float> diffuse = sum_of(c.diffuse, diffuse_floats);
        EXPECT_EQ(read_texture(GL_TEXTURE_2D, scene->diffuse_texture, diffuse_floats), diffuse);
        // Distant pixels read the diffuse sum's coarser levels: the chain is
        // built again from each new sum, down to the top level (here 4 x 3,
        // 2 x 1, 1 x 1) and no further.
        glBindTexture(GL_TEXTURE_2D, scene->diffuse_texture);
        GLint top = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &top);
        EXPECT_EQ(top, LIGHTMAP_TOP_LEVEL);
        expect_chain_top(scene->diffuse_texture, LIGHTMAP_TOP_LEVEL, diffuse);
        EXPECT_EQ(read_texture(GL_TEXTURE_3D, scene->scattering_texture, scattering_floats),
                  sum_of(c.scattering, scattering_floats));
        EXPECT_EQ(read_texture(GL_TEXTURE_3D, scene->reflected_haze_texture, scattering_floats),
                  sum_of(c.reflected_haze, scattering_floats));
        const std::vector<float> specular = sum_of({c.specular}, specular_floats);
        EXPECT_EQ(read_texture(GL_TEXTURE_2D, scene->specular_texture, specular_floats), specular);
        // Distant rough water reflects the specular map's coarser levels,
        // built again from each new map, all the way to 1 x 1.
        const int specular_top =
            int(std::log2(double(std::max(fixture::specular_width, fixture::specular_height))));
        expect_chain_top(scene->specular_texture, specular_top, specular);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(SceneGL, OnlyTheSummedOptionsRebuildTheTexturesAtTheNextUpdate)
{
    struct Case {
        bool (LightingOptions::*toggle)();
        bool rebuilds;
    } cases[] = {
        {&LightingOptions::toggle_single_light, true},       {&LightingOptions::toggle_textures, true},
        {&LightingOptions::toggle_direct_paths, true},       {&LightingOptions::toggle_direct_diffuse, true},
        {&LightingOptions::toggle_direct_specular, false},   {&LightingOptions::toggle_direct_scattering, true},
        {&LightingOptions::toggle_indirect_diffuse, true},   {&LightingOptions::toggle_indirect_specular, false},
        {&LightingOptions::toggle_indirect_scattering, true},
    };
    const float marker[3] = {-1.0f, -2.0f, -3.0f};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE("toggle " + std::to_string(i));
        // A texel that no build writes shows whether the texture was rebuilt.
        glBindTexture(GL_TEXTURE_2D, scene->diffuse_texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGB, GL_FLOAT, marker);
        (scene->lighting_options.*cases[i].toggle)();
        scene->update(1.0f);
        EXPECT_EQ(scene->lighting_options.reload_textures, 0);
        const std::vector<float> texels = read_texture(GL_TEXTURE_2D, scene->diffuse_texture, diffuse_floats);
        EXPECT_EQ(texels[0] != marker[0], cases[i].rebuilds);
        (scene->lighting_options.*cases[i].toggle)();
        scene->update(2.0f);
    }
}

TEST_F(SceneGL, TextureFormatsFiltersAndWrapModes)
{
    // The first build of a scene ends with the ward table, later ones with the
    // specular texture.
    Scene bare{Scene::Unloaded()};
    bare.update_lighting_textures();
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3);
    const GLuint bare_textures[] = {bare.diffuse_texture, bare.scattering_texture, bare.reflected_haze_texture,
                                    bare.specular_texture, bare.ward_texture};
    glDeleteTextures(5, bare_textures);

    const GLuint ward = scene->ward_texture;
    scene->lighting_options.toggle_textures();
    scene->update(0.0f);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE2);
    scene->lighting_options.toggle_single_light();
    scene->update(0.0f);
    EXPECT_EQ(scene->ward_texture, ward);
    EXPECT_TRUE(glIsTexture(ward));

    struct Case {
        const char* what;
        GLuint name;
        GLenum target;
        GLint format, wrap_t, width, height, depth;
    } cases[] = {
        {"diffuse", scene->diffuse_texture, GL_TEXTURE_2D, GL_RGB32F, GL_CLAMP_TO_EDGE, fixture::diffuse_width,
         fixture::diffuse_height, 1},
        {"scattering", scene->scattering_texture, GL_TEXTURE_3D, GL_RGBA32F, GL_CLAMP_TO_EDGE,
         fixture::scattering_width, fixture::scattering_height, fixture::slices},
        {"reflected haze", scene->reflected_haze_texture, GL_TEXTURE_3D, GL_RGBA32F, GL_CLAMP_TO_EDGE,
         fixture::scattering_width, fixture::scattering_height, fixture::slices},
        {"specular", scene->specular_texture, GL_TEXTURE_2D, GL_RGB32F, GL_REPEAT, fixture::specular_width,
         fixture::specular_height, 1},
        {"ward", scene->ward_texture, GL_TEXTURE_2D_ARRAY, GL_RGBA32F, GL_CLAMP_TO_EDGE, 128, 65,
         33 * shader_constants::WARD_BLURS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(level_parameter(c.target, c.name, GL_TEXTURE_INTERNAL_FORMAT), c.format);
        EXPECT_EQ(level_parameter(c.target, c.name, GL_TEXTURE_WIDTH), c.width);
        EXPECT_EQ(level_parameter(c.target, c.name, GL_TEXTURE_HEIGHT), c.height);
        EXPECT_EQ(level_parameter(c.target, c.name, GL_TEXTURE_DEPTH), c.depth);
        // The ward table's coarser levels are its wider lobes, for sea whose
        // waves are too small to draw; the reflected haze's are read in one
        // level, down to 1 x 1 x 1 (33 slices: 2^5 and more).
        const bool ward = c.name == scene->ward_texture;
        const bool reflected_haze = c.name == scene->reflected_haze_texture;
        EXPECT_EQ(texture_parameter(c.target, c.name, GL_TEXTURE_MIN_FILTER),
                  ward ? GL_LINEAR_MIPMAP_LINEAR : reflected_haze ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
        if (reflected_haze) {
            GLint depth = 0;
            glBindTexture(GL_TEXTURE_3D, c.name);
            glGetTexLevelParameteriv(GL_TEXTURE_3D, 5, GL_TEXTURE_DEPTH, &depth);
            EXPECT_EQ(depth, 1) << "the chain's last level";
        }
        EXPECT_EQ(texture_parameter(c.target, c.name, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        if (ward) {
            GLint levels = 0;
            glBindTexture(GL_TEXTURE_2D_ARRAY, c.name);
            glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 7, GL_TEXTURE_WIDTH, &levels);
            EXPECT_EQ(levels, 1) << "the chain's last level, 128 / 2^7 wide";
            glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 7, GL_TEXTURE_DEPTH, &levels);
            EXPECT_EQ(levels, 33 * shader_constants::WARD_BLURS) << "every level keeps every position's layers";
        }
        // The ward table goes once around in azimuth, along S.
        EXPECT_EQ(texture_parameter(c.target, c.name, GL_TEXTURE_WRAP_S), ward ? GL_REPEAT : GL_CLAMP_TO_EDGE);
        EXPECT_EQ(texture_parameter(c.target, c.name, GL_TEXTURE_WRAP_T), c.wrap_t);
        if (c.target == GL_TEXTURE_3D) {
            EXPECT_EQ(texture_parameter(c.target, c.name, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
        }
    }
    GLfloat max_anisotropy = 0, anisotropy = 0;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
    glBindTexture(GL_TEXTURE_2D, scene->diffuse_texture);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    EXPECT_EQ(anisotropy, max_anisotropy);
    EXPECT_GT(anisotropy, 1.0f);

    // The texels are ward_lobes::layers' of the file's table (its own tests
    // check what they hold).
    std::vector<float> table(fixture::ward_floats);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = fixture::ward_value(i);
    const std::vector<float> expected = ward_lobes::layers(table.data());
    std::vector<float> texels(expected.size(), -1.0f);
    glBindTexture(GL_TEXTURE_2D_ARRAY, ward);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_FLOAT, texels.data());
    EXPECT_EQ(texels, expected);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Primitives that one full-screen rectangle (glRectf) counts as on this GL.
GLuint rectangle_primitives()
{
    GLuint query = 0, primitives = 0;
    glGenQueries(1, &query);
    glUseProgram(0);  // the fixed function draws it whatever program was in use
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    glEndQuery(GL_PRIMITIVES_GENERATED);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
    glDeleteQueries(1, &query);
    return primitives;
}

TEST_F(SceneGL, DrawSetsEveryUniformAndSubmitsTheMeshInOneIndexedDraw)
{
    // The ocean step leaves its own viewport: it comes first.
    scene->update(0.5f);
    // A 4 x 3 float target: one fragment per diffuse texel.
    const TextureTarget target(fixture::diffuse_width, fixture::diffuse_height, GL_RGBA32F, GL_FLOAT);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    const GLuint rectangle = rectangle_primitives();
    ASSERT_GT(rectangle, 0u);

    // Row-major: x and y from 0..2 km to -1..1; the translation sits in the
    // last column, so only a transposed upload puts the square on screen. The
    // w row is 1 on the square (z = 0) but gives the rays a direction.
    const float clip_from_world[16] = {1, 0, 0, -1, 0, 1, 0, -1, 0, 0, 1, 0, 0, 0, 0.5f, 1};
    const float camera[3] = {1.5f, -2.5f, 3.5f};
    const GLuint surface = scene->surface_program->program_id;
    const GLuint resolve = scene->resolve_program->program_id;
    const std::array<float, 12> corners = view_corner_directions(clip_from_world);
    ASSERT_NE(corners, (std::array<float, 12>{}));

    struct Case {
        const char* what;
        bool (LightingOptions::*toggle)();
        std::array<float, 3> lighting;
    } cases[] = {
        {"initial options", nullptr, {0, 1, 1}},
        {"direct specular off", &LightingOptions::toggle_direct_specular, {0, 0, 1}},
        {"indirect specular off too", &LightingOptions::toggle_indirect_specular, {0, 0, 0}},
        // 'l' reaches the sea's glints through x (after the rebuild it asks for).
        {"one light source", &LightingOptions::toggle_single_light, {1, 0, 0}},
        {"five again", &LightingOptions::toggle_single_light, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.toggle)
            (scene->lighting_options.*c.toggle)();
        if (c.toggle == &LightingOptions::toggle_single_light) {
            scene->update(0.5f);  // leaves the ocean's viewport
            glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
            glViewport(0, 0, fixture::diffuse_width, fixture::diffuse_height);
        }
        EXPECT_EQ(scene->lighting_options.reload_textures, 0);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        GLuint query = 0, primitives = 0;
        glGenQueries(1, &query);
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        scene->draw(0.5f, clip_from_world, camera);
        glEndQuery(GL_PRIMITIVES_GENERATED);
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
        glDeleteQueries(1, &query);
        // The mesh once, and five rectangles over the screen: the haze, the
        // sea and land marks, the land's lighting, the sea's and the resolve.
        EXPECT_EQ(primitives, GLuint(scene->index_count / 3) + 5 * rectangle);

        // The surface pass: the matrix, whose w it keeps as each sample's
        // depth (the lighting has the camera, below).
        GLfloat matrix[16], world_camera[3], grid[4];
        glGetUniformfv(surface, glGetUniformLocation(surface, "clipFromWorld"), matrix);
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                EXPECT_EQ(matrix[4 * column + row], clip_from_world[4 * row + column]);  // GL reads back columns

        // The sea's footprint steps one pixel of the target the scene drew into.
        GLfloat screen[2] = {0, 0};
        const GLuint sea = scene->scene_program->program_id;
        glGetUniformfv(sea, glGetUniformLocation(sea, "screenSize"), screen);
        EXPECT_EQ(std::vector<float>(screen, screen + 2),
                  (std::vector<float>{float(scene->surface_width), float(scene->surface_height)}));
        EXPECT_GT(scene->surface_width, 0);

        // The lighting, both the sea's program and the land's: options,
        // camera, rays and every texture.
        for (const GLuint lighting : {scene->scene_program->program_id, scene->land_program->program_id}) {
            GLfloat options[3], exposure = 0, rays[12];
            glGetUniformfv(lighting, glGetUniformLocation(lighting, "lightingOptions"), options);
            glGetUniformfv(lighting, glGetUniformLocation(lighting, "gridSizes"), grid);
            glGetUniformfv(lighting, glGetUniformLocation(lighting, "exposure"), &exposure);
            glGetUniformfv(lighting, glGetUniformLocation(lighting, "worldCamera"), world_camera);
            for (int corner = 0; corner < 4; ++corner) {
                const std::string name = "viewCorners[" + std::to_string(corner) + "]";
                glGetUniformfv(lighting, glGetUniformLocation(lighting, name.c_str()), rays + 3 * corner);
            }
            EXPECT_EQ(std::vector<float>(options, options + 3), std::vector<float>(c.lighting.begin(), c.lighting.end()));
            EXPECT_EQ(std::vector<float>(grid, grid + 4), (std::vector<float>{5488, 392, 28, 2}));
            EXPECT_EQ(exposure, 0.5f);
            EXPECT_EQ(std::vector<float>(world_camera, world_camera + 3), (std::vector<float>{1.5f, -2.5f, 3.5f}));
            EXPECT_EQ(std::vector<float>(rays, rays + 12), std::vector<float>(corners.begin(), corners.end()));
            const char* samplers[] = {"diffuseSampler", "scatteringSampler", "specularSampler", "wardSampler",
                                      "wavesSampler",   "surfaceSampler",    nullptr,           "hazeSampler",
                                      nullptr,          "reflectedHazeSampler"};
            for (GLint unit = 0; unit < 10; ++unit) {
                if (samplers[unit] == nullptr)
                    continue;  // unit 6 is the resolve's, 8 the land's (below)
                GLint value = -1;
                glGetUniformiv(lighting, glGetUniformLocation(lighting, samplers[unit]), &value);
                EXPECT_EQ(value, unit) << samplers[unit];
            }
        }
        // The land's detail: its texture on unit 8, shown with the surfaces' textures.
        const GLuint land = scene->land_program->program_id;
        GLint detail_unit = -1;
        GLfloat detail = -1.0f;
        glGetUniformiv(land, glGetUniformLocation(land, "detailSampler"), &detail_unit);
        glGetUniformfv(land, glGetUniformLocation(land, "surfaceDetail"), &detail);
        EXPECT_EQ(detail_unit, 8);
        EXPECT_EQ(detail, scene->lighting_options.textures ? 1.0f : 0.0f);
        // The sea's reflected haze, on its own unit beside the view's scattering.
        GLint bound = 0, draw_left_active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &draw_left_active);
        glActiveTexture(GL_TEXTURE9);
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
        glActiveTexture(GLenum(draw_left_active));
        EXPECT_EQ(GLuint(bound), scene->reflected_haze_texture);
        EXPECT_NE(scene->reflected_haze_texture, scene->scattering_texture);

        // The resolve: the surfaces, the lit picture and the target's samples.
        GLint surface_unit = -1, colour_unit = -1, samples = -1;
        glGetUniformiv(resolve, glGetUniformLocation(resolve, "surfaceSampler"), &surface_unit);
        glGetUniformiv(resolve, glGetUniformLocation(resolve, "colourSampler"), &colour_unit);
        glGetUniformiv(resolve, glGetUniformLocation(resolve, "surfaceSamples"), &samples);
        EXPECT_EQ(surface_unit, 5);
        EXPECT_EQ(colour_unit, 6);
        EXPECT_EQ(samples, 1);
    }

    // With the initial light set the picture is the diffuse texture times the
    // exposure, texel for texel, through the 8 bits of the lit picture:
    // positions and texture coordinates came through the attributes and the
    // surface pass.
    scene->lighting_options.toggle_direct_specular();
    // llvmpipe's anisotropic filter blends neighbours even at one texel per
    // pixel; the texel-exact comparison needs plain linear filtering.
    glBindTexture(GL_TEXTURE_2D, scene->diffuse_texture);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
    scene->draw(0.5f, clip_from_world, camera);
    std::vector<float> pixels(size_t(fixture::diffuse_width) * fixture::diffuse_height * 4);
    glReadPixels(0, 0, fixture::diffuse_width, fixture::diffuse_height, GL_RGBA, GL_FLOAT, pixels.data());
    const std::vector<float> diffuse = read_texture(GL_TEXTURE_2D, scene->diffuse_texture, diffuse_floats);
    ASSERT_LT(0.5f * *std::max_element(diffuse.begin(), diffuse.end()), FIXTURE_SCALE);
    for (size_t p = 0; p < diffuse_floats / 3; ++p) {
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(pixels[4 * p + c], 0.5f * diffuse[3 * p + c] / FIXTURE_SCALE, 0.6f / 255) << "pixel " << p;
        EXPECT_EQ(pixels[4 * p + 3], 1.0f);
    }

    // What the draw leaves behind: the caller's target, viewport and depth
    // state, unit 4 active, the mesh's buffers bound and its attributes off.
    GLint active = 0, current = 0, elements = 0, array = 0, bound = 0, viewport[4] = {};
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(active, GL_TEXTURE4);
    EXPECT_EQ(GLuint(current), resolve);
    EXPECT_EQ(GLuint(elements), scene->index_buffer);
    EXPECT_EQ(GLuint(array), scene->vertex_buffer);
    EXPECT_EQ(GLuint(bound), target.framebuffer);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4),
              (std::vector<GLint>{0, 0, fixture::diffuse_width, fixture::diffuse_height}));
    GLint depth_function = 0;
    GLboolean depth_writes = GL_FALSE;
    glGetIntegerv(GL_DEPTH_FUNC, &depth_function);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    EXPECT_EQ(depth_function, GL_LESS);
    EXPECT_EQ(depth_writes, GL_TRUE);
    GLint enabled = 1;
    glGetVertexAttribiv(GLuint(glGetAttribLocation(surface, "vpos")), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Lit once per pixel, the picture still has the edges of a multisampled
// target: a pixel that a side of the square crosses shows the square's colour
// in the share of its samples that the square covers.
TEST_F(SceneGL, EdgesOfAMultisampledTargetShowTheSharesTheirSamplesCover)
{
    // A lighting program that shows one colour wherever a surface was drawn.
    write_file("shaders/flat.glsl", R"(uniform sampler2DMS surfaceSampler;
#ifdef _VERTEX_
void main() { gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0); }
#endif
#ifdef _FRAGMENT_
void main()
{
    float code = texelFetch(surfaceSampler, ivec2(gl_FragCoord.xy), 0).x;
    // The resolve reads the neighbours' distance codes from the alpha.
    gl_FragColor = vec4(code != 0.0 ? vec3(0.8, 0.6, 0.4) : vec3(0.0), code);
}
#endif
)");
    testing::internal::CaptureStdout();
    scene->load_scene_program("shaders/flat.glsl");
    testing::internal::GetCapturedStdout();
    scene->update(0.5f);

    constexpr int size = 8;
    GLuint buffers[2] = {}, framebuffers[2] = {};
    glGenRenderbuffers(2, buffers);
    glGenFramebuffers(2, framebuffers);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, size, size);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    ASSERT_EQ(samples, 4);
    glViewport(0, 0, size, size);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    // The square's x from 0..2 km to -0.55..0.65: its sides cross columns 1
    // (covering 20% of it) and 6 (60%); it spans every row.
    const float clip_from_world[16] = {0.6f, 0, 0, -0.55f, 0, 1, 0, -1, 0, 0, 1, 0, 0, 0, 0.5f, 1};
    const float camera[3] = {1.0f, 1.0f, 2.0f};
    scene->draw(1.0f, clip_from_world, camera);

    // The samples averaged, as a window shows them.
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[1]);
    glBlitFramebuffer(0, 0, size, size, 0, 0, size, size, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
    std::vector<uint8_t> pixels(size * size * 4);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Each pixel's red is 0.8 of the share of its samples on the square, in quarters.
    const int full = int(std::lround(0.8 * 255));
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column) {
            SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
            const int red = pixels[4 * size_t(row * size + column)];
            const int quarters = int(std::lround(4.0 * red / full));
            EXPECT_NEAR(red, quarters * full / 4.0, 2.0);
            if (column == 0 || column == 7)
                EXPECT_EQ(quarters, 0);
            else if (column == 1 || column == 6)
                EXPECT_TRUE(quarters >= 1 && quarters <= 3) << red;
            else
                EXPECT_EQ(quarters, 4);
        }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, framebuffers);
    glDeleteRenderbuffers(2, buffers);
}

// The haze pass records each ray's mean scattered radiance, weighted by the
// transmittance exp(-sigma s) along it. Where the scattered light changes
// linearly along the ray, as here from the camera's height down to the square,
// its piecewise-linear integral is exact: the mean is the light at the mean
// weighted position, (1 - (1 + k) e^-k) / (k (1 - e^-k)) of the way, k = sigma d
// (half way in clear air), sigma being the world's: data/haze.txt's, or the
// former 0.025 per km without one.
TEST_F(SceneGL, HazeIsTheMeanScatteredLightAlongEachRayWeightedByItsTransmittance)
{
    for (const char* haze_file : {"", "0.025", "0.2", "0", "0.0001"}) {
        SCOPED_TRACE(std::string("data/haze.txt: ") + (*haze_file ? haze_file : "none"));
        if (*haze_file) {
            write_file("data/haze.txt", std::string(haze_file) + "\n");
            scene.reset();
            release_lighting_images();
            testing::internal::CaptureStdout();
            scene = std::make_unique<Scene>();
            testing::internal::GetCapturedStdout();
        }
        const double sigma = *haze_file ? std::stod(haze_file) : world_format::HAZE_EXTINCTION_PER_KM;
        EXPECT_EQ(scene->haze_extinction, float(sigma));
        expect_mean_scattered_light(float(sigma));
    }
}

void SceneGL::expect_mean_scattered_light(double sigma)
{
    scene->update(0.5f);
    // Red and blue linear in world z (the volume's rows), green uniform.
    const auto scattered = [](double z) { return std::array<double, 3>{3.0 + 0.5 * z, 3.0, 4.0 - 0.5 * z}; };
    std::vector<float> volume(size_t(fixture::scattering_width) * fixture::scattering_height * fixture::slices * 4);
    for (size_t i = 0; i < volume.size(); ++i) {
        const size_t row = (i / 4 / fixture::scattering_width) % fixture::scattering_height;
        const double z = -8.1 + 16.2 * (double(row) + 0.5) / fixture::scattering_height;
        volume[i] = i % 4 < 3 ? float(scattered(z)[i % 4]) : 1.0f;
    }
    glBindTexture(GL_TEXTURE_3D, scene->scattering_texture);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA32F, fixture::scattering_width, fixture::scattering_height,
                 fixture::slices, 0, GL_RGBA, GL_FLOAT, volume.data());

    const TextureTarget target(7, 5);  // odd: the haze is 4 x 3
    // The square (0..2 km in x and y, z = 0) fills the screen seen from the
    // camera 3.5 km above its middle: rays from the camera, which lies
    // between the volume's rows at z = 0 and 5.4 km, where its filter is
    // linear, down to the square.
    const float clip_from_world[16] = {3.5f, 0, 0, -3.5f, 0, 3.5f, 0, -3.5f, 0, 0, 0.1f, 0, 0, 0, -1, 3.5f};
    const float camera[3] = {1.0f, 1.0f, 3.5f};
    scene->draw(0.5f, clip_from_world, camera);

    std::vector<float> haze(4 * 3 * 4, -1.0f);
    glBindTexture(GL_TEXTURE_2D, scene->haze_texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, haze.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    int surfaces = 0;
    for (size_t texel = 0; texel < 12; ++texel) {
        const float code = haze[4 * texel + 3];
        if (code == 0.0f)
            continue;
        ++surfaces;
        // The surface pass's depth code, as shaders/surface.glsl writes it
        // (the clip w's bits as a float less 0.5 m's, over 17 octaves of
        // 2^23): the square lies 3.5 km in front of the camera. The ray to
        // the full-resolution pixel at twice the texel's coordinates meets
        // it x and y km from the middle, x and y being that pixel's centre
        // on the screen, from -1 to 1.
        const float nearest = 0.0005f;
        int32_t bits = 0;
        std::memcpy(&bits, &nearest, sizeof bits);
        bits += int32_t(double(code) * 17.0 * 8388608.0);
        float depth_as_float = 0.0f;
        std::memcpy(&depth_as_float, &bits, sizeof bits);
        const double depth = depth_as_float;
        EXPECT_NEAR(depth, 3.5, 3.5 * 2e-4);
        const double x = 2.0 * (2.0 * double(texel % 4) + 0.5) / 7.0 - 1.0;
        const double y = 2.0 * (2.0 * double(texel / 4) + 0.5) / 5.0 - 1.0;
        const double distance = std::sqrt(depth * depth + x * x + y * y);
        const double k = sigma * distance;
        const double mean_place = k > 0 ? (1.0 - (1.0 + k) * std::exp(-k)) / (k * (1.0 - std::exp(-k))) : 0.5;
        const std::array<double, 3> expected = scattered(3.5 * (1.0 - mean_place));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(haze[4 * texel + c], expected[c], 2e-4 * expected[c])
                << "texel " << texel << ", channel " << c;
    }
    EXPECT_GT(surfaces, 6);
}

// The detail multiplies the land's light by a factor whose mean is 1 at every
// distance, so every level of its texture keeps level 0's neutral mean. An
// 8-bit chain built by the GL drifted half a step brighter per level
// (llvmpipe rounds each average up): the distant ground 2% too bright.
TEST_F(SceneGL, EveryLevelOfTheDetailTextureKeepsItsNeutralMean)
{
    // The texture is made with the lighting's targets, at the first draw.
    const TextureTarget target(4, 4);
    scene->update(0.5f);
    const float clip_from_world[16] = {1, 0, 0, -1, 0, 1, 0, -1, 0, 0, 1, 0, 0, 0, 0.5f, 1};
    const float camera[3] = {1.5f, -2.5f, 3.5f};
    scene->draw(0.5f, clip_from_world, camera);
    ASSERT_NE(scene->detail_texture, 0u);

    glBindTexture(GL_TEXTURE_2D, scene->detail_texture);
    std::array<double, 3> neutral{};
    for (int level = 0; (DETAIL_TEXELS >> level) > 0; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const size_t side = size_t(DETAIL_TEXELS >> level);
        std::vector<float> texels(side * side * 4, -1.0f);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_FLOAT, texels.data());
        std::array<double, 3> mean{};
        for (size_t i = 0; i < texels.size(); ++i)
            if (i % 4 < 3)
                mean[i % 4] += texels[i] / double(side * side);
        if (level == 0)
            neutral = mean;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mean[c], neutral[c], 0.05 / 255) << "channel " << c;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The ground's detail closes around the axis without a seam: where the angle
// turns from pi to -pi its pattern runs on, as it does anywhere else.
TEST_F(SceneGL, GroundDetailRunsOnWhereTheAngleAroundTheAxisTurns)
{
    // A square of ground 60 m across at 7.99 km from the axis (land), lying
    // across the angle pi: y = -7.99 km, z from -30 to 30 m.
    std::vector<world_format::MeshTriangle> triangles = {{{0, 1, 2}, 0}, {{1, 3, 2}, 0}};
    std::vector<world_format::MeshVertex> vertices;
    for (int corner = 0; corner < 4; ++corner)
        vertices.push_back({{0.03f * float(2 * (corner & 1) - 1), -7.99f, 0.03f * float(2 * (corner >> 1) - 1)},
                            {0, 1, 0},
                            0.5f,
                            0.5f});
    write_file("data/zarn.dat", world_format::encode_mesh(triangles, vertices));
    testing::internal::CaptureStdout();
    scene->load_mesh();
    scene->load_scene_program(source_dir() + "/shaders/zarn.glsl");
    testing::internal::GetCapturedStdout();
    scene->update(0.5f);

    constexpr int size = 64;
    const TextureTarget target(size, size);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // 20 m above it, looking down (-y): z runs across the screen, x up it,
    // 20 m across in all. The angle pi (z = 0) falls between columns 31 and 32.
    const float camera[3] = {0.0f, -7.97f, 0.0f};
    const float near = 0.001f, far = 100.0f, a = (far + near) / (far - near), b = -2 * far * near / (far - near);
    const float clip_from_world[16] = {0, 0, 2, -2 * camera[2], 2, 0, 0, -2 * camera[0],
                                       0, -a, 0, a * camera[1] + b, 0, -1, 0, camera[1]};
    // Seen from either side.
    const GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    std::vector<uint8_t> pixels(size_t(size) * size * 4);
    // The fixture's lightmap holds radiances of some hundreds: this
    // exposure puts the ground at mid-grey.
    scene->draw(0.5f / FIXTURE_SCALE, clip_from_world, camera);
    if (culling)
        glEnable(GL_CULL_FACE);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The mean step between neighbouring columns, for each pair.
    std::vector<double> steps(size - 1, 0.0);
    double mean = 0;
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column) {
            const uint8_t* p = &pixels[4 * size_t(row * size + column)];
            mean += (p[0] + p[1] + p[2]) / (3.0 * size * size);
            if (column + 1 < size)
                for (int c = 0; c < 3; ++c)
                    steps[size_t(column)] += std::abs(int(p[c]) - int(p[c + 4])) / (3.0 * size);
        }
    ASSERT_GT(mean, 20.0) << "the ground is lit";
    ASSERT_LT(mean, 235.0) << "and not blown out";
    std::vector<double> others(steps);
    others.erase(others.begin() + 31);
    std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
    const double typical = others[others.size() / 2];
    ASSERT_GT(typical, 0.5) << "the detail shows between neighbouring pixels";
    EXPECT_LT(steps[31], 2.0 * typical) << "typical step " << typical;
}

// The lighting's two programs split the screen: sea pixels get the whole
// program, land pixels the variant built without the sea's code, and nothing
// is left unlit between them.
TEST_F(SceneGL, SeaPixelsAreLitByTheWholeProgramAndLandPixelsByTheLandVariant)
{
    // One colour per variant wherever a surface was drawn.
    write_file("shaders/split.glsl", R"(uniform sampler2DMS surfaceSampler;
#ifdef _VERTEX_
void main() { gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0); }
#endif
#ifdef _FRAGMENT_
void main()
{
    bool seen = texelFetch(surfaceSampler, ivec2(gl_FragCoord.xy), 0).x != 0.0;
#ifdef _LAND_
    vec3 colour = vec3(0.2, 0.4, 0.6);
#else
    vec3 colour = vec3(0.8, 0.6, 0.4);
#endif
    gl_FragColor = vec4(seen ? colour : vec3(0.0), 1.0);
}
#endif
)");
    // Two unit squares side by side: land at 1 km from the axis (x from 0 to
    // 1), sea at 8.5 km (x from 1 to 2), both z from 0 to 1.
    const float quads[2][2] = {{0.0f, 1.0f}, {1.0f, 8.5f}};
    std::vector<world_format::MeshTriangle> triangles;
    std::vector<world_format::MeshVertex> vertices;
    for (const auto& quad : quads) {
        const uint32_t first = uint32_t(vertices.size());
        for (int corner = 0; corner < 4; ++corner)
            vertices.push_back({{quad[0] + float(corner & 1), quad[1], float(corner >> 1)}, {0, -1, 0}, 0.5f, 0.5f});
        triangles.push_back({{first, first + 1, first + 2}, 0});
        triangles.push_back({{first + 1, first + 3, first + 2}, 0});
    }
    write_file("data/zarn.dat", world_format::encode_mesh(triangles, vertices));
    testing::internal::CaptureStdout();
    scene->load_mesh();
    scene->load_scene_program("shaders/split.glsl");
    testing::internal::GetCapturedStdout();
    scene->update(0.5f);

    constexpr int width = 8, height = 4;
    const TextureTarget target(width, height);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Looking along +y, without perspective (the test's programs need no
    // rays): x from 0..2 km and z from 0..1 km fill the screen.
    const float clip_from_world[16] = {1, 0, 0, -1, 0, 0, 2, -1, 0, 0.1f, 0, -0.5f, 0, 0, 0, 1};
    const float camera[3] = {1.0f, 0.0f, 0.5f};
    // Whether or not the caller tests depth, the split holds and the test's
    // state comes back.
    for (const bool caller_tests_depth : {false, true}) {
        SCOPED_TRACE(caller_tests_depth ? "depth test on" : "depth test off");
        if (caller_tests_depth)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        scene->draw(1.0f, clip_from_world, camera);
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), caller_tests_depth ? GL_TRUE : GL_FALSE);
        GLboolean colour_writes[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, colour_writes);
        EXPECT_TRUE(colour_writes[0] && colour_writes[1] && colour_writes[2] && colour_writes[3]);
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                const uint8_t* pixel = &pixels[4 * size_t(row * width + column)];
                const bool land = column < width / 2;
                EXPECT_NEAR(pixel[0], land ? 51 : 204, 1) << "row " << row << ", column " << column;
                EXPECT_NEAR(pixel[2], land ? 153 : 102, 1) << "row " << row << ", column " << column;
            }
    }
}

// The haze seen in the sea's reflection belongs to the indirect specular
// path: with that option on and every other off the sea shows it (the
// specular map here is black, so the haze is all it reflects), whatever the
// scattering options leave in the view's own haze; with it off the sea shows
// none. Drawn with the real lighting program.
TEST_F(SceneGL, SeaReflectsTheHazeWithTheIndirectSpecularOptionAlone)
{
    write_file("shaders/scene.glsl", read_file(source_dir() + "/shaders/zarn.glsl"));
    const std::vector<float> black(size_t(fixture::specular_width) * fixture::specular_height * 3, 0.0f);
    for (const fixture::FixtureImage& image : fixture::images())
        if (std::string(image.name).rfind("indirect-specular", 0) == 0)
            write_rgbe(std::string("data/") + image.name, image.width, image.rows, black.data());
    // A square of sea 2 km across at 8.5 km from the axis, x and z from -1 to 1.
    std::vector<world_format::MeshVertex> vertices;
    for (int corner = 0; corner < 4; ++corner)
        vertices.push_back(
            {{float(corner & 1) * 2.0f - 1.0f, 8.5f, float(corner >> 1) * 2.0f - 1.0f}, {0, -1, 0}, 0.5f, 0.5f});
    write_file("data/zarn.dat", world_format::encode_mesh({{{0, 1, 2}, 0}, {{1, 3, 2}, 0}}, vertices));
    scene.reset();
    release_lighting_images();
    testing::internal::CaptureStdout();
    scene = std::make_unique<Scene>();
    scene->load_scene_program("shaders/scene.glsl");
    testing::internal::GetCapturedStdout();

    // From 1.5 km above its middle (towards the axis), looking down at it
    // along +y: the square fills the screen.
    const float clip_from_world[16] = {1.5f, 0, 0, 0, 0, 0, 1.5f, 0, 0, 0.1f, 0, -0.7f, 0, 1, 0, -7.0f};
    const float camera[3] = {0.0f, 7.0f, 0.0f};
    constexpr int width = 8, height = 8;
    // The sea's middle pixel's brightness (the sum of its channels, 0..3).
    const auto sea_brightness = [&](uint8_t direct_scattering, uint8_t indirect_scattering,
                                    uint8_t indirect_specular) {
        LightingOptions& o = scene->lighting_options;
        o.direct_paths = o.direct_diffuse = o.indirect_diffuse = o.direct_specular = 0;
        o.direct_scattering = direct_scattering;
        o.indirect_scattering = indirect_scattering;
        o.indirect_specular = indirect_specular;
        o.reload_textures = 1;
        scene->update(0.5f);
        const TextureTarget target(width, height, GL_RGBA32F, GL_FLOAT);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // Dim enough that the haze stays on the tone curve's toe.
        scene->draw(0.001f, clip_from_world, camera);
        float pixel[4] = {-1, -1, -1, -1};
        glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_FLOAT, pixel);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_LT(pixel[0] + pixel[1] + pixel[2], 2.5f) << "the picture is not white";
        return pixel[0] + pixel[1] + pixel[2];
    };
    struct Case {
        const char* what;
        uint8_t direct_scattering, indirect_scattering;
    } cases[] = {
        {"no scattering in the view", 0, 0},
        {"direct scattering in the view", 1, 0},
        {"indirect scattering in the view", 0, 1},
        {"all scattering in the view", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float without = sea_brightness(c.direct_scattering, c.indirect_scattering, 0);
        const float with = sea_brightness(c.direct_scattering, c.indirect_scattering, 1);
        if (!c.direct_scattering && !c.indirect_scattering)
            EXPECT_EQ(without, 0.0f);
        else
            EXPECT_GT(without, 0.0f);
        EXPECT_GT(with, without + 1.0f / 255.0f);
    }
}

}  // namespace
