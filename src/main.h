// The application shell: the window, the state shared by the GLUT callbacks,
// the key and mouse bindings, the navigation model, the frame loop with its
// camera, and the HUD. The world itself is the Scene's (zarn.h), the text
// drawing the TextRenderer's (text.h). Units: km, m/s, radians.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text.h"
#include "zarn.h"

extern int32_t window_width;
extern int32_t window_height;
extern float exposure;
extern uint8_t show_help;
extern float view_pitch;
extern float view_yaw;
extern float heading;
extern float axis_position;
extern float radial_position;
extern float cylinder_angle;
extern float speed;
extern float vertical_speed;
extern float turn_rate;
extern uint8_t left_held, up_held, right_held, down_held, page_up_held, page_down_held;
extern double last_time;
extern int64_t start_count;
// When not negative, the time in seconds every frame is drawn at instead of the
// clock's (the waves stand still): zarnsnap's pictures are then reproducible.
extern double fixed_frame_time;
extern std::unique_ptr<Scene> scene;
extern std::unique_ptr<TextRenderer> text_renderer;

// GLUT callbacks.
void display();
void reshape(int width, int height);
void keyboard(unsigned char key, int x, int y);
void special_down(int key, int x, int y);
void special_up(int key, int x, int y);
void passive_motion(int x, int y);
void idle();

// Advances the navigation state by dt seconds from the held keys.
void navigate(float dt);
// Seconds since the first call, which returns exactly 0.
double elapsed_seconds();
// Draws the speed, altitude, key help and option lines over a frame of
// width x height (the window's, without them).
void draw_hud(float speed_kmh, float altitude_m, int32_t width, int32_t height);
void draw_hud(float speed_kmh, float altitude_m);

// The logic behind the callbacks, kept free of GL and GLUT so that it can be
// checked without a window.

// Applies one ordinary key (case-sensitive) to the option bytes, the exposure and
// the overlay flag; returns true for Escape, which asks the process to end.
bool apply_key(unsigned char key, LightingOptions& options, float& exposure, uint8_t& show_help);

// Row-major 4 x 4 matrix (element 4 * row + column) acting on column vectors.
using Matrix4 = std::array<float, 16>;
Matrix4 multiply(const Matrix4& a, const Matrix4& b);

// Distance of the camera from the axis: the height coordinate 5 .. 8 mapped
// linearly onto 5 km .. the ground radius.
double camera_radius_for(float radial_position, float ground);
// Camera-from-world transform of a camera at world position camera, from the
// navigation and look angles (GL eye convention: looking along -z, y up).
Matrix4 view_matrix(const std::array<float, 3>& camera, float cylinder_angle, float heading, float turn_rate,
                    float speed, float view_yaw, float view_pitch);
// Perspective with a horizontal field of view of 100 degrees at any window
// shape, near plane 1 m and far plane 50 km.
Matrix4 projection_matrix(int32_t width, int32_t height);

// Everything the frame needs to place the camera, derived from the globals and
// the ground radius under the camera.
struct FrameCamera {
    double camera_radius;
    std::array<float, 3> position;
    Matrix4 view;
    Matrix4 projection;
    Matrix4 clip_from_world;
};
FrameCamera frame_camera(float ground);

// Where the camera is and how it looks and leans, in the navigation
// globals' units: what a frame is drawn from.
struct CameraState {
    float axis_position, radial_position, cylinder_angle, heading, view_pitch, view_yaw, speed, turn_rate;
};
// The camera that the shell's globals hold.
CameraState current_camera();
// state moved into the range that navigation keeps the camera in: along the
// axis within the world, between the highest point and the ground.
CameraState within_reach(CameraState state);
// The placement of that camera in a frame of width x height over ground.
FrameCamera frame_camera(const CameraState& state, int32_t width, int32_t height, float ground);
// The ground radius (km) under that camera, from the collision map.
float ground_under(const CameraState& state);

// One frame: from which camera, at which size, the waves at which time
// (seconds), with which exposure, with the overlay or not.
struct FrameRequest {
    CameraState camera;
    int32_t width = 0, height = 0;
    double time = 0.0;
    float exposure = 0.0f;
    bool overlay = false;
};
// The frame the window shows at time t: the shell's camera, window size,
// exposure and overlay switch.
FrameRequest window_frame(double t);
// The stages of a frame, for whoever times them (after_stage below).
enum class FrameStage { ocean, clear, scene, overlay };
// Draws one frame into the bound draw framebuffer, without a swap: steps the
// ocean (and rebuilds the lighting textures if an option changed) to the
// request's time, places the camera over the ground under it, clears, draws
// the scene and, if asked, the overlay. The window's display callback,
// zarnsnap and bench_frame all draw through it. after_stage, when given, is
// called after each stage (a benchmark waits for the GL there). Returns the
// camera it placed.
FrameCamera draw_frame(const FrameRequest& request, void (*after_stage)(FrameStage, void*) = nullptr,
                       void* user = nullptr);

// The overlay's readouts: km/h from m/s, and metres above the radius 8.01 km
// where the collision map reads 0.
float speed_kmh_for(float speed);
float altitude_m_for(double camera_radius);

// One overlay line: its text and colour.
struct HudLine {
    std::string text;
    float red, green, blue;
};
// The 18 overlay lines for the given options and readouts, top to bottom.
std::vector<HudLine> hud_lines(const LightingOptions& options, float speed_kmh, float altitude_m);

// Describes what this GL lacks for ZarnGL, or returns an empty string.
// Needs a current context with GLEW initialised.
std::string missing_gl_capabilities();

// Has the allocator keep large freed blocks in the process for the next
// allocation (see main.cpp). Called by the window's opening below, before the
// world is loaded; the benchmarks call it too, to time what the viewer does.
void keep_large_blocks_mapped();

// The viewer's start-up, in two halves that zarnsnap shares. The first
// initialises GLUT unless the caller has (GLUT takes its own options out of
// argv), opens the "ZarnGL" window of window_width x window_height, registers
// the seven callbacks (or, for a caller that draws its own frames, an empty
// display callback), initialises GLEW, checks the GL's capabilities and sets
// the fixed state. The second builds the Scene and then the TextRenderer. Each says why
// it failed on stderr as "<program>: <reason>" and returns false.
bool open_viewer_window(int* argc, char** argv, const char* program, bool register_callbacks);
bool load_viewer_world(const char* program);

// The process entry: --help or -h prints the usage and the keys; otherwise
// GLUT takes its options, anything left is refused (exit 2), and both halves
// of the start-up run, then the main loop.
int run_viewer(int argc, char** argv);
