// zarnbake: the command line of the world baker. Parses options, runs the bake
// (bake.h) and prints the summary; everything else lives in the library.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bake.h"
#include "output.h"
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
        if (arg == "--preset") {
            preset = value();
        } else if (arg == "--world") {
            world_path = value();
        } else if (arg == "--world-keys") {
            fputs(bake::world_keys_table().c_str(), stdout);
            return 0;
        } else if (arg == "--output") {
            options.output = value();
        } else if (arg == "--threads") {
            const std::string v = value();
            char* end = nullptr;
            const long n = strtol(v.c_str(), &end, 10);
            if (!end || *end || n < 1 || n > 256) {
                fprintf(stderr, "zarnbake: --threads wants a number from 1 to 256, not '%s'\n", v.c_str());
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
            fprintf(stderr, "zarnbake: unknown option '%s'\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (!bake::find_preset(preset, options.preset)) {
        fprintf(stderr, "zarnbake: unknown preset '%s' (draft, default or tiny)\n", preset.c_str());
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
        fprintf(stderr, "zarnbake: cannot create %s: %s\n", options.output.c_str(), strerror(errno));
        return 1;
    }
    // Found out now rather than at the first file, after the whole bake.
    std::string unusable;
    if (!bake::check_output_folder(options.output, unusable)) {
        fprintf(stderr, "zarnbake: %s\n", unusable.c_str());
        return 1;
    }
    fprintf(stderr, "zarnbake: baking %s at the %s preset into %s/ on %d threads\n",
            world_path.empty() ? "the default world" : world_path.c_str(), preset.c_str(), options.output.c_str(),
            options.threads);
    bake::BakeSummary summary;
    std::string error;
    if (!bake::bake_world(options, summary, error)) {
        fprintf(stderr, "zarnbake: %s\n", error.c_str());
        return 1;
    }
    fputs(bake::format_summary(summary).c_str(), stderr);
    return 0;
}
