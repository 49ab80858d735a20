// The three ways a running viewer ends: the Escape key, the window manager
// closing the window (the GL context is gone before the exit handlers run) and
// SIGTERM. Each must end with status 0 and nothing on stderr, which in the
// sanitizer build (test.sh runs these tests there too) also means no leak or
// error report. Both the plain viewer and the checked build (GL errors abort)
// are run.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "viewer_process.h"

namespace {

using namespace std::chrono_literals;

enum class Ending { escape, window_close, sigterm };

// CTest lists each case with its parameter: the ending in words, not its bytes.
void PrintTo(Ending e, std::ostream* os)
{
    static const char* const words[] = {"Escape", "window closed", "SIGTERM"};
    *os << words[int(e)];
}

// True once the process catches SIGTERM: the viewer installs its handler just
// before its main loop starts, so from then on callbacks run.
bool catches_sigterm(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

class ViewerEnding : public testing::TestWithParam<std::tuple<std::string, Ending>> {};

TEST_P(ViewerEnding, EndsCleanly)
{
    const std::string binary = std::get<0>(GetParam());
    const Ending ending = std::get<1>(GetParam());
    XServer x;
    ScratchDir scratch;
    write_viewer_folder();
    ViewerProcess viewer(binary_dir() + "/" + binary, x.display());
    const std::string window = viewer.window();
    ASSERT_FALSE(window.empty()) << "no window; stderr:\n" << viewer.err();
    const auto ready_limit = std::chrono::steady_clock::now() + 60s;
    while (!catches_sigterm(viewer.pid()) && viewer.running() && std::chrono::steady_clock::now() < ready_limit)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(catches_sigterm(viewer.pid())) << "the main loop never started; stderr:\n" << viewer.err();
    // Let a few frames go by.
    std::this_thread::sleep_for(500ms);

    switch (ending) {
    case Ending::escape:
        run_on_display(x.display(), "xdotool windowfocus --sync " + window + "; xdotool key Escape");
        break;
    case Ending::window_close:
        // What a window manager sends when the user closes the window.
        run_on_display(x.display(), binary_dir() + "/zarn-xsend close " + window);
        break;
    case Ending::sigterm:
        viewer.signal(SIGTERM);
        break;
    }
    ASSERT_TRUE(viewer.wait(60s)) << "still running";
    EXPECT_EQ(viewer.exit_code(), 0) << viewer.describe_status();
    EXPECT_EQ(viewer.err(), "");
}

std::string case_name(const testing::TestParamInfo<ViewerEnding::ParamType>& info)
{
    static const char* const how[] = {"Escape", "WindowClose", "Sigterm"};
    const bool checked = std::get<0>(info.param) != "zarngl";
    return std::string(how[int(std::get<1>(info.param))]) + (checked ? "Checked" : "");
}

INSTANTIATE_TEST_SUITE_P(, ViewerEnding,
                         testing::Combine(testing::Values(std::string("zarngl"), std::string("zarngl-checked")),
                                          testing::Values(Ending::escape, Ending::window_close, Ending::sigterm)),
                         case_name);

}  // namespace
