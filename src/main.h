// The application shell: the window, the state shared by the GLUT callbacks,
// the key and mouse bindings, the navigation model, the frame loop with its
// camera, and the HUD. The world itself is the Scene's (zarn.h), the text
// drawing the TextRenderer's (text.h). Units: km, m/s, radians.
#pragma once

#include <cstdint>
#include <memory>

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
// Draws the speed, altitude, key help and option lines over the frame.
void draw_hud(float speed_kmh, float altitude_m);

// Describes what this GL lacks for ZarnGL, or returns an empty string.
// Needs a current context with GLEW initialised.
std::string missing_gl_capabilities();

// The process entry: opens the window, builds the scene and runs the main loop.
int run_viewer(int argc, char** argv);
