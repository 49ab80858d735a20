// zarn-soak: the soak run's driver (./soak.sh builds it and the world, then
// starts it). Flies a checked viewer over a baked world on a private Xvfb
// server for a given time with random key taps (every binding), held arrow and
// page keys, mouse moves and window resizes (down to a width or height of 0,
// which only a window manager's notice gives, and back). Every 10 s it takes a
// memory sample in a quiet moment and the frame rate; the memory verdict is
// the trend of the whole run, of the viewer's own heap and GL objects (exact,
// from the checked build) and of the process's memory (which the driver's
// levels blur), each by its rule (tests/support/soak_verdict.h). Fails on a crash,
// a GL error, anything on stderr, a hang (no new frame for 10 s), memory that
// grows, or an Escape that does not end the viewer with status 0.
//
//   zarn-soak --world DIR [--viewer BIN] [--xsend BIN] [--seed N]
//             [--heaptrack FILE] SECONDS
//
// --heaptrack records every allocation of the viewer with Debian's heaptrack
// into FILE (zstd), for heaptrack_print; the sample lines give the viewer's age
// so that its snapshots can be matched with the samples.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "soak_verdict.h"
#include "files.h"
#include "viewer_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SoakFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
void pause_for(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Fields of /proc/PID/status in kB (VmRSS, RssAnon, RssFile, RssShmem).
std::map<std::string, long> proc_status(pid_t pid)
{
    std::map<std::string, long> fields;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string name;
    long value;
    while (in >> name) {
        if (name.back() == ':' && in >> value) {
            fields[name.substr(0, name.size() - 1)] = value;
        }
        in.ignore(1 << 20, '\n');
        in.clear();
    }
    return fields;
}

// Resident kB of the anonymous mappings that may run code: what the driver's
// shader compiler made (llvmpipe JIT-compiles a variant for each new state),
// which is memory outside the heap that only the driver can grow.
long jit_code_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    bool anonymous_code = false;
    long kb = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first, perms, offset, device, inode, path;
        fields >> first >> perms >> offset >> device >> inode >> path;
        if (first.find('-') != std::string::npos && perms.size() == 4)
            anonymous_code = perms[2] == 'x' && inode == "0" && path.empty();
        else if (first == "Rss:" && anonymous_code)
            kb += std::stol(perms);
    }
    return kb;
}

struct Options {
    std::string world, viewer, xsend, heaptrack;
    unsigned seed = std::random_device{}();
    int seconds = 1800;
};

class Soak {
public:
    Soak(const Options& o, const XServer& x, ViewerWindow& w) : o_(o), x_(x), w_(w), random_(o.seed) {}
    void run();

private:
    // The viewer as a whole: alive, silent on stderr, drawing.
    void check_alive();
    long frames();
    void check_progress();
    std::string x(const std::string& command) { return w_.command(command); }
    void xsend_configure(int width, int height)
    {
        x(o_.xsend + " configure " + w_.window() + " " + std::to_string(width) + " " + std::to_string(height));
    }
    unsigned pick(unsigned n) { return unsigned(random_() % n); }
    void random_action();
    void show_at(int width, int height);
    std::string toggled_keys() const;
    void memory_sample(double t);
    void finish();

    const Options& o_;
    const XServer& x_;
    ViewerWindow& w_;
    std::mt19937 random_;
    int width_ = 800, height_ = 450;
    Clock::time_point zero_until_{};
    bool zero_ = false;
    std::map<std::string, bool> held_;
    std::map<std::string, bool> toggled_;  // the toggles that differ from the start
    int taps_ = 0, holds_ = 0, moves_ = 0, resizes_ = 0, zero_sizes_ = 0;
    long last_frames_ = 0;
    Clock::time_point last_frame_change_ = Clock::now();
    double last_change_cpu_ = 0;
    // What is judged (see soak_verdict.h), in the order of the log's notes.
    struct Figure {
        const char* name;
        VerdictRule rule;
        std::vector<MemorySample> samples;
        MemoryJudgement judgement;
    };
    Figure figures_[3] = {{"own heap", own_heap_rule(), {}, {}},
                          {"GL objects", gl_objects_rule(), {}, {}},
                          {"process", process_memory_rule(), {}, {}}};
    std::vector<double> rates_;
    long sample_frames_ = 0;
    Clock::time_point sample_time_;
    Clock::time_point start_;
    double warmup_ = 20;
};

void Soak::check_alive()
{
    ViewerProcess& p = w_.process;
    if (!p.running()) {
        const std::string err = p.err();
        throw SoakFailure(err.find("GL error") != std::string::npos
                              ? "GL error"
                              : "the viewer ended by itself (" + p.describe_status() + ")");
    }
    if (!p.err().empty())
        throw SoakFailure("the viewer wrote to stderr");
}

long Soak::frames()
{
    const long n = checked_frame_count(w_.process, std::chrono::milliseconds(5000));
    if (n < 0)
        check_alive();
    return n;
}

void Soak::check_progress()
{
    const long f = frames();
    if (f >= 0 && f != last_frames_) {
        last_frames_ = f;
        last_frame_change_ = Clock::now();
        last_change_cpu_ = cpu_seconds(w_.process.pid());
    } else if (seconds_since(last_frame_change_) > 10) {
        // How much CPU the viewer got meanwhile tells a stuck viewer from a starved one.
        char text[160];
        snprintf(text, sizeof text, "no new frame for %.0f s (frame %ld; %.1f s of CPU in that time)",
                 seconds_since(last_frame_change_), last_frames_, cpu_seconds(w_.process.pid()) - last_change_cpu_);
        throw SoakFailure(text);
    }
}

void Soak::random_action()
{
    static const char* const taps[] = {"h", "plus", "minus", "l", "t", "0", "1", "2", "3", "4", "5", "6"};
    static const char* const held_keys[] = {"Up", "Down", "Left", "Right", "Prior", "Next"};
    const unsigned r = pick(100);
    if (r < 35) {
        const std::string key = taps[pick(std::size(taps))];
        x("xdotool key " + key);
        if (key != "plus" && key != "minus")
            toggled_[key] = !toggled_[key];
        ++taps_;
    } else if (r < 60) {
        const std::string key = held_keys[pick(std::size(held_keys))];
        x((held_[key] ? "xdotool keyup " : "xdotool keydown ") + key);
        held_[key] = !held_[key];
        ++holds_;
    } else if (r < 85) {
        x("xdotool mousemove --window " + w_.window() + " " + std::to_string(pick(width_ + 1)) + " " +
          std::to_string(pick(height_ + 1)));
        ++moves_;
    } else if (r < 95) {
        width_ = 1 + int(pick(800));
        height_ = 1 + int(pick(450));
        x("xdotool windowsize " + w_.window() + " " + std::to_string(width_) + " " + std::to_string(height_));
        zero_ = false;
        ++resizes_;
    } else {
        // The real window keeps its size; only the viewer is told it has none.
        if (pick(2))
            xsend_configure(0, height_);
        else
            xsend_configure(width_, 0);
        zero_ = true;
        zero_until_ = Clock::now() + std::chrono::seconds(1);
        ++zero_sizes_;
    }
}

// Shows the window at a size and waits (up to 15 s) for some frames drawn at
// it: enough for the driver's per-frame working memory to settle at the size.
void Soak::show_at(int width, int height)
{
    x("xdotool windowsize --sync " + w_.window() + " " + std::to_string(width) + " " + std::to_string(height));
    xsend_configure(width, height);
    const long first = frames();
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end && frames() < first + 6)
        pause_for(0.05);
}

// The toggle keys whose taps since the start are odd, space-separated.
std::string Soak::toggled_keys() const
{
    std::string keys;
    for (const auto& [key, on] : toggled_)
        if (on)
            keys += (keys.empty() ? "" : " ") + key;
    return keys;
}

// One memory sample. What the viewer needs is measured apart from what the GL
// and the allocator hold for a while (found with heaptrack and the heap
// figures, Mesa's llvmpipe on Xvfb):
// - the GL's buffers follow the window's size (16 bytes a pixel with
//   multisampling, some 13 MB at 800 x 450), and Mesa keeps those of the
//   previous size until the next resize: samples are taken at a small size
//   reached through another small one, where either set is some 150 kB;
// - a frame under way holds the renderer's working memory (tens of MB): the
//   viewer is told it has no area, so that it draws nothing, and read once it
//   has skipped a frame (see checked_viewer.cpp);
// - the allocator keeps freed memory resident (10 to 50 MB that come and go):
//   the viewer gives it back to the system before the reading (SIGUSR2);
// - file-backed pages are the code and data of the libraries, which the
//   kernel drops and reads again at will: the figure judged is the memory the
//   process made, anonymous and shared.
void Soak::memory_sample(double t)
{
    const int flight_width = width_, flight_height = height_;
    // Every sample is read in the same state: the lighting options as they
    // started (the textures the driver holds follow them) and the same
    // sizes before it. Tapped back afterwards, so the flight goes on as it was.
    const std::string toggled = toggled_keys();
    if (!toggled.empty())
        x("xdotool key " + toggled);
    show_at(96, 54);
    show_at(80, 45);
    // The viewer skips a frame only after the one under way, if any, is done.
    xsend_configure(0, 45);
    const long skipped = checked_frames(w_.process, std::chrono::milliseconds(5000)).skipped;
    bool quiet = false;
    for (const auto end = Clock::now() + std::chrono::seconds(30); !quiet && Clock::now() < end; pause_for(0.05))
        quiet = checked_frames(w_.process, std::chrono::milliseconds(5000)).skipped > skipped;
    check_alive();
    const pid_t pid = w_.process.pid();
    const long untrimmed = proc_status(pid)["VmRSS"];
    const std::string heap = checked_answer(w_.process, SIGUSR2, "heap", std::chrono::milliseconds(10000));
    const double age = w_.process.seconds_running();  // for heap_sites.py
    std::map<std::string, long> status = proc_status(pid);
    long heap_use = 0, heap_mapped = 0, heap_held = 0, own = -1, gl = -1;
    std::string own_word, gl_word;
    std::istringstream(heap) >> heap_use >> heap_mapped >> heap_held >> own_word >> own >> gl_word >> gl;
    if (own_word != "own" || gl_word != "gl" || own < 0 || gl < 0)
        throw SoakFailure("the viewer's heap line lacks its own figures: " + heap);
    const long made = status["RssAnon"] + status["RssShmem"];
    const long jit = jit_code_kb(pid);
    // The flight goes on at the size and with the options it had.
    if (!toggled.empty())
        x("xdotool key " + toggled);
    width_ = flight_width;
    height_ = flight_height;
    x("xdotool windowsize --sync " + w_.window() + " " + std::to_string(width_) + " " + std::to_string(height_));
    xsend_configure(width_, height_);
    zero_ = false;

    const double rate = double(last_frames_ - sample_frames_) / seconds_since(sample_time_);
    sample_frames_ = last_frames_;
    sample_time_ = Clock::now();
    std::string note;
    if (t < warmup_) {
        note = "warm-up";
    } else if (!quiet) {
        note = "no skipped frame within 30 s: not judged";
    } else {
        const long values[3] = {own, gl, made};
        for (int i = 0; i < 3; ++i) {
            Figure& f = figures_[i];
            f.samples.push_back({t, double(values[i])});
            f.judgement = judge_memory(f.samples, f.rule);
            note += std::string(i ? "; " : "") + f.name + ": " + f.judgement.text;
        }
        rates_.push_back(rate);
    }
    printf("soak: %.0f s (viewer %.1f s)  frames %ld  fps %.2f  memory %ld kB (rss %ld, before trim %ld; heap %ld in "
           "use, %ld held, the viewer's own %ld; GL objects %ld; anon %ld of which JIT code %ld; file %ld shmem %ld; "
           "flight's toggles: %s)  %s\n",
           t, age, last_frames_, rate, made, status["VmRSS"], untrimmed, heap_use, heap_held, own, gl,
           status["RssAnon"], jit, status["RssFile"], status["RssShmem"], toggled.empty() ? "none" : toggled.c_str(),
           note.c_str());
    fflush(stdout);
    for (const Figure& f : figures_)
        if (f.judgement.verdict == MemoryVerdict::grows)
            throw SoakFailure(std::string(f.name) + " grows: " + f.judgement.text);
}

void Soak::run()
{
    warmup_ = std::clamp(o_.seconds / 4, 20, 120);
    // The checked build's signal handlers come with GLEW, before the first file is read.
    const auto loading_end = Clock::now() + std::chrono::seconds(120);
    while (w_.process.out().find("Loading") == std::string::npos) {
        check_alive();
        if (Clock::now() > loading_end)
            throw SoakFailure("no loading line within 120 s of the window");
        pause_for(0.2);
    }
    if (wait_for_frames(w_.process, 1, std::chrono::seconds(120)) < 1) {
        check_alive();
        throw SoakFailure("no frame within 120 s of the window");
    }
    printf("soak: %s, window %s, %d s with %.0f s of warm-up, seed %u, world %s, viewer %s\n", x_.display().c_str(),
           w_.window().c_str(), o_.seconds, warmup_, o_.seed, o_.world.c_str(), o_.viewer.c_str());
    fflush(stdout);
    // Warm-up: every binding once in each state before anything is measured.
    x("xdotool key --delay 100 h h plus minus l l t t 0 0 1 1 2 2 3 3 4 4 5 5 6 6");

    start_ = Clock::now();
    sample_time_ = start_;
    last_frames_ = sample_frames_ = frames();
    last_frame_change_ = Clock::now();
    last_change_cpu_ = cpu_seconds(w_.process.pid());
    double next_sample = 10;
    while (seconds_since(start_) < o_.seconds) {
        random_action();
        if (zero_ && Clock::now() >= zero_until_) {
            xsend_configure(width_, height_);
            zero_ = false;
        }
        pause_for(0.2 + 0.1 * pick(6));
        check_alive();
        check_progress();
        const double t = seconds_since(start_);
        if (t >= next_sample) {
            memory_sample(t);
            next_sample += 10;
        }
    }
    finish();
}

void Soak::finish()
{
    for (const auto& [key, down] : held_)
        if (down)
            x("xdotool keyup " + key);
    xsend_configure(width_, height_);
    const long total_frames = frames();
    const double elapsed = seconds_since(start_);
    x("xdotool key Escape");
    if (!w_.process.wait(std::chrono::seconds(60)))
        throw SoakFailure("still running 60 s after Escape");
    if (!w_.process.exited() || w_.process.exit_code() != 0)
        throw SoakFailure("Escape ended the viewer with " + w_.process.describe_status());
    if (!w_.process.err().empty())
        throw SoakFailure("the viewer wrote to stderr");
    if (rates_.empty())
        throw SoakFailure("the run ended before the warm-up did: no memory figure");
    std::vector<double> rates = rates_;
    std::sort(rates.begin(), rates.end());
    std::string memory;
    for (const Figure& f : figures_) {
        const auto [least, most] = std::minmax_element(
            f.samples.begin(), f.samples.end(), [](const MemorySample& a, const MemorySample& b) { return a.kb < b.kb; });
        const char* verdict = f.judgement.verdict == MemoryVerdict::steady    ? "growth at the limit ruled out"
                              : f.judgement.verdict == MemoryVerdict::unclear ? "no growth shown, none ruled out"
                                                                              : "no verdict (run longer)";
        char text[512];
        snprintf(text, sizeof text, "; %s %.0f .. %.0f %s, %s: %s", f.name, least->kb, most->kb, f.rule.unit, verdict,
                 f.judgement.text.c_str());
        memory += text;
    }
    printf("soak: PASSED %.0f s, %ld frames (mean %.2f fps; 10-s samples after warm-up %.2f .. median %.2f .. %.2f "
           "fps); after warm-up%s; %d key taps, %d held-key changes, %d mouse moves, %d resizes, %d zero sizes\n",
           elapsed, total_frames, double(total_frames) / elapsed, rates.front(), rates[rates.size() / 2],
           rates.back(), memory.c_str(), taps_, holds_, moves_, resizes_, zero_sizes_);
}

// heaptrack's reader, fed by its preload library in the viewer through a fifo.
pid_t start_heaptrack(const std::string& fifo, const std::string& file)
{
    if (mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make " + fifo);
    const std::string command =
        "/usr/lib/heaptrack/libexec/heaptrack_interpret < '" + fifo + "' | zstd -q > '" + file + "'";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
        _exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    o.viewer = binary_dir() + "/zarngl-checked";
    o.xsend = binary_dir() + "/zarn-xsend";
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--world")
            o.world = value;
        else if (name == "--viewer")
            o.viewer = value;
        else if (name == "--xsend")
            o.xsend = value;
        else if (name == "--seed")
            o.seed = unsigned(std::stoul(value));
        else if (name == "--heaptrack")
            o.heaptrack = value;
        else
            i = argc;  // usage below
    }
    if (i < argc)
        o.seconds = atoi(argv[i++]);
    if (i != argc || o.world.empty() || o.seconds <= 0) {
        fprintf(stderr,
                "usage: zarn-soak --world DIR [--viewer BIN] [--xsend BIN] [--seed N] [--heaptrack FILE] SECONDS\n");
        return 2;
    }
    // The working directory changes below.
    for (std::string* path : {&o.world, &o.viewer, &o.xsend, &o.heaptrack})
        if (!path->empty())
            *path = std::filesystem::absolute(*path).string();
    try {
        ScratchDir work;
        std::filesystem::create_directory_symlink(o.world, "data");
        copy_shaders();
        std::vector<std::string> env;
        pid_t heaptrack = -1;
        if (!o.heaptrack.empty()) {
            heaptrack = start_heaptrack(work.path() + "/heaptrack.fifo", o.heaptrack);
            env = {"LD_PRELOAD=/usr/lib/heaptrack/libheaptrack_preload.so",
                   "DUMP_HEAPTRACK_OUTPUT=" + work.path() + "/heaptrack.fifo"};
        }
        XServer x;
        int status = 0;
        {
            ViewerWindow window(o.viewer, x, 120, "stdout.txt", env);
            Soak soak(o, x, window);
            try {
                soak.run();
            } catch (const SoakFailure& failure) {
                fprintf(stderr, "soak: FAILED: %s\n", failure.what());
                const std::string err = window.process.err();
                if (!err.empty()) {
                    fprintf(stderr, "soak: the viewer's stderr:\n");
                    std::istringstream lines(err);
                    for (std::string line; std::getline(lines, line);)
                        fprintf(stderr, "  %s\n", line.c_str());
                }
                status = 1;
            }
        }  // a viewer still running is killed here, which ends heaptrack's input
        if (heaptrack > 0)
            waitpid(heaptrack, nullptr, 0);
        return status;
    } catch (const std::exception& e) {
        fprintf(stderr, "soak: FAILED: %s\n", e.what());
        return 1;
    }
}
