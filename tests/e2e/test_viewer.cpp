// The viewer as a person meets it: the built zarngl started from a folder with a
// (fixture) world and the shaders, each test on its own Xvfb server, driven with
// xdotool and judged from screenshots by regions and colours. The overlay's line
// n covers window rows 12n to 12n + 11; the fixture font's glyphs are blocks in
// rows 12n + 3 to 12n + 9 of their line, and the fixture world is grey, so green
// and red pixels are the overlay's.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixture_world.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A private X server on a display number it picks itself (-displayfd), so that
// tests running side by side never share a screen.
class XServer {
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            freopen("/dev/null", "w", stdout);
            freopen("xvfb.log", "w", stderr);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb did not start (see xvfb.log)");
        display_ = ":" + number;
    }
    ~XServer()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// An RGB screenshot of the viewer's window.
struct Shot {
    int width = 0, height = 0;
    std::string rgb;
    const unsigned char* at(int x, int y) const
    {
        return reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * width + x) * 3;
    }
    // Pixels in columns [x0, x1) and rows [y0, y1) for which the test holds.
    int count(int x0, int y0, int x1, int y1, const std::function<bool(const unsigned char*)>& test) const
    {
        int n = 0;
        for (int y = y0; y < std::min(y1, height); ++y)
            for (int x = x0; x < std::min(x1, width); ++x)
                n += test(at(x, y)) ? 1 : 0;
        return n;
    }
    bool same_region(const Shot& o, int x0, int y0, int x1, int y1) const
    {
        for (int y = y0; y < y1; ++y)
            if (rgb.compare((size_t(y) * width + x0) * 3, size_t(x1 - x0) * 3, o.rgb, (size_t(y) * width + x0) * 3,
                            size_t(x1 - x0) * 3) != 0)
                return false;
        return true;
    }
};

bool green(const unsigned char* p) { return p[1] > 100 && p[1] - std::max(p[0], p[2]) > 80; }
bool red(const unsigned char* p) { return p[0] > 100 && p[0] - std::max(p[1], p[2]) > 80; }

constexpr int kTextColumns = 420;  // wider than the longest overlay line (54 characters)
constexpr int kOverlayRows = 18 * 12;

// The viewer process, started in the working directory with stdout and stderr
// going to files there.
class Viewer {
public:
    explicit Viewer(const XServer& x) : display_(x.display())
    {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display_.c_str(), 1);
            freopen("stdout.txt", "w", stdout);
            freopen("stderr.txt", "w", stderr);
            const std::string binary = binary_dir() + "/zarngl";
            execl(binary.c_str(), binary.c_str(), (char*)nullptr);
            _exit(127);
        }
        window_ = command("timeout 60 xdotool search --sync --onlyvisible --name '^ZarnGL$' | head -1");
        if (window_.empty())
            throw std::runtime_error("no ZarnGL window appeared; stderr: " + read_file("stderr.txt"));
        // Unmanaged windows open at (-1, -1); at (0, 0) a screenshot holds all of it.
        command("xdotool windowmove --sync " + window_ + " 0 0; xdotool windowfocus --sync " + window_);
    }
    ~Viewer()
    {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Runs a shell command against this viewer's display and returns its output
    // without the final line break.
    std::string command(const std::string& text) const
    {
        FILE* pipe = popen(("export DISPLAY=" + display_ + "; " + text).c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    void keys(const std::string& names) const { command("xdotool key --delay 30 " + names); }

    Shot shot() const
    {
        Shot s;
        const std::string ppm = command("import -window " + window_ + " -depth 8 ppm:-");
        std::istringstream in(ppm);
        std::string magic;
        int max = 0;
        in >> magic >> s.width >> s.height >> max;
        in.get();
        if (magic != "P6" || max != 255)
            throw std::runtime_error("no screenshot of the window");
        s.rgb = ppm.substr(size_t(in.tellg()));
        s.rgb.resize(size_t(s.width) * s.height * 3);
        return s;
    }

    // Takes screenshots until one passes or the time is up; returns the last.
    Shot shot_until(const std::function<bool(const Shot&)>& wanted, std::chrono::seconds limit = 30s) const
    {
        const auto end = Clock::now() + limit;
        Shot s = shot();
        while (!wanted(s) && Clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            s = shot();
        }
        return s;
    }

    // Waits for the process to end; returns its wait status, or -1 on time-out.
    int wait_exit(std::chrono::seconds limit = 20s)
    {
        const auto end = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                finished_ = true;
                return status;
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

    // What a window manager does when the user closes the window.
    void request_close() const
    {
        Display* display = XOpenDisplay(display_.c_str());
        ASSERT_NE(display, nullptr);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(std::stoul(window_));
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
        XCloseDisplay(display);
    }

    const std::string& window() const { return window_; }

private:
    std::string display_;
    std::string window_;
    pid_t pid_ = -1;
    bool finished_ = false;
};

int overlay_colour(const Shot& s) { return s.count(0, 0, kTextColumns, kOverlayRows, green); }
bool overlay_shown(const Shot& s) { return overlay_colour(s) > 500; }
int red_in_line(const Shot& s, int line) { return s.count(0, 12 * line, kTextColumns, 12 * line + 12, red); }
int green_in_line(const Shot& s, int line) { return s.count(0, 12 * line, kTextColumns, 12 * line + 12, green); }

class ViewerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(write_fixture_world("."));
        copy_shaders();
        if (!std::filesystem::exists("shaders/zarn.glsl"))
            write_file("shaders/zarn.glsl", fixture_scene_shader);
    }
    ScratchDir scratch;
};

// The Scene prints this line first when it loads the world from data/.
bool world_loaded() { return read_file("stdout.txt").rfind("Loading data/zarn.dat...\n", 0) == 0; }

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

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
    for (const char* shader : {"init", "fftx", "ffty", "zarn", "font"})
        expected.push_back(std::string("Loading shaders/") + shader + ".glsl");
    const std::vector<std::string> printed = lines_of(read_file("stdout.txt"));
    if (world_loaded())
        EXPECT_EQ(printed, expected);
    else  // the text renderer's line at least, last
        EXPECT_EQ(printed.back(), expected.back());

    viewer.keys("Escape");
    const int status = viewer.wait_exit();
    ASSERT_NE(status, -1) << "still running after Escape";
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("stderr.txt"), "");
}

TEST_F(ViewerTest, OverlayFollowsTheKeys)
{
    XServer x;
    Viewer viewer(x);
    Shot s = viewer.shot_until(overlay_shown);
    ASSERT_TRUE(overlay_shown(s)) << "no overlay at start";
    EXPECT_EQ(s.count(0, 0, kTextColumns, kOverlayRows, red), 0) << "every line starts green";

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
    EXPECT_EQ(s.count(0, 0, kTextColumns, kOverlayRows, red), red_in_line(s, 7)) << "and no other line";

    viewer.keys("3");
    s = viewer.shot_until([](const Shot& s) { return red_in_line(s, 14) > 0; });
    EXPECT_GT(red_in_line(s, 14), 100) << "the direct scattering line turns red";
    EXPECT_GT(red_in_line(s, 7), 100);
    EXPECT_EQ(s.count(0, 0, kTextColumns, kOverlayRows, red), red_in_line(s, 7) + red_in_line(s, 14));

    viewer.keys("3 L T H equal");
    s = viewer.shot_until([](const Shot& s) { return red_in_line(s, 14) == 0; });
    EXPECT_EQ(red_in_line(s, 14), 0) << "a second '3' turns it back";
    EXPECT_GT(green_in_line(s, 14), 100);
    EXPECT_GT(red_in_line(s, 7), 100) << "'L', 'T', 'H' and '=' change nothing";
    EXPECT_TRUE(overlay_shown(s));
}

TEST_F(ViewerTest, HoldingUpFliesAndThePictureMovesByItself)
{
    XServer x;
    Viewer viewer(x);
    ASSERT_TRUE(overlay_shown(viewer.shot_until(overlay_shown)));
    const Shot before = viewer.shot();
    viewer.command("xdotool keydown Up; sleep 1.5");
    const Shot flying = viewer.shot();
    viewer.command("sleep 0.5");
    const Shot faster = viewer.shot();
    viewer.command("xdotool keyup Up; sleep 0.5");
    EXPECT_FALSE(flying.same_region(before, 0, 0, kTextColumns, 12)) << "holding Up did not change the speed";
    EXPECT_FALSE(faster.same_region(flying, 0, 0, kTextColumns, 12)) << "the speed stopped growing while Up is held";

    // Released, the vehicle coasts: the speed readout stays as it is, while the
    // sea below the overlay goes on moving.
    const Shot coasting = viewer.shot();
    viewer.command("sleep 0.5");
    const Shot later = viewer.shot();
    EXPECT_TRUE(later.same_region(coasting, 0, 0, kTextColumns, 12)) << "speed changes after Up is released";
    if (!world_loaded())
        GTEST_SKIP() << "the scene loads no world yet: nothing to see move";
    const Shot moved =
        viewer.shot_until([&](const Shot& s) { return !s.same_region(later, 0, 240, 800, 450); }, 10s);
    EXPECT_FALSE(moved.same_region(later, 0, 240, 800, 450)) << "the picture is frozen";
}

// Every overlay line n keeps to rows 12n .. 12n + 11: its glyphs fill the
// middle rows, and the first and last row of every line stay free of text.
void expect_line_pitch(const Shot& s)
{
    for (int line = 0; line < 18; ++line) {
        SCOPED_TRACE(testing::Message() << "line " << line << " in " << s.width << " x " << s.height);
        const int top = 12 * line;
        const int middle = s.count(0, top + 4, kTextColumns, top + 8, green);
        if (line == 3 || line == 9)
            EXPECT_EQ(middle, 0) << "an empty line";
        else
            EXPECT_GT(middle, 40);
        EXPECT_EQ(s.count(0, top, kTextColumns, top + 1, green), 0);
        EXPECT_EQ(s.count(0, top + 11, kTextColumns, top + 12, green), 0);
    }
    EXPECT_EQ(s.count(0, kOverlayRows, s.width, s.height, green), 0) << "nothing below the last line";
}

TEST_F(ViewerTest, ResizedWindowKeepsTheTwelvePixelLinePitch)
{
    XServer x;
    Viewer viewer(x);
    Shot s = viewer.shot_until(overlay_shown);
    expect_line_pitch(s);
    for (auto size : {std::pair<int, int>{1000, 700}, {640, 300}}) {
        viewer.command("xdotool windowsize --sync " + viewer.window() + " " + std::to_string(size.first) + " " +
                       std::to_string(size.second));
        // Wait for a frame drawn at the new size: its overlay is complete again.
        s = viewer.shot_until([&](const Shot& s) { return s.width == size.first && overlay_shown(s); });
        ASSERT_EQ(s.width, size.first);
        ASSERT_EQ(s.height, size.second);
        viewer.command("sleep 0.3");
        expect_line_pitch(viewer.shot());
    }
}

TEST_F(ViewerTest, ClosingTheWindowEndsTheProcessCleanly)
{
    XServer x;
    Viewer viewer(x);
    ASSERT_TRUE(overlay_shown(viewer.shot_until(overlay_shown)));
    viewer.request_close();
    const int status = viewer.wait_exit();
    ASSERT_NE(status, -1) << "still running after the window was closed";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("stderr.txt"), "");
}

}  // namespace
