// Noise fields and interpolation helpers (see noise.h).
#include "noise.h"

#include <algorithm>
#include <cmath>

#include "constants.h"

namespace bake {

// The edges must differ, as their difference is the divisor. They may be reversed for a falling
// ramp: smoothstep(1, 0, 0.25) has t = 0.75 and returns about 0.84.
float smoothstep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

uint32_t hash3(int x, int y, int z, uint32_t seed)
{
    // The casts through uint32_t stop a negative y from spreading its sign bits over x's half of
    // the word.
    uint64_t h = mix64((uint64_t(uint32_t(x)) << 32 | uint32_t(y)) ^ mix64(uint64_t(uint32_t(z)) << 16 ^ seed));
    return uint32_t(h >> 32);
}

namespace {

// The dot product of the offset with one of twelve cube-edge directions, picked by the hash;
// components are 0 or ±1, so sums suffice.
float gradient(int x, int y, int z, uint32_t seed, float fx, float fy, float fz)
{
    switch (hash3(x, y, z, seed) % 12) {
    case 0: return fx + fy;
    case 1: return -fx + fy;
    case 2: return fx - fy;
    case 3: return -fx - fy;
    case 4: return fx + fz;
    case 5: return -fx + fz;
    case 6: return fx - fz;
    case 7: return -fx - fz;
    case 8: return fy + fz;
    case 9: return -fy + fz;
    case 10: return fy - fz;
    default: return -fy - fz;
    }
}

}  // namespace

float noise3(Vec3 p, uint32_t seed)
{
    // floor, not truncation, keeps fractions in [0, 1) below zero: -0.25 lies in cell -1 at 0.75.
    const int x0 = int(std::floor(p.x)), y0 = int(std::floor(p.y)), z0 = int(std::floor(p.z));
    const float fx = p.x - x0, fy = p.y - y0, fz = p.z - z0;
    // This quintic has zero first and second derivatives at 0 and 1, so neighbouring cells join
    // without visible creases.
    auto fade = [](float t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    const float u = fade(fx), v = fade(fy), w = fade(fz);
    float c[2][2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                c[i][j][k] = gradient(x0 + i, y0 + j, z0 + k, seed, fx - i, fy - j, fz - k);
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    return lerp(lerp(lerp(c[0][0][0], c[1][0][0], u), lerp(c[0][1][0], c[1][1][0], u), v),
                lerp(lerp(c[0][0][1], c[1][0][1], u), lerp(c[0][1][1], c[1][1][1], u), v), w);
}

float fbm(Vec3 p, int octaves, uint32_t seed)
{
    float sum = 0, amplitude = 0.5f, norm = 0;
    // Each octave gets its own seed, and the factor 2.03 keeps the lattice points, where noise3 is
    // zero, from lining up across octaves. At least one octave is needed, or norm stays zero.
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * noise3(p, seed + o);
        norm += amplitude;
        amplitude *= 0.5f;
        p = p * 2.03f;
    }
    return sum / norm;
}

Vec3 noise_point(float x, float theta) { return {x, 8.0f * std::cos(theta), 8.0f * std::sin(theta)}; }

Vec3 mix(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

// Takes off one turn at a time, so it suits angles a few turns out at most; 7.0 becomes about
// 0.717.
float wrap_angle(float a)
{
    while (a > float(PI)) a -= float(2 * PI);
    while (a < -float(PI)) a += float(2 * PI);
    return a;
}

}  // namespace bake
