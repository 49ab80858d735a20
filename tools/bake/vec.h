// Small 3-vector arithmetic and sampling helpers for the baker. Header only.
#pragma once

#include <cmath>
#include <cstdint>

#include "world_format.h"

namespace bake {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }
inline Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }

// Distance from p to the triangle abc (the closest point may lie inside it, on
// an edge or at a corner).
inline float distance_to_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c)
{
    const Vec3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return length(p - a);
    const Vec3 bp = p - b;
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return length(p - b);
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return length(p - (a + ab * (d1 / (d1 - d3))));
    const Vec3 cp = p - c;
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return length(p - c);
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return length(p - (a + ac * (d2 / (d2 - d6))));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return length(p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))));
    const float scale = 1 / (va + vb + vc);
    return length(p - (a + ab * (vb * scale) + ac * (vc * scale)));
}
inline Vec3 normalize(Vec3 a)
{
    const float l = length(a);
    return l > 0 ? a * (1.0f / l) : a;
}
inline float max_component(Vec3 a) { return std::fmax(a.x, std::fmax(a.y, a.z)); }

// Orthonormal basis (t, b) completing the unit vector n (branchless, after Duff et al.).
inline void basis(Vec3 n, Vec3& t, Vec3& b)
{
    const float sign = std::copysign(1.0f, n.z);
    const float a = -1.0f / (sign + n.z);
    const float c = n.x * n.y * a;
    t = {1.0f + sign * n.x * n.x * a, sign * c, -sign * n.x};
    b = {c, sign + n.y * n.y * a, -n.y};
}

// Deterministic random numbers: every sample stream is seeded from the stage and
// the index of the texel or voxel it belongs to, so the result never depends on
// which thread computed it.
inline uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

class Rng {
public:
    Rng(uint64_t stage, uint64_t index) : state_(mix64(stage * 0x9e3779b97f4a7c15ull + mix64(index))) {}
    uint32_t next()
    {
        state_ += 0x9e3779b97f4a7c15ull;
        return uint32_t(mix64(state_) >> 32);
    }
    float uniform() { return float(next() >> 8) * (1.0f / 16777216.0f); }  // [0, 1)

private:
    uint64_t state_;
};

inline Vec3 cosine_direction(Vec3 n, float u1, float u2)
{
    Vec3 t, b;
    basis(n, t, b);
    const float r = std::sqrt(u1), phi = float(world_format::TWO_PI) * u2;
    const float z = std::sqrt(std::fmax(0.0f, 1.0f - u1));
    return t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * z;
}

inline Vec3 sphere_direction(float u1, float u2)
{
    const float z = 1.0f - 2.0f * u1, r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    const float phi = float(world_format::TWO_PI) * u2;
    return {r * std::cos(phi), r * std::sin(phi), z};
}

// Uniform direction inside the cone of half-angle acos(cos_max) around axis.
inline Vec3 cone_direction(Vec3 axis, float cos_max, float u1, float u2)
{
    Vec3 t, b;
    basis(axis, t, b);
    const float c = 1.0f - u1 * (1.0f - cos_max), s = std::sqrt(std::fmax(0.0f, 1.0f - c * c));
    const float phi = float(world_format::TWO_PI) * u2;
    return t * (s * std::cos(phi)) + b * (s * std::sin(phi)) + axis * c;
}

}  // namespace bake
