// Radiance RGBE decoding (see rgbe.h). Header lines are read 127 characters at a
// time, as through a 128-byte line buffer; pixels are read in large blocks and
// converted with a table of the 256 exponent scales.
#include "rgbe.h"

#include <cerrno>
#include <cmath>
#include <cstring>

static std::string format_error(const char* what)
{
    return std::string("RGBE bad file format: ") + what;
}

// At the end of the file errno still holds whatever an earlier, unrelated call
// left there (the GL's set-up leaves EAGAIN), so that case is named explicitly.
static std::string read_error(FILE* file)
{
    if (ferror(file))
        return std::string("RGBE read error: ") + strerror(errno);
    return "RGBE read error: unexpected end of file";
}

// The printing readers: one message on stderr, as perror would write it.
static int report(const std::string& problem)
{
    if (problem.empty())
        return 0;
    fprintf(stderr, "%s\n", problem.c_str());
    return -1;
}

int read_rgbe_header(FILE* file, int32_t* width, int32_t* height)
{
    return report(rgbe_header_problem(file, width, height));
}

int read_rgbe_pixels(FILE* file, float* data, int32_t count)
{
    return report(rgbe_pixels_problem(file, data, count));
}

std::string rgbe_header_problem(FILE* file, int32_t* width, int32_t* height)
{
    char line[128];
    if (!fgets(line, sizeof line, file))
        return read_error(file);
    for (;;) {
        if (line[0] == '\n' || line[0] == '\0')
            return format_error("no FORMAT specifier found");
        if (strcmp(line, "FORMAT=32-bit_rle_rgbe\n") == 0)
            break;
        if (!fgets(line, sizeof line, file))
            return read_error(file);
    }
    if (!fgets(line, sizeof line, file))
        return read_error(file);
    if (strcmp(line, "\n") != 0)
        return format_error("missing blank line after FORMAT specifier");
    if (!fgets(line, sizeof line, file))
        return read_error(file);
    int h = 0, w = 0;
    if (sscanf(line, "-Y %d +X %d", &h, &w) < 2)
        return format_error("missing image size specifier");
    *height = h;
    *width = w;
    return "";
}

namespace {
// 2^(e - 136) for e = 1..255, and 0 for e = 0: every product with an 8-bit
// mantissa is exact in single precision.
struct ExponentTable {
    float scale[256];
    ExponentTable()
    {
        scale[0] = 0.0f;
        for (int e = 1; e < 256; ++e)
            scale[e] = std::ldexp(1.0f, e - 136);
    }
};
const ExponentTable exponent_table;
}

void rgbe_to_float(const uint8_t rgbe[4], float rgb[3])
{
    const float f = exponent_table.scale[rgbe[3]];
    rgb[0] = rgbe[0] * f;
    rgb[1] = rgbe[1] * f;
    rgb[2] = rgbe[2] * f;
}

bool rgbe_scanline_run_length_encoded(FILE* file, int32_t width)
{
    if (width < 8 || width > 0x7fff)
        return false;
    const long start = ftell(file);
    if (start < 0)
        return false;
    uint8_t bytes[128];
    bool encoded = fread(bytes, 1, 4, file) == 4 && bytes[0] == 2 && bytes[1] == 2 &&
                   (int32_t(bytes[2]) << 8 | bytes[3]) == width;
    for (int channel = 0; encoded && channel < 4; ++channel)
        for (int32_t filled = 0; encoded && filled < width;) {
            // A count above 128 repeats the next byte count - 128 times; one
            // of 1 to 128 is followed by that many bytes.
            const int count = fgetc(file);
            const size_t length = count > 128 ? 1 : size_t(count);
            encoded = count > 0 && fread(bytes, 1, length, file) == length;
            filled += count > 128 ? count - 128 : count;
            encoded = encoded && filled <= width;
        }
    fseek(file, start, SEEK_SET);
    return encoded;
}

std::string rgbe_pixels_problem(FILE* file, float* data, int32_t count)
{
    // Pixels are fetched a block at a time instead of four bytes per read; a
    // short block still yields its complete pixels before the error is reported.
    enum { block_pixels = 8192 };
    uint8_t block[block_pixels * 4];
    int64_t remaining = count;
    while (remaining > 0) {
        const size_t wanted = remaining < block_pixels ? size_t(remaining) : size_t(block_pixels);
        const size_t got_bytes = fread(block, 1, wanted * 4, file);
        const size_t got = got_bytes / 4;
        const float* scale = exponent_table.scale;
        for (size_t i = 0; i < got; ++i) {
            const uint8_t* p = block + 4 * i;
            const float f = scale[p[3]];
            data[0] = p[0] * f;
            data[1] = p[1] * f;
            data[2] = p[2] * f;
            data += 3;
        }
        if (got < wanted)
            return read_error(file);
        remaining -= int64_t(got);
    }
    return "";
}
