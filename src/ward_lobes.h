// The ward table as the sea's lighting reads it: the texels of an array
// texture built from the table's cells (world_format.h's layout) on the CPU.
// Uploading them is lighting_textures.cpp's; reading them,
// shaders/zarn.glsl's reflected_sources.
//
// Waves too fine to draw turn a pixel's reflection over a range of
// directions, twice as far within the plane of incidence (in elevation) as
// across it, where the turn shrinks with the cosine of incidence: seen at a
// low angle the sources' reflection is a long path towards the camera, not a
// round blob. A mip level blurs both directions alike, so the texture holds
// each position's table several times, blurred over elevation alone by a
// Gaussian of growing width (shader_constants::WARD_BLURS), and the shader
// reads the level for the narrower spread and the blur for the rest of the
// wider one. Positions are layers, so no level averages positions kilometres
// apart, over which the directions to the sources turn.
//
// Every texel carries its cells' solid angle in alpha and the value times
// it in rgb: any mean of texels (a blur, a mip level, a filtered read) then
// gives, as rgb over alpha, the mean over the solid angle it spans. A mean of
// cells alone gives the small cells near the zenith the weight of those at
// the horizon.
#pragma once

#include <cstddef>
#include <vector>

#include "world_format.h"

namespace ward_lobes {

// Columns of the texture: the table's azimuths but its last, which is its
// first again (2 pi), so that the texture repeats around, and each coarser
// level's texels (2^level of them, a power of two) average whole blocks.
// The reflections towards the sources run along the axis, at azimuths 0 and
// pi: a lookup clamped at the seam blurred them on one side only.
constexpr int COLUMNS = world_format::WARD_AZIMUTHS - 1;

// The rms angle (radians) of blur b: 0 for the first.
float blur_rms(int b);
// The solid angle of elevation row k's band of directions, per radian of
// azimuth: sin(top) - sin(bottom), the rows' bands edged halfway between
// their elevations; all of them add up to 1.
double band_solid_angle(int k);
// The texture's layer of position i and blur b.
inline int layer(int position, int blur);
// RGBA texels, layer after layer (layer()), each WARD_ELEVATIONS rows of
// COLUMNS: rgb the table's value times the solid angle, a the solid
// angle, both blurred over elevation. A mirror direction under the horizon
// is folded back up (as the shader folds one), so the blur folds there too.
// table: world_format::WARD_FLOATS floats.
std::vector<float> layers(const float* table);

}  // namespace ward_lobes

#include "shader_prelude.h"

inline int ward_lobes::layer(int position, int blur) { return position * shader_constants::WARD_BLURS + blur; }
