// Embree scene construction and single-ray queries (see tracer.h).
#include "tracer.h"

#include <embree3/rtcore.h>

#include <cstdio>
#include <cstdlib>

namespace bake {

namespace {

// Embree's build calls return no status, so errors surface here, and the process ends rather than
// tracing against a broken scene.
void embree_error(void*, RTCError code, const char* message)
{
    fprintf(stderr, "zarnbake: Embree error %d: %s\n", int(code), message ? message : "");
    exit(1);
}

}  // namespace

Tracer::Tracer(const World& world)
{
    // One build thread: Embree's multi-threaded builders may order primitives
    // differently from run to run, and a 300k-triangle build takes a blink anyway.
    device_ = rtcNewDevice("threads=1");
    if (!device_) {
        // With no device there is no handler to report through; passing null asks for the error of
        // the failed creation.
        fprintf(stderr, "zarnbake: cannot create an Embree device (error %d)\n", int(rtcGetDeviceError(nullptr)));
        exit(1);
    }
    rtcSetDeviceErrorFunction(device_, embree_error, nullptr);
    scene_ = rtcNewScene(device_);
    // Robust traversal costs some speed but avoids rays slipping through the edges shared by
    // neighbouring triangles.
    rtcSetSceneFlags(scene_, RTC_SCENE_FLAG_ROBUST);
    rtcSetSceneBuildQuality(scene_, RTC_BUILD_QUALITY_HIGH);

    RTCGeometry mesh = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree allocates and owns this buffer. Vertices are written in world order, so the
    // triangles' indices can be copied unchanged.
    float* positions = static_cast<float*>(rtcSetNewGeometryBuffer(
        mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), world.vertices.size()));
    for (size_t i = 0; i < world.vertices.size(); ++i) {
        positions[3 * i + 0] = world.vertices[i].position.x;
        positions[3 * i + 1] = world.vertices[i].position.y;
        positions[3 * i + 2] = world.vertices[i].position.z;
    }
    // Keeping the triangle order makes Embree's primitive number a direct index into
    // world.triangles, which intersect() returns.
    unsigned* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), world.triangles.size()));
    for (size_t t = 0; t < world.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            indices[3 * t + k] = world.triangles[t].v[k];
    // The buffers must be filled before this commit, and the scene commit comes last because it
    // builds the structure that queries need. Releasing mesh drops only this reference; the scene
    // holds its own.
    rtcCommitGeometry(mesh);
    rtcAttachGeometry(scene_, mesh);
    rtcReleaseGeometry(mesh);
    rtcCommitScene(scene_);
}

Tracer::~Tracer()
{
    rtcReleaseScene(scene_);
    rtcReleaseDevice(device_);
}

// Finds the nearest hit between near and far, both measured in lengths of direction. Only the
// caller's counter is written, so threads may trace at once if each passes its own.
Hit Tracer::intersect(Vec3 origin, Vec3 direction, float near, float far, uint64_t& rays) const
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    rh.ray.org_x = origin.x;
    rh.ray.org_y = origin.y;
    rh.ray.org_z = origin.z;
    rh.ray.dir_x = direction.x;
    rh.ray.dir_y = direction.y;
    rh.ray.dir_z = direction.z;
    rh.ray.tnear = near;
    rh.ray.tfar = far;
    rh.ray.time = 0;
    rh.ray.mask = ~0u;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    // Embree leaves geomID alone on a miss, so it must start out invalid for the test below to
    // work.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene_, &context, &rh);
    ++rays;
    Hit hit;
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return hit;
    hit.found = true;
    // Embree shortens tfar to the hit; this is a true distance only when direction has unit
    // length.
    hit.distance = rh.ray.tfar;
    hit.triangle = rh.hit.primID;
    // The weights of the triangle's second and third vertices; the first has the rest, so 0.2 and
    // 0.3 leave it 0.5.
    hit.b1 = rh.hit.u;
    hit.b2 = rh.hit.v;
    return hit;
}

// Stops at any hit instead of seeking the nearest, so it is cheaper than intersect() when only
// visibility matters. far must not be negative, or a miss would read as a hit.
bool Tracer::occluded(Vec3 origin, Vec3 direction, float near, float far, uint64_t& rays) const
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray;
    ray.org_x = origin.x;
    ray.org_y = origin.y;
    ray.org_z = origin.z;
    ray.dir_x = direction.x;
    ray.dir_y = direction.y;
    ray.dir_z = direction.z;
    ray.tnear = near;
    ray.tfar = far;
    ray.time = 0;
    ray.mask = ~0u;
    ray.id = 0;
    ray.flags = 0;
    rtcOccluded1(scene_, &context, &ray);
    ++rays;
    return ray.tfar < 0;  // Embree sets tfar to -inf on a hit
}

}  // namespace bake
