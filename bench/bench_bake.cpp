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
#include "support.h"
#include "tracer.h"
#include "transport.h"
#include "default_world.h"
#include "world.h"

using namespace bake;

int main()
{
    Preset preset;
    find_preset("draft", preset);
    const double build_start = now_seconds();
    const World world = build_default_world(preset.density);
    const Tracer tracer(world);
    printf("the world at the draft preset: %zu triangles, atlas %d x %d, built in %.2f s\n", world.triangles.size(), world.atlas_width,
           world.atlas_height, now_seconds() - build_start);

    // The baker's typical ray: cosine-distributed from a random lit texel.
    const int count = 400000;
    std::vector<Vec3> origins, directions;
    Rng rng(99, 0);
    while (int(origins.size()) < count) {
        const size_t i = size_t(rng.uniform() * world.texel_count());
        const int32_t t = world.texel_triangle[i];
        if (t < 0)
            continue;
        const Vec3 n = world.face_normals[t];
        const int a = int(i % world.atlas_width), b = int(i / world.atlas_width);
        origins.push_back(world.surface_point(t, a + 0.5f, b + 0.5f) + n * 1e-4f);
        directions.push_back(cosine_direction(n, rng.uniform(), rng.uniform()));
    }

    RTCDevice device = rtcNewDevice(nullptr);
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

    // Processor time of the process (one thread works at a time), so that other work on a shared
    // machine does not bend the comparison.
    size_t hits_bare = 0, hits_tracer = 0;
    auto bare_loop = [&](RTCScene target) {
        hits_bare = 0;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (int i = 0; i < count; ++i) {
            RTCRayHit rh{};
            rh.ray.org_x = origins[i].x;
            rh.ray.org_y = origins[i].y;
            rh.ray.org_z = origins[i].z;
            rh.ray.dir_x = directions[i].x;
            rh.ray.dir_y = directions[i].y;
            rh.ray.dir_z = directions[i].z;
            rh.ray.tfar = 1e30f;
            rh.ray.mask = ~0u;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(target, &context, &rh);
            hits_bare += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
    };
    const double bare_default = best_seconds(3, [&] { bare_loop(scene); }, cpu_seconds);
    const double bare_same = best_seconds(3, [&] { bare_loop(tracer.scene()); }, cpu_seconds);
    const double ours = best_seconds(
        3,
        [&] {
            hits_tracer = 0;
            uint64_t rays = 0;
            for (int i = 0; i < count; ++i)
                hits_tracer += tracer.intersect(origins[i], directions[i], 0.0f, 1e30f, rays).found;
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

    // The whole indirect stage: rays, lookups, accumulation.
    Lightmaps maps;
    Runner runner(1, nullptr);
    compute_emission(world, maps);
    compute_direct_diffuse(world, tracer, runner, preset.direct_samples, maps);
    const uint64_t before = runner.rays();
    const double stage = best_seconds(1, [&] { compute_indirect_diffuse(world, tracer, runner, 2, 4, 0, maps); }, cpu_seconds);
    print_figure("indirect-diffuse stage", (runner.rays() - before) / stage / 1e6, "M rays/s", "paths, lookups and sums included");
    return 0;
}
