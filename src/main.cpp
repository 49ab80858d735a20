// The application shell (see main.h): global state, GLUT callbacks, navigation,
// frame loop, camera and HUD. Everything runs on the GLUT thread.
#include "main.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int32_t window_width = 800;
int32_t window_height = 450;
float exposure = 0.07f;
uint8_t show_help = 1;
float view_pitch = 0.42920366f;  // 2 - pi/2: about 24.6 degrees up
float view_yaw = 0.0f;
float heading = float(M_PI);
float axis_position = 8.0f;
float radial_position = 8.0f;
float cylinder_angle = float(-M_PI / 2);
float speed = 0.0f;
float vertical_speed = 0.0f;
float turn_rate = 0.0f;
uint8_t left_held = 0, up_held = 0, right_held = 0, down_held = 0, page_up_held = 0, page_down_held = 0;
double last_time = 0.0;
int64_t start_count = 0;
std::unique_ptr<Scene> scene;
std::unique_ptr<TextRenderer> text_renderer;

void display()
{
    glViewport(0, 0, window_width, window_height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
}

void reshape(int width, int height)
{
    window_width = width;
    window_height = height;
    glutPostRedisplay();
}

void keyboard(unsigned char key, int x, int y)
{
    if (key == 27)
        exit(0);
}

void special_down(int key, int x, int y) {}
void special_up(int key, int x, int y) {}
void passive_motion(int x, int y) {}

// Set by SIGTERM. The handler may do nothing else: the idle callback turns it
// into a normal exit, so the exit handlers run on the GL thread, between frames.
static volatile sig_atomic_t termination_requested = 0;
static void request_termination(int) { termination_requested = 1; }

void idle()
{
    if (termination_requested)
        exit(0);
    glutPostRedisplay();
}

void navigate(float dt) {}
double elapsed_seconds() { return 0.0; }
void draw_hud(float speed_kmh, float altitude_m) {}

std::string missing_gl_capabilities()
{
    std::string missing;
    auto need = [&](bool present, const char* what) {
        if (!present)
            missing += missing.empty() ? what : std::string(", ") + what;
    };
    need(GLEW_VERSION_2_0, "OpenGL 2.0");
    need(GLEW_VERSION_3_0 || GLEW_ARB_texture_float, "float textures");
    need(GLEW_VERSION_3_0 || GLEW_EXT_texture_array, "array textures");
    need(GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_object, "framebuffer objects");
    need(GLEW_VERSION_3_2 || GLEW_EXT_geometry_shader4, "geometry shaders (OpenGL 3.2 or EXT_geometry_shader4)");
    need(GLEW_EXT_texture_filter_anisotropic || GLEW_ARB_texture_filter_anisotropic, "anisotropic filtering");
    GLint draw_buffers = 0, attachments = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &draw_buffers);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
    need(draw_buffers >= 5 && attachments >= 5, "five draw buffers");
    return missing;
}

// The two owners are released explicitly, text first, before the image cache
// (a static object) goes; the destructors cope with a context already gone.
static void destroy_owners()
{
    text_renderer.reset();
    scene.reset();
}

int run_viewer(int argc, char** argv)
{
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE);
    glutInitWindowSize(window_width, window_height);
    glutCreateWindow("ZarnGL");
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutSpecialFunc(special_down);
    glutSpecialUpFunc(special_up);
    glutPassiveMotionFunc(passive_motion);
    glutIdleFunc(idle);

    const GLenum glew_status = glewInit();
    if (glew_status != GLEW_OK) {
        fprintf(stderr, "zarngl: cannot initialise GLEW: %s\n", glewGetErrorString(glew_status));
        return 1;
    }
    const std::string missing = missing_gl_capabilities();
    if (!missing.empty()) {
        fprintf(stderr, "zarngl: this OpenGL (%s, %s) lacks %s\n",
                (const char*)glGetString(GL_VERSION), (const char*)glGetString(GL_RENDERER), missing.c_str());
        return 1;
    }

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_MULTISAMPLE);

    std::atexit(destroy_owners);
    scene.reset(new Scene());
    text_renderer.reset(new TextRenderer());
    // Until here SIGTERM ends the process at once: there is nothing to release.
    std::signal(SIGTERM, request_termination);
    glutMainLoop();
    return 0;
}
