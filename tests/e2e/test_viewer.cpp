// The viewer as a person meets it: the built zarngl started from a folder with a
// (fixture) world and the shaders, each test on its own Xvfb server, driven with
// xdotool and judged from screenshots by regions and colours. The overlay's line
// n covers window rows 12n to 12n + 11; the fixture font's glyphs are blocks in
// rows 12n + 3 to 12n + 9 of their line, and the fixture world is grey, so green
// and red pixels are the overlay's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "rgbe_writer.h"
#include "viewer_process.h"
#include "world_format.h"

namespace {

using namespace std::chrono_literals;

bool green(const unsigned char* p) { return p[1] > 100 && p[1] - std::max(p[0], p[2]) > 80; }
bool red(const unsigned char* p) { return p[0] > 100 && p[0] - std::max(p[1], p[2]) > 80; }

constexpr int TEXT_COLUMNS = 420;  // wider than the longest overlay line (54 characters)
constexpr int OVERLAY_ROWS = 18 * 12;

// The plain viewer with its window up; screenshots are retried for up to 30 s.
class Viewer : public ViewerWindow {
public:
    explicit Viewer(const XServer& x, const std::string& binary = binary_dir() + "/zarngl",
                    const std::string& out_file = "stdout.txt")
        : ViewerWindow(binary, x, 60, out_file)
    {
    }
    void keys(const std::string& names) const { command("xdotool key --delay 30 " + names); }
    Shot shot_until(const std::function<bool(const Shot&)>& wanted, std::chrono::seconds limit = 30s) const
    {
        return ViewerWindow::shot_until(wanted, limit);
    }
};

int overlay_colour(const Shot& s) { return s.count(0, 0, TEXT_COLUMNS, OVERLAY_ROWS, green); }
bool overlay_shown(const Shot& s) { return overlay_colour(s) > 500; }
int red_in_line(const Shot& s, int line) { return s.count(0, 12 * line, TEXT_COLUMNS, 12 * line + 12, red); }
int green_in_line(const Shot& s, int line) { return s.count(0, 12 * line, TEXT_COLUMNS, 12 * line + 12, green); }

class ViewerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(write_fixture_world("."));
        copy_shaders();
    }
    ScratchDir scratch;
};

TEST_F(ViewerTest, OpensItsWindowPrintsItsStartUpAndEndsOnEscape)
{
    XServer x;
    Viewer viewer(x);
    EXPECT_EQ(viewer.command("xdotool getwindowname " + viewer.window()), "ZarnGL");
    const Shot first = viewer.shot_until(overlay_shown);
    EXPECT_EQ(first.width, 800);
    EXPECT_EQ(first.height, 450);
    EXPECT_TRUE(overlay_shown(first));

    std::vector<std::string> expected = {"Loading data/zarn.dat..."};
    for (const char* name :
         {"collision", "direct-1", "direct-all", "direct-diffuse-1", "direct-diffuse-all",
          "direct-diffuse-notexture-1", "direct-diffuse-notexture-all", "direct-scattering-1",
          "direct-scattering-all", "indirect-diffuse-1", "indirect-diffuse-all", "indirect-diffuse-notexture-1",
          "indirect-diffuse-notexture-all", "indirect-scattering-1", "indirect-scattering-all",
          "indirect-scattering-notexture-1", "indirect-scattering-notexture-all", "indirect-specular-1",
          "indirect-specular-all", "indirect-specular-notexture-1", "indirect-specular-notexture-all"})
        expected.push_back(std::string("Loading data/") + name + ".hdr...");
    for (const char* shader : {"init.glsl", "fftx.glsl", "ffty.glsl", "levels.glsl", "zarn.glsl", "zarn.glsl (_LAND_)",
                               "haze.glsl", "classify.glsl", "surface.glsl", "resolve.glsl", "font.glsl"})
        expected.push_back(std::string("Loading shaders/") + shader);
    EXPECT_EQ(lines_of(read_file("stdout.txt")), expected);

    viewer.keys("Escape");
    ASSERT_TRUE(viewer.process.wait(20s)) << "still running after Escape";
    EXPECT_TRUE(viewer.process.exited()) << viewer.process.describe_status();
    EXPECT_EQ(viewer.process.exit_code(), 0);
    EXPECT_EQ(read_file("stderr.txt"), "");
}

TEST_F(ViewerTest, OverlayFollowsTheKeys)
{
    XServer x;
    Viewer viewer(x);
    Shot s = viewer.shot_until(overlay_shown);
    ASSERT_TRUE(overlay_shown(s)) << "no overlay at start";
    EXPECT_EQ(s.count(0, 0, TEXT_COLUMNS, OVERLAY_ROWS, red), 0) << "every line starts green";

    viewer.keys("h");
    s = viewer.shot_until([](const Shot& s) { return overlay_colour(s) == 0; });
    EXPECT_EQ(overlay_colour(s), 0) << "'h' hides the overlay";
    EXPECT_EQ(s.count(0, 0, s.width, s.height, red) + s.count(0, 0, s.width, s.height, green), 0)
        << "no text at all without the overlay";

    viewer.keys("h");
    s = viewer.shot_until(overlay_shown);
    EXPECT_TRUE(overlay_shown(s)) << "a second 'h' brings it back";

    viewer.keys("l");
    s = viewer.shot_until([](const Shot& s) { return red_in_line(s, 7) > 0; });
    EXPECT_GT(red_in_line(s, 7), 100) << "the light sources' line turns red";
    EXPECT_EQ(green_in_line(s, 7), 0);
    EXPECT_EQ(s.count(0, 0, TEXT_COLUMNS, OVERLAY_ROWS, red), red_in_line(s, 7)) << "and no other line";

    viewer.keys("3");
    s = viewer.shot_until([](const Shot& s) { return red_in_line(s, 14) > 0; });
    EXPECT_GT(red_in_line(s, 14), 100) << "the direct scattering line turns red";
    EXPECT_GT(red_in_line(s, 7), 100);
    EXPECT_EQ(s.count(0, 0, TEXT_COLUMNS, OVERLAY_ROWS, red), red_in_line(s, 7) + red_in_line(s, 14));

    viewer.keys("3 L T H equal");
    s = viewer.shot_until([](const Shot& s) { return red_in_line(s, 14) == 0; });
    EXPECT_EQ(red_in_line(s, 14), 0) << "a second '3' turns it back";
    EXPECT_GT(green_in_line(s, 14), 100);
    EXPECT_GT(red_in_line(s, 7), 100) << "'L', 'T', 'H' and '=' change nothing";
    EXPECT_TRUE(overlay_shown(s));
}

// The checked viewer (zarngl-checked), whose frame count tells when a frame
// drawn after an input is on the screen; screenshots wait for frames, not time.
class CountedViewer : public Viewer {
public:
    explicit CountedViewer(const XServer& x) : Viewer(x, binary_dir() + "/zarngl-checked") {}
    // A shot of a frame begun after this call: frames are counted at the swap,
    // so the one under way now may have started before; two more cannot have.
    Shot shot_after_new_frames() const
    {
        const long now = checked_frame_count(const_cast<ViewerProcess&>(process));
        wait_for_frames(const_cast<ViewerProcess&>(process), now + 2, 60s);
        return shot();
    }
};

TEST_F(ViewerTest, HoldingUpFliesAndThePictureMovesByItself)
{
    XServer x;
    CountedViewer viewer(x);
    ASSERT_TRUE(overlay_shown(viewer.shot_until(overlay_shown)));
    const Shot before = viewer.shot_after_new_frames();
    viewer.command("xdotool keydown Up");
    const Shot flying = viewer.shot_until([&](const Shot& s) { return !s.same_region(before, 0, 0, TEXT_COLUMNS, 12); });
    EXPECT_FALSE(flying.same_region(before, 0, 0, TEXT_COLUMNS, 12)) << "holding Up did not change the speed";
    const Shot faster = viewer.shot_until([&](const Shot& s) { return !s.same_region(flying, 0, 0, TEXT_COLUMNS, 12); });
    EXPECT_FALSE(faster.same_region(flying, 0, 0, TEXT_COLUMNS, 12)) << "the speed stopped growing while Up is held";
    viewer.command("xdotool keyup Up");

    // Released, the vehicle coasts: the speed readout stays as it is, while the
    // sea below the overlay goes on moving.
    const Shot coasting = viewer.shot_after_new_frames();
    const Shot later = viewer.shot_after_new_frames();
    EXPECT_TRUE(later.same_region(coasting, 0, 0, TEXT_COLUMNS, 12)) << "speed changes after Up is released";
    const Shot moved =
        viewer.shot_until([&](const Shot& s) { return !s.same_region(later, 0, 240, 800, 450); }, 10s);
    EXPECT_FALSE(moved.same_region(later, 0, 240, 800, 450)) << "the picture is frozen";
    EXPECT_EQ(viewer.process.err(), "");
}

// Every overlay line n keeps to rows 12n .. 12n + 11: its glyphs fill the
// middle rows, and the first and last row of every line stay free of text.
void expect_line_pitch(const Shot& s)
{
    for (int line = 0; line < 18; ++line) {
        SCOPED_TRACE(testing::Message() << "line " << line << " in " << s.width << " x " << s.height);
        const int top = 12 * line;
        const int middle = s.count(0, top + 4, TEXT_COLUMNS, top + 8, green);
        if (line == 3 || line == 9)
            EXPECT_EQ(middle, 0) << "an empty line";
        else
            EXPECT_GT(middle, 40);
        EXPECT_EQ(s.count(0, top, TEXT_COLUMNS, top + 1, green), 0);
        EXPECT_EQ(s.count(0, top + 11, TEXT_COLUMNS, top + 12, green), 0);
    }
    EXPECT_EQ(s.count(0, OVERLAY_ROWS, s.width, s.height, green), 0) << "nothing below the last line";
}

// Every line that holds text shows it: a whole overlay, not a frame caught
// before it was drawn.
bool whole_overlay(const Shot& s)
{
    for (int line = 0; line < 18; ++line)
        if (line != 3 && line != 9 && s.count(0, 12 * line + 4, TEXT_COLUMNS, 12 * line + 8, green) <= 40)
            return false;
    return true;
}

TEST_F(ViewerTest, ResizedWindowKeepsTheTwelvePixelLinePitch)
{
    XServer x;
    CountedViewer viewer(x);
    Shot s = viewer.shot_until(whole_overlay);
    expect_line_pitch(s);
    for (auto size : {std::pair<int, int>{1000, 700}, {640, 300}}) {
        viewer.command("xdotool windowsize --sync " + viewer.window() + " " + std::to_string(size.first) + " " +
                       std::to_string(size.second));
        // A frame begun after the resize, at the new size, with its whole
        // overlay: the window's contents right after a resize are the X
        // server's until the viewer's next swap, so that is what is waited for.
        s = viewer.shot_after_new_frames();
        if (s.width != size.first || s.height != size.second || !whole_overlay(s))
            s = viewer.shot_until([&](const Shot& s) { return s.width == size.first && whole_overlay(s); });
        ASSERT_EQ(s.width, size.first);
        ASSERT_EQ(s.height, size.second);
        expect_line_pitch(s);
    }
    EXPECT_EQ(viewer.process.err(), "");
}


// A window manager may tell the viewer that its window has no width or height
// (minimised or shaded), or unmap it. With no frame to draw the viewer neither
// draws nor spins on its idle callback (which took a whole core), and it draws
// again as soon as it has an area. A share of a core can only come out lower
// on a busy machine, so the bound holds there too.
TEST_F(ViewerTest, WithoutAnAreaToDrawItWaitsInsteadOfSpinning)
{
    XServer x;
    ViewerWindow viewer(binary_dir() + "/zarngl-checked", x);
    ASSERT_GE(wait_for_frames(viewer.process, 3, 60s), 3) << "stderr:\n" << viewer.process.err();
    const std::string send = binary_dir() + "/zarn-xsend configure " + viewer.window();
    const std::string restore = send + " 800 450";
    struct Case {
        const char* what;
        std::string away, back;
        bool displayed;  // GLUT still calls display, which skips the frame (the soak's quiet moment)
    };
    const Case cases[] = {
        {"zero width", send + " 0 450", restore, true},
        {"zero height", send + " 800 0", restore, true},
        {"window unmapped", "xdotool windowunmap --sync " + viewer.window(),
         "xdotool windowmap --sync " + viewer.window(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        viewer.command(c.away);
        // A frame under way (begun before the window lost its area) is
        // finished first: the count stands still for half a second.
        long before = checked_frame_count(viewer.process);
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(500ms);
            const long now = checked_frame_count(viewer.process);
            if (now == before)
                break;
            before = now;
        }
        ASSERT_GE(before, 3);
        const long skipped_before = checked_frames(viewer.process).skipped;
        const double cpu_before = cpu_seconds(viewer.process.pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(2s);
        const double share = (cpu_seconds(viewer.process.pid()) - cpu_before) /
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(share, 0.2) << "the viewer keeps a core busy with nothing to draw";
        const CheckedFrames after = checked_frames(viewer.process);
        EXPECT_EQ(after.drawn, before) << "frames drawn with nothing to draw on";
        if (c.displayed) {
            EXPECT_GT(after.skipped, skipped_before) << "no skipped frame counted";
        }
        viewer.command(c.back);
        EXPECT_GE(wait_for_frames(viewer.process, before + 3, 60s), before + 3) << "no frames once drawable again";
    }
    EXPECT_EQ(viewer.process.err(), "");
}

// An RGBE pixel can hold up to 255 x 2^119 (1.7e38): extreme, but light all
// the same. Lightmaps that bright draw the ground white, not black as when
// the tone curve overflowed to NaN; so do all the lighting images at once,
// whose sums would overflow to infinity and the textures' filtering to NaN.
TEST_F(ViewerTest, TheBrightestRgbeValueDrawsWhite)
{
    // The file's header as it is, every pixel byte 255.
    auto brightest = [](const std::string& path) {
        std::string bytes = read_file(path);
        const size_t pixels = bytes.find('\n', bytes.find("\n-Y ") + 1) + 1;
        bytes.replace(pixels, std::string::npos, bytes.size() - pixels, '\xff');
        write_file(path, bytes);
    };
    for (const bool every_image : {false, true}) {
        SCOPED_TRACE(every_image ? "every lighting image" : "one lightmap");
        ASSERT_TRUE(write_fixture_world("."));
        for (const world_format::ImageFile& file : world_format::IMAGE_FILES)
            if (file.kind != world_format::ImageKind::collision &&
                (every_image || std::string(file.name) == "direct-diffuse-all.hdr"))
                brightest(world_format::data_path(file.name));
        XServer x;
        Viewer viewer(x);
        const Shot s = viewer.shot_until(whole_overlay);
        ASSERT_TRUE(whole_overlay(s));
        auto white = [](const unsigned char* p) { return p[0] > 245 && p[1] > 245 && p[2] > 245; };
        auto black = [](const unsigned char* p) { return p[0] < 10 && p[1] < 10 && p[2] < 10; };
        // The sea and the land fill the bottom rows of the window.
        const int ground = s.width * 70;
        EXPECT_GT(s.count(0, 380, s.width, 450, white), ground * 9 / 10);
        EXPECT_EQ(s.count(0, 380, s.width, 450, black), 0);
        viewer.keys("Escape");
        ASSERT_TRUE(viewer.process.wait(20s));
        EXPECT_EQ(read_file("stderr.txt"), "");
    }
}

// "zarngl | head -1": the reader of the loading lines may be gone before the
// first one is written. The lines are lost; the viewer opens and runs.
TEST_F(ViewerTest, AClosedStandardOutputIsNoReasonToStop)
{
    XServer x;
    Viewer viewer(x, binary_dir() + "/zarngl", ViewerProcess::closed_pipe);
    EXPECT_TRUE(whole_overlay(viewer.shot_until(whole_overlay)));
    viewer.keys("Escape");
    ASSERT_TRUE(viewer.process.wait(20s)) << "still running after Escape";
    EXPECT_EQ(viewer.process.exit_code(), 0) << viewer.process.describe_status();
    EXPECT_EQ(read_file("stderr.txt"), "");
}

TEST_F(ViewerTest, ClosingTheWindowEndsTheProcessCleanly)
{
    XServer x;
    Viewer viewer(x);
    ASSERT_TRUE(overlay_shown(viewer.shot_until(overlay_shown)));
    // What a window manager sends when the user closes the window.
    viewer.command(binary_dir() + "/zarn-xsend close " + viewer.window());
    ASSERT_TRUE(viewer.process.wait(20s)) << "still running after the window was closed";
    EXPECT_TRUE(viewer.process.exited()) << viewer.process.describe_status();
    EXPECT_EQ(viewer.process.exit_code(), 0);
    EXPECT_EQ(read_file("stderr.txt"), "");
}

}  // namespace
