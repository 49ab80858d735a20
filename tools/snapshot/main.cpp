// zarnsnap: renders named viewpoints of the world to picture files with the
// viewer's own modules, for the README's pictures, for looking at shader
// changes without flying there and for measuring the picture (zarnalias).
//
//   zarnsnap [--output DIR] [--png] [--size WxH] [--wave-time SECONDS] [--list] [NAME...]
// No NAME: every viewpoint. --png writes lossless pictures, for comparing two
// renderings pixel by pixel; --size draws at any size (800x450, the viewer's
// window, by default), larger than the screen too; --wave-time stops the waves
// at that time (0, the viewer's first frame, by default), so that two
// renderings of a view differ only by what was changed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "snapshot.h"

namespace {

int usage(const std::string& reason)
{
    fprintf(stderr, "zarnsnap: %s\n", reason.c_str());
    fprintf(stderr, "usage: zarnsnap [--output DIR] [--png] [--size WxH] [--wave-time SECONDS] [--list] [NAME...]\n");
    return 2;
}

// Whole or decimal seconds, not negative.
bool parse_seconds(const std::string& text, double* seconds)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= 0.0) || value > 1e6)
        return false;
    *seconds = value;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string output = ".";
    bool png = false;
    RenderSettings settings;
    std::string size_text;
    std::vector<const Viewpoint*> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--output" && has_value) {
            output = argv[++i];
        } else if (arg == "--png") {
            png = true;
        } else if (arg == "--size" && has_value) {
            size_text = argv[++i];
            // The GL's own limit is checked once there is a GL.
            const std::string error = parse_size(size_text, 1 << 20, &settings.width, &settings.height);
            if (!error.empty())
                return usage(error);
        } else if (arg == "--wave-time" && has_value) {
            if (!parse_seconds(argv[++i], &settings.wave_time))
                return usage("wave time '" + std::string(argv[i]) + "' is not a number of seconds from 0 to 1e6");
        } else if (arg == "--list") {
            for (const Viewpoint& v : viewpoints())
                printf("%-8s %s\n", v.name, v.what);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option or missing value: " + arg);
        } else {
            const Viewpoint* found = find_viewpoint(arg);
            if (!found) {
                fprintf(stderr, "zarnsnap: no viewpoint '%s' (--list shows them)\n", arg.c_str());
                return 2;
            }
            chosen.push_back(found);
        }
    }
    if (chosen.empty())
        for (const Viewpoint& v : viewpoints())
            chosen.push_back(&v);

    if (!open_snapshot_world(&argc, argv, "zarnsnap"))
        return 1;
    const int32_t largest = largest_picture_side();
    if (settings.width > largest || settings.height > largest) {
        close_snapshot_world();
        return usage("size '" + size_text + "' is larger than this GL draws (" + std::to_string(largest) +
                     " pixels a side)");
    }
    bool ok = true;
    for (const Viewpoint* v : chosen) {
        const std::string path = output + "/" + v->name + (png ? ".png" : ".jpg");
        Picture picture;
        std::string error = render_viewpoint(*v, settings, &picture);
        if (error.empty())
            error = write_picture(path, picture, png);
        if (!error.empty()) {
            fprintf(stderr, "zarnsnap: %s\n", error.c_str());
            ok = false;
            continue;
        }
        printf("%s: %s\n", path.c_str(), v->what);
    }
    close_snapshot_world();
    return ok ? 0 : 1;
}
