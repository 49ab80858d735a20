// Frame time of the viewer at 800 x 450 over a fixed scripted flight: the held
// keys of each frame are set by a script and applied to navigate with a fixed
// time step, then the frame is drawn by the viewer's frame function, with the
// ocean update, the window's clear, the scene draw and the HUD each timed up to
// a glFinish. After each frame the scene is drawn once more from the same
// camera with a constant-colour program: that draw is the floor (geometry,
// rasterisation and multisampling, no shading), and the ratio of the two says
// how much the shading costs. Pairing them frame by frame keeps the ratio fair
// on a machine whose load changes during the run. Also the cost of a frame
// that rebuilds the lighting textures after an option key.
// Uses the baked world in the repository's data/ when there is one, otherwise a
// small fixture world (the figures say which).
//
//   bench_frame [--frames N] [--program FILE] [--data DIR] [--against DIR]
// --program flies with another scene program (a variant of shaders/zarn.glsl)
// and --data with another baked world, to measure one change at a time.
// --against DIR draws every frame's timed passes a second time with the
// programs of DIR (a copy of shaders/ with some files changed): each frame
// pairs the two, so that a change of a few percent shows through a host
// whose speed drifts by more than that between runs; the two go first in
// turn.
#include <GL/glew.h>
#include <GL/freeglut.h>
#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "data_file.h"
#include "fixture_world.h"
#include "main.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

constexpr int DEFAULT_FRAMES = 600;
constexpr float STEP = 1.0f / 60;  // seconds of flight per frame

// The script: which keys are held in each stretch of the flight.
void hold_keys_for(int frame)
{
    up_held = frame < 250 || (frame >= 400 && frame < 450);
    left_held = frame >= 150 && frame < 250;
    page_up_held = frame >= 250 && frame < 350;
    right_held = frame >= 350 && frame < 450;
    down_held = frame >= 450 && frame < 500;
    page_down_held = frame >= 500;
}

// The Scene's programs, to swap a second set in and out.
struct ProgramSet {
    std::unique_ptr<Program> scene, land, haze, classify, surface, resolve;
};

ProgramSet load_programs(const std::string& dir)
{
    ProgramSet set;
    set.scene = std::make_unique<Program>(dir + "/zarn.glsl", Program::no_geometry, "", Program::Preamble::shared);
    set.land = std::make_unique<Program>(dir + "/zarn.glsl", Program::no_geometry, LAND_VARIANT, Program::Preamble::shared);
    set.haze = std::make_unique<Program>(dir + "/haze.glsl", Program::no_geometry, "", Program::Preamble::shared);
    set.classify = std::make_unique<Program>(dir + "/classify.glsl", Program::no_geometry, "", Program::Preamble::shared);
    set.surface = std::make_unique<Program>(dir + "/surface.glsl", Program::no_geometry, "", Program::Preamble::shared);
    set.resolve = std::make_unique<Program>(dir + "/resolve.glsl", Program::no_geometry, "", Program::Preamble::shared);
    return set;
}

void swap_programs(Scene& s, ProgramSet& set)
{
    std::swap(s.scene_program, set.scene);
    std::swap(s.land_program, set.land);
    std::swap(s.haze_program, set.haze);
    std::swap(s.classify_program, set.classify);
    std::swap(s.surface_program, set.surface);
    std::swap(s.resolve_program, set.resolve);
}

// The --against programs; empty when not asked for.
ProgramSet against;

struct FrameTimes {
    // The window's clear is timed on its own: it is the display's, not the
    // scene draw's, and the floor below is timed without one too.
    double ocean, clear, scene, hud, swap, total;
    double floor;  // the same scene draw with the constant-colour program
    // Processor time of every thread (the renderer's too) for the scene draw
    // and the floor: unlike the wall clock, it hardly changes with the load
    // that other processes put on the machine.
    double scene_cpu, floor_cpu;
    // The scene draw once more, each of its passes waited for and timed;
    // and with the --against programs.
    Scene::PassTimes passes, against_passes;
};

// The processors this process may run on, and how many threads llvmpipe
// rasterises with ("unset" when the environment leaves it to the driver,
// which starts one per processor). Every figure here scales with these, so they
// are printed beside them.
std::string renderer_threads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : -1;
    const char* threads = getenv("LP_NUM_THREADS");
    return std::to_string(processors) + " processors, LP_NUM_THREADS " + (threads ? threads : "unset");
}

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The floor's program: the scene program's attributes and matrix, one colour.
const char* const CONSTANT_COLOUR_PROGRAM = R"(
varying vec2 lightmapCoordinates;
#ifdef _VERTEX_
uniform mat4 clipFromWorld;
attribute vec3 vpos;
attribute vec2 vtex;
void main()
{
    lightmapCoordinates = vtex;
    gl_Position = clipFromWorld * vec4(vpos, 1.0);
}
#endif
#ifdef _FRAGMENT_
void main() { gl_FragColor = vec4(0.5, 0.5, 0.5, 1.0); }
#endif
)";

std::unique_ptr<Program> floor_program;

// The floor: the scene's mesh in one draw, straight into the window with the
// constant-colour program, as a forward renderer with free shading would draw it.
void draw_floor(const float clip_from_world[16])
{
    glUseProgram(floor_program->program_id);
    glUniformMatrix4fv(floor_program->location("clipFromWorld"), 1, GL_TRUE, clip_from_world);
    const GLuint vpos = GLuint(floor_program->attribute("vpos"));
    const GLuint vtex = GLuint(floor_program->attribute("vtex"));
    glBindBuffer(GL_ARRAY_BUFFER, scene->vertex_buffer);
    glVertexAttribPointer(vpos, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<const void*>(0));
    glVertexAttribPointer(vtex, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(vpos);
    glEnableVertexAttribArray(vtex);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, scene->index_buffer);
    glDrawElements(GL_TRIANGLES, scene->index_count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(0));
    glDisableVertexAttribArray(vpos);
    glDisableVertexAttribArray(vtex);
}

// The wall clock and processor time at the end of each stage of a frame,
// each stage waited for.
struct StageClock {
    double wall[4] = {0, 0, 0, 0};
    double cpu[4] = {0, 0, 0, 0};
};
void stage_finished(FrameStage stage, void* user)
{
    glFinish();
    StageClock& clock = *static_cast<StageClock*>(user);
    clock.wall[int(stage)] = now_seconds();
    clock.cpu[int(stage)] = cpu_seconds();
}

// One frame through the viewer's own frame function, at the flight time t,
// each stage bounded by glFinish; then, outside the frame's time, the floor's
// draw of the same view.
FrameTimes timed_frame(double t)
{
    FrameTimes f{};
    const double start = now_seconds();
    navigate(STEP);
    // The overlay drawn whatever 'h' says: its cost is part of every frame timed.
    FrameRequest request = window_frame(t);
    request.overlay = true;
    StageClock clock;
    const FrameCamera camera = draw_frame(request, stage_finished, &clock);
    const double after_update = clock.wall[int(FrameStage::ocean)];
    const double after_clear = clock.wall[int(FrameStage::clear)];
    const double after_scene = clock.wall[int(FrameStage::scene)];
    f.scene_cpu = clock.cpu[int(FrameStage::scene)] - clock.cpu[int(FrameStage::clear)];
    const double after_hud = clock.wall[int(FrameStage::overlay)];
    glutSwapBuffers();
    glFinish();
    const double end = now_seconds();
    f.ocean = after_update - start;
    f.clear = after_clear - after_update;
    f.scene = after_scene - after_clear;
    f.hud = after_hud - after_scene;
    f.swap = end - after_hud;
    f.total = end - start;

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    const double floor_start = now_seconds(), floor_cpu_start = cpu_seconds();
    draw_floor(camera.clip_from_world.data());
    glFinish();
    f.floor = now_seconds() - floor_start;
    f.floor_cpu = cpu_seconds() - floor_cpu_start;

    // With --against, the second of two draws from one camera comes out
    // about 3% cheaper on the surfaces whatever its programs (the mesh still
    // in the caches, presumably): the two sets take turns at drawing first,
    // so that identical programs compare at 1.00.
    static bool against_first = false;
    against_first = against.scene && !against_first;
    const auto timed_draw = [&](bool theirs) {
        if (theirs)
            swap_programs(*scene, against);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene->draw(exposure, camera.clip_from_world.data(), camera.position.data());
        (theirs ? f.against_passes : f.passes) = scene->pass_times;
        if (theirs)
            swap_programs(*scene, against);
    };
    scene->time_passes = true;
    timed_draw(against_first);
    if (against.scene)
        timed_draw(!against_first);
    scene->time_passes = false;
    return f;
}

void print_spread(const std::string& name, const std::vector<double>& seconds)
{
    print_figure(name + " median", 1000 * percentile(seconds, 0.5), "ms");
    print_figure(name + " p95", 1000 * percentile(seconds, 0.95), "ms");
    print_figure(name + " p99", 1000 * percentile(seconds, 0.99), "ms");
    print_figure(name + " max", 1000 * percentile(seconds, 1.0), "ms");
}

// The navigation globals as the shell starts them, so that every flight starts
// from the same place.
struct Navigation {
    float view_pitch = ::view_pitch, view_yaw = ::view_yaw, heading = ::heading;
    float axis_position = ::axis_position, radial_position = ::radial_position, cylinder_angle = ::cylinder_angle;
    float speed = ::speed, vertical_speed = ::vertical_speed, turn_rate = ::turn_rate;
};
// The first call, before any flight has moved the camera, keeps the start.
void reset_navigation()
{
    static const Navigation n;
    view_pitch = n.view_pitch;
    view_yaw = n.view_yaw;
    heading = n.heading;
    axis_position = n.axis_position;
    radial_position = n.radial_position;
    cylinder_angle = n.cylinder_angle;
    speed = n.speed;
    vertical_speed = n.vertical_speed;
    turn_rate = n.turn_rate;
    left_held = up_held = right_held = down_held = page_up_held = page_down_held = 0;
}

struct Flight {
    std::vector<double> ocean, clear, scene, hud, swap, total, floor, scene_cpu, floor_cpu;
    std::vector<Scene::PassTimes> passes, against_passes;
};

// The scene draw's passes as the figures name them: in full in the flight's
// figures, shortly in the --against comparison.
const struct {
    const char* name;
    const char* short_name;
    double Scene::PassTimes::*seconds;
} kPasses[] = {
    {"surfaces (the mesh)", "surfaces", &Scene::PassTimes::surfaces},
    {"haze (half resolution)", "haze", &Scene::PassTimes::haze},
    {"sea and land marks", "marks", &Scene::PassTimes::marks},
    {"land lighting", "land lighting", &Scene::PassTimes::land},
    {"sea lighting", "sea lighting", &Scene::PassTimes::sea},
    {"edges resolved", "edges resolved", &Scene::PassTimes::resolve},
};

// One pass's time in each frame, or all of them together when seconds is null.
std::vector<double> pass_seconds(const std::vector<Scene::PassTimes>& frames, double Scene::PassTimes::*seconds)
{
    std::vector<double> values;
    for (const Scene::PassTimes& f : frames) {
        double sum = 0.0;
        for (const auto& pass : kPasses)
            sum += f.*pass.seconds;
        values.push_back(seconds ? f.*seconds : sum);
    }
    return values;
}

// The scripted flight from the start position, frames frames after a warm-up.
Flight fly(int frames)
{
    reset_navigation();
    for (int frame = 0; frame < 10; ++frame)  // warm-up: first uses of programs and textures
        timed_frame(frame * STEP);
    Flight flight;
    for (int frame = 0; frame < frames; ++frame) {
        hold_keys_for(frame);
        const FrameTimes f = timed_frame((10 + frame) * STEP);
        flight.ocean.push_back(f.ocean);
        flight.clear.push_back(f.clear);
        flight.scene.push_back(f.scene);
        flight.hud.push_back(f.hud);
        flight.swap.push_back(f.swap);
        flight.total.push_back(f.total);
        flight.floor.push_back(f.floor);
        flight.scene_cpu.push_back(f.scene_cpu);
        flight.floor_cpu.push_back(f.floor_cpu);
        flight.passes.push_back(f.passes);
        flight.against_passes.push_back(f.against_passes);
    }
    return flight;
}

// Moves into a folder whose data/ and shaders/ are the world to fly and the
// repository's programs, and returns how the figures name that world: the
// baked world in data_dir when given, else the repository's data/, else a
// fixture world written to a scratch folder ("" when that fails).
std::string enter_world(const std::string& data_dir)
{
    const std::string source = ZARN_SOURCE_DIR;
    if (data_dir.empty() && fs::exists(source + "/data/zarn.dat")) {
        fs::current_path(source);
        return "baked world (data/)";
    }
    const fs::path scratch = fs::temp_directory_path() / "zarn-bench-frame";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    if (!data_dir.empty()) {
        fs::create_directory_symlink(data_dir, scratch / "data");
        fs::create_directory_symlink(source + "/shaders", scratch / "shaders");
        fs::current_path(scratch);
        return "baked world (" + data_dir + ")";
    }
    if (!write_fixture_world(scratch.string()))
        return "";
    fs::copy(source + "/shaders", scratch / "shaders", fs::copy_options::recursive);
    fs::current_path(scratch);
    return "fixture world";
}

void print_flight(const Flight& flight, double load_seconds, double flight_end)
{
    const double scene_ms = 1000 * percentile(flight.scene, 0.5), floor_ms = 1000 * percentile(flight.floor, 0.5);
    print_figure("start-up: scene and text renderer", load_seconds, "s");
    print_spread("frame", flight.total);
    printf("  where a frame's time goes (medians):\n");
    print_figure("  ocean update", 1000 * percentile(flight.ocean, 0.5), "ms");
    print_figure("  window clear", 1000 * percentile(flight.clear, 0.5), "ms");
    print_figure("  scene draw", scene_ms, "ms");
    print_figure("  HUD", 1000 * percentile(flight.hud, 0.5), "ms");
    print_figure("  swap", 1000 * percentile(flight.swap, 0.5), "ms");
    printf("  the scene draw's passes, each waited for (medians):\n");
    for (const auto& pass : kPasses)
        print_figure(std::string("  ") + pass.name, 1000 * percentile(pass_seconds(flight.passes, pass.seconds), 0.5),
                     "ms");
    print_figure("scene floor (constant colour) median", floor_ms, "ms");
    print_figure("scene floor p99", 1000 * percentile(flight.floor, 0.99), "ms");
    print_figure("scene draw / floor", floor_ms > 0 ? scene_ms / floor_ms : 0.0, "x");
    const double scene_cpu_ms = 1000 * percentile(flight.scene_cpu, 0.5),
                 floor_cpu_ms = 1000 * percentile(flight.floor_cpu, 0.5);
    print_figure("scene draw processor time median", scene_cpu_ms, "ms", "all threads");
    print_figure("scene floor processor time median", floor_cpu_ms, "ms", "all threads");
    print_figure("scene draw / floor in processor time", floor_cpu_ms > 0 ? scene_cpu_ms / floor_cpu_ms : 0.0, "x");
    print_figure("flight end: axis position", flight_end, "km");
}

// Each pass with the repository's programs and with the --against ones, and
// the median of the frames' ratios of the two.
void print_comparison(const Flight& flight, const std::string& dir)
{
    printf("  the passes against %s, frame by frame (medians: ours, theirs, theirs / ours):\n", dir.c_str());
    const auto compare = [&](const char* name, double Scene::PassTimes::*seconds) {
        const std::vector<double> ours = pass_seconds(flight.passes, seconds),
                                  theirs = pass_seconds(flight.against_passes, seconds);
        std::vector<double> ratios;
        for (size_t i = 0; i < ours.size(); ++i)
            ratios.push_back(ours[i] > 0 ? theirs[i] / ours[i] : 0.0);
        printf("    %-16s %9.3f ms %9.3f ms %7.3f x\n", name, 1000 * percentile(ours, 0.5),
               1000 * percentile(theirs, 0.5), percentile(ratios, 0.5));
    };
    for (const auto& pass : kPasses)
        compare(pass.short_name, pass.seconds);
    compare("all passes", nullptr);
}

// Frames after an option key: the update rebuilds the lighting textures.
void measure_rebuilds(int frames)
{
    std::vector<double> rebuild;
    uint8_t show = 1;
    for (int k = 0; k < 8; ++k) {
        apply_key(k % 2 ? 't' : '4', scene->lighting_options, exposure, show);
        rebuild.push_back(timed_frame((10 + frames + k) * STEP).total);
    }
    print_figure("frame with a lighting rebuild median", 1000 * percentile(rebuild, 0.5), "ms");
    print_figure("frame with a lighting rebuild max", 1000 * percentile(rebuild, 1.0), "ms");
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = DEFAULT_FRAMES;
    std::string variant, data, against_dir;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = std::max(1, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--data") && i + 1 < argc) {
            data = fs::absolute(argv[++i]).string();
        } else if (!strcmp(argv[i], "--program") && i + 1 < argc) {
            variant = fs::absolute(argv[++i]).string();
        } else if (!strcmp(argv[i], "--against") && i + 1 < argc) {
            against_dir = fs::absolute(argv[++i]).string();
        } else {
            fprintf(stderr, "usage: bench_frame [--frames N] [--program FILE] [--data DIR] [--against DIR]\n");
            return 2;
        }
    }
    const std::string world = enter_world(data);
    if (world.empty())
        return 1;

    require_gl_context(window_width, window_height);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_MULTISAMPLE);
    const double load_start = now_seconds();
    try {
        scene.reset(new Scene());
        text_renderer.reset(new TextRenderer());
    } catch (const DataError& error) {
        fflush(stdout);
        fprintf(stderr, "bench_frame: %s\n", error.what());
        return 1;
    }
    const double load_seconds = now_seconds() - load_start;
    printf("  %s, %d x %d, %d scripted frames of %.4f s%s\n", world.c_str(), window_width, window_height, frames,
           double(STEP), variant.empty() ? "" : (", program " + variant).c_str());
    printf("  %d triangles, %d vertices\n", scene->index_count / 3, scene->vertex_count);
    printf("  %s, %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)), renderer_threads().c_str());
    if (scene->index_count == 0)
        printf("  (the scene holds no triangles: its draw costs nothing here)\n");
    if (!variant.empty())
        scene->load_scene_program(variant);
    if (!against_dir.empty())
        against = load_programs(against_dir);
    const fs::path floor_file = fs::temp_directory_path() / "zarn-bench-floor.glsl";
    std::ofstream(floor_file) << CONSTANT_COLOUR_PROGRAM;
    floor_program = std::make_unique<Program>(floor_file.string(), 0);
    fs::remove(floor_file);

    const Flight flight = fly(frames);
    print_flight(flight, load_seconds, axis_position);
    if (against.scene)
        print_comparison(flight, against_dir);
    measure_rebuilds(frames);

    floor_program.reset();
    against = ProgramSet();
    // Released while the context is current, before the exit handlers run.
    text_renderer.reset();
    scene.reset();
    return 0;
}
