// Writes flat (not run-length encoded) Radiance RGBE pictures, the only kind the
// viewer reads. Used by the world baker and by tests that make fixture images.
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

// Writes encode_rgbe to path through a temporary name (file_writer.h); returns
// false (and says why on stderr) on failure.
bool write_rgbe(const std::string& path, int32_t width, int32_t height, const float* rgb);
