// The application shell (see main.h): global state, GLUT callbacks, navigation,
// frame loop, camera and HUD. Everything runs on the GLUT thread.
#include "main.h"

#include <GL/glew.h>
#include <GL/freeglut.h>
#ifdef __linux__
#include <malloc.h>  // mallopt, glibc's
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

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
double fixed_frame_time = -1.0;
std::unique_ptr<Scene> scene;
std::unique_ptr<TextRenderer> text_renderer;

namespace {

// Navigation (m/s, m/s^2, rad/s, rad/s^2; positions in km and the height
// coordinate, whose 5 .. 8 range frame_camera maps onto 5 km .. the ground).
constexpr float ACCELERATION = 10.0f;      // speed and climb rate, m/s^2
constexpr float TOP_SPEED = 100.0f;          // m/s, 360 km/h
constexpr float TOP_CLIMB_RATE = 50.0f;       // m/s either way
constexpr float TURN_ACCELERATION = 1.0f;    // rad/s^2
constexpr float TOP_TURN_RATE = 1.0f;         // rad/s
constexpr float AXIS_HALF_LENGTH = world_format::HALF_LENGTH_KM;  // km: the world spans x = -18 .. 18
constexpr float HIGHEST_RADIAL = 5.0f;       // height coordinate at the highest point
constexpr float GROUND_RADIAL = 8.0f;        // height coordinate on the ground

// Camera (radians and km).
constexpr float PI = float(world_format::PI);
constexpr float BANK_PER_TURN_RATE = 0.3f;     // rad of bank at a turn rate of 1 rad/s
constexpr float TILT_PER_SPEED = 0.002f;      // rad of downward tilt per m/s
constexpr float TAN_HALF_HORIZONTAL_FOV = 1.19175359259421f;  // tan 50 degrees: 100 degrees across
// (far + near) / (near - far) and 2 far near / (near - far) for near 1 m and
// far 50 km, evaluated in float.
constexpr float DEPTH_A = -1.0000399f;
constexpr float DEPTH_B = -0.00200004f;
// km: where the collision map reads 0. The ground comes as a float (8.01f
// minus the map's height), so the same float is the altitude's zero: on
// ground where the map reads 0 the altitude is exactly 0, not -0.0002 m.
constexpr double ALTITUDE_ZERO_RADIUS = double(world_format::COLLISION_BASE_RADIUS_KM);

// Overlay.
constexpr int32_t HUD_CHAR_HEIGHT = 12;        // pixels, also the line pitch
constexpr double EXPOSURE_STEP = 1.05;        // per '+' or '-'
constexpr double SINGLE_LIGHT_EXPOSURE = 6.0;  // five sources are about six times one

// Frame loop: how long the idle callback waits when no frame was drawn since
// its last call (a window of no area, or one not shown), instead of spinning.
constexpr std::chrono::milliseconds IDLE_WAIT_WITHOUT_FRAME{15};

// Set by display when it drew a frame, cleared by idle.
bool frame_drawn = false;

using Matrix3 = std::array<float, 9>;

Matrix3 multiply3(const Matrix3& a, const Matrix3& b)
{
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

Matrix3 rotation_x(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return {1, 0, 0, 0, c, -s, 0, s, c};
}

Matrix3 rotation_y(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}

Matrix3 rotation_z(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

}  // namespace

bool apply_key(unsigned char key, LightingOptions& options, float& exposure, uint8_t& show_help)
{
    switch (key) {
    case 27: return true;
    case 'h': show_help ^= 1; break;
    case '+': exposure = float(EXPOSURE_STEP * double(exposure)); break;
    case '-': exposure = float(double(exposure) / EXPOSURE_STEP); break;
    default:
        if (const LightingOption* option = lighting_option_for_key(key)) {
            const bool set = toggle_option(options, *option);
            // One source gives about a sixth of five's light: the picture keeps its brightness.
            if (option->byte == &LightingOptions::single_light)
                exposure = float(set ? double(exposure) * SINGLE_LIGHT_EXPOSURE : double(exposure) / SINGLE_LIGHT_EXPOSURE);
        }
        break;
    }
    return false;
}

Matrix4 multiply(const Matrix4& a, const Matrix4& b)
{
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] +
                           a[4 * i + 3] * b[12 + j];
    return r;
}

double camera_radius_for(float radial_position, float ground)
{
    return (double(radial_position) - HIGHEST_RADIAL) / (GROUND_RADIAL - HIGHEST_RADIAL) *
               (double(ground) - HIGHEST_RADIAL) +
           HIGHEST_RADIAL;
}

Matrix4 view_matrix(const std::array<float, 3>& c, float cylinder_angle, float heading, float turn_rate,
                    float speed, float view_yaw, float view_pitch)
{
    // Read from the right: the camera's outward direction becomes -z (z now points
    // up, towards the axis), the direction of travel becomes +x, the view banks
    // with the turn and tilts down with speed, then the mouse look, and finally
    // the swap into the GL eye frame (looking along -z with y up).
    const float a1 = -cylinder_angle - PI / 2;
    const float a2 = -heading;
    const float a3 = BANK_PER_TURN_RATE * turn_rate;
    const float a4 = -TILT_PER_SPEED * speed;
    const float a5 = PI / 2 - view_yaw;
    const float a6 = -view_pitch - PI / 2;
    Matrix3 r = rotation_x(a1);
    r = multiply3(rotation_z(a2), r);
    r = multiply3(rotation_x(a3), r);
    r = multiply3(rotation_y(a4), r);
    r = multiply3(rotation_z(a5), r);
    r = multiply3(rotation_x(a6), r);

    Matrix4 v{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            v[4 * i + j] = r[3 * i + j];
        v[4 * i + 3] = -(r[3 * i] * c[0] + r[3 * i + 1] * c[1] + r[3 * i + 2] * c[2]);
    }
    v[15] = 1.0f;
    return v;
}

Matrix4 projection_matrix(int32_t width, int32_t height)
{
    const float aspect = float(width) / float(height);
    const float fovy = 2.0f * std::atan(TAN_HALF_HORIZONTAL_FOV / aspect);
    const float f = 1.0f / std::tan(fovy * 0.5f);
    return {f / aspect, 0, 0, 0,  //
            0, f, 0, 0,           //
            0, 0, DEPTH_A, DEPTH_B,  //
            0, 0, -1, 0};
}

CameraState current_camera()
{
    return {axis_position, radial_position, cylinder_angle, heading, view_pitch, view_yaw, speed, turn_rate};
}

CameraState within_reach(CameraState s)
{
    s.axis_position = std::clamp(s.axis_position, -AXIS_HALF_LENGTH, AXIS_HALF_LENGTH);
    s.radial_position = std::clamp(s.radial_position, HIGHEST_RADIAL, GROUND_RADIAL);
    return s;
}

FrameCamera frame_camera(const CameraState& s, int32_t width, int32_t height, float ground)
{
    // A collision map may hold heights up to 1.7e38 km (the largest RGBE value):
    // the camera stays between its highest point and the altitude's zero,
    // where the readout stays finite and the picture inside the world.
    ground = std::clamp(ground, HIGHEST_RADIAL, float(ALTITUDE_ZERO_RADIUS));
    FrameCamera camera;
    camera.camera_radius = camera_radius_for(s.radial_position, ground);
    camera.position = {s.axis_position, float(camera.camera_radius * std::cos(s.cylinder_angle)),
                       float(camera.camera_radius * std::sin(s.cylinder_angle))};
    camera.view = view_matrix(camera.position, s.cylinder_angle, s.heading, s.turn_rate, s.speed, s.view_yaw,
                              s.view_pitch);
    camera.projection = projection_matrix(width, height);
    camera.clip_from_world = multiply(camera.projection, camera.view);
    return camera;
}

FrameCamera frame_camera(float ground) { return frame_camera(current_camera(), window_width, window_height, ground); }

float ground_under(const CameraState& s)
{
    return ground_radius(s.axis_position, s.radial_position * std::cos(s.cylinder_angle),
                         s.radial_position * std::sin(s.cylinder_angle));
}

FrameCamera draw_frame(const FrameRequest& request, void (*after_stage)(FrameStage, void*), void* user)
{
    const auto stage_done = [&](FrameStage stage) {
        if (after_stage)
            after_stage(stage, user);
    };
    // The ocean step inside update leaves its own viewport, so the frame's comes after.
    scene->update(float(request.time));
    stage_done(FrameStage::ocean);
    const FrameCamera camera = frame_camera(request.camera, request.width, request.height, ground_under(request.camera));
    glViewport(0, 0, request.width, request.height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    stage_done(FrameStage::clear);
    scene->draw(request.exposure, camera.clip_from_world.data(), camera.position.data());
    stage_done(FrameStage::scene);
    if (request.overlay) {
        draw_hud(speed_kmh_for(request.camera.speed), altitude_m_for(camera.camera_radius), request.width,
                 request.height);
        stage_done(FrameStage::overlay);
    }
    return camera;
}

float speed_kmh_for(float speed)
{
    return float(3.6 * double(speed));
}

float altitude_m_for(double camera_radius)
{
    return float((ALTITUDE_ZERO_RADIUS - camera_radius) * 1000.0);
}

std::vector<HudLine> hud_lines(const LightingOptions& options, float speed_kmh, float altitude_m)
{
    const HudLine green{"", 0, 1, 0};
    // An option line names what its key would do now, and is red while the
    // option is away from its initial state.
    const LightingOptions initial;
    auto option = [&](const LightingOption& o) {
        const uint8_t byte = options.*o.byte;
        const bool changed = byte != initial.*o.byte;
        return HudLine{byte ? o.line_when_set : o.line_when_clear, changed ? 1.0f : 0.0f, changed ? 0.0f : 1.0f, 0};
    };

    std::ostringstream stream;
    stream << std::fixed << std::setprecision(1);
    std::vector<HudLine> lines;
    lines.reserve(18);
    stream << "Speed: " << double(speed_kmh) << " km/h";
    lines.push_back({stream.str(), 0, 1, 0});
    stream.str("");
    // Heights that round to zero show as 0.0, never as -0.0.
    stream << "Altitude: " << (altitude_m > -0.05f && altitude_m < 0.05f ? 0.0 : double(altitude_m)) << " m";
    lines.push_back({stream.str(), 0, 1, 0});
    lines.push_back({"Use the arrow keys and Page Up & Down keys to navigate", 0, 1, 0});
    lines.push_back(green);
    lines.push_back({"h - show / hide this help", 0, 1, 0});
    lines.push_back({"+ - increase brightness", 0, 1, 0});
    lines.push_back({"- - decrease brightness", 0, 1, 0});
    bool light_paths = false;
    for (const LightingOption& o : LIGHTING_OPTIONS) {
        if (o.light_path && !light_paths) {
            lines.push_back(green);
            lines.push_back({"Light paths:", 0, 1, 0});
            light_paths = true;
        }
        lines.push_back(option(o));
    }
    return lines;
}

void navigate(float dt)
{
    if (up_held)
        speed = std::min(speed + ACCELERATION * dt, TOP_SPEED);
    if (down_held)
        speed = std::max(speed - ACCELERATION * dt, 0.0f);

    if (page_up_held)
        vertical_speed = std::min(vertical_speed + ACCELERATION * dt, TOP_CLIMB_RATE);
    if (page_down_held)
        vertical_speed = std::max(vertical_speed - ACCELERATION * dt, -TOP_CLIMB_RATE);
    if (!page_up_held && !page_down_held)
        vertical_speed *= std::exp(-dt);

    if (left_held)
        turn_rate = std::min(turn_rate + TURN_ACCELERATION * dt, TOP_TURN_RATE);
    if (right_held)
        turn_rate = std::max(turn_rate - TURN_ACCELERATION * dt, -TOP_TURN_RATE);
    if (!left_held && !right_held)
        turn_rate *= std::exp(-dt);

    // The move uses this frame's speed but the heading from before the turn.
    const float ds = speed * dt / 1000.0f;
    const float dh = vertical_speed * dt / 1000.0f;
    axis_position = std::clamp(axis_position + std::cos(heading) * ds, -AXIS_HALF_LENGTH, AXIS_HALF_LENGTH);
    radial_position = std::clamp(radial_position - dh, HIGHEST_RADIAL, GROUND_RADIAL);
    cylinder_angle = cylinder_angle + std::sin(heading) * ds / radial_position;
    heading = heading + turn_rate * dt;
}

double elapsed_seconds()
{
    using clock = std::chrono::steady_clock;
    const int64_t count = clock::now().time_since_epoch().count();
    if (start_count == 0) {
        start_count = count;
        return 0.0;
    }
    constexpr double frequency = double(clock::period::den) / double(clock::period::num);
    return double(count - start_count) / frequency;
}

FrameRequest window_frame(double t)
{
    FrameRequest request;
    request.camera = current_camera();
    request.width = window_width;
    request.height = window_height;
    request.time = t;
    request.exposure = exposure;
    request.overlay = show_help != 0;
    return request;
}

void display()
{
    const double t = fixed_frame_time >= 0.0 ? fixed_frame_time : elapsed_seconds();
    const double dt = t - last_time;
    last_time = t;
    navigate(float(dt));
    // A window of zero width or height (minimised by some window managers) has
    // no aspect ratio: the clock and the flight go on, the frame is skipped.
    if (window_width <= 0 || window_height <= 0)
        return;

    draw_frame(window_frame(t));
    glutSwapBuffers();
    frame_drawn = true;
}

void draw_hud(float speed_kmh, float altitude_m) { draw_hud(speed_kmh, altitude_m, window_width, window_height); }

void draw_hud(float speed_kmh, float altitude_m, int32_t width, int32_t height)
{
    // The font program writes glyph coverage to alpha; the text goes over the
    // world whatever its depth.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    text_renderer->begin(width, height, HUD_CHAR_HEIGHT);
    for (const HudLine& line : hud_lines(scene->lighting_options, speed_kmh, altitude_m))
        text_renderer->draw_line(line.text, line.red, line.green, line.blue);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

void reshape(int width, int height)
{
    window_width = width;
    window_height = height;
    glutPostRedisplay();
}

void keyboard(unsigned char key, int x, int y)
{
    if (apply_key(key, scene->lighting_options, exposure, show_help))
        exit(0);
}

// The full key code is compared; other special keys leave every flag alone.
static uint8_t* held_flag(int key)
{
    switch (key) {
    case GLUT_KEY_LEFT: return &left_held;
    case GLUT_KEY_UP: return &up_held;
    case GLUT_KEY_RIGHT: return &right_held;
    case GLUT_KEY_DOWN: return &down_held;
    case GLUT_KEY_PAGE_UP: return &page_up_held;
    case GLUT_KEY_PAGE_DOWN: return &page_down_held;
    default: return nullptr;
    }
}

void special_down(int key, int x, int y)
{
    if (uint8_t* flag = held_flag(key))
        *flag = 1;
}

void special_up(int key, int x, int y)
{
    if (uint8_t* flag = held_flag(key))
        *flag = 0;
}

void passive_motion(int x, int y)
{
    // Absolute look angles from the mouse position; with no window area there
    // is no position to speak of, and the angles keep their values.
    if (window_width <= 0 || window_height <= 0)
        return;
    view_pitch = float((0.5 - double(y) / double(window_height)) * M_PI);
    view_yaw = float((0.5 - double(x) / double(window_width)) * 2.0 * M_PI);
}

// Set by SIGTERM. The handler may do nothing else: the idle callback turns it
// into a normal exit, so the exit handlers run on the GL thread, between frames.
static volatile sig_atomic_t termination_requested = 0;
static void request_termination(int) { termination_requested = 1; }

void idle()
{
    if (termination_requested)
        exit(0);
    // GLUT calls idle again at once, and display only for a shown window: with
    // no area or no window on the screen the loop would take a whole core. The
    // wait keeps it to some 60 rounds a second; the clock and the flight go on.
    if (!frame_drawn)
        std::this_thread::sleep_for(IDLE_WAIT_WITHOUT_FRAME);
    frame_drawn = false;
    glutPostRedisplay();
}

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
    // The FFT passes fetch texels by index, which GLSL 1.20 has only through it.
    need(GLEW_EXT_gpu_shader4, "texel fetches (EXT_gpu_shader4)");
    need(GLEW_EXT_texture_filter_anisotropic || GLEW_ARB_texture_filter_anisotropic, "anisotropic filtering");
    // The scene is lit from a multisampled texture of what each sample saw.
    need(GLEW_ARB_texture_multisample, "multisample textures (ARB_texture_multisample)");
    // The surface pass keeps each depth as the bits of a float.
    need(GLEW_VERSION_3_3 || GLEW_ARB_shader_bit_encoding, "float bit casts (ARB_shader_bit_encoding)");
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

// The lighting textures and the sums they are built from are tens of
// megabytes each, and every option key frees them and allocates them anew
// (the driver's copies too). glibc serves blocks that large from fresh
// mappings, returned to the system on free, so each rebuild paid the kernel
// a fault for every page again, which under llvmpipe in a virtual machine
// was most of the rebuild's cost. Served from a heap
// that is never trimmed, a freed block is there for the next one, already
// mapped. The cost is memory held: the process keeps what its rebuilds
// needed at most, about 80 MB above the resident size it had before.
void keep_large_blocks_mapped()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}

bool open_viewer_window(int* argc, char** argv, const char* program, bool register_callbacks)
{
    keep_large_blocks_mapped();
    // The viewer initialises GLUT itself first, to look at the arguments GLUT leaves.
    if (!glutGet(GLUT_INIT_STATE))
        glutInit(argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE);
    glutInitWindowSize(window_width, window_height);
    glutCreateWindow("ZarnGL");
    if (register_callbacks) {
        glutDisplayFunc(display);
        glutReshapeFunc(reshape);
        glutKeyboardFunc(keyboard);
        glutSpecialFunc(special_down);
        glutSpecialUpFunc(special_up);
        glutPassiveMotionFunc(passive_motion);
        glutIdleFunc(idle);
    } else {
        glutDisplayFunc([] {});  // GLUT wants one; the caller draws its own frames
    }

    const GLenum glew_status = glewInit();
    if (glew_status != GLEW_OK) {
        fprintf(stderr, "%s: cannot initialise GLEW: %s\n", program, glewGetErrorString(glew_status));
        return false;
    }
    const std::string missing = missing_gl_capabilities();
    if (!missing.empty()) {
        fprintf(stderr, "%s: this OpenGL (%s, %s) lacks %s\n", program,
                (const char*)glGetString(GL_VERSION), (const char*)glGetString(GL_RENDERER), missing.c_str());
        return false;
    }

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_MULTISAMPLE);
    return true;
}

bool load_viewer_world(const char* program)
{
    // A data or shader file that cannot be used ends start-up here, with the
    // one line its reader gave; files that do not open stop at their assertion.
    try {
        scene.reset(new Scene());
        text_renderer.reset(new TextRenderer());
    } catch (const DataError& error) {
        std::cout.flush();
        fprintf(stderr, "%s: %s\n", program, error.what());
        return false;
    }
    return true;
}

const char* const VIEWER_USAGE = "usage: zarngl [GLUT's own options, such as -display DISPLAY or -sync]\n";

const char* const VIEWER_HELP =
    "Flies through the world baked into data/, reading data/ and shaders/ from the working folder\n"
    "(./run.sh bakes the world and starts it there). Options of its own: --help, -h.\n"
    "Keys (the overlay lists the same; the arrow and page keys act while held):\n"
    "  Up / Down            speed up / slow down by 10 m/s each second, 0 to 100 m/s (360 km/h);\n"
    "                       let go and the speed holds\n"
    "  Left / Right         turn left / right, the turn growing to 1 radian a second; let go and\n"
    "                       it fades out within seconds\n"
    "  Page Up / Page Down  climb / descend, up to 50 m/s, from the ground up to 5 km from the axis\n"
    "                       (about 3 km up); let go and the climb fades out\n"
    "  mouse (no button)    look around: the window's centre looks ahead, its top edge up, its\n"
    "                       bottom edge down, its left and right edges behind\n"
    "  h                    show / hide the overlay\n"
    "  + / -                brighter / darker\n"
    "  l                    the middle light source alone / all five\n"
    "  t                    surface textures off / on\n"
    "  0                    the light sources' own glow off / on (direct paths)\n"
    "  1  2  3              light from the sources reflected once, off / on: diffuse, specular,\n"
    "                       scattered in the haze (direct diffuse, specular, scattering)\n"
    "  4  5  6              light reflected more than once, off / on: diffuse, specular,\n"
    "                       scattered in the haze (indirect diffuse, specular, scattering)\n"
    "  Esc                  quit\n";

int run_viewer(int argc, char** argv)
{
    // Asked before GLUT starts, so that help needs no display.
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            printf("%s%s", VIEWER_USAGE, VIEWER_HELP);
            return 0;
        }
    // GLUT takes its own options (-display, -geometry, -iconic, -sync,
    // -direct, -indirect, -gldebug) out of the list; the viewer has none, so
    // anything left over is a mistake worth saying.
    glutInit(&argc, argv);
    if (argc > 1) {
        fprintf(stderr, "zarngl: unknown argument '%s'\n%s", argv[1], VIEWER_USAGE);
        return 2;
    }
    if (!open_viewer_window(&argc, argv, "zarngl", true))
        return 1;
    std::atexit(destroy_owners);
    // The loading lines are for a reader who may have gone: with stdout a
    // closed pipe ("zarngl | head -1") they are lost, not fatal.
    std::signal(SIGPIPE, SIG_IGN);
    if (!load_viewer_world("zarngl"))
        return 1;
    // Until here SIGTERM ends the process at once: there is nothing to release.
    std::signal(SIGTERM, request_termination);
    glutMainLoop();
    return 0;
}
