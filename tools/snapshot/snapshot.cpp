// Viewpoints and their rendering (see snapshot.h). The frame is drawn into a
// framebuffer object rather than the window so that any size can be drawn,
// larger than the window or the screen, and read back whole.
#include "snapshot.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "main.h"

namespace {

constexpr float PI = float(world_format::PI);

// The overlay is on at start; 'h' hides it for every picture but the first.
const std::vector<Viewpoint> VIEWPOINTS = {
    {"start", "the viewer's first frame, with the overlay", 8.0f, 8.0f, -PI / 2, PI, 0.42920366f, 0.0f, ""},
    {"coast", "above the town near the start, over its towers towards the coast and the sea", 7.6f, 7.72f, -PI / 2, PI, 0.02f, 0.0f, "h"},
    {"sea", "over the sea, looking down on the reflection of the middle source", -1.4f, 6.8f, -PI / 2, 0.0f, -0.75f, 0.0f, "h"},
    {"beams", "3 km up at x = 12 km, the middle source alone: its lantern's beams over the sea", 12.0f, 5.0f, -PI / 2, PI, 0.2f, 0.0f, "hl"},
    {"axis", "high above one end, looking along the axis", -16.5f, 5.5f, -PI / 2, 0.0f, 0.25f, 0.0f, "h"},
    {"single", "the start view lit by the single source", 8.0f, 8.0f, -PI / 2, PI, 0.42920366f, 0.0f, "hl"},
    {"field", "standing on a field, looking along the axis", 5.0f, 8.0f, -PI / 2, PI, -0.1f, 0.0f, "h"},
    {"shafts", "low over the shore, the middle source alone: its shafts across the sea ring ahead", -7.0f, 7.4f, -PI / 2, 0.0f, 0.3f, 0.0f, "hl"},
    {"street", "standing in the town near the start, among its towers and blocks", 6.6f, 8.0f, -PI / 2, PI, 0.12f, 0.0f, "h"},
};

// The window's samples per pixel, read once it exists: the off-screen target
// gets as many, so that the scene's edges resolve as they do on screen.
GLint window_samples = 0;

// A framebuffer object with one colour and one depth renderbuffer.
struct Target {
    GLuint framebuffer = 0, colour = 0, depth = 0;
    Target(int32_t width, int32_t height, GLint samples)
    {
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    ~Target()
    {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &colour);
        glDeleteRenderbuffers(1, &depth);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
};

// Applies keys, the viewer's bindings, to options, exposure and overlay.
void apply_keys(const std::string& keys, LightingOptions& options, float& exposure, uint8_t& overlay)
{
    for (char key : keys)
        apply_key(static_cast<unsigned char>(key), options, exposure, overlay);
}

}  // namespace

const std::vector<Viewpoint>& viewpoints() { return VIEWPOINTS; }

const Viewpoint* find_viewpoint(const std::string& name)
{
    for (const Viewpoint& v : VIEWPOINTS)
        if (name == v.name)
            return &v;
    return nullptr;
}

bool open_snapshot_world(int* argc, char** argv, const char* program)
{
    // The viewer's own start-up, without its callbacks: frames are drawn on
    // request. The window keeps the viewer's size whatever the pictures' size.
    if (!open_viewer_window(argc, argv, program, false) || !load_viewer_world(program))
        return false;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetIntegerv(GL_SAMPLES, &window_samples);
    // Let freeglut handle the window's map and expose events before drawing.
    for (int i = 0; i < 25; ++i) {
        glutMainLoopEvent();
        usleep(20000);
    }
    return true;
}

int32_t largest_picture_side()
{
    GLint renderbuffer = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    return std::min({renderbuffer, viewport[0], viewport[1]});
}

std::string render_viewpoint(const Viewpoint& v, const RenderSettings& settings, Picture* picture)
{
    const int32_t largest = largest_picture_side();
    if (settings.width < 1 || settings.height < 1 || settings.width > largest || settings.height > largest)
        return "cannot draw " + std::to_string(settings.width) + " x " + std::to_string(settings.height) +
               ": this GL draws from 1 to " + std::to_string(largest) + " pixels a side";
    while (glGetError() != GL_NO_ERROR) {
    }

    // The viewer's options, exposure and overlay as its keys leave them, for
    // this picture alone: the scene's options are given back afterwards, and
    // the lighting textures rebuilt for them if the keys changed them.
    FrameRequest request;
    // Within the viewer's reach, as its navigation would put it (no higher
    // than 5 km from the axis).
    request.camera = within_reach({v.axis_position, v.radial_position, v.cylinder_angle, v.heading, v.view_pitch,
                                   v.view_yaw, settings.speed, settings.turn_rate});
    request.width = settings.width;
    request.height = settings.height;
    request.time = settings.wave_time;
    request.exposure = settings.exposure ? *settings.exposure : exposure;
    const LightingOptions viewer_options = scene->lighting_options;
    uint8_t overlay = show_help;
    apply_keys(settings.keys_before + v.keys, scene->lighting_options, request.exposure, overlay);
    const bool keys_rebuild = scene->lighting_options.reload_textures && !viewer_options.reload_textures;
    request.overlay = settings.overlay && overlay;

    // The frame is drawn into whatever framebuffer is bound; the scene takes
    // its sample count from it and binds it again when done.
    picture->width = settings.width;
    picture->height = settings.height;
    picture->rgb.resize(size_t(settings.width) * size_t(settings.height) * 3);
    std::string failure;
    {
        Target multisampled(settings.width, settings.height, window_samples);
        Target resolved(settings.width, settings.height, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, multisampled.framebuffer);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE || glGetError() != GL_NO_ERROR) {
            failure = "cannot make a " + std::to_string(settings.width) + " x " + std::to_string(settings.height) +
                      " framebuffer of " + std::to_string(window_samples) + " samples";
        } else {
            draw_frame(request);
            // The multisample resolve, as the window's own on a swap.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampled.framebuffer);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved.framebuffer);
            glBlitFramebuffer(0, 0, settings.width, settings.height, 0, 0, settings.width, settings.height,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved.framebuffer);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            // GL rows run bottom to top: each row is read into its place from the top.
            for (int32_t row = 0; row < settings.height; ++row)
                glReadPixels(0, row, settings.width, 1, GL_RGB, GL_UNSIGNED_BYTE,
                             picture->rgb.data() + size_t(settings.height - 1 - row) * size_t(settings.width) * 3);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    scene->lighting_options = viewer_options;
    scene->lighting_options.reload_textures |= uint8_t(keys_rebuild);
    if (failure.empty() && glGetError() != GL_NO_ERROR)
        failure = "the GL failed drawing " + std::string(v.name);
    return failure;
}

void close_snapshot_world()
{
    text_renderer.reset();
    scene.reset();
}
