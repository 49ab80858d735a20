// The aliasing measure (see alias_measure.h). Block sums and differences are
// whole numbers in units of 1 / factor^2 of an 8-bit step, tallied per value,
// so the mean and the percentile are exact and need no sort.
#include "alias_measure.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool pixels_fit(const Picture& p)
{
    return p.width > 0 && p.height > 0 && p.rgb.size() == size_t(p.width) * size_t(p.height) * 3;
}

// The sum of the factor x factor block of large over small pixel (x, y), channel c.
uint32_t block_sum(const Picture& large, int32_t factor, int32_t x, int32_t y, int32_t c)
{
    uint32_t sum = 0;
    for (int32_t j = 0; j < factor; ++j) {
        const uint8_t* row = large.rgb.data() + (size_t(y) * factor + j) * size_t(large.width) * 3;
        for (int32_t i = 0; i < factor; ++i)
            sum += row[(size_t(x) * factor + i) * 3 + c];
    }
    return sum;
}

// The percentile reported, and the ranks' scale.
constexpr uint64_t PERCENTILE = 99, RANKS = 100;

}  // namespace

std::string supersampling_factor(const Picture& small, const Picture& large, int32_t* factor)
{
    if (!pixels_fit(small) || !pixels_fit(large))
        return "a picture's pixels do not match its size";
    const auto size = [](const Picture& p) { return std::to_string(p.width) + " x " + std::to_string(p.height); };
    const int32_t f = large.width / small.width;
    if (f < 1 || large.width != f * small.width || large.height != f * small.height)
        return size(large) + " is not a whole multiple of " + size(small);
    if (f > LARGEST_ALIAS_FACTOR)
        return size(large) + " is more than " + std::to_string(LARGEST_ALIAS_FACTOR) + " times " + size(small);
    *factor = f;
    return "";
}

std::string measure_aliasing(const Picture& small, const Picture& large, AliasFigures* figures)
{
    int32_t factor = 0;
    const std::string error = supersampling_factor(small, large, &factor);
    if (!error.empty())
        return error;
    const uint32_t area = uint32_t(factor) * uint32_t(factor);
    std::vector<uint64_t> tally(255 * area + 1, 0);
    for (int32_t y = 0; y < small.height; ++y)
        for (int32_t x = 0; x < small.width; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const int64_t own = int64_t(small.rgb[(size_t(y) * small.width + x) * 3 + c]) * area;
                ++tally[size_t(std::llabs(own - int64_t(block_sum(large, factor, x, y, c))))];
            }

    const uint64_t count = uint64_t(small.width) * uint64_t(small.height) * 3;
    // Nearest rank: the smallest difference at or below which 99 % of them lie.
    const uint64_t rank = (count * PERCENTILE + RANKS - 1) / RANKS;
    const double full_scale = 255.0 * area;
    double total = 0.0;
    uint64_t seen = 0;
    bool ranked = false;
    for (size_t d = 0; d < tally.size(); ++d) {
        total += double(d) * double(tally[d]);
        seen += tally[d];
        if (!ranked && seen >= rank) {
            figures->p99 = double(d) / full_scale;
            ranked = true;
        }
    }
    figures->mean = total / (double(count) * full_scale);
    return "";
}

Picture box_filter_down(const Picture& large, int32_t factor)
{
    Picture small;
    small.width = large.width / factor;
    small.height = large.height / factor;
    small.rgb.resize(size_t(small.width) * size_t(small.height) * 3);
    const uint32_t area = uint32_t(factor) * uint32_t(factor);
    for (int32_t y = 0; y < small.height; ++y)
        for (int32_t x = 0; x < small.width; ++x)
            for (int32_t c = 0; c < 3; ++c)
                small.rgb[(size_t(y) * small.width + x) * 3 + c] =
                    uint8_t((block_sum(large, factor, x, y, c) + area / 2) / area);
    return small;
}
