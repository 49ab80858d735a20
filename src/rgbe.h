// Radiance RGBE reader: free functions that decode flat (not run-length encoded)
// RGBE pictures from a stream opened "rb" by the caller, who also closes it.
// Failures print one message on stderr and return -1; nothing is allocated here.
// The loaders use the variants that return that message as their reason
// instead, so that the viewer says it once, in one line with the file's name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Reads the header up to and including the resolution line "-Y h +X w".
// On success returns 0 with *width and *height set and the stream at the first
// pixel byte; on failure returns -1 and the sizes are not to be relied on.
int read_rgbe_header(FILE* file, int32_t* width, int32_t* height);

// Reads count flat pixels and writes 3 * count floats to data. Returns -1 on a
// short read, after decoding every complete pixel before it. count <= 0 reads nothing.
int read_rgbe_pixels(FILE* file, float* data, int32_t count);

// The largest value a pixel decodes to: mantissa 255 at exponent 255, 255 x 2^119.
constexpr float RGBE_LARGEST_VALUE = 255.0f * 0x1p119f;

// One pixel (r, g, b mantissas, shared exponent) to three floats; exact in float.
void rgbe_to_float(const uint8_t rgbe[4], float rgb[3]);

// As read_rgbe_header and read_rgbe_pixels, but silent: "" on success, else
// the message that those print, without its line break ("RGBE bad file format:
// missing image size specifier", "RGBE read error: unexpected end of file").
std::string rgbe_header_problem(FILE* file, int32_t* width, int32_t* height);
std::string rgbe_pixels_problem(FILE* file, float* data, int32_t count);
