// The aliasing measure: how far a frame is from the same view drawn at a
// whole multiple of its size and box-filtered down to it. Averaging
// factor x factor pixels of the large frame is what the small frame's pixels
// would show if each were the mean of what its area sees; what remains between
// them is aliasing and per-pixel noise (moiré, shimmer, dither grain), which
// the figures sum up. No GL here.
//
// The average is taken over the stored 8-bit values, in the display's gamma
// encoding, not in linear light: the viewer's own multisample resolve
// (shaders/resolve.glsl) averages its edge samples in that encoding, so the
// silhouettes of both frames are mixed the same way and what is measured is
// the shading's aliasing rather than the difference between two averages.
#pragma once

#include <string>

#include "picture.h"

// Absolute differences per colour channel of every pixel, as fractions of
// full scale (255): their mean and their 99th percentile (nearest rank).
struct AliasFigures {
    double mean = 0.0;
    double p99 = 0.0;
};

// The largest supersampling factor measured (factor^2 * 255 fits the tally).
constexpr int32_t LARGEST_ALIAS_FACTOR = 16;

// The factor by which large is a whole multiple of small in both directions
// (1 .. LARGEST_ALIAS_FACTOR); returns "" or why the sizes do not fit.
std::string supersampling_factor(const Picture& small, const Picture& large, int32_t* factor);
// Compares small with large box-filtered down by that factor, exactly (the
// block means are not rounded to 8 bits). Returns "" or why they cannot be compared.
std::string measure_aliasing(const Picture& small, const Picture& large, AliasFigures* figures);
// large box-filtered down by factor (which divides both sides), each block's
// mean rounded to the nearest 8-bit value: the reference picture, for looking at.
Picture box_filter_down(const Picture& large, int32_t factor);
