// Rendering named viewpoints of the world with the viewer's own modules (Scene,
// TextRenderer, the shell's display callback) into an off-screen framebuffer
// of any size, multisampled like the viewer's window, and reading the frame
// back: zarnsnap's pictures and zarnalias's measure. Reads data/ and shaders/
// from the working directory like the viewer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture.h"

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

// Every viewpoint, in the order of the README's pictures.
const std::vector<Viewpoint>& viewpoints();
// The viewpoint of that name, or nullptr.
const Viewpoint* find_viewpoint(const std::string& name);

// What one picture is drawn with.
struct RenderSettings {
    int32_t width = 800;  // the viewer's window
    int32_t height = 450;
    // Seconds: the waves' time. 0 is the viewer's first frame.
    double wave_time = 0.0;
    // False hides the overlay even where the viewpoint's keys leave it on.
    bool overlay = true;
    // The rates the viewer's camera leans with (m/s, rad/s): it tilts down
    // with speed and banks into a turn. A viewpoint stands still.
    float speed = 0.0f;
    float turn_rate = 0.0f;
    // The exposure before the keys; none: the viewer's.
    std::optional<float> exposure;
    // Keys (the viewer's bindings) pressed before the viewpoint's own.
    std::string keys_before;
};

// Opens the (hidden-behind-the-framebuffer) window with the viewer's start-up
// and loads the world; says why it failed on stderr as "<program>: <reason>".
bool open_snapshot_world(int* argc, char** argv, const char* program);
// The largest width or height this GL renders into (its renderbuffer limit).
int32_t largest_picture_side();
// Draws the viewpoint through the viewer's frame function (main.h's
// draw_frame) into picture, the viewpoint's keys applied for this picture
// alone; the viewer's state is as before afterwards. Returns "" or why it
// failed.
std::string render_viewpoint(const Viewpoint& viewpoint, const RenderSettings& settings, Picture* picture);
// Releases the world before the GL goes.
void close_snapshot_world();
