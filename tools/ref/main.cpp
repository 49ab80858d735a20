// zarnref: path-traced references of zarnsnap's viewpoints, and the fidelity
// measure of the viewer's frames against them.
//
//   zarnref [--list] [--size WxH] [--wave-time S] [--world FILE] [--preset NAME]
//           [--samples N] [--seconds S] [--threads N] [--seed N] [--mesh full|simplified]
//           [--path NAME|all|each] [--output DIR] [--cache DIR]
//           [--measure] [--noise] [--save DIR] [--baker-haze] [NAME...]
//
// The world is the one in data/ (its stamp must match --world and --preset;
// by default the preset the stamp names and worlds/default.toml when the
// stamp names a world file): the baker's description of it is built again,
// by default at full resolution (--mesh simplified traces the mesh the viewer
// draws), and traced with the viewer's camera, light set, texture mode and
// wave time. --samples per pixel (256 by default); --seconds stops after the
// pass of four samples that passes the budget, so that a picture cut short
// depends on the machine's speed, while one that takes all its samples
// depends only on --seed. References are cached under --cache
// (build/ref-cache), keyed by the world's stamp, the view, the size, the
// samples, the seed, the mesh, the wave time and this tool's version.
// --output writes each view's linear radiance (NAME.hdr, or NAME-PATH.hdr per
// path with --path each) and its tone-mapped picture (NAME.png). --measure
// draws the viewer's frames (GL, under xvfb-run) and prints the fidelity
// table; --noise adds a second seed's reference for the reference's own
// noise; --save writes viewer | reference | error-map triptychs (NAME.png,
// and NAME-PATH.png per path). --baker-haze makes the haze beyond the camera's own
// ray only dim (no light scattered onto surfaces, nor scattered again), for
// splitting a difference by cause. No NAME: every viewpoint.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bake.h"
#include "default_world.h"
#include "fidelity.h"
#include "file_writer.h"
#include "main.h"
#include "output.h"
#include "reference.h"
#include "snapshot.h"
#include "world_file.h"
#include "world_format.h"

namespace {

// Raise whenever the references it renders change (model, sampling, file).
constexpr int ZARNREF_VERSION = 4;
// The viewer's frames are read at these multiples of its exposure.
const std::vector<float> BRACKETS = {1.0f, 6.0f, 36.0f};
// Exposure factor of the single-source set ('l').
constexpr float SINGLE_LIGHT_EXPOSURE = 6.0f;

void print_usage(FILE* out)
{
    fprintf(out,
            "usage: zarnref [--list] [--size WxH] [--wave-time S] [--world FILE] [--preset NAME] [--samples N]\n"
            "               [--seconds S] [--threads N] [--seed N] [--mesh full|simplified] [--path NAME|all|each]\n"
            "               [--output DIR] [--cache DIR] [--measure] [--noise] [--save DIR] [--baker-haze] [NAME...]\n"
            "Path-traces the named viewpoints (every one without NAME; --list names them) of the world baked in\n"
            "data/, as the viewer would show them, and with --measure compares the viewer's frames with them.\n"
            "Run it from the repository, on an X display for --measure (xvfb-run -a will do).\n"
            "  --output DIR   write each reference there: linear radiance (.hdr) and the tone-mapped .png\n"
            "  --path NAME    one light path alone, all of them summed (all), or each one apart (each)\n"
            "  --samples N    paths per pixel; --seconds S stops a view's render after S seconds\n"
            "  --seed N       the picture depends on the seed alone, not on --threads\n"
            "  --mesh         trace the baker's full grids (full, the default) or the viewer's mesh\n"
            "  --measure      print the fidelity table; --noise adds a second seed's; --save DIR the triptychs\n");
}

int usage(const std::string& reason)
{
    fprintf(stderr, "zarnref: %s\n", reason.c_str());
    print_usage(stderr);
    return 2;
}

bool parse_number(const std::string& text, double low, double high, double* value)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= low) || !(v <= high))
        return false;
    *value = v;
    return true;
}

struct Options {
    int width = 400, height = 225;
    double wave_time = 0;
    std::string world_path, preset;
    int samples = 256;
    double seconds = 0;
    int threads = 2;
    uint64_t seed = 1;
    bool simplified = false;
    std::string path = "all";
    std::string output, cache = "build/ref-cache", save;
    bool measure = false, with_noise = false;
    bool baker_haze = false;
};

// What a view is drawn with besides its place: the keys' light set, texture
// mode and exposure.
struct ViewLighting {
    int light_set = 1, mode = 0;
    float exposure = 0;
};

ViewLighting view_lighting(const Viewpoint& v, float base_exposure)
{
    ViewLighting l;
    l.exposure = base_exposure;
    for (const char* k = v.keys; *k; ++k) {
        if (*k == 'l') {
            l.light_set = 1 - l.light_set;
            l.exposure = l.light_set == 0 ? l.exposure * SINGLE_LIGHT_EXPOSURE : l.exposure / SINGLE_LIGHT_EXPOSURE;
        }
        if (*k == 't')
            l.mode = 1 - l.mode;
    }
    return l;
}

// The viewer's camera for the view at that size, as its display callback places it.
ref::Camera viewer_camera(const Viewpoint& v, int width, int height)
{
    // The display callback keeps the camera within the heights the viewer
    // reaches, whatever the view asked, and the reference stands there too.
    const CameraState state = within_reach({v.axis_position, v.radial_position, v.cylinder_angle, v.heading,
                                            v.view_pitch, v.view_yaw, 0.0f, 0.0f});
    const FrameCamera frame = frame_camera(state, width, height, ground_under(state));
    const std::array<float, 12> d = view_corner_directions(frame.clip_from_world.data());
    ref::Camera camera;
    camera.position = {frame.position[0], frame.position[1], frame.position[2]};
    for (int c = 0; c < 4; ++c)
        camera.corners[c] = {d[3 * c], d[3 * c + 1], d[3 * c + 2]};
    return camera;
}

// The world of data/ as the baker describes it, built on first use.
struct WorldSource {
    bake::WorldDesc desc;
    bake::Preset preset;
    std::string stamp;
    bool simplified = false;
    std::unique_ptr<bake::World> world;
    std::unique_ptr<bake::Tracer> tracer;
    double wave_time = -1;
    std::unique_ptr<ref::SeaWaves> waves;

    const ref::Renderer renderer(double t)
    {
        if (!world) {
            fprintf(stderr, "zarnref: building the world (%s mesh)\n", simplified ? "simplified" : "full");
            world = std::make_unique<bake::World>(bake::build_world(preset.density, desc, simplified));
            tracer = std::make_unique<bake::Tracer>(*world);
            fprintf(stderr, "zarnref: %zu triangles\n", world->triangles.size());
        }
        if (t != wave_time) {
            waves = std::make_unique<ref::SeaWaves>(t);
            wave_time = t;
        }
        return ref::Renderer(*world, *tracer, waves.get());
    }
};

std::string first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Finds the world data/ holds; returns "" or why it cannot be traced.
std::string identify_world(const Options& o, WorldSource& source)
{
    source.stamp = first_line(world_format::data_path(world_format::STAMP_FILE));
    if (source.stamp.empty())
        return "data/ holds no stamped world (./run.sh or zarnbake bakes one)";
    std::istringstream words(source.stamp);
    std::string a, b, version, stamp_preset, world_word;
    words >> a >> b >> version >> stamp_preset >> world_word;
    const std::string preset = o.preset.empty() ? stamp_preset : o.preset;
    if (!bake::find_preset(preset, source.preset))
        return "unknown preset '" + preset + "'";
    std::string world_path = o.world_path;
    if (world_path.empty() && world_word == "world")
        world_path = "worlds/default.toml";
    std::string expected = bake::version_stamp(preset);
    if (!world_path.empty()) {
        bake::WorldFile file;
        const std::string bad = bake::read_world_file(world_path, file);
        if (!bad.empty())
            return bad;
        source.desc = file.desc;
        expected = bake::world_stamp(preset, file);
    }
    if (expected != source.stamp)
        return "data/ holds '" + source.stamp + "', not '" + expected +
               "': bake that world there or name the one it holds (--world, --preset)";
    return "";
}

std::string hex(uint64_t v)
{
    char text[17];
    snprintf(text, sizeof text, "%016llx", (unsigned long long)v);
    return text;
}

uint64_t hash_text(const std::string& text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// The cache file: one line of key, then width, height, samples, seconds, then
// the paths' floats in order.
// The camera's place is part of the key: a view's name may come to stand
// for another place.
std::string cache_key(const Options& o, const WorldSource& s, const Viewpoint& v, uint64_t seed)
{
    const ref::Camera camera = viewer_camera(v, o.width, o.height);
    const bake::Vec3 at = camera.position, ahead = camera.corners[0] + camera.corners[3];
    char text[640];
    snprintf(text, sizeof text,
             "zarnref %d|%s|%s|%dx%d|%d spp|%.3f s|seed %llu|%s|t %.6f%s|at %.6f %.6f %.6f|ahead %.6f %.6f %.6f",
             ZARNREF_VERSION, s.stamp.c_str(), v.name, o.width, o.height, o.samples, o.seconds,
             (unsigned long long)seed, o.simplified ? "simplified" : "full", o.wave_time,
             o.baker_haze ? "|baker haze" : "", at.x, at.y, at.z, ahead.x, ahead.y, ahead.z);
    return text;
}

bool load_cached(const std::string& path, const std::string& key, ref::Frame& frame)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != key)
        return false;
    int32_t head[3];
    double seconds = 0;
    in.read(reinterpret_cast<char*>(head), sizeof head);
    in.read(reinterpret_cast<char*>(&seconds), sizeof seconds);
    if (!in || head[0] <= 0 || head[1] <= 0 || head[0] > 16384 || head[1] > 16384)
        return false;
    // The floats the sizes promise must be there before they are allocated.
    const std::streamoff start = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff left = in.tellg() - start;
    in.seekg(start);
    if (left != std::streamoff(size_t(head[0]) * size_t(head[1]) * 3 * sizeof(float) * ref::PATH_COUNT))
        return false;
    frame.width = head[0];
    frame.height = head[1];
    frame.samples = head[2];
    frame.seconds = seconds;
    for (auto& p : frame.paths) {
        p.resize(size_t(frame.width) * frame.height * 3);
        in.read(reinterpret_cast<char*>(p.data()), std::streamsize(p.size() * sizeof(float)));
    }
    return bool(in);
}

bool store_cached(const std::string& path, const std::string& key, const ref::Frame& frame)
{
    std::string bytes = key + "\n";
    const int32_t head[3] = {frame.width, frame.height, frame.samples};
    bytes.append(reinterpret_cast<const char*>(head), sizeof head);
    bytes.append(reinterpret_cast<const char*>(&frame.seconds), sizeof frame.seconds);
    for (const auto& p : frame.paths)
        bytes.append(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(float));
    std::string error;
    if (!replace_file(path, bytes, error)) {
        fprintf(stderr, "zarnref: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The reference of a view for a seed: from the cache, or rendered and cached.
ref::Frame reference_of(const Options& o, WorldSource& source, const Viewpoint& v, uint64_t seed, bool* rendered)
{
    const std::string key = cache_key(o, source, v, seed);
    const std::string path = o.cache + "/" + v.name + "-" + hex(hash_text(key)) + ".ref";
    ref::Frame frame;
    *rendered = false;
    if (load_cached(path, key, frame))
        return frame;
    const ViewLighting lighting = view_lighting(v, exposure);
    ref::RenderOptions ro;
    ro.width = o.width;
    ro.height = o.height;
    ro.samples = o.samples;
    ro.seconds = o.seconds;
    ro.threads = o.threads;
    ro.seed = seed;
    ro.light_set = lighting.light_set;
    ro.mode = lighting.mode;
    ro.progress = true;
    ro.haze_after_first = !o.baker_haze;
    fprintf(stderr, "zarnref: rendering %s at %dx%d, %d samples per pixel, seed %llu\n", v.name, o.width, o.height,
            o.samples, (unsigned long long)seed);
    const ref::Renderer renderer = source.renderer(o.wave_time);
    frame = renderer.render(viewer_camera(v, o.width, o.height), ro);
    *rendered = true;
    // A cache that cannot be kept costs the next run its time, nothing else.
    std::error_code ignored;
    std::filesystem::create_directories(o.cache, ignored);
    store_cached(path, key, frame);
    return frame;
}

bool write_outputs(const Options& o, const Viewpoint& v, const ref::Frame& frame, float view_exposure)
{
    const std::string base = o.output + "/" + v.name;
    bool ok = true;
    auto write_one = [&](const std::string& name, const std::vector<float>& rgb) {
        ok = write_rgbe(name + ".hdr", frame.width, frame.height, rgb.data()) && ok;
        const std::string error =
            write_picture(name + ".png", ref::tone_map(rgb, frame.width, frame.height, view_exposure), true);
        if (!error.empty()) {
            fprintf(stderr, "zarnref: %s\n", error.c_str());
            ok = false;
        }
        printf("%s.hdr, %s.png\n", name.c_str(), name.c_str());
    };
    if (o.path == "each") {
        for (int p = 0; p < ref::PATH_COUNT; ++p)
            write_one(base + "-" + ref::path_name(p), frame.paths[p]);
    } else if (o.path == "all") {
        write_one(base, frame.total());
    } else {
        write_one(base, frame.paths[ref::find_path(o.path)]);
    }
    return ok;
}

// The viewer's frames of a view with only one path on (or all, path < 0), at
// every bracket; the first is at the view's own exposure.
std::string viewer_frames(const Viewpoint& v, const Options& o, int path, float base_exposure,
                          std::vector<Picture>& frames)
{
    // Keys '0' to '6' toggle the paths in the order of ref::Path.
    std::string keys;
    if (path >= 0)
        for (int p = 0; p < ref::PATH_COUNT; ++p)
            if (p != path)
                keys += char('0' + p);
    RenderSettings settings;
    settings.keys_before = keys;
    settings.width = o.width;
    settings.height = o.height;
    settings.wave_time = o.wave_time;
    settings.overlay = false;
    std::string error;
    frames.assign(BRACKETS.size(), Picture());
    for (size_t b = 0; b < BRACKETS.size() && error.empty(); ++b) {
        settings.exposure = base_exposure * BRACKETS[b];
        error = render_viewpoint(v, settings, &frames[b]);
    }
    return error;
}

struct ViewResult {
    std::string name;
    ref::PathFigures figures[ref::PATH_COUNT + 1];  // [0] the whole picture, then the paths
    ref::PathFigures noise[ref::PATH_COUNT + 1];
    bool has_noise = false;
    // The viewer's own split: the sum of its one-path frames against its
    // whole frame (luminance sums), (sum - whole) / whole: not 0 where a path
    // reaches the screen only with another on.
    double viewer_split = 0;
    double seconds = 0;
    int samples = 0;
};

void print_table(const std::vector<ViewResult>& results, const Options& o)
{
    const char* columns[ref::PATH_COUNT + 1] = {"whole",        "emitted",     "direct diffuse", "direct specular",
                                                "direct scatter", "ind. diffuse", "ind. specular",  "ind. scatter"};
    auto header = [&](const char* title) {
        printf("\n%s\n%-8s", title, "view");
        for (const char* c : columns)
            printf(" %15s", c);
        printf("\n");
    };
    header("mean relative luminance error (over the whole picture's luminance; the reference's noise)");
    for (const ViewResult& r : results) {
        printf("%-8s", r.name.c_str());
        for (int p = 0; p <= ref::PATH_COUNT; ++p) {
            char cell[40];
            if (r.has_noise)
                snprintf(cell, sizeof cell, "%.3f (%.3f)", r.figures[p].relative_error, r.noise[p].relative_error);
            else
                snprintf(cell, sizeof cell, "%.3f", r.figures[p].relative_error);
            printf(" %15s", cell);
        }
        printf("\n");
    }
    header("bias, error of the mean (the reference's noise); share of the light");
    for (const ViewResult& r : results) {
        printf("%-8s", r.name.c_str());
        for (int p = 0; p <= ref::PATH_COUNT; ++p) {
            char cell[40];
            if (r.figures[p].share < 1e-4)
                snprintf(cell, sizeof cell, "-");
            else if (r.has_noise)
                snprintf(cell, sizeof cell, "%+.0f%% (%.1f%%)", 100 * r.figures[p].bias, 100 * r.noise[p].bias);
            else
                snprintf(cell, sizeof cell, "%+.1f%%", 100 * r.figures[p].bias);
            printf(" %15s", cell);
        }
        printf("\n%-8s", "  share");
        for (int p = 0; p <= ref::PATH_COUNT; ++p) {
            char cell[40];
            snprintf(cell, sizeof cell, "%.1f%%", 100 * r.figures[p].share);
            printf(" %15s", cell);
        }
        printf("\n");
    }
    printf("\nthe viewer's one-path frames summed, against its whole frame:");
    for (const ViewResult& r : results)
        printf(" %s %+.1f%%;", r.name.c_str(), 100 * r.viewer_split);
    printf("\n");
    header("mean absolute 8-bit display difference (fraction of 255)");
    for (const ViewResult& r : results) {
        printf("%-8s", r.name.c_str());
        for (int p = 0; p <= ref::PATH_COUNT; ++p)
            printf(" %15.4f", r.figures[p].display);
        printf("\n");
    }
    printf("\nreferences at %dx%d:", o.width, o.height);
    for (const ViewResult& r : results)
        printf(" %s %d spp %.0f s;", r.name.c_str(), r.samples, r.seconds);
    printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::vector<const Viewpoint*> chosen;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        double number = 0;
        if (arg == "--help" || arg == "-h") {
            print_usage(stdout);
            return 0;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--size" && has_value) {
            const std::string error = parse_size(argv[++i], 16384, &o.width, &o.height);
            if (!error.empty())
                return usage(error);
        } else if (arg == "--wave-time" && has_value) {
            if (!parse_number(argv[++i], 0, 1e6, &o.wave_time))
                return usage("wave time '" + std::string(argv[i]) + "' is not a number of seconds from 0 to 1e6");
        } else if (arg == "--world" && has_value) {
            o.world_path = argv[++i];
        } else if (arg == "--preset" && has_value) {
            o.preset = argv[++i];
        } else if (arg == "--samples" && has_value) {
            if (!parse_number(argv[++i], 1, 1 << 20, &number) || number != std::floor(number))
                return usage("samples '" + std::string(argv[i]) + "' is not a whole number from 1 to 1048576");
            o.samples = int(number);
        } else if (arg == "--seconds" && has_value) {
            if (!parse_number(argv[++i], 0, 1e7, &o.seconds))
                return usage("time budget '" + std::string(argv[i]) + "' is not a number of seconds");
        } else if (arg == "--threads" && has_value) {
            if (!parse_number(argv[++i], 1, 256, &number) || number != std::floor(number))
                return usage("threads '" + std::string(argv[i]) + "' is not a whole number from 1 to 256");
            o.threads = int(number);
        } else if (arg == "--seed" && has_value) {
            if (!parse_number(argv[++i], 0, 1e15, &number) || number != std::floor(number))
                return usage("seed '" + std::string(argv[i]) + "' is not a whole number");
            o.seed = uint64_t(number);
        } else if (arg == "--mesh" && has_value) {
            const std::string mesh = argv[++i];
            if (mesh != "full" && mesh != "simplified")
                return usage("mesh '" + mesh + "' is neither full nor simplified");
            o.simplified = mesh == "simplified";
        } else if (arg == "--path" && has_value) {
            o.path = argv[++i];
            if (o.path != "all" && o.path != "each" && ref::find_path(o.path) < 0)
                return usage("no light path '" + o.path + "' (all, each, or one of direct, direct-diffuse, "
                             "direct-specular, direct-scattering, indirect-diffuse, indirect-specular, "
                             "indirect-scattering)");
        } else if (arg == "--output" && has_value) {
            o.output = argv[++i];
        } else if (arg == "--cache" && has_value) {
            o.cache = argv[++i];
        } else if (arg == "--save" && has_value) {
            o.save = argv[++i];
        } else if (arg == "--measure") {
            o.measure = true;
        } else if (arg == "--baker-haze") {
            o.baker_haze = true;
        } else if (arg == "--noise") {
            o.with_noise = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option or missing value: " + arg);
        } else {
            const Viewpoint* found = find_viewpoint(arg);
            if (!found) {
                fprintf(stderr, "zarnref: no viewpoint '%s' (--list shows them)\n", arg.c_str());
                return 2;
            }
            chosen.push_back(found);
        }
    }
    if (list) {
        for (const Viewpoint& v : viewpoints())
            printf("%-8s %s\n", v.name, v.what);
        return 0;
    }
    if (o.output.empty() && !o.measure)
        return usage("nothing to do: --output DIR writes the references, --measure compares them");
    if (chosen.empty())
        for (const Viewpoint& v : viewpoints())
            chosen.push_back(&v);
    // The folders pictures go to are made here, before minutes of tracing.
    for (const std::string* folder : {&o.output, &o.save}) {
        std::error_code error;
        if (!folder->empty() && !std::filesystem::create_directories(*folder, error) && error) {
            fprintf(stderr, "zarnref: cannot make the folder %s: %s\n", folder->c_str(), error.message().c_str());
            return 1;
        }
    }

    WorldSource source;
    source.simplified = o.simplified;
    const std::string problem = identify_world(o, source);
    if (!problem.empty()) {
        fprintf(stderr, "zarnref: %s\n", problem.c_str());
        return 1;
    }
    // The viewer's start-up gives the camera (its ground map) and its frames.
    if (!open_snapshot_world(&argc, argv, "zarnref"))
        return 1;
    const float base_exposure = exposure;
    bool ok = true;
    std::vector<ViewResult> results;
    for (const Viewpoint* v : chosen) {
        const ViewLighting lighting = view_lighting(*v, base_exposure);
        bool rendered = false;
        const ref::Frame frame = reference_of(o, source, *v, o.seed, &rendered);
        if (rendered)
            fprintf(stderr, "zarnref: %s: %d samples per pixel in %.1f s\n", v->name, frame.samples, frame.seconds);
        if (!o.output.empty())
            ok = write_outputs(o, *v, frame, lighting.exposure) && ok;
        if (!o.measure)
            continue;
        ViewResult result;
        result.name = v->name;
        result.seconds = frame.seconds;
        result.samples = frame.samples;
        const std::vector<float> total = frame.total();
        ref::Frame second;
        if (o.with_noise) {
            second = reference_of(o, source, *v, o.seed + 1, &rendered);
            result.has_noise = true;
        }
        double viewer_whole = 0, viewer_paths = 0;
        for (int p = -1; p < ref::PATH_COUNT; ++p) {
            std::vector<Picture> frames;
            const std::string error = viewer_frames(*v, o, p, base_exposure, frames);
            if (!error.empty()) {
                fprintf(stderr, "zarnref: %s\n", error.c_str());
                ok = false;
                break;
            }
            std::vector<float> exposures;
            for (float b : BRACKETS)
                exposures.push_back(lighting.exposure * b);
            const std::vector<float> viewer = ref::merge_brackets(frames, exposures);
            double sum = 0;
            for (size_t i = 0; i < viewer.size(); i += 3)
                sum += ref::luminance(&viewer[i]);
            (p < 0 ? viewer_whole : viewer_paths) += sum;
            const std::vector<float>& reference = p < 0 ? total : frame.paths[p];
            result.figures[p + 1] = ref::compare(viewer, reference, total, frames[0], lighting.exposure);
            if (o.with_noise)
                result.noise[p + 1] = ref::noise(reference, p < 0 ? second.total() : second.paths[p], total,
                                                 lighting.exposure);
            if (!o.save.empty()) {
                // The whole picture's triptych, and one per path (NAME-PATH.png).
                const Picture picture = ref::triptych(frames[0], ref::tone_map(reference, o.width, o.height,
                                                                               lighting.exposure),
                                                      viewer, reference, lighting.exposure);
                const std::string name = p < 0 ? v->name : std::string(v->name) + "-" + ref::path_name(p);
                const std::string error = write_picture(o.save + "/" + name + ".png", picture, true);
                if (!error.empty()) {
                    fprintf(stderr, "zarnref: %s\n", error.c_str());
                    ok = false;
                }
            }
        }
        result.viewer_split = viewer_whole > 0 ? (viewer_paths - viewer_whole) / viewer_whole : 0.0;
        results.push_back(result);
    }
    close_snapshot_world();
    if (o.measure) {
        printf("fidelity of the viewer's frames against zarnref's references (world: %s; wave time %.2f s)\n",
               source.stamp.c_str(), o.wave_time);
        print_table(results, o);
    }
    return ok ? 0 : 1;
}
