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

// True when the bytes at the file's position (which is kept) begin with a
// run-length encoded scanline of width pixels, which the flat reader would
// decode as garbage: the marker 2, 2, width / 256, width % 256 (widths 8 to
// 32767 only), then four channels of runs and literals adding up to width
// each. A flat picture whose first pixel happened to be that marker would
// also need the bytes after it to add up so. The readers above do not look
// for it; the loaders do, to refuse such a file with that reason.
bool rgbe_scanline_run_length_encoded(FILE* file, int32_t width);

// As read_rgbe_header and read_rgbe_pixels, but silent: "" on success, else
// the message that those print, without its line break ("RGBE bad file format:
// missing image size specifier", "RGBE read error: unexpected end of file").
std::string rgbe_header_problem(FILE* file, int32_t* width, int32_t* height);
std::string rgbe_pixels_problem(FILE* file, float* data, int32_t count);
