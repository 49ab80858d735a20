// zarnbake: the command line of the world baker. Parses options, runs the bake
// (bake.h) and prints the summary; everything else lives in the library.
// Built a second time for the tests as zarnbake-stoppable (ZARNBAKE_STOPS):
// that one stops for good at the step named by ZARNBAKE_STOP_AT, so that a
// test can interrupt a bake at a chosen point without timing it, and takes
// its font from ZARNBAKE_FONT.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bake.h"
#include "output.h"
#include "staged_output.h"
#include "world_file.h"

namespace {

void usage(FILE* out)
{
    fprintf(out,
            "usage: zarnbake [--world FILE] [--preset draft|default|tiny] [--output DIR] [--threads N] [--quiet]\n"
            "       zarnbake --stamp [PRESET] [--world FILE]   print the stamp a bake writes to DIR/VERSION\n"
            "       zarnbake --world-keys   print the keys a world file may hold (Markdown)\n"
            "Writes the world's mesh, lighting images, ward table and font atlas into DIR (default data).\n"
            "Without --world it bakes the default world (worlds/default.toml describes the same).\n");
}

}  // namespace

int main(int argc, char** argv)
{
    handle_interrupts("zarnbake");
    bake::BakeOptions options;
    std::string preset = "default", world_path;
    bool stamp = false;
    const unsigned cores = std::thread::hardware_concurrency();
    options.threads = cores ? int(cores) : 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "zarnbake: %s needs a value\n", arg.c_str());
                exit(2);
            }
            return argv[++i];
        };
        // An empty name is a cut or unset variable, not a choice of the default.
        auto name = [&]() -> std::string {
            const std::string v = value();
            if (v.empty()) {
                fprintf(stderr, "zarnbake: %s wants a name, not an empty one\n", arg.c_str());
                exit(2);
            }
            return v;
        };
        if (arg == "--preset") {
            preset = value();
        } else if (arg == "--world") {
            world_path = name();
        } else if (arg == "--world-keys") {
            fputs(bake::world_keys_table().c_str(), stdout);
            return 0;
        } else if (arg == "--output") {
            options.output = name();
        } else if (arg == "--threads") {
            const std::string v = value();
            char* end = nullptr;
            const long n = strtol(v.c_str(), &end, 10);
            if (!end || *end || n < 1 || n > 256) {
                fprintf(stderr, "zarnbake: --threads wants a number from 1 to 256, not '%s'\n",
                        bake::printable(v, 64).c_str());
                return 2;
            }
            options.threads = int(n);
        } else if (arg == "--quiet") {
            options.progress = false;
        } else if (arg == "--stamp") {
            stamp = true;
            if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
                preset = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "zarnbake: unknown option '%s' (zarnbake --help lists them)\n",
                    bake::printable(arg, 64).c_str());
            return 2;
        }
    }
    if (!bake::find_preset(preset, options.preset)) {
        fprintf(stderr, "zarnbake: unknown preset '%s' (draft, default or tiny)\n", bake::printable(preset, 64).c_str());
        return 2;
    }
    // The world file is read whole, maps included, before anything is written.
    if (!world_path.empty()) {
        bake::WorldFile world;
        const std::string bad = bake::read_world_file(world_path, world);
        if (!bad.empty()) {
            fprintf(stderr, "zarnbake: %s\n", bad.c_str());
            return 1;
        }
        options.world = world.desc;
        options.stamp = bake::world_stamp(preset, world);
    }
    if (stamp) {
        printf("%s\n", (options.stamp.empty() ? bake::version_stamp(preset) : options.stamp).c_str());
        return 0;
    }
    if (mkdir(options.output.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "zarnbake: cannot create %s: %s\n", bake::printable(options.output, 256).c_str(),
                strerror(errno));
        return 1;
    }
    const bool quiet = !options.progress;
#ifdef ZARNBAKE_STOPS
    if (const char* font = getenv("ZARNBAKE_FONT"))
        options.font_file = font;
#endif
    options.step = [&](const std::string& step) {
        if (step == "checked" && !quiet)
            fprintf(stderr, "zarnbake: baking %s at the %s preset into %s/ on %d threads\n",
                    world_path.empty() ? "the default world" : bake::printable(world_path, 256).c_str(),
                    preset.c_str(), bake::printable(options.output, 256).c_str(), options.threads);
#ifdef ZARNBAKE_STOPS
        const char* stop = getenv("ZARNBAKE_STOP_AT");
        if (stop && step == stop) {
            fprintf(stderr, "zarnbake: stopped at %s\n", step.c_str());
            fflush(stderr);
            for (;;)
                pause();
        }
#endif
    };
    bake::BakeSummary summary;
    std::string error;
    if (!bake::bake_world(options, summary, error)) {
        fprintf(stderr, "zarnbake: %s\n", bake::printable(error, 1024).c_str());
        return 1;
    }
    if (!quiet)
        fputs(bake::format_summary(summary).c_str(), stderr);
    return 0;
}
