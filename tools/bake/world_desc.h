// What a cylinder world looks like, as data: every number the world-building
// steps (default_world.h) read, from the seed of its noise fields to the
// colours of its surfaces, the positions of its light sources and its painted
// maps. The defaults are the default world (worlds/default.toml says the same
// in TOML); world_file.h fills a WorldDesc from a world file and checks every
// value's range. What the viewer's formats fix (the cylinder's length, the
// sea's radius, the sources' radius on the axis) is not here but in
// constants.h: a world file cannot change it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "constants.h"
#include "vec.h"

namespace bake {

// A pair of levels between which a smoothstep blends (km or noise units).
// lo may be larger than hi: the blend then runs the other way.
struct Blend {
    float lo, hi;
};

// A noise-shaped relief feature: its amplitude (km) and the frequency of its
// noise field (per km on the cylinder of radius 8 km).
struct Relief {
    float height, frequency;
};

// A light source on the axis.
struct SourceDesc {
    float x;              // km along the axis
    Vec3 colour;          // relative, multiplied by power
    float power;          // emitted radiance of a colour channel of 1
    bool turned = false;  // its lantern turned by half a panel
};

// A painted map of the unrolled cylinder, decoded: columns along the axis from
// x = -18 km (first column) to 18 km, rows around it from angle 0 (first row)
// to 2 pi, each pixel the value at its centre. Heights in km, colours as
// linear albedo (the file's sRGB decoded).
struct PaintedMap {
    int width = 0, height = 0;
    int channels = 0;  // 1 for heights, 3 for colours
    // The picture's levels as decoded, row after row, channels per pixel: 8
    // bits a channel, or 16 (a 16-bit height map). Kept small, as a map may
    // have 16 M pixels; value_of_level turns a level into km or albedo.
    std::vector<uint8_t> levels8;
    std::vector<uint16_t> levels16;
    std::vector<float> value_of_level;  // 256 or 65536 entries

    float value(size_t index) const
    {
        return value_of_level[levels16.empty() ? levels8[index] : levels16[index]];
    }

    // Bilinear, wrapping around the axis and clamped along it.
    void sample(float x, float theta, float* out) const;
};

struct WorldDesc {
    // Mixed into every noise field and random stream: another seed, another world.
    uint32_t seed = 0;

    struct Sea {
        float half_width = SEA_HALF_WIDTH;  // km: the sea is |x| <= half_width
        Vec3 colour{0.02f, 0.035f, 0.045f};  // water's albedo
    } sea;

    struct Land {
        float lowest = 0.003f;        // km: no land lies lower above the sea
        float inland_base = 0.03f;    // km the land rises inland of the coast
        float inland_width = 1.5f;    // km from the coast over which it does
        float inland_rise = 0.004f;   // km per km further inland
        // Coast: heights from coast_low up to coast_low + cliffs where the
        // coast's noise field passes coast_edge.
        float coast_low = 0.002f, cliffs = 0.13f, coast_frequency = 0.45f;
        Blend coast_edge{0.0f, 0.3f};
        Relief hills{0.24f, 0.3f};
        int hill_octaves = 5;
        Relief plateaus{0.17f, 0.22f};
        Blend plateau_edge{0.18f, 0.24f};  // noise levels of the plateaus' cliffs
        Relief valleys{0.16f, 0.16f};
        Blend valley_edge{0.8f, 1.0f};     // ridge-noise levels of the valleys' sides
        // Mountains rise from |x| = mountain_rise.lo to .hi (km), to about
        // height * (mountain_base + mountain_roughness).
        Relief mountains{2.3f, 0.5f};
        Blend mountain_rise{12.5f, 18.0f};
        float mountain_power = 1.6f, mountain_base = 0.8f, mountain_roughness = 0.25f;
        int mountain_octaves = 4;
        float terraces = 0.0f;        // km: land rises in steps this high (0: smoothly)
        // Beaches: sand within beach_reach of the coast (km, full to none) and below beach_height.
        Blend beach_reach{0.06f, 0.02f}, beach_height{0.03f, 0.01f};
        Vec3 sand{0.55f, 0.50f, 0.38f};
    } land;

    // Islands in the sea band, each a dome of noisy land whose shore dips under the water.
    struct Islands {
        int count = 0;
        Blend radius{0.6f, 1.6f};   // km, smallest and largest
        Blend height{0.05f, 0.35f}; // km above the sea at the summit
        float margin = 0.3f;        // km kept free of the sea's ends
    } islands;

    struct Surfaces {
        Blend plot_size{0.45f, 0.3f};  // km: a field plot along the axis, around it
        float plot_warp = 0.15f;       // km the plots' grid is bent by noise
        std::vector<Vec3> palette = {
            {0.36f, 0.30f, 0.15f},  // ripe wheat
            {0.12f, 0.22f, 0.07f},  // meadow
            {0.16f, 0.25f, 0.09f},  // pasture
            {0.22f, 0.16f, 0.10f},  // ploughed soil
            {0.30f, 0.29f, 0.13f},  // barley
            {0.10f, 0.17f, 0.06f},  // maize, dark green
            {0.27f, 0.22f, 0.14f},  // stubble
        };
        // Regional tint the fields lean towards: green lowland, drier upland.
        Vec3 lowland{0.13f, 0.21f, 0.08f}, upland{0.25f, 0.21f, 0.12f};
        float region_share = 0.35f;
        Vec3 hedge{0.05f, 0.08f, 0.035f};
        float hedge_width = 0.01f;  // km inside a plot's edge
        Vec3 woods{0.04f, 0.075f, 0.035f};
        Blend woods_cover{0.05f, 0.2f};  // noise levels where woods begin and cover all
        float woods_frequency = 0.55f;
        Vec3 rock{0.30f, 0.28f, 0.26f};
        Blend rock_slope{0.35f, 0.55f};  // 0 flat, 1 vertical
        Blend rock_height{0.7f, 1.0f};   // km
        Vec3 snow{0.60f, 0.62f, 0.65f};
        Blend snow_height{1.95f, 2.15f};  // km
        Blend snow_slope{0.5f, 0.3f};
    } surfaces;

    struct Towns {
        int count = 8;
        Blend inland{0.8f, 8.0f};    // km from the coast
        float spacing = 4.5f;        // km between centres at least
        Blend radius{0.35f, 0.5f};   // km
        float height = 1.0f;         // scale of the buildings' heights
        float flatness = 0.06f;      // km of height change allowed across a site
        bool first_at_start = true;  // one in front of the viewer's start
    } towns;

    struct Lights {
        std::vector<SourceDesc> sources = {
            {0.0f, {1.0f, 0.93f, 0.82f}, 100000.0f, false},   {-7.0f, {1.0f, 0.93f, 0.82f}, 100000.0f, true},
            {7.0f, {1.0f, 0.93f, 0.82f}, 100000.0f, true},    {-14.0f, {1.0f, 0.93f, 0.82f}, 100000.0f, false},
            {14.0f, {1.0f, 0.93f, 0.82f}, 100000.0f, false},
        };
        int single = 0;  // the source that the single-source set keeps
    } lights;

    struct Lanterns {
        bool enabled = true;
        int panels = LANTERN_PANELS;
    } lanterns;

    float haze_extinction = HAZE_EXTINCTION;  // per km

    struct Caps {
        float depth = 1.6f;       // km the funnel recedes beyond the end
        int lobes = 8;
        float lobe_depth = 0.5f;  // km
        Vec3 colour{0.11f, 0.12f, 0.09f};
    } caps;

    // Painted maps, when the world file names them (shared: a WorldDesc is copied).
    std::shared_ptr<const PaintedMap> height_map, colour_map;
};

// A source's emitted radiance: colour times power, each channel rounded once.
Vec3 source_emission(const SourceDesc& source);

}  // namespace bake
