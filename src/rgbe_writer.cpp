// Flat RGBE encoding (see rgbe_writer.h).
#include "rgbe_writer.h"

#include <cmath>

// Each pixel's brightest channel sets the exponent that all three share, and encode_rgbe writes
// these four-byte pixels straight after a text header in one string.
void float_to_rgbe(const float rgb[3], uint8_t rgbe[4])
{
    const float v = std::fmax(rgb[0], std::fmax(rgb[1], rgb[2]));
    if (!(v > 1e-38f)) {  // also catches NaN
        rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
        return;
    }
    int e = 0;
    std::frexp(v, &e);  // v = f * 2^e, f in [0.5, 1)
    if (e > 127) e = 127; // clamp huge values to the largest exponent
    for (;;) {
        const double scale = std::ldexp(1.0, 8 - e);
        long m[3];
        // A negative or NaN channel becomes 0 here.
        for (int c = 0; c < 3; ++c)
            m[c] = std::lround(std::fmax(rgb[c], 0.0f) * scale);
        // For 0.999, e = 0 gives 255.744, which rounds to 256; the next turn, with e = 1, stores
        // 128 and exponent byte 129. At e = 127 the mantissa is held at 255 instead.
        if ((m[0] > 255 || m[1] > 255 || m[2] > 255) && e < 127) {
            ++e;  // rounding carried the largest mantissa to 256
            continue;
        }
        for (int c = 0; c < 3; ++c)
            rgbe[c] = uint8_t(m[c] > 255 ? 255 : m[c]);
        rgbe[3] = uint8_t(e + 128);
        return;
    }
}

std::string encode_rgbe(int32_t width, int32_t height, const float* rgb)
{
    std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                      std::to_string(width) + "\n";
    const size_t header = out.size();
    // Widened before multiplying, so large pictures do not overflow int32_t.
    const size_t count = size_t(width) * size_t(height);
    out.resize(header + 4 * count);
    uint8_t* p = reinterpret_cast<uint8_t*>(&out[header]);
    for (size_t i = 0; i < count; ++i)
        float_to_rgbe(rgb + 3 * i, p + 4 * i);
    return out;
}
