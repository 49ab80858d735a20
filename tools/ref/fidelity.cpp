// The fidelity measure (see fidelity.h).
#include "fidelity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "reference.h"

namespace ref {

// Picks one frame per pixel, not per channel, so a pixel's three channels share an exposure. Needs
// at least one frame, frames of equal size, and a nonzero exposure for each.
std::vector<float> merge_brackets(const std::vector<Picture>& frames, const std::vector<float>& exposures)
{
    std::vector<size_t> order(frames.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // Sorts indices from dimmest to brightest and leaves the frames in place; the loop below
    // relies on this order to end on the brightest usable one.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return exposures[a] < exposures[b]; });
    const size_t values = frames[0].rgb.size();
    std::vector<float> out(values, 0.0f);
    for (size_t i = 0; i < values; i += 3) {
        // The dimmest frame is the fallback for a pixel that is near white in all of them.
        size_t best = order[0];
        for (size_t k : order) {
            const uint8_t* v = &frames[k].rgb[i];
            // One channel near white rules the frame out for the whole pixel. With exposures 1, 6
            // and 36 and largest channels 40, 120 and 240, best ends at the frame of exposure 6.
            if (std::max({v[0], v[1], v[2]}) < BRACKET_WHITE)
                best = k;
        }
        for (int c = 0; c < 3; ++c)
            out[i + c] = exposed_radiance(frames[best].rgb[i + c]) / exposures[best];
    }
    return out;
}

Picture tone_map(const std::vector<float>& rgb, int width, int height, float exposure)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i)
        p.rgb[i] = display_value(exposure * rgb[i]);
    return p;
}

namespace {

struct Sums {
    double absolute = 0, first = 0, second = 0, total = 0;
};

// Luminance of a pixel as the display can show it: each channel clipped at
// the radiance the tone curve turns white.
float shown_luminance(const float* rgb, float white)
{
    const float clipped[3] = {std::min(rgb[0], white), std::min(rgb[1], white), std::min(rgb[2], white)};
    return luminance(clipped);
}

// Loops over total's length, so a and b must be at least as long. absolute sums per-pixel ratios,
// while the other three sum plain luminances.
Sums luminance_sums(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& total,
                    float exposure)
{
    // Dividing by the exposure turns both limits into linear radiance, the unit of the inputs: at
    // exposure 0.5 the floor is 0.014 and white 36.2.
    const float floor = FLOOR_EXPOSED / exposure, white = WHITE_EXPOSED / exposure;
    Sums s;
    for (size_t i = 0; i < total.size(); i += 3) {
        const float la = shown_luminance(&a[i], white), lb = shown_luminance(&b[i], white),
                    lt = shown_luminance(&total[i], white);
        // The divisor is the whole picture's luminance, so a faint path's error weighs only as
        // much as it shows: 0.5 against 0.3 where the whole is 1.0 adds 0.2.
        s.absolute += std::fabs(la - lb) / std::max(lt, floor);
        s.first += la;
        s.second += lb;
        s.total += lt;
    }
    return s;
}

}  // namespace

// The viewer goes in as the first sum and the reference as the second, so a positive bias means a
// brighter viewer. total must hold at least one pixel, as its count is a divisor.
PathFigures compare(const std::vector<float>& viewer, const std::vector<float>& reference,
                    const std::vector<float>& total, const Picture& viewer_display, float exposure)
{
    const Sums s = luminance_sums(viewer, reference, total, exposure);
    const size_t pixels = total.size() / 3;
    PathFigures f;
    f.share = s.total > 0 ? s.second / s.total : 0.0;
    f.relative_error = s.absolute / double(pixels);
    f.bias = s.second > 0 ? (s.first - s.second) / s.second : 0.0;
    double display = 0;
    // The reference goes through the same 8-bit tone curve first, so both sides carry the same
    // rounding.
    for (size_t i = 0; i < reference.size(); ++i)
        display += std::abs(int(display_value(exposure * reference[i])) - int(viewer_display.rgb[i]));
    f.display = display / (255.0 * double(reference.size()));
    return f;
}

PathFigures noise(const std::vector<float>& first, const std::vector<float>& second, const std::vector<float>& total,
                  float exposure)
{
    const Sums s = luminance_sums(first, second, total, exposure);
    PathFigures f;
    f.share = s.total > 0 ? 0.5 * (s.first + s.second) / s.total : 0.0;
    f.relative_error = s.absolute / double(total.size() / 3) / std::sqrt(2.0);
    // Neither seed is the truth, so the difference is unsigned and taken over their mean: sums of
    // 102 and 98 give 0.04 / sqrt 2, about 0.028.
    f.bias = s.second > 0 ? std::fabs(s.first - s.second) / (0.5 * (s.first + s.second)) / std::sqrt(2.0) : 0.0;
    return f;
}

Picture triptych(const Picture& viewer_display, const Picture& reference_display, const std::vector<float>& viewer,
                 const std::vector<float>& reference, float exposure)
{
    const int w = viewer_display.width, h = viewer_display.height;
    Picture out;
    out.width = 3 * w;
    out.height = h;
    out.rgb.assign(size_t(out.width) * h * 3, 0);
    const float floor = FLOOR_EXPOSED / exposure, white = WHITE_EXPOSED / exposure;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (size_t(y) * w + x) * 3;
            // Output rows are three pictures wide, so their stride differs from that of the inputs
            // indexed by i.
            uint8_t* row = &out.rgb[size_t(y) * out.width * 3];
            for (int c = 0; c < 3; ++c) {
                row[size_t(x) * 3 + c] = viewer_display.rgb[i + c];
                row[size_t(w + x) * 3 + c] = reference_display.rgb[i + c];
            }
            const float lr = shown_luminance(&reference[i], white);
            // Divides by this reference's own luminance, not the whole picture's as compare does,
            // so a faint path can show full colour here yet add little to relative_error.
            const float e = (shown_luminance(&viewer[i], white) - lr) / std::max(lr, floor);
            // Capping at 1 keeps the value within a byte; an error of -0.4 gives 102, which goes
            // to the blue channel.
            const uint8_t strength = uint8_t(std::lround(255.0f * std::min(1.0f, std::fabs(e))));
            uint8_t* map = &row[size_t(2 * w + x) * 3];
            map[0] = e > 0 ? strength : 0;
            map[1] = 0;
            map[2] = e < 0 ? strength : 0;
        }
    return out;
}

}  // namespace ref
