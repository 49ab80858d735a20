// zarnsnap: renders named viewpoints of the world to JPEG files with the
// viewer's own modules (Scene, TextRenderer, the shell's display callback), for
// the README's pictures and for looking at shader changes without flying there.
// Reads data/ and shaders/ from the working directory like the viewer; the
// viewpoints are the only thing defined here.
//
//   zarnsnap [--output DIR] [--png] [--list] [NAME...]   (no NAME: every viewpoint)
// --png writes lossless pictures, for comparing two renderings pixel by pixel.
#include <GL/glew.h>
#include <GL/freeglut.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "main.h"

namespace {

// A place and a look, in the navigation globals' units (km, radians), and the
// keys pressed before the picture (the viewer's own bindings, e.g. 'l', 'h').
struct Viewpoint {
    const char* name;
    const char* what;
    float axis_position;
    float radial_position;  // 8 = on the ground, 5 = 5 km from the axis
    float cylinder_angle;
    float heading;
    float view_pitch;
    float view_yaw;
    const char* keys;
};

constexpr float PI = 3.14159265f;

// The overlay is on at start; 'h' hides it for every picture but the first.
const Viewpoint VIEWPOINTS[] = {
    {"start", "the viewer's first frame, with the overlay", 8.0f, 8.0f, -PI / 2, PI, 0.42920366f, 0.0f, ""},
    {"coast", "above the town near the start, over its towers towards the coast and the sea", 7.6f, 7.72f, -PI / 2, PI, 0.02f, 0.0f, "h"},
    {"sea", "over the sea, looking down on the reflection of the middle source", -1.4f, 6.8f, -PI / 2, 0.0f, -0.75f, 0.0f, "h"},
    {"beams", "4 km up at x = 12 km, the middle source alone: its lantern's beams over the sea", 12.0f, 4.0f, -PI / 2, PI, 0.2f, 0.0f, "hl"},
    {"axis", "high above one end, looking along the axis", -16.5f, 5.5f, -PI / 2, 0.0f, 0.25f, 0.0f, "h"},
    {"single", "the start view lit by the single source", 8.0f, 8.0f, -PI / 2, PI, 0.42920366f, 0.0f, "hl"},
};

const int WIDTH = 800, HEIGHT = 450;  // the viewer's window
// Small enough to commit (about 40 KB a picture), with no visible blocks.
const int JPEG_QUALITY = 85;

bool snapshot(const Viewpoint& v, const std::string& path, bool png)
{
    axis_position = v.axis_position;
    radial_position = v.radial_position;
    cylinder_angle = v.cylinder_angle;
    heading = v.heading;
    view_pitch = v.view_pitch;
    view_yaw = v.view_yaw;
    speed = vertical_speed = turn_rate = 0.0f;
    for (const char* key = v.keys; *key; ++key)
        keyboard(static_cast<unsigned char>(*key), 0, 0);

    // The display callback draws and swaps. Mesa copies the back buffer to the
    // window on a swap and keeps it, while the front buffer of an Xvfb window
    // reads back empty, so the finished frame is read from the back buffer.
    display();
    glFinish();
    std::vector<unsigned char> pixels(size_t(WIDTH) * HEIGHT * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());

    // Undo this viewpoint's keys so that the next one starts from the viewer's defaults.
    for (const char* key = v.keys; *key; ++key)
        keyboard(static_cast<unsigned char>(*key), 0, 0);

    stbi_flip_vertically_on_write(1);  // GL rows run bottom to top
    const bool written = png ? stbi_write_png(path.c_str(), WIDTH, HEIGHT, 3, pixels.data(), WIDTH * 3)
                             : stbi_write_jpg(path.c_str(), WIDTH, HEIGHT, 3, pixels.data(), JPEG_QUALITY);
    if (!written) {
        fprintf(stderr, "zarnsnap: cannot write %s\n", path.c_str());
        return false;
    }
    printf("%s: %s\n", path.c_str(), v.what);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string output = ".";
    bool png = false;
    std::vector<const Viewpoint*> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--output" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--png") {
            png = true;
        } else if (arg == "--list") {
            for (const Viewpoint& v : VIEWPOINTS)
                printf("%-8s %s\n", v.name, v.what);
            return 0;
        } else {
            const Viewpoint* found = nullptr;
            for (const Viewpoint& v : VIEWPOINTS)
                if (arg == v.name)
                    found = &v;
            if (!found) {
                fprintf(stderr, "zarnsnap: no viewpoint '%s' (--list shows them)\n", arg.c_str());
                return 2;
            }
            chosen.push_back(found);
        }
    }
    if (chosen.empty())
        for (const Viewpoint& v : VIEWPOINTS)
            chosen.push_back(&v);

    // The viewer's own start-up, without its callbacks: frames are drawn
    // below, one per viewpoint.
    window_width = WIDTH;
    window_height = HEIGHT;
    if (!open_viewer_window(&argc, argv, "zarnsnap", false) || !load_viewer_world("zarnsnap"))
        return 1;

    // Until the X server has mapped the window its pixels belong to nobody and
    // the frame would not be drawn; let freeglut handle the map and expose events.
    for (int i = 0; i < 25; ++i) {
        glutMainLoopEvent();
        usleep(20000);
    }

    bool ok = true;
    for (const Viewpoint* v : chosen)
        ok = snapshot(*v, output + "/" + v->name + (png ? ".png" : ".jpg"), png) && ok;
    text_renderer.reset();
    scene.reset();
    return ok ? 0 : 1;
}
