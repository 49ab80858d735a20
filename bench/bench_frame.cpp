// Frame time of the viewer at 800 x 450 over a fixed scripted flight: the held
// keys of each frame are set by a script and applied to navigate with a fixed
// time step, then the frame is drawn as the display callback draws it, with the
// ocean update, the scene draw and the HUD each timed up to a glFinish. Also the
// cost of a frame that rebuilds the lighting textures after an option key.
// Uses the baked world in the repository's data/ when there is one, otherwise a
// small fixture world (the figures say which).
#include <GL/glew.h>
#include <GL/freeglut.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_world.h"
#include "main.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 600;
constexpr float kStep = 1.0f / 60;  // seconds of flight per frame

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

struct FrameTimes {
    double ocean, scene, hud, total;
};

// One frame as display() draws it, at the flight time t, each part bounded by glFinish.
FrameTimes draw_frame(double t)
{
    FrameTimes f{};
    const double start = now_seconds();
    navigate(kStep);
    scene->update(float(t));
    glFinish();
    const double after_update = now_seconds();
    const float ground = ground_radius(axis_position, radial_position * std::cos(cylinder_angle),
                                       radial_position * std::sin(cylinder_angle));
    const FrameCamera camera = frame_camera(ground);
    glViewport(0, 0, window_width, window_height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    scene->draw(exposure, camera.clip_from_world.data(), camera.position.data());
    glFinish();
    const double after_scene = now_seconds();
    draw_hud(speed_kmh_for(speed), altitude_m_for(camera.camera_radius));
    glFinish();
    const double after_hud = now_seconds();
    glutSwapBuffers();
    glFinish();
    const double end = now_seconds();
    f.ocean = after_update - start;
    f.scene = after_scene - after_update;
    f.hud = after_hud - after_scene;
    f.total = end - start;
    return f;
}

void print_spread(const std::string& name, const std::vector<double>& seconds)
{
    print_figure(name + " median", 1000 * percentile(seconds, 0.5), "ms");
    print_figure(name + " p95", 1000 * percentile(seconds, 0.95), "ms");
    print_figure(name + " p99", 1000 * percentile(seconds, 0.99), "ms");
    print_figure(name + " max", 1000 * percentile(seconds, 1.0), "ms");
}

}  // namespace

int main()
{
    // The viewer reads data/ and shaders/ from its working directory.
    const std::string source = ZARN_SOURCE_DIR;
    std::string world;
    if (fs::exists(source + "/data/zarn.dat")) {
        fs::current_path(source);
        world = "baked world (data/)";
    } else {
        const fs::path scratch = fs::temp_directory_path() / "zarn-bench-frame";
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        if (!write_fixture_world(scratch.string()))
            return 1;
        fs::copy(source + "/shaders", scratch / "shaders", fs::copy_options::recursive);
        if (!fs::exists(scratch / "shaders/zarn.glsl")) {
            FILE* file = fopen((scratch / "shaders/zarn.glsl").c_str(), "w");
            if (!file)
                return 1;
            fputs(fixture_scene_shader, file);
            fclose(file);
            world += ", fixture scene program";
        }
        fs::current_path(scratch);
        world = "fixture world" + world;
    }

    require_gl_context(window_width, window_height);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_MULTISAMPLE);
    const double load_start = now_seconds();
    scene.reset(new Scene());
    text_renderer.reset(new TextRenderer());
    const double load_seconds = now_seconds() - load_start;
    printf("  %s, %d x %d, %d scripted frames of %.4f s\n", world.c_str(), window_width, window_height, kFrames,
           double(kStep));
    if (scene->index_count == 0)
        printf("  (the scene holds no triangles: its draw costs nothing here)\n");

    for (int frame = 0; frame < 10; ++frame)  // warm-up: first uses of programs and textures
        draw_frame(frame * kStep);

    std::vector<double> ocean, scene_draw, hud, total;
    for (int frame = 0; frame < kFrames; ++frame) {
        hold_keys_for(frame);
        const FrameTimes f = draw_frame((10 + frame) * kStep);
        ocean.push_back(f.ocean);
        scene_draw.push_back(f.scene);
        hud.push_back(f.hud);
        total.push_back(f.total);
    }
    print_figure("start-up: scene and text renderer", load_seconds, "s");
    print_spread("frame", total);
    print_figure("ocean update median", 1000 * percentile(ocean, 0.5), "ms");
    print_figure("scene draw median", 1000 * percentile(scene_draw, 0.5), "ms");
    print_figure("HUD median", 1000 * percentile(hud, 0.5), "ms");
    print_figure("flight end: axis position", axis_position, "km");

    // Frames after an option key: the update rebuilds the lighting textures.
    std::vector<double> rebuild;
    uint8_t show = 1;
    for (int k = 0; k < 8; ++k) {
        apply_key(k % 2 ? 't' : '4', scene->lighting_options, exposure, show);
        rebuild.push_back(draw_frame((10 + kFrames + k) * kStep).total);
    }
    print_figure("frame with a lighting rebuild median", 1000 * percentile(rebuild, 0.5), "ms");
    print_figure("frame with a lighting rebuild max", 1000 * percentile(rebuild, 1.0), "ms");

    // Released while the context is current, before the exit handlers run.
    text_renderer.reset();
    scene.reset();
    return 0;
}
