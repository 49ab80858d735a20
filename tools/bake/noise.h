// Smooth random fields for describing a world: gradient noise and its sums,
// evaluated on the cylinder so that they wrap around seamlessly, and the small
// interpolation helpers that shaping and painting use with them. Deterministic
// for a given seed, so that a bake is repeatable to the byte. What the fields
// shape is default_world.cpp's.
#pragma once

#include <cstdint>

#include "vec.h"

namespace bake {

float smoothstep(float e0, float e1, float x);
Vec3 mix(Vec3 a, Vec3 b, float t);
// An angle brought into [-pi, pi].
float wrap_angle(float a);

// A 32-bit hash of a lattice point and a seed.
uint32_t hash3(int x, int y, int z, uint32_t seed);
// Gradient noise, roughly in [-1, 1], with unit feature size.
float noise3(Vec3 p, uint32_t seed);
// octaves of noise3, each at twice the frequency and half the amplitude of
// the one before, normalised back to roughly [-1, 1].
float fbm(Vec3 p, int octaves, uint32_t seed);
// The point of the cylinder of radius 8 at axial x and angle theta, where the
// fields are evaluated.
Vec3 noise_point(float x, float theta);

}  // namespace bake
