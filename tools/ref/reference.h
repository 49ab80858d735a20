// The reference renderer: unbiased path tracing of a baker's World (its
// geometry, atlas albedos, sources, lanterns and haze) seen through the
// viewer's camera, split into the viewer's seven light paths. What the viewer
// shows is the baker's model of the light, approximated; this is the same
// model computed without approximation, so that the two can be compared path
// by path. The viewpoints, the viewer's frames and the command line are
// main.cpp's; comparing pictures is fidelity.h's.
//
// The model: surfaces are Lambertian with their texel's albedo (nearest
// texel), back faces are black, light spheres emit their set's radiance. The
// sea is water: Fresnel (Schlick, F0 of water, on the wave normal's cosine to
// the viewer) times a glossy lobe of rms slope WARD_ROUGHNESS around the
// mirror direction of the wave normal (the ward table's lobe, here for every
// reflected ray), plus (1 - F) times its Lambertian body. The haze scatters
// isotropically with no absorption, everywhere in the air. Everything in km
// and the baker's radiance units.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tracer.h"
#include "waves.h"
#include "world.h"

namespace ref {

// The viewer's light paths in the order of its keys '0' to '6', each path
// named after the first event seen from the camera and whether the source is
// reached right after it: "direct" the sources seen straight; "direct-X"
// light from a source after one diffuse reflection (including the sea's
// body), one reflection on the sea's surface, or one scattering in the haze;
// "indirect-X" everything longer whose first event is of kind X. Every path
// from the camera to a source falls into exactly one of them, so their sum is
// the whole picture.
enum Path { EMISSION, DIRECT_DIFFUSE, DIRECT_SPECULAR, DIRECT_SCATTERING, INDIRECT_DIFFUSE, INDIRECT_SPECULAR,
            INDIRECT_SCATTERING, PATH_COUNT };
const char* path_name(int path);
// The index of a path name, or -1.
int find_path(const std::string& name);

// The viewer's camera: its position and the directions (not normalised) to
// the screen's corners (-1, -1), (1, -1), (-1, 1), (1, 1), as
// view_corner_directions gives them.
struct Camera {
    bake::Vec3 position;
    std::array<bake::Vec3, 4> corners;
};

struct RenderOptions {
    int width = 400, height = 225;
    int samples = 64;         // per pixel
    double seconds = 0;       // time budget (> 0: stops after the pass that passes it)
    int threads = 2;
    uint64_t seed = 1;
    int light_set = 1;        // 0: the single source ("-1"), 1: all ("-all")
    int mode = 0;             // 0: textured albedo, 1: uniform ("-notexture")
    int max_depth = 64;       // scattering events per path, Russian roulette from the third
    bool progress = false;    // a bar with the time left on stderr
    // False makes the haze beyond the first event from the camera only dim
    // the rays, scattering neither light onto surfaces nor light it scattered
    // before. For splitting differences by cause.
    bool haze_after_first = true;
};

// Linear radiance per path, RGB, top row first.
struct Frame {
    int width = 0, height = 0;
    int samples = 0;  // per pixel, actually taken
    double seconds = 0;
    std::array<std::vector<float>, PATH_COUNT> paths;
    // The sum of every path.
    std::vector<float> total() const;
};

class Renderer {
public:
    // waves: the sea's normals (nullptr: a flat sea). The world, tracer and
    // waves must outlive the renderer.
    Renderer(const bake::World& world, const bake::Tracer& tracer, const SeaWaves* waves);
    Frame render(const Camera& camera, const RenderOptions& options) const;

    // One path's contributions for the camera ray from origin along unit
    // direction w, added to radiance[path]; for tests.
    void trace(bake::Vec3 origin, bake::Vec3 w, const RenderOptions& options, bake::Rng& rng,
               std::array<bake::Vec3, PATH_COUNT>& radiance) const;

private:
    const bake::World& world_;
    const bake::Tracer& tracer_;
    const SeaWaves* waves_;
};

// The viewer's tone curve and gamma (shaders/zarn.glsl's tone_curve) of an
// exposed radiance, as the 8-bit value the viewer writes.
uint8_t display_value(float exposed);
// The exposed radiance an 8-bit display value stands for (the inverse of
// display_value at the middle of its step; 0 for 0).
float exposed_radiance(int value);
// Luminance of linear RGB (Rec. 709).
inline float luminance(const float* rgb) { return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]; }

}  // namespace ref
