// zarnbake: the command line of the world baker. Parses options, runs the bake
// (bake.h) and prints the summary; everything else lives in the library.
// Built a second time for the tests as zarnbake-stoppable (ZARNBAKE_STOPS):
// that one stops for good at the step named by ZARNBAKE_STOP_AT, so that a
// test can interrupt a bake at a chosen point without timing it, and takes
// its font from ZARNBAKE_FONT (under mpirun, only the rank named by
// ZARNBAKE_STOP_RANK stops, 0 unless set). ZARNBAKE_FAIL_AT instead makes
// that rank fail there as a rank that runs out of memory would.
// Under mpirun or srun every rank runs this; the root alone speaks.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "bake.h"
#include "mpi_job.h"
#include "output.h"
#include "staged_output.h"
#include "world_file.h"

namespace {

// Ended at exit, so that every way out of main (exit(2) included) ends MPI.
bake::Job job;

// A line on stderr from the root: the other ranks parse the same command
// line and would repeat it.
void say(const char* format, ...)
{
    if (!job.root())
        return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

void usage(FILE* out)
{
    fprintf(out,
            "usage: zarnbake [--world FILE] [--preset draft|default|final|tiny] [--output DIR] [--threads N] [--quiet]\n"
            "       zarnbake --stamp [PRESET] [--world FILE]   print the stamp a bake writes to DIR/VERSION\n"
            "       zarnbake --world-keys   print the keys a world file may hold (Markdown)\n"
            "Writes the world's mesh, lighting images, ward table and font atlas into DIR (default data).\n"
            "Without --world it bakes the default world (worlds/default.toml describes the same).\n"
            "Presets: default (run.sh's, minutes on two cores); final (the finest light the files\n"
            "hold, five times default's work: about 8 minutes on two cores, or mpirun -np N\n"
            "zarnbake ... across machines); draft (seconds, coarse); tiny (checks only).\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // The root's staged files are removed on SIGINT and SIGTERM (mpirun ends
    // a job whose rank died with SIGTERM); the other ranks have none.
    if (bake::Job::launched_rank() <= 0)
        handle_interrupts("zarnbake");
    std::string error;
    if (!job.start(&argc, &argv, error)) {
        say("zarnbake: %s\n", error.c_str());
        return 1;
    }
    bake::BakeOptions options;
    options.job = &job;
    std::string preset = "default", world_path;
    bool stamp = false;
    // Ranks sharing a machine share its cores.
    const unsigned cores = std::thread::hardware_concurrency();
    options.threads = std::max(1, (cores ? int(cores) : 2) / job.local_size());
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                say("zarnbake: %s needs a value\n", arg.c_str());
                exit(2);
            }
            return argv[++i];
        };
        // An empty name is a cut or unset variable, not a choice of the default.
        auto name = [&]() -> std::string {
            const std::string v = value();
            if (v.empty()) {
                say("zarnbake: %s wants a name, not an empty one\n", arg.c_str());
                exit(2);
            }
            return v;
        };
        if (arg == "--preset") {
            preset = value();
        } else if (arg == "--world") {
            world_path = name();
        } else if (arg == "--world-keys") {
            if (job.root())
                fputs(bake::world_keys_table().c_str(), stdout);
            return 0;
        } else if (arg == "--output") {
            options.output = name();
        } else if (arg == "--threads") {
            const std::string v = value();
            char* end = nullptr;
            const long n = strtol(v.c_str(), &end, 10);
            if (!end || *end || n < 1 || n > 256) {
                say("zarnbake: --threads wants a number from 1 to 256, not '%s'\n",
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
            if (job.root())
                usage(stdout);
            return 0;
        } else {
            say("zarnbake: unknown option '%s'\n", bake::printable(arg, 64).c_str());
            if (job.root())
                usage(stderr);
            return 2;
        }
    }
    if (!bake::find_preset(preset, options.preset)) {
        say("zarnbake: unknown preset '%s' (draft, default, final or tiny)\n", bake::printable(preset, 64).c_str());
        return 2;
    }
    // The world file is read whole, maps included, before anything is written;
    // every rank reads it (on every machine of a job, at the same path).
    if (!world_path.empty()) {
        bake::WorldFile world;
        std::string bad = bake::read_world_file(world_path, world);
        if (!job.agree(bad.empty(), bad)) {
            say("zarnbake: %s\n", bad.c_str());
            return 1;
        }
        options.world = world.desc;
        options.stamp = bake::world_stamp(preset, world);
    }
    if (stamp) {
        if (job.root())
            printf("%s\n", (options.stamp.empty() ? bake::version_stamp(preset) : options.stamp).c_str());
        return 0;
    }
    if (job.root() && mkdir(options.output.c_str(), 0755) != 0 && errno != EEXIST)
        error = "cannot create " + bake::printable(options.output, 256) + ": " + strerror(errno);
    if (!job.agree(error.empty(), error)) {
        say("zarnbake: %s\n", error.c_str());
        return 1;
    }
    const bool quiet = !options.progress;
#ifdef ZARNBAKE_STOPS
    if (const char* font = getenv("ZARNBAKE_FONT"))
        options.font_file = font;
#endif
    options.step = [&](const std::string& step) {
        if (step == "checked" && !quiet) {
            const std::string ranks = job.distributed() ? std::to_string(job.size()) + " ranks of " : "";
            say("zarnbake: baking %s at the %s preset into %s/ on %s%d threads\n",
                world_path.empty() ? "the default world" : bake::printable(world_path, 256).c_str(), preset.c_str(),
                bake::printable(options.output, 256).c_str(), ranks.c_str(), options.threads);
        }
#ifdef ZARNBAKE_STOPS
        const char* stop = getenv("ZARNBAKE_STOP_AT");
        const char* stop_rank = getenv("ZARNBAKE_STOP_RANK");
        const char* fail = getenv("ZARNBAKE_FAIL_AT");
        if (fail && step == fail && job.rank() == (stop_rank ? atoi(stop_rank) : 0))
            throw std::runtime_error("told to fail at " + step);
        if (stop && step == stop && job.rank() == (stop_rank ? atoi(stop_rank) : 0)) {
            if (job.distributed())
                fprintf(stderr, "zarnbake: rank %d (pid %d) stopped at %s\n", job.rank(), int(getpid()), step.c_str());
            else
                fprintf(stderr, "zarnbake: stopped at %s\n", step.c_str());
            fflush(stderr);
            for (;;)
                pause();
        }
#endif
    };
    bake::BakeSummary summary;
    bool baked = false;
    try {
        baked = bake::bake_world(options, summary, error);
    } catch (const std::exception& e) {
        // Its partners wait for it in a collective step: the whole job ends.
        if (job.distributed())
            fprintf(stderr, "zarnbake: rank %d of %d failed: %s\n", job.rank(),
                    job.size(), e.what());
        else
            fprintf(stderr, "zarnbake: %s\n", e.what());
        job.abort(1);
    }
    if (!baked) {
        say("zarnbake: %s\n", bake::printable(error, 1024).c_str());
        return 1;
    }
    if (!quiet && job.root())
        fputs(bake::format_summary(summary).c_str(), stderr);
    return 0;
}
