// zarnsnap: renders named viewpoints of the world to picture files with the
// viewer's own modules, for the README's pictures, for looking at shader
// changes without flying there and for measuring the picture (zarnalias); and
// the frames of a scripted flight (flight.h), for watching one.
//
//   zarnsnap [--output DIR] [--png] [--size WxH] [--wave-time SECONDS] [--list] [NAME...]
//   zarnsnap --flight FILE [--fps N] [--output DIR] [--png] [--size WxH]
// No NAME: every viewpoint. --png writes lossless pictures, for comparing two
// renderings pixel by pixel; --size draws at any size (800x450, the viewer's
// window, by default), larger than the screen too; --wave-time stops the waves
// at that time (0, the viewer's first frame, by default), so that two
// renderings of a view differ only by what was changed. A flight's frames are
// drawn without the overlay, the waves moving at the flight's own time
// (frame / fps), into DIR/frame-00000.jpg and on.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flight.h"
#include "snapshot.h"

namespace {

constexpr const char* USAGE =
    "usage: zarnsnap [--output DIR] [--png] [--size WxH] [--wave-time SECONDS] [--list] [NAME...]\n"
    "       zarnsnap --flight FILE [--fps N] [--output DIR] [--png] [--size WxH]\n";

constexpr const char* HELP =
    "Draws named viewpoints of the world in data/ (every one without NAME; --list names them), or the\n"
    "frames of a scripted flight, with the viewer's own drawing, into picture files. Run it from the\n"
    "repository (it reads data/ and shaders/ like the viewer) on an X display (xvfb-run -a will do).\n"
    "  --output DIR         where the pictures go (default .)\n"
    "  --png                lossless PNG instead of JPEG\n"
    "  --size WxH           picture size, larger than the screen too (default 800x450, the window's)\n"
    "  --wave-time SECONDS  the waves stopped at that time (default 0, the viewer's first frame)\n"
    "  --flight FILE        a flight's keyframes, one a line: SECONDS AXIS_KM HEIGHT AROUND HEADING\n"
    "                       PITCH YAW (degrees; the README explains them); writes\n"
    "                       DIR/frame-00000.jpg and on, without the overlay, the waves moving\n"
    "  --fps N              a flight's frames a second (default 25)\n";

int usage(const std::string& reason)
{
    fprintf(stderr, "zarnsnap: %s\n%s", reason.c_str(), USAGE);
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

// Draws the flight's frames into output/frame-NNNNN; false when one failed.
bool render_flight(const Flight& flight, double fps, const RenderSettings& base, const std::string& output, bool png)
{
    const Viewpoint place{"flight", "a frame of the flight", 0, 0, 0, 0, 0, 0, ""};
    const int frames = flight_frame_count(flight, fps);
    for (int frame = 0; frame < frames; ++frame) {
        const double t = frame / fps;
        const FlightPose pose = flight_pose(flight, t);
        Viewpoint v = place;
        v.axis_position = float(pose.value[AXIS]);
        v.radial_position = float(pose.value[HEIGHT]);
        v.cylinder_angle = float(pose.value[AROUND]);
        v.heading = float(pose.value[HEADING]);
        v.view_pitch = float(pose.value[PITCH]);
        v.view_yaw = float(pose.value[YAW]);
        RenderSettings settings = base;
        settings.overlay = false;
        settings.wave_time = t;
        settings.speed = float(pose.speed);
        settings.turn_rate = float(pose.turn_rate);
        char name[32];
        snprintf(name, sizeof name, "/frame-%05d", frame);
        const std::string path = output + name + (png ? ".png" : ".jpg");
        Picture picture;
        std::string error = render_viewpoint(v, settings, &picture);
        if (error.empty())
            error = write_picture(path, picture, png);
        if (!error.empty()) {
            fprintf(stderr, "zarnsnap: %s\n", error.c_str());
            return false;
        }
        printf("%s: %.3f s\n", path.c_str(), t);
        fflush(stdout);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string output = ".";
    bool png = false;
    RenderSettings settings;
    std::string size_text, flight_path;
    double fps = 25.0;
    bool fps_given = false, wave_time_given = false;
    std::vector<const Viewpoint*> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            printf("%s%s", USAGE, HELP);
            return 0;
        } else if (arg == "--output" && has_value) {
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
            wave_time_given = true;
        } else if (arg == "--flight" && has_value) {
            flight_path = argv[++i];
        } else if (arg == "--fps" && has_value) {
            char* end = nullptr;
            fps = std::strtod(argv[++i], &end);
            if (*argv[i] == '\0' || *end != '\0' || !(fps >= 1.0 && fps <= 240.0))
                return usage("frame rate '" + std::string(argv[i]) + "' is not a number from 1 to 240");
            fps_given = true;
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
    Flight flight;
    if (flight_path.empty()) {
        if (fps_given)
            return usage("--fps is for a --flight");
    } else {
        if (!chosen.empty())
            return usage("a flight draws no named viewpoint");
        if (wave_time_given)
            return usage("a flight's waves move with its time; --wave-time is for viewpoints");
        const std::string error = read_flight(flight_path, &flight);
        if (!error.empty()) {
            fprintf(stderr, "zarnsnap: %s\n", error.c_str());
            return 2;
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
    if (!flight_path.empty()) {
        const bool ok = render_flight(flight, fps, settings, output, png);
        close_snapshot_world();
        return ok ? 0 : 1;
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
