// The shader prelude: the numbers that the GLSL passes share with the C++
// side (the world format's lengths and table sizes, the waves' texture, the
// surface pass's depth code), written as GLSL by one function, so that every
// pass takes them from one place and no GLSL file repeats a number that C++
// also knows. The program builder (program.h) puts the prelude, then
// shaders/common.glsl, before each stage of the viewer's programs. The numbers
// of the data format are world_format.h's and the waves' ocean.h's; this file
// holds the constants only the passes themselves share.
#pragma once

#include <cstdint>
#include <string>

namespace shader_constants {

// The surface pass's depth code (shaders/common.glsl's depth_code): about
// log2 of a surface's depth in front of the camera, from SURFACE_NEAREST_KM
// (half a metre, below the camera's one-metre near plane) to
// 2^SURFACE_LOG_RANGE times that (65 km, beyond the farthest point of the
// world), taken from the depth's bits as a float, FLOAT_OCTAVE_BITS (the
// mantissa's 2^23 steps) to an octave.
constexpr float SURFACE_NEAREST_KM = 0.0005f;
constexpr float SURFACE_LOG_RANGE = 17.0f;
constexpr float FLOAT_OCTAVE_BITS = 8388608.0f;

// The samples of a pixel that the edge resolve looks at (shaders/resolve.glsl).
constexpr int32_t RESOLVED_SAMPLES = 4;

// The ward table's texture holds each position WARD_BLURS times, blurred over
// elevation by rms angles of 0, then doubling from one to the next up to
// WARD_BLUR_WIDEST radians (src/ward_lobes.h): twice the rms slope of the
// whole sea's waves in one direction (0.17 over both), the most that waves too
// fine to draw turn a reflection by.
constexpr int32_t WARD_BLURS = 5;
constexpr float WARD_BLUR_WIDEST = 0.24f;

}  // namespace shader_constants

// The prelude's text: one "#define NAME value" line per constant and comment
// lines, nothing else, so that the #extension lines of shaders/common.glsl
// may still follow it. Floats are written with the fewest digits that read
// back as exactly the C++ value (glsl_float).
std::string shader_prelude();

// A GLSL float literal that reads back as exactly value (finite): the fewest
// significant digits that do, with a decimal point or an exponent, so that
// GLSL never takes it for an integer.
std::string glsl_float(float value);
