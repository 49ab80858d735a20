// The Scene's draw, pass by pass (see scene_passes.h): the surface target
// fitted to the caller's, the mesh's one draw into it, the lighting of its
// pixels (haze, sea and land marks, land, sea) and the resolve of the edges
// into the caller's target. The Scene's other members are zarn.cpp's; the
// shading is the shaders'.
#include "scene_passes.h"

#include <chrono>
#include <cmath>
#include <algorithm>

#include "shader_prelude.h"
#include "surface_detail.h"
#include "texture_units.h"
#include "zarn.h"

namespace {
// One vertex on the GPU: x, y, z, u, v.
const GLsizei vertex_stride_bytes = MESH_VERTEX_FLOATS * sizeof(float);
}  // namespace

std::array<float, 12> view_corner_directions(const float clip_from_world[16])
{
    // The ray through screen point (x, y) is where clip x - x w and clip y - y w
    // both vanish: the crossing of two planes through the camera, whose
    // direction is the cross product of their normals. Only the x, y and w
    // rows take part; the depth row, ill-conditioned with a near plane of a
    // metre and a far one of 50 km, would move a point 10 km out by a metre.
    // Each direction is scaled to one unit of w (one kilometre in front of the
    // camera), so that the four lie on one plane facing the camera and
    // interpolate across the screen to the exact rays between them.
    const float* row_x = clip_from_world;
    const float* row_y = clip_from_world + 4;
    const float* row_w = clip_from_world + 12;
    std::array<float, 12> directions{};
    for (int corner = 0; corner < 4; ++corner) {
        const double x = corner % 2 == 0 ? -1.0 : 1.0, y = corner < 2 ? -1.0 : 1.0;
        double a[3], b[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = double(row_x[i]) - x * double(row_w[i]);
            b[i] = double(row_y[i]) - y * double(row_w[i]);
        }
        const double d[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double w = d[0] * double(row_w[0]) + d[1] * double(row_w[1]) + d[2] * double(row_w[2]);
        if (w == 0.0 || !std::isfinite(w))
            return {};
        for (int i = 0; i < 3; ++i)
            directions[3 * size_t(corner) + size_t(i)] = float(d[i] / w);
    }
    return directions;
}

void Scene::fit_surface_target(int32_t width, int32_t height, int32_t samples)
{
    if (surface_framebuffer != 0 && width == surface_width && height == surface_height &&
        samples == surface_samples)
        return;
    if (surface_framebuffer == 0) {
        glGenFramebuffers(1, &surface_framebuffer);
        glGenTextures(1, &surface_texture);
        glGenRenderbuffers(1, &surface_depth);
        glGenFramebuffers(1, &lit_framebuffer);
        glGenTextures(1, &lit_texture);
        glGenRenderbuffers(1, &lit_depth);
        glGenFramebuffers(1, &haze_framebuffer);
        glGenTextures(1, &haze_texture);
        // The lighting's own filters for the lightmap, the specular map and
        // the waves (see light_pixels), all without the anisotropic path:
        // trilinear between the two maps' levels, and bilinear in the waves'
        // nearest level, the shader choosing each level itself.
        lightmap_sampler = make_sampler(GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        specular_sampler = make_sampler(GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_REPEAT);
        waves_sampler = make_sampler(GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_REPEAT, GL_REPEAT);
        detail_texture = make_detail_texture();
    }
    surface_width = width;
    surface_height = height;
    surface_samples = samples;
    // Fixed sample locations: the lighting pass reads sample i of the surface
    // where the target has its own sample i.
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, surface_texture);
    // 16-bit normalised channels, encoded as shaders/surface.glsl says: half
    // the bytes of 32-bit floats, which the rasteriser writes much faster.
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_RGBA16, width, height, GL_TRUE);
    glBindRenderbuffer(GL_RENDERBUFFER, surface_depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, surface_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, surface_texture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, surface_depth);
    // Each sample's neighbour: the pixel across the nearer side of the
    // pixel's square from the sample's place.
    sample_neighbours.assign(2 * size_t(samples), 0);
    for (int32_t i = 0; i < samples && samples > 1; ++i) {
        GLfloat place[2] = {0.5f, 0.5f};
        glGetMultisamplefv(GL_SAMPLE_POSITION, GLuint(i), place);
        const float dx = place[0] - 0.5f, dy = place[1] - 0.5f;
        const bool across_x = std::fabs(dx) >= std::fabs(dy);
        sample_neighbours[2 * size_t(i)] = across_x ? (dx < 0 ? -1 : 1) : 0;
        sample_neighbours[2 * size_t(i) + 1] = across_x ? 0 : (dy < 0 ? -1 : 1);
    }
    // Eight bits a channel: the lit picture is already tone-mapped and
    // gamma-encoded, as the target will hold it.
    glBindTexture(GL_TEXTURE_2D, lit_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, lit_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, lit_texture, 0);
    // Sea and land marks for the lighting's two programs.
    glBindRenderbuffer(GL_RENDERBUFFER, lit_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, lit_depth);
    // The haze at every other pixel of every other row: radiance and the
    // distance code it was integrated to, in floats, so that a pixel the haze
    // pass integrated gets its own value back exactly.
    glBindTexture(GL_TEXTURE_2D, haze_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, haze_width(), haze_height(), 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, haze_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, haze_texture, 0);
}

void Scene::draw_surfaces(const float clip_from_world[16])
{
    const GLfloat no_surface[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, no_surface);
    glClear(GL_DEPTH_BUFFER_BIT);
    const GLuint program = surface_program->program_id;
    glUseProgram(program);
    glUniformMatrix4fv(surface_program->location("clipFromWorld"), 1, GL_TRUE, clip_from_world);
    const GLuint vpos = GLuint(surface_program->attribute("vpos"));
    const GLuint vtex = GLuint(surface_program->attribute("vtex"));
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    glVertexAttribPointer(vpos, 3, GL_FLOAT, GL_FALSE, vertex_stride_bytes, reinterpret_cast<const void*>(0));
    glVertexAttribPointer(vtex, 2, GL_FLOAT, GL_FALSE, vertex_stride_bytes,
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(vpos);
    glEnableVertexAttribArray(vtex);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
    glDrawElements(GL_TRIANGLES, index_count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(0));
    glDisableVertexAttribArray(vpos);
    glDisableVertexAttribArray(vtex);
}

void Scene::set_lighting_uniforms(const Program& program, float exposure, const std::array<float, 12>& view_corners,
                                  const float world_camera[3])
{
    glUseProgram(program.program_id);
    glUniform1f(program.location("exposure"), exposure);
    glUniform3fv(program.location("viewCorners"), 4, view_corners.data());
    glUniform3f(program.location("worldCamera"), world_camera[0], world_camera[1], world_camera[2]);
    glUniform2f(program.location("screenSize"), float(surface_width), float(surface_height));
    glUniform1f(program.location("hazeExtinction"), haze_extinction);
    glUniform1i(program.location("diffuseSampler"), texture_unit::DIFFUSE);
    glUniform1i(program.location("scatteringSampler"), texture_unit::SCATTERING);
    glUniform1i(program.location("specularSampler"), texture_unit::SPECULAR);
    glUniform1i(program.location("wardSampler"), texture_unit::WARD);
    glUniform1i(program.location("wavesSampler"), texture_unit::WAVES);
    glUniform1i(program.location("surfaceSampler"), texture_unit::SURFACE);
    glUniform1i(program.location("hazeSampler"), texture_unit::HAZE);
    glUniform1i(program.location("detailSampler"), texture_unit::DETAIL);
    glUniform1i(program.location("reflectedHazeSampler"), texture_unit::REFLECTED_HAZE);
    // The detail stands for the surfaces' textures, and goes with them.
    glUniform1f(program.location("surfaceDetail"), lighting_options.textures ? 1.0f : 0.0f);
    float uniform_options[3] = {0.0f, 0.0f, 0.0f};
    for (const LightingOption& option : LIGHTING_OPTIONS)
        if (option.uniform_component >= 0)
            uniform_options[option.uniform_component] = lighting_options.*option.byte ? 1.0f : 0.0f;
    glUniform3fv(program.location("lightingOptions"), 1, uniform_options);
    const std::array<float, 4> grid_sizes = ocean->grid_sizes();
    glUniform4f(program.location("gridSizes"), grid_sizes[0], grid_sizes[1], grid_sizes[2], grid_sizes[3]);
}

void Scene::light_pixels(float exposure, const float clip_from_world[16], const float world_camera[3])
{
    glActiveTexture(active_unit(texture_unit::DIFFUSE));
    glBindTexture(GL_TEXTURE_2D, diffuse_texture);
    glActiveTexture(active_unit(texture_unit::SCATTERING));
    glBindTexture(GL_TEXTURE_3D, scattering_texture);
    glActiveTexture(active_unit(texture_unit::SPECULAR));
    glBindTexture(GL_TEXTURE_2D, specular_texture);
    glActiveTexture(active_unit(texture_unit::REFLECTED_HAZE));
    glBindTexture(GL_TEXTURE_3D, reflected_haze_texture);
    glActiveTexture(active_unit(texture_unit::WARD));
    glBindTexture(GL_TEXTURE_2D_ARRAY, ward_texture);
    glActiveTexture(active_unit(texture_unit::SURFACE));
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, surface_texture);
    glActiveTexture(active_unit(texture_unit::WAVES));
    glBindTexture(GL_TEXTURE_2D_ARRAY, waves_texture);

    // The rays through the screen's corners, for all three programs below.
    const std::array<float, 12> view_corners = view_corner_directions(clip_from_world);

    // The haze, at half resolution; the lighting reads it on its own unit.
    glBindFramebuffer(GL_FRAMEBUFFER, haze_framebuffer);
    glViewport(0, 0, haze_width(), haze_height());
    const Program& haze = *haze_program;
    glUseProgram(haze.program_id);
    glUniform3fv(haze.location("viewCorners"), 4, view_corners.data());
    glUniform3f(haze.location("worldCamera"), world_camera[0], world_camera[1], world_camera[2]);
    glUniform2f(haze.location("screenSize"), float(surface_width), float(surface_height));
    glUniform1f(haze.location("hazeExtinction"), haze_extinction);
    glUniform1i(haze.location("scatteringSampler"), texture_unit::SCATTERING);
    glUniform1i(haze.location("surfaceSampler"), texture_unit::SURFACE);
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    end_pass(pass_times.haze);
    glBindFramebuffer(GL_FRAMEBUFFER, lit_framebuffer);
    glViewport(0, 0, surface_width, surface_height);
    glActiveTexture(active_unit(texture_unit::HAZE));
    glBindTexture(GL_TEXTURE_2D, haze_texture);
    glActiveTexture(active_unit(texture_unit::DETAIL));
    glBindTexture(GL_TEXTURE_2D, detail_texture);
    glActiveTexture(active_unit(texture_unit::WAVES));

    // The lightmap, the specular map and the waves through the lighting's
    // own samplers: their textures' anisotropic filtering takes llvmpipe's
    // slowest path (ten times the cost for the lightmap), and the shader
    // picks each level itself. Unbound again below, so the caller sees the
    // textures' own filters.
    glBindSampler(texture_unit::DIFFUSE, lightmap_sampler);
    glBindSampler(texture_unit::SPECULAR, specular_sampler);
    glBindSampler(texture_unit::WAVES, waves_sampler);

    // The marks: depth only, every pixel.
    GLboolean colour_writes[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, colour_writes);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_ALWAYS);
    glUseProgram(classify_program->program_id);
    glUniform1i(classify_program->location("surfaceSampler"), texture_unit::SURFACE);
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    end_pass(pass_times.marks);

    // The rectangles lie at depth 0.5, between the marks; each variant lights
    // only the pixels whose mark lets it through.
    glColorMask(colour_writes[0], colour_writes[1], colour_writes[2], colour_writes[3]);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LESS);
    set_lighting_uniforms(*land_program, exposure, view_corners, world_camera);
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    end_pass(pass_times.land);
    glDepthFunc(GL_GREATER);
    set_lighting_uniforms(*scene_program, exposure, view_corners, world_camera);
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    end_pass(pass_times.sea);
    glDepthFunc(GL_ALWAYS);
    glBindSampler(texture_unit::DIFFUSE, 0);
    glBindSampler(texture_unit::SPECULAR, 0);
    glBindSampler(texture_unit::WAVES, 0);
}

void Scene::resolve_edges()
{
    glActiveTexture(active_unit(texture_unit::LIT));
    glBindTexture(GL_TEXTURE_2D, lit_texture);
    // The edges measure in lightmap texels; light_pixels left the lightmap on its unit.
    GLint lightmap_width = 0, lightmap_height = 0;
    glActiveTexture(active_unit(texture_unit::DIFFUSE));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &lightmap_width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &lightmap_height);
    glActiveTexture(active_unit(texture_unit::WAVES));
    const Program& program = *resolve_program;
    glUseProgram(program.program_id);
    glUniform1i(program.location("surfaceSampler"), texture_unit::SURFACE);
    glUniform1i(program.location("colourSampler"), texture_unit::LIT);
    glUniform1i(program.location("surfaceSamples"), surface_samples);
    glUniform2f(program.location("lightmapSize"), float(lightmap_width), float(lightmap_height));
    // The program looks at RESOLVED_SAMPLES samples at most (shaders/resolve.glsl).
    glUniform2iv(program.location("sampleNeighbours"), std::min(surface_samples, shader_constants::RESOLVED_SAMPLES),
                 sample_neighbours.data());
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    end_pass(pass_times.resolve);
}

void Scene::end_pass(double& slot)
{
    if (!time_passes)
        return;
    glFinish();
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    slot = now - pass_start;
    pass_start = now;
}

void Scene::draw(float exposure, const float clip_from_world[16], const float world_camera[3])
{
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLint target = 0, target_samples = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    glGetIntegerv(GL_SAMPLES, &target_samples);

    // The surfaces, at the target's size and sample count.
    end_pass(pass_times.surfaces);  // starts the clock
    glActiveTexture(active_unit(texture_unit::SURFACE));
    fit_surface_target(viewport[2], viewport[3], std::max(target_samples, 1));
    glBindFramebuffer(GL_FRAMEBUFFER, surface_framebuffer);
    glViewport(0, 0, viewport[2], viewport[3]);
    draw_surfaces(clip_from_world);
    end_pass(pass_times.surfaces);

    // The rectangles over the screen cover every pixel whatever the depth
    // buffers hold, and leave the caller's depth as it was; the lighting
    // tests its own depth buffer, which needs the test on.
    GLint depth_function = GL_LESS;
    GLboolean depth_writes = GL_TRUE;
    const GLboolean depth_test = glIsEnabled(GL_DEPTH_TEST);
    glGetIntegerv(GL_DEPTH_FUNC, &depth_function);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_FALSE);

    // The lighting, once per pixel, into lit_texture: haze, marks, land, sea.
    glBindFramebuffer(GL_FRAMEBUFFER, lit_framebuffer);
    light_pixels(exposure, clip_from_world, world_camera);

    // Into the caller's target and viewport.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    resolve_edges();
    glDepthFunc(GLenum(depth_function));
    glDepthMask(depth_writes);
    if (!depth_test)
        glDisable(GL_DEPTH_TEST);
}

