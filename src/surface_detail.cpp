// The surfaces' detail texture (see surface_detail.h): its texels, made from
// tiled value noise, and the GL texture with its mip chain. Where the land's
// lighting reads it is shaders/zarn.glsl's.
#include "surface_detail.h"

#include <cmath>
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "world_format.h"

namespace {

// Value noise on a lattice of `cells` x `cells` over the unit square,
// repeating with it; smoothstep between lattice values hashed from the
// seed and the lattice point.
float tiled_value_noise(float x, float y, int32_t cells, uint32_t seed)
{
    const auto lattice = [&](int32_t i, int32_t j) {
        uint32_t h = uint32_t((i % cells + cells) % cells) * 73856093u ^ uint32_t((j % cells + cells) % cells) * 19349663u ^
                     seed * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return float(h & 0xffffu) / 65535.0f * 2.0f - 1.0f;
    };
    const float u = x * float(cells), v = y * float(cells);
    const int32_t i = int32_t(std::floor(u)), j = int32_t(std::floor(v));
    float fu = u - float(i), fv = v - float(j);
    fu = fu * fu * (3.0f - 2.0f * fu);
    fv = fv * fv * (3.0f - 2.0f * fv);
    const float a = lattice(i, j), b = lattice(i + 1, j), c = lattice(i, j + 1), d = lattice(i + 1, j + 1);
    return (a + (b - a) * fu) * (1.0f - fv) + (c + (d - c) * fu) * fv;
}

// Octaves of tiled_value_noise on the given lattices. Lattices whose sizes
// share no factor keep their cells' corners from lining up into a visible
// grid, as octaves of twice the size each would.
float tiled_octaves(float x, float y, std::initializer_list<std::pair<int32_t, float>> octaves, uint32_t seed)
{
    float sum = 0.0f;
    for (const auto& [cells, amplitude] : octaves)
        sum += amplitude * tiled_value_noise(x, y, cells, seed++);
    return sum;
}

}  // namespace

std::vector<uint8_t> surface_detail_texels()
{
    constexpr int32_t n = DETAIL_TEXELS;
    std::vector<float> channels[3];
    for (std::vector<float>& channel : channels)
        channel.resize(size_t(n) * n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const float u = (float(x) + 0.5f) / n, v = (float(y) + 0.5f) / n;
            const size_t i = size_t(y) * n + size_t(x);
            // For a 64 m tile: cells of 4.9 m down to 0.25 m, the finer ones
            // nearly as strong (grass and soil are rough at every scale).
            channels[0][i] = tiled_octaves(u, v, {{13, 1.0f}, {29, 0.8f}, {61, 0.65f}, {127, 0.5f}, {251, 0.4f}}, 1);
            // Furrows 1 m apart, running along x, in patches about 20 m across.
            const float patches = std::clamp(0.5f + 1.5f * tiled_value_noise(u, v, 3, 7), 0.0f, 1.0f);
            channels[1][i] = patches * std::cos(2.0f * float(world_format::PI) * 64.0f * v);
            // Cells of 21 m down to 3.8 m.
            channels[2][i] = tiled_octaves(u, v, {{3, 1.0f}, {7, 0.7f}, {17, 0.5f}}, 11);
        }
    std::vector<uint8_t> texels(size_t(n) * n * 4, 255);
    for (int32_t c = 0; c < 3; ++c) {
        // Centred on its mean and scaled to fill -1..1, then stored as
        // 128 + 127 x; the rounding keeps the mean within half a step.
        std::vector<float>& channel = channels[c];
        double mean = 0.0;
        for (float value : channel)
            mean += value;
        mean /= double(channel.size());
        float largest = 1e-6f;
        for (float& value : channel) {
            value -= float(mean);
            largest = std::max(largest, std::fabs(value));
        }
        for (size_t i = 0; i < channel.size(); ++i)
            texels[4 * i + size_t(c)] = uint8_t(std::lround(128.0f + 127.0f * channel[i] / largest));
    }
    return texels;
}


GLuint make_detail_texture()
{
    // Ours alone, so its filters are set on it: bilinear in the nearest
    // level, half the reads of trilinear (the shader spreads four
    // lookups over a pixel's footprint, which hides the levels' steps).
    const std::vector<uint8_t> detail = surface_detail_texels();
    GLuint detail_texture = 0;
    glGenTextures(1, &detail_texture);
    glBindTexture(GL_TEXTURE_2D, detail_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Sixteen bits a channel for 8-bit texels: the GL's chain of 8-bit
    // levels rounded each average up (llvmpipe), half a step a level,
    // and the distant ground, read from the small levels, came out 2%
    // brighter than the detail's neutral mean.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, DETAIL_TEXELS, DETAIL_TEXELS, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 detail.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    return detail_texture;
}
