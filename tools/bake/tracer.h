// Ray queries against a World's mesh through Embree. One Tracer owns one
// Embree device and one committed scene; queries are thread-safe and count the
// rays they trace into the caller's counter (one per worker, so no sharing).
#pragma once

#include <cstdint>

#include "vec.h"
#include "world.h"

struct RTCDeviceTy;
struct RTCSceneTy;

namespace bake {

struct Hit {
    bool found = false;
    float distance = 0;
    uint32_t triangle = 0;
    float b1 = 0, b2 = 0;  // barycentrics of the second and third vertex
};

class Tracer {
public:
    // Builds the scene from the world's triangles (the world must outlive it).
    explicit Tracer(const World& world);
    ~Tracer();
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    // Nearest hit along origin + t * direction for t in (near, far); direction unit length.
    Hit intersect(Vec3 origin, Vec3 direction, float near, float far, uint64_t& rays) const;
    // True when anything lies along the segment t in (near, far).
    bool occluded(Vec3 origin, Vec3 direction, float near, float far, uint64_t& rays) const;

    RTCSceneTy* scene() const { return scene_; }

private:
    RTCDeviceTy* device_ = nullptr;
    RTCSceneTy* scene_ = nullptr;
};

}  // namespace bake
