// The fidelity measure: how far the viewer's frame of a view is from the
// reference's linear radiance of the same view, for the whole picture and for
// each light path alone. The viewer writes 8-bit display values only, so its
// radiance is read back from frames at several exposures (brackets) through
// the inverse of its tone curve; each pixel takes the brightest exposure at
// which it is not yet near white. No GL here: main.cpp draws the frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace ref {

// The floor under the reference's luminance in relative errors, as exposed
// radiance (exposure x radiance): about display value 10, the darkest the
// tone curve lifts visibly off black. Below it a pixel's error counts against
// the floor, so that black pixels do not dominate the mean.
constexpr float FLOOR_EXPOSED = 0.007f;
// The exposed radiance at which the tone curve reaches white: light beyond
// it (the sources' own pixels) looks the same on screen, and the 8-bit frames
// cannot tell how much there is, so both sides are clipped there.
constexpr float WHITE_EXPOSED = 18.1f;
// A bracket's pixel is too near white from this display value on: in the
// tone curve's shoulder an 8-bit step is more than 3 % of the radiance
// (exposed radiance 2), in its middle (display 60 to 220) under 3 %.
constexpr int BRACKET_WHITE = 225;

// Linear radiance from frames of one view at exposures exposures[k] (any order).
std::vector<float> merge_brackets(const std::vector<Picture>& frames, const std::vector<float>& exposures);

// Linear radiance as the viewer would show it at that exposure.
Picture tone_map(const std::vector<float>& rgb, int width, int height, float exposure);

struct PathFigures {
    // Luminances as shown (clipped at white), summed over the picture.
    double share = 0;           // the reference path's light over the whole picture's
    double relative_error = 0;  // mean |viewer - reference| luminance over max(reference whole picture, floor)
    double bias = 0;            // (viewer sum - reference sum) / reference sum, luminance; 0 where the path is dark
    double display = 0;         // mean |8-bit difference| per channel at the viewer's exposure, fraction of 255
};

// viewer and reference: one path's (or the whole picture's) linear radiance;
// total: the reference's whole picture; viewer_display: the viewer's frame of
// that path at the exposure.
PathFigures compare(const std::vector<float>& viewer, const std::vector<float>& reference,
                    const std::vector<float>& total, const Picture& viewer_display, float exposure);

// The noise of one reference: the same figures between two references of
// independent seeds, over sqrt 2 (each carries half of their difference's
// variance). display is left 0.
PathFigures noise(const std::vector<float>& first, const std::vector<float>& second, const std::vector<float>& total,
                  float exposure);

// viewer | reference | error map, side by side: the map shows the relative
// luminance error (over the floor), red where the viewer is brighter, blue
// where it is darker, full colour at 100 % and more.
Picture triptych(const Picture& viewer_display, const Picture& reference_display, const std::vector<float>& viewer,
                 const std::vector<float>& reference, float exposure);

}  // namespace ref
