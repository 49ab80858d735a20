// Encodes flat (not run-length encoded) Radiance RGBE pictures, the only kind the
// viewer reads: the inverse of rgbe.h, kept beside it so that a change to one
// side is seen at the other. Used by the world baker, the fixture worlds and the
// tests; writing the bytes to a file is file_writer.h's (tools/common).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One float RGB pixel to its four RGBE bytes, rounding each mantissa to nearest
// so that the viewer's decoder (m * 2^(e - 136)) is within half a unit.
void float_to_rgbe(const float rgb[3], uint8_t rgbe[4]);

// The whole file: header, "-Y height +X width", then width * height flat pixels
// from rgb (3 floats each, top row first).
std::string encode_rgbe(int32_t width, int32_t height, const float* rgb);
