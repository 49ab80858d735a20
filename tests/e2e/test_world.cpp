// The baked world in the real viewer: the draft preset baked by the built
// zarnbake (the bake ./test.sh leaves in the build folder when it is current,
// otherwise a fresh one in a scratch folder), the built zarngl started on a
// private Xvfb server, and the picture judged from screenshots of its window:
// lit (neither black nor blown out), the sea moving by itself, and every
// lighting key that changes a texture changing the picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "draft_world.h"
#include "rgbe.h"
#include "viewer_process.h"

namespace {

using namespace std::chrono_literals;

constexpr int WIDTH = 800, HEIGHT = 450;  // the viewer's window

// Pixels inside (or outside) mask whose largest channel difference between a
// and b exceeds levels (8: a change anyone sees).
int changed(const Shot& a, const Shot& b, const std::vector<bool>& mask, bool inside, int levels = 8)
{
    int n = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            if (mask[size_t(y) * WIDTH + x] != inside)
                continue;
            const unsigned char *p = a.at(x, y), *q = b.at(x, y);
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::abs(int(p[c]) - int(q[c])));
            n += d > levels ? 1 : 0;
        }
    return n;
}

// Radius (km) of the viewer's start camera: it stands on the ground at x = 8 km,
// angle -pi/2, at the lowest position the bake's collision map allows there
// (blue = height above 8.01 km, columns = angle, rows = axial position).
double start_camera_radius(const std::string& collision_path)
{
    FILE* file = fopen(collision_path.c_str(), "rb");
    int32_t width = 0, height = 0;
    if (!file || read_rgbe_header(file, &width, &height) != 0)
        throw std::runtime_error("cannot read " + collision_path);
    std::vector<float> rgb(size_t(width) * height * 3);
    const bool read = read_rgbe_pixels(file, rgb.data(), width * height) == 0;
    fclose(file);
    if (!read)
        throw std::runtime_error("cannot read the pixels of " + collision_path);
    const int column = std::min(width - 1, int(0.75 * width));  // angle 3 pi / 2
    const int row = std::min(height - 1, int((8.0 + 18.0) / 36.0 * height));
    return 8.01 - rgb[3 * (size_t(row) * width + column) + 2];
}

// The window's pixels where a ray of the viewer's start camera can meet the sea
// (the band |x| <= 4.5 km of the cylinder of radius 8 km), widened by a few
// pixels; terrain in front may hide parts of it. The start camera stands on
// the ground at x = 8 km, angle -pi/2 (so near (8, 0, -camera_radius), where
// "up" is +z), faces -x and looks 0.4292 rad up; the horizontal field of view
// is 100 degrees.
std::vector<bool> start_view_sea_mask(double camera_radius)
{
    const double pitch = 0.42920366, tan_half_x = std::tan(50.0 * M_PI / 180.0);
    const double tan_half_y = tan_half_x * HEIGHT / WIDTH;
    const double forward[3] = {-std::cos(pitch), 0, std::sin(pitch)};
    const double up[3] = {std::sin(pitch), 0, std::cos(pitch)};
    const double right[3] = {0, 1, 0};
    const double camera[3] = {8, 0, -camera_radius};
    std::vector<bool> sea(size_t(WIDTH) * HEIGHT, false);
    for (int py = 0; py < HEIGHT; ++py)
        for (int px = 0; px < WIDTH; ++px) {
            const double sx = (2.0 * (px + 0.5) / WIDTH - 1.0) * tan_half_x;
            const double sy = (1.0 - 2.0 * (py + 0.5) / HEIGHT) * tan_half_y;
            double d[3];
            for (int i = 0; i < 3; ++i)
                d[i] = forward[i] + sx * right[i] + sy * up[i];
            const double a = d[1] * d[1] + d[2] * d[2], b = camera[1] * d[1] + camera[2] * d[2];
            const double c = camera[1] * camera[1] + camera[2] * camera[2] - 64.0;
            const double t = (-b + std::sqrt(std::max(b * b - a * c, 0.0))) / a;
            sea[size_t(py) * WIDTH + px] = std::abs(camera[0] + t * d[0]) <= 4.5;
        }
    std::vector<bool> widened(sea.size(), false);
    const int margin = 3;
    for (int py = 0; py < HEIGHT; ++py)
        for (int px = 0; px < WIDTH; ++px)
            if (sea[size_t(py) * WIDTH + px])
                for (int y = std::max(0, py - margin); y <= std::min(HEIGHT - 1, py + margin); ++y)
                    for (int x = std::max(0, px - margin); x <= std::min(WIDTH - 1, px + margin); ++x)
                        widened[size_t(y) * WIDTH + x] = true;
    return widened;
}

// The plain viewer with its window up (start-up reads the whole draft world);
// screenshots must show the whole window and are retried every 200 ms, for up
// to 40 s (a software-rendered frame takes a second or more on a busy machine).
class Viewer : public ViewerWindow {
public:
    explicit Viewer(const XServer& x) : ViewerWindow(binary_dir() + "/zarngl", x, 90) {}
    void key(const std::string& name) const { command("xdotool key " + name); }
    Shot shot() const { return whole(ViewerWindow::shot()); }
    Shot shot_until(const std::function<bool(const Shot&)>& wanted, std::chrono::seconds limit = 40s) const
    {
        return whole(ViewerWindow::shot_until([&](const Shot& s) { return wanted(whole(s)); }, limit, 200ms));
    }

private:
    static const Shot& whole(const Shot& s)
    {
        if (s.width != WIDTH || s.height != HEIGHT)
            throw std::runtime_error("no screenshot of the 800 x 450 window");
        return s;
    }
};

struct Exposure {
    double mean = 0;       // mean of the channels, 0..255
    double black = 0;      // share of pixels with every channel below 8
    double saturated = 0;  // share of pixels with every channel above 250
};

Exposure exposure_of(const Shot& s)
{
    Exposure e;
    const double pixels = double(s.width) * s.height;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const unsigned char* p = s.at(x, y);
            e.mean += (p[0] + p[1] + p[2]) / (3.0 * pixels);
            e.black += (p[0] < 8 && p[1] < 8 && p[2] < 8) / pixels;
            e.saturated += (p[0] > 250 && p[1] > 250 && p[2] > 250) / pixels;
        }
    return e;
}

TEST(World, DraftWorldIsLitItsSeaMovesAndEveryTextureToggleShows)
{
    ScratchDir scratch;
    const std::string world = provide_draft_world();
    ASSERT_EQ(world, "");
    copy_shaders();

    XServer x;
    Viewer viewer(x);
    // The overlay is hidden so that only the world is on the screen.
    viewer.key("h");
    Shot start = viewer.shot_until([](const Shot& s) { return exposure_of(s).mean > 40; }, 120s);
    // One more frame after the key, so that the overlay is surely gone.
    std::this_thread::sleep_for(3s);
    start = viewer.shot();

    const Exposure e = exposure_of(start);
    EXPECT_GT(e.mean, 40) << "the world is dark";
    EXPECT_LT(e.mean, 215) << "the world is washed out";
    EXPECT_LT(e.black, 0.02) << "black holes in the world";
    EXPECT_LT(e.saturated, 0.05) << "blown-out world";

    // With no key pressed only the waves move: the picture changes where the sea is.
    const std::vector<bool> sea = start_view_sea_mask(start_camera_radius("data/collision.hdr"));
    // Seen from the start the sea is a distant ring, mostly mirroring the far
    // side. Its waves are far smaller than a pixel there and the reflection is
    // filtered over them, so they move it by a level or two: any change of
    // more than one level counts (a frame is drawn the same way each time,
    // and nothing else in it moves).
    constexpr int wave_levels = 1;
    const Shot later =
        viewer.shot_until([&](const Shot& s) { return changed(start, s, sea, true, wave_levels) > 40; });
    const int sea_changes = changed(start, later, sea, true, wave_levels),
              land_changes = changed(start, later, sea, false, wave_levels);
    printf("the sea changes %d pixels, the land %d\n", sea_changes, land_changes);
    EXPECT_GT(sea_changes, 40) << "the sea does not move";
    EXPECT_LT(land_changes, sea_changes / 20) << "the picture changes away from the sea";

    // Each key that rebuilds a lighting texture changes the picture away from
    // the sea (whose waves change anyway); pressing it again brings it back.
    struct Toggle {
        const char* key;
        const char* what;
        int least;  // pixels that must change
    };
    const Toggle toggles[] = {
        {"0", "direct paths (the sources' own light)", 40},
        {"1", "direct diffuse", 20000},
        {"3", "direct scattering", 20000},
        // From the start, in the beam of the lantern overhead, light bounced
        // off the half-shaded far side is a small share of the ground's light
        // (about 1800 pixels change by more than 8 levels on the draft world).
        {"4", "indirect diffuse", 1000},
        {"6", "indirect scattering", 5000},
        {"t", "textures", 5000},
    };
    for (const Toggle& t : toggles) {
        const Shot before = viewer.shot();
        viewer.key(t.key);
        const Shot off = viewer.shot_until([&](const Shot& s) { return changed(before, s, sea, false) >= t.least; });
        const int n = changed(before, off, sea, false);
        printf("'%s' changes %d pixels\n", t.key, n);
        EXPECT_GE(n, t.least) << "'" << t.key << "' (" << t.what << ") shows no change";
        viewer.key(t.key);
        const Shot back = viewer.shot_until([&](const Shot& s) { return changed(before, s, sea, false) < 20; });
        EXPECT_LT(changed(before, back, sea, false), 20) << "a second '" << t.key << "' does not restore the picture";
    }
}

}  // namespace
