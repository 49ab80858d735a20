// Ray throughput of the world baker: its Tracer against bare rtcIntersect1
// loops over the same rays, on the Tracer's own Embree scene (robust, high
// quality BVH) and on one built from the same triangles with default flags, in
// the same run; and the whole indirect-diffuse stage's rays per second for
// scale. One thread each; processor time, so a busy machine bends little.
#include <embree3/rtcore.h>

#include <cstdio>
#include <ctime>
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
    const uint64_t before = runner.rays();
    const double stage = best_seconds(1, [&] { compute_indirect_diffuse(world, tracer, runner, 2, 4, 0, maps); }, cpu_seconds);
    print_figure("indirect-diffuse stage", (runner.rays() - before) / stage / 1e6, "M rays/s", "paths, lookups and sums included");
}

}  // namespace

int main()
{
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
    return 0;
}
