// zarnalias: the aliasing measure of every zarnsnap viewpoint. Each is drawn
// at the viewer's 800 x 450 and at four times that on a side, with the overlay
// hidden and the waves stopped at the same time, and the small frame is
// compared with the large one box-filtered down (alias_measure.h). Prints one
// line of figures per viewpoint; judges nothing. Reads data/ and shaders/ from
// the working directory like the viewer.
//
//   zarnalias [--wave-time SECONDS] [--save DIR] [NAME...]
// --save also writes each viewpoint's NAME-800x450.png, NAME-3200x1800.png and
// NAME-box.png (the large frame filtered down), to look at what was measured.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alias_measure.h"
#include "snapshot.h"

namespace {

// The viewer's window, and how many pixels of the large frame a side of one of its pixels spans.
constexpr int32_t SMALL_WIDTH = 800, SMALL_HEIGHT = 450;
constexpr int32_t FACTOR = 4;

constexpr const char* USAGE = "usage: zarnalias [--wave-time SECONDS] [--save DIR] [NAME...]\n";

constexpr const char* HELP =
    "Measures aliasing and noise on zarnsnap's viewpoints (all without NAME; zarnsnap --list names\n"
    "them): draws each at 800x450 and at 3200x1800, overlay hidden, box-filters the large frame down\n"
    "4x4 and prints the mean and 99th-percentile absolute difference per channel, in 8-bit display\n"
    "values as a fraction of full scale. Run it from the repository (it reads data/ and shaders/)\n"
    "on an X display (xvfb-run -a will do).\n"
    "  --wave-time SECONDS  the waves stopped at that time in both frames (default 0)\n"
    "  --save DIR           also write NAME-800x450.png, NAME-3200x1800.png and NAME-box.png\n";

int usage(const std::string& reason)
{
    fprintf(stderr, "zarnalias: %s\n%s", reason.c_str(), USAGE);
    return 2;
}

std::string size_name(const Picture& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); }

}  // namespace

int main(int argc, char** argv)
{
    double wave_time = 0.0;
    std::string save;
    std::vector<const Viewpoint*> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printf("%s%s", USAGE, HELP);
            return 0;
        } else if (arg == "--wave-time" && i + 1 < argc) {
            char* end = nullptr;
            wave_time = std::strtod(argv[++i], &end);
            if (*argv[i] == '\0' || *end != '\0' || !(wave_time >= 0.0 && wave_time <= 1e6))
                return usage("wave time '" + std::string(argv[i]) + "' is not a number of seconds from 0 to 1e6");
        } else if (arg == "--save" && i + 1 < argc) {
            save = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option or missing value: " + arg);
        } else if (const Viewpoint* v = find_viewpoint(arg)) {
            chosen.push_back(v);
        } else {
            return usage("no viewpoint '" + arg + "' (zarnsnap --list shows them)");
        }
    }
    if (chosen.empty())
        for (const Viewpoint& v : viewpoints())
            chosen.push_back(&v);

    if (!open_snapshot_world(&argc, argv, "zarnalias"))
        return 1;
    printf("%-8s %10s %10s   (|800x450 - 3200x1800 box-filtered 4x4|, 8-bit gamma-encoded values, "
           "fraction of full scale; waves at %g s)\n",
           "view", "mean", "p99", wave_time);
    bool ok = true;
    for (const Viewpoint* v : chosen) {
        RenderSettings small_settings, large_settings;
        small_settings.width = SMALL_WIDTH;
        small_settings.height = SMALL_HEIGHT;
        large_settings.width = FACTOR * SMALL_WIDTH;
        large_settings.height = FACTOR * SMALL_HEIGHT;
        small_settings.wave_time = large_settings.wave_time = wave_time;
        small_settings.overlay = large_settings.overlay = false;
        Picture small, large;
        AliasFigures figures;
        std::string error = render_viewpoint(*v, small_settings, &small);
        if (error.empty())
            error = render_viewpoint(*v, large_settings, &large);
        if (error.empty())
            error = measure_aliasing(small, large, &figures);
        if (error.empty() && !save.empty()) {
            const std::string stem = save + "/" + v->name + "-";
            error = write_picture(stem + size_name(small) + ".png", small, true);
            if (error.empty())
                error = write_picture(stem + size_name(large) + ".png", large, true);
            if (error.empty())
                error = write_picture(stem + "box.png", box_filter_down(large, FACTOR), true);
        }
        if (!error.empty()) {
            fprintf(stderr, "zarnalias: %s: %s\n", v->name, error.c_str());
            ok = false;
            continue;
        }
        printf("%-8s %10.4f %10.4f\n", v->name, figures.mean, figures.p99);
        fflush(stdout);
    }
    close_snapshot_world();
    return ok ? 0 : 1;
}
