// Running the real viewer from an e2e test: a private Xvfb server per test
// process (display picked by the server itself, so tests can run side by side),
// and one viewer run in the working directory with its stdout and stderr caught
// in files, its exit status, wall time and peak resident memory; for tests that
// look at the picture, the viewer with its window placed and focused, and
// screenshots of it. What a test puts in the working directory (world,
// shaders) and what it checks is its own.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture_world.h"
#include "test_support.h"

// Fills the working directory with what the viewer reads: the fixture world
// under data/ and the repository's shaders/.
inline void write_viewer_folder()
{
    if (!write_fixture_world("."))
        throw std::runtime_error("cannot write the fixture world");
    copy_shaders();
}

class XServer {
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        fflush(nullptr);  // or the child would write out a copy of what is buffered
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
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
            throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
    }
    ~XServer()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs a shell command on the given display; returns its output without the
// final line breaks.
inline std::string run_on_display(const std::string& display, const std::string& command)
{
    FILE* pipe = popen(("export DISPLAY=" + display + "; " + command).c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed");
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

// One run of a viewer binary in the working directory. stdout and stderr go to
// the files named (stdout to a pipe whose reading end is already closed when
// out_file is closed_pipe); extra_env entries ("NAME=value") are set for the
// child only.
class ViewerProcess {
public:
    static constexpr const char* closed_pipe = "|closed";

    ViewerProcess(const std::string& binary, const std::string& display, const std::vector<std::string>& extra_env = {},
                  const std::string& out_file = "stdout.txt", const std::string& err_file = "stderr.txt")
        : display_(display), out_file_(out_file), err_file_(err_file)
    {
        start_ = std::chrono::steady_clock::now();
        int out_pipe[2] = {-1, -1};
        if (out_file == closed_pipe && pipe(out_pipe) != 0)
            throw std::runtime_error("pipe failed");
        fflush(nullptr);  // or the child would write out a copy of what is buffered
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            for (const std::string& entry : extra_env)
                putenv(strdup(entry.c_str()));
            // An abort is an expected outcome here; it should not leave a core file.
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (out_pipe[1] >= 0) {
                dup2(out_pipe[1], 1);
                close(out_pipe[0]);
                close(out_pipe[1]);
            } else {
                freopen(out_file.c_str(), "w", stdout);
            }
            freopen(err_file.c_str(), "w", stderr);
            execl(binary.c_str(), binary.c_str(), (char*)nullptr);
            _exit(127);
        }
        // No one reads: the child's first write meets a closed pipe.
        if (out_pipe[0] >= 0) {
            close(out_pipe[0]);
            close(out_pipe[1]);
        }
    }
    ~ViewerProcess()
    {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    // Waits for the end; false on time-out (the process keeps running).
    bool wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!finished_) {
            rusage usage{};
            const pid_t done = wait4(pid_, &status_, WNOHANG, &usage);
            if (done == pid_) {
                finished_ = true;
                seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
                peak_rss_kb_ = usage.ru_maxrss;
                cpu_seconds_ = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
                break;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The window's X id, waiting for it to be mapped; "" if none appears in time.
    std::string window(int seconds = 60) const
    {
        return run_on_display(display_, "timeout " + std::to_string(seconds) +
                                            " xdotool search --sync --onlyvisible --name '^ZarnGL$' 2>/dev/null | head -1");
    }

    bool running()
    {
        if (finished_)
            return false;
        wait(std::chrono::milliseconds(0));
        return !finished_;
    }
    void signal(int number) const { kill(pid_, number); }
    pid_t pid() const { return pid_; }

    // Valid after wait returned true.
    bool exited() const { return WIFEXITED(status_); }
    int exit_code() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    int signal_number() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    double seconds() const { return seconds_; }
    // Since the start, while it runs.
    double seconds_running() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    long peak_rss_kb() const { return peak_rss_kb_; }
    // User and system CPU time of the whole run: unlike seconds(), hardly
    // longer on a machine busy with other work.
    double cpu_seconds() const { return cpu_seconds_; }
    std::string describe_status() const
    {
        if (WIFEXITED(status_))
            return "exit status " + std::to_string(WEXITSTATUS(status_));
        if (WIFSIGNALED(status_))
            return std::string("signal ") + strsignal(WTERMSIG(status_));
        return "status " + std::to_string(status_);
    }

    std::string out() const { return read_file(out_file_); }
    std::string err() const { return read_file(err_file_); }
    // The last line of stdout, without its line break.
    std::string last_out_line() const
    {
        std::string text = out();
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        const size_t start = text.rfind('\n');
        return start == std::string::npos ? text : text.substr(start + 1);
    }

private:
    std::string display_;
    std::string out_file_, err_file_;
    pid_t pid_ = -1;
    bool finished_ = false;
    int status_ = 0;
    double seconds_ = 0;
    long peak_rss_kb_ = 0;
    double cpu_seconds_ = 0;
    std::chrono::steady_clock::time_point start_;
};

// User and system CPU time a process has used so far, in seconds.
inline double cpu_seconds(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // Fields from the third on follow the command name, which is in parentheses
    // and may hold blanks; utime and stime are fields 14 and 15.
    std::istringstream in(stat.substr(stat.rfind(')') + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        in >> skipped;
    long user = 0, system = 0;
    in >> user >> system;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// Sends a zarngl-checked process a signal and returns the rest of the line it
// answers with on stdout, the first new line that starts with tag and a space
// ("" if none came within the limit). SIGUSR1 answers "frames N"; SIGUSR2
// "heap U M H" (see checked_viewer.cpp). The hooks are installed with GLEW,
// before the first "Loading" line; a signal sent earlier ends the process.
inline std::string checked_answer(ViewerProcess& viewer, int signal, const std::string& tag,
                                  std::chrono::milliseconds limit = std::chrono::milliseconds(1000))
{
    // The window can be up before GLEW is: wait for the hooks (the first
    // "Loading" line) so that the signal asks instead of ending the process.
    // (A hang guard only: start-up on a busy machine takes what it takes.)
    const auto hooks_limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (viewer.out().find("Loading") == std::string::npos && viewer.running() &&
           std::chrono::steady_clock::now() < hooks_limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t before = viewer.out().size();
    viewer.signal(signal);
    const auto end = std::chrono::steady_clock::now() + limit;
    const std::string prefix = tag + " ";
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string out = viewer.out();
        for (size_t at = out.find(prefix, before); at != std::string::npos; at = out.find(prefix, at + 1)) {
            const size_t line_end = out.find('\n', at);
            if ((at == 0 || out[at - 1] == '\n') && line_end != std::string::npos)
                return out.substr(at + prefix.size(), line_end - at - prefix.size());
        }
    } while (std::chrono::steady_clock::now() < end);
    return "";
}

// The frames a zarngl-checked process has drawn and skipped (display calls
// with no window area) so far, both -1 if it has not answered within the limit.
struct CheckedFrames {
    long drawn = -1, skipped = -1;
};
inline CheckedFrames checked_frames(ViewerProcess& viewer,
                                    std::chrono::milliseconds limit = std::chrono::milliseconds(1000))
{
    CheckedFrames f;
    std::istringstream(checked_answer(viewer, SIGUSR1, "frames", limit)) >> f.drawn >> f.skipped;
    if (f.skipped < 0)
        f.drawn = -1;
    return f;
}

// The frames drawn so far by a zarngl-checked process, or -1 if it has not
// answered within the limit.
inline long checked_frame_count(ViewerProcess& viewer,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(1000))
{
    return checked_frames(viewer, limit).drawn;
}

// Waits until a zarngl-checked process has drawn at least count frames;
// returns the last count seen (less on time-out or if the process ended).
inline long wait_for_frames(ViewerProcess& viewer, long count, std::chrono::seconds limit)
{
    long frames = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (frames < count && viewer.running() && std::chrono::steady_clock::now() < end) {
        frames = std::max(frames, checked_frame_count(viewer));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return frames;
}

// An RGB screenshot of a window, rows top to bottom.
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

// A viewer run (see ViewerProcess) whose window is up, moved to (0, 0) (an
// unmanaged window opens at (-1, -1), where a screenshot would miss its first
// row and column) and focused, without moving the pointer (which would turn
// the view); throws if no window appears in time.
class ViewerWindow {
public:
    ViewerWindow(const std::string& binary, const XServer& x, int window_seconds = 60,
                 const std::string& out_file = "stdout.txt", const std::vector<std::string>& extra_env = {})
        : process(binary, x.display(), extra_env, out_file), display_(x.display())
    {
        window_ = process.window(window_seconds);
        if (window_.empty())
            throw std::runtime_error("no ZarnGL window appeared; stderr: " + process.err());
        command("xdotool windowmove --sync " + window_ + " 0 0; xdotool windowfocus --sync " + window_);
    }

    // Runs a shell command on the viewer's display (see run_on_display).
    std::string command(const std::string& text) const { return run_on_display(display_, text); }

    Shot shot() const
    {
        Shot s;
        const std::string ppm = command("import -window " + window_ + " -depth 8 ppm:-");
        std::istringstream in(ppm);
        std::string magic;
        int max = 0;
        in >> magic >> s.width >> s.height >> max;
        in.get();
        if (magic != "P6" || max != 255 || !in)
            throw std::runtime_error("no screenshot of the window");
        s.rgb = ppm.substr(size_t(in.tellg()));
        s.rgb.resize(size_t(s.width) * s.height * 3);
        return s;
    }

    // Takes screenshots every pause until one passes or the time is up (a
    // software-rendered frame may take a second or more); returns the last.
    Shot shot_until(const std::function<bool(const Shot&)>& wanted, std::chrono::seconds limit,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(100)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        Shot s = shot();
        while (!wanted(s) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(pause);
            s = shot();
        }
        return s;
    }

    const std::string& window() const { return window_; }

    ViewerProcess process;

private:
    std::string display_;
    std::string window_;
};
