// Ray throughput of the world baker: its Tracer against bare rtcIntersect1
// loops over the same rays, on the Tracer's own Embree scene (robust, high
// quality BVH) and on one built from the same triangles with default flags, in
// the same run; and the whole indirect-diffuse stage's rays per second for
// scale. One thread each; processor time, so a busy machine bends little.
// Then the built baker under mpirun at 1 and 2 ranks of one thread each: the
// job's rays per second over its tracing stages (wall time, so the machine's
// load, printed beside, bends these) and the parallel efficiency of 2 ranks;
// then each rank's processor time split into its share of the tiles,
// combining and the work every rank does whole, which load hardly bends.
// bench_bake [--ranks-only] [PRESET] (the ranks' preset; draft unless given).
#include <embree3/rtcore.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bake.h"
#include "default_world.h"
#include "support.h"
#include "tracer.h"
#include "transport.h"
#include "world.h"

using namespace bake;

namespace {

// The baker's typical ray: cosine-distributed from a random lit texel.
struct Rays {
    std::vector<Vec3> origins, directions;
    int count() const { return int(origins.size()); }
};

Rays sample_rays(const World& world, int count)
{
    Rays rays;
    Rng rng(99, 0);
    while (rays.count() < count) {
        const size_t i = size_t(rng.uniform() * world.texel_count());
        const int32_t t = world.texel_triangle[i];
        if (t < 0)
            continue;
        const Vec3 n = world.face_normals[t];
        const int a = int(i % world.atlas_width), b = int(i / world.atlas_width);
        rays.origins.push_back(world.surface_point(t, a + 0.5f, b + 0.5f) + n * 1e-4f);
        rays.directions.push_back(cosine_direction(n, rng.uniform(), rng.uniform()));
    }
    return rays;
}

// An Embree scene of the world's triangles with the default flags.
RTCScene default_scene(RTCDevice device, const World& world)
{
    RTCScene scene = rtcNewScene(device);
    RTCGeometry mesh = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* positions = static_cast<float*>(
        rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, world.vertices.size()));
    for (size_t i = 0; i < world.vertices.size(); ++i) {
        positions[3 * i] = world.vertices[i].position.x;
        positions[3 * i + 1] = world.vertices[i].position.y;
        positions[3 * i + 2] = world.vertices[i].position.z;
    }
    unsigned* indices = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, world.triangles.size()));
    for (size_t t = 0; t < world.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            indices[3 * t + k] = world.triangles[t].v[k];
    rtcCommitGeometry(mesh);
    rtcAttachGeometry(scene, mesh);
    rtcReleaseGeometry(mesh);
    rtcCommitScene(scene);
    return scene;
}

// The rays through a bare rtcIntersect1 loop; returns the hits.
size_t bare_loop(RTCScene target, const Rays& rays)
{
    size_t hits = 0;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (int i = 0; i < rays.count(); ++i) {
        RTCRayHit rh{};
        rh.ray.org_x = rays.origins[i].x;
        rh.ray.org_y = rays.origins[i].y;
        rh.ray.org_z = rays.origins[i].z;
        rh.ray.dir_x = rays.directions[i].x;
        rh.ray.dir_y = rays.directions[i].y;
        rh.ray.dir_z = rays.directions[i].z;
        rh.ray.tfar = 1e30f;
        rh.ray.mask = ~0u;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(target, &context, &rh);
        hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
    return hits;
}

// The whole indirect stage: rays, lookups, accumulation.
void report_indirect_stage(const World& world, const Tracer& tracer, const Preset& preset)
{
    Lightmaps maps;
    Runner runner(1, nullptr);
    compute_emission(world, maps);
    compute_direct_diffuse(world, tracer, runner, preset.direct_samples, maps);
    Image haze[LIGHT_SET_COUNT];
    compute_direct_scattering(world, tracer, runner, preset.volume_size, 1, true, haze);
    const uint64_t before = runner.rays();
    const double stage =
        best_seconds(1, [&] { compute_indirect_diffuse(world, tracer, runner, 2, 4, 0, haze, maps); }, cpu_seconds);
    print_figure("indirect-diffuse stage", (runner.rays() - before) / stage / 1e6, "M rays/s", "paths, lookups and sums included");
}

constexpr int RANK_RUNS = 3;  // bakes at each rank count

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg has them.
std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One bake under mpirun into a scratch folder: the job's rays per second
// over the tracing stages and the most processor time a rank spent in them,
// from the summary's lines; rate 0 with the reason when it failed.
struct JobFigures {
    double rate = 0, busiest_cpu = 0;
    uint64_t rays = 0;
    // Each rank's processor time split three ways: its share of the tiles
    // (the work divided among the ranks), combining the ranks' results (its
    // wait for the others included) and the rest, which every rank does whole.
    std::vector<double> tiles, combining, rest;
    double busiest_work() const  // tiles and rest, waits left out
    {
        double most = 0;
        for (size_t r = 0; r < tiles.size(); ++r)
            most = std::max(most, tiles[r] + rest[r]);
        return most;
    }
};

JobFigures bake_under_mpirun(int ranks, const std::string& preset, std::string& why)
{
    JobFigures f;
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    char folder[] = "/tmp/zarn-bench-bake-XXXXXX";
    if (!mkdtemp(folder)) {
        why = "no scratch folder";
        return f;
    }
    const std::string dir = folder;
    // Each rank is bound to a core of its own (Open MPI's default at 2 ranks or fewer).
    const std::string command = std::string(ZARN_MPIEXEC) + " -np " + std::to_string(ranks) +
                                " --mca btl self,vader " ZARNBAKE_PATH " --preset " + preset +
                                " --threads 1 --output " + dir + "/out 2>" + dir + "/err.txt >/dev/null </dev/null";
    const int status = system(command.c_str());
    std::ifstream in(dir + "/err.txt");
    std::string line, err;
    while (std::getline(in, line)) {
        err += line + "\n";
        const size_t open = line.find('(');
        if (open == std::string::npos)
            continue;
        if (line.find("rays traced") != std::string::npos) {
            f.rays = strtoull(line.c_str() + line.find_first_of("0123456789"), nullptr, 10);
            f.rate = atof(line.c_str() + open + 1) * 1e6;
        }
        const size_t cpu = line.find(" M rays/s, "), split = line.find("processor time: ");
        if (line.find("    rank ") == 0 && cpu != std::string::npos)
            f.busiest_cpu = std::max(f.busiest_cpu, atof(line.c_str() + cpu + 11));
        double tiles = 0, combining = 0, rest = 0;
        if (line.find("    rank ") == 0 && split != std::string::npos &&
            sscanf(line.c_str() + split + 16, "%lf s its share of the tiles, %lf s combining, %lf s the rest", &tiles,
                   &combining, &rest) == 3) {
            f.tiles.push_back(tiles);
            f.combining.push_back(combining);
            f.rest.push_back(rest);
        }
    }
    if (system(("rm -rf " + dir).c_str()) != 0)
        fprintf(stderr, "cannot remove %s\n", dir.c_str());
    if (status != 0 || f.rate <= 0 || f.busiest_cpu <= 0 || f.tiles.size() != size_t(ranks)) {
        why = "the bake failed: " + err;
        f.rate = 0;
    }
    return f;
}

void report_ranks(const std::string& preset)
{
    printf("zarnbake -np N at the %s preset, one thread per rank, best of %d; load average before: %s\n",
           preset.c_str(), RANK_RUNS,
           load_average().c_str());
    // Best of three of each, by each measure: the machine's other work only slows a run.
    std::string why;
    auto best = [&](int ranks) {
        JobFigures b;
        for (int run = 0; run < RANK_RUNS; ++run) {
            const JobFigures f = bake_under_mpirun(ranks, preset, why);
            if (f.rate <= 0)
                return JobFigures{};
            b.rays = f.rays;
            b.rate = std::max(b.rate, f.rate);
            b.busiest_cpu = b.busiest_cpu > 0 ? std::min(b.busiest_cpu, f.busiest_cpu) : f.busiest_cpu;
            if (b.tiles.empty() || f.busiest_work() < b.busiest_work()) {
                b.tiles = f.tiles;
                b.combining = f.combining;
                b.rest = f.rest;
            }
        }
        return b;
    };
    const JobFigures one = best(1);
    const JobFigures two = one.rate > 0 ? best(2) : JobFigures{};
    if (two.rate <= 0) {
        printf("  %s\n", why.c_str());
        return;
    }
    print_figure("zarnbake, 1 rank", one.rate / 1e6, "M rays/s", "over the tracing stages, wall time");
    print_figure("zarnbake, 2 ranks", two.rate / 1e6, "M rays/s",
                 std::to_string(two.rate / 2 / 1e6).substr(0, 5) + " per rank");
    print_figure("parallel efficiency, 2 ranks", two.rate / (2 * one.rate), "", "wall time; target 0.85 when idle");
    // A rank's processor time over the stages stands for their wall time on
    // a machine where each rank has its core (MPI waits busily for the
    // others), whatever else the machine runs: the job's pace is its busiest rank's.
    const double one_cpu = one.rays / one.busiest_cpu, two_cpu = two.rays / two.busiest_cpu;
    print_figure("zarnbake, 1 rank, by processor time", one_cpu / 1e6, "M rays/s", "the rank's own time");
    print_figure("zarnbake, 2 ranks, by processor time", two_cpu / 1e6, "M rays/s", "the busiest rank's time");
    print_figure("parallel efficiency, by processor time", two_cpu / (2 * one_cpu), "",
                 "what an idle 2-core machine would see");
    // Where the processor time goes, rank by rank (the run whose busiest
    // rank worked least): the rest is what no number of ranks shortens.
    for (const JobFigures* f : {&one, &two})
        for (size_t r = 0; r < f->tiles.size(); ++r)
            printf("  %zu rank%s, rank %zu: %.2f s tiles, %.2f s combining, %.2f s the rest (%.1f %% of its work)\n",
                   f->tiles.size(), f->tiles.size() > 1 ? "s" : "", r, f->tiles[r], f->combining[r], f->rest[r],
                   100 * f->rest[r] / (f->tiles[r] + f->rest[r]));
    const double work_one = one.tiles[0] + one.rest[0];
    print_figure("parallel efficiency, work alone", work_one / (2 * two.busiest_work()), "",
                 "tiles and the rest, waits left out");
    print_figure("its bound from the rest", work_one / (2 * (one.tiles[0] / 2 + one.rest[0])), "",
                 "were the tiles split evenly");
    printf("  load average after: %s\n", load_average().c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    std::string ranks_preset = "draft";
    bool ranks_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--ranks-only")
            ranks_only = true;
        else
            ranks_preset = argv[i];
    }
    if (ranks_only) {
        report_ranks(ranks_preset);
        return 0;
    }
    Preset preset;
    find_preset("draft", preset);
    const double build_start = now_seconds();
    const World world = build_default_world(preset.density);
    const Tracer tracer(world);
    printf("the world at the draft preset: %zu triangles, atlas %d x %d, built in %.2f s\n", world.triangles.size(), world.atlas_width,
           world.atlas_height, now_seconds() - build_start);
    const Rays rays = sample_rays(world, 400000);
    const int count = rays.count();

    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = default_scene(device, world);
    // Processor time of the process (one thread works at a time), so that other work on a shared
    // machine does not bend the comparison.
    size_t hits_bare = 0, hits_tracer = 0;
    const double bare_default = best_seconds(3, [&] { hits_bare = bare_loop(scene, rays); }, cpu_seconds);
    const double bare_same = best_seconds(3, [&] { hits_bare = bare_loop(tracer.scene(), rays); }, cpu_seconds);
    const double ours = best_seconds(
        3,
        [&] {
            hits_tracer = 0;
            uint64_t traced = 0;
            for (int i = 0; i < count; ++i)
                hits_tracer += tracer.intersect(rays.origins[i], rays.directions[i], 0.0f, 1e30f, traced).found;
        },
        cpu_seconds);
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);

    printf("%d cosine rays from lit texels (best of 3, processor time; %zu / %zu hits)\n", count, hits_tracer, hits_bare);
    print_figure("bare Embree, default scene flags", count / bare_default / 1e6, "M rays/s");
    print_figure("bare Embree, the baker's scene", count / bare_same / 1e6, "M rays/s", "robust, high-quality BVH");
    print_figure("zarnbake Tracer::intersect", count / ours / 1e6, "M rays/s",
                 "ratio " + std::to_string(bare_same / ours).substr(0, 4) + " of the bare loop on the same scene, " +
                     std::to_string(bare_default / ours).substr(0, 4) + " of default flags");
    report_indirect_stage(world, tracer, preset);
    report_ranks(ranks_preset);
    return 0;
}
