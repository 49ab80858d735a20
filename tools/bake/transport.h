// Light transport of the baker: every lighting quantity the viewer reads,
// computed from a World through a Tracer. Light set 0 is "-1" (one source),
// set 1 "-all"; mode 0 is textured (per-texel albedo), mode 1 "-notexture"
// (uniform albedo). All radiances are in the emission's units (see constants.h).
// The haze scatters isotropically and absorbs nothing: it dims every ray by
// exp(-extinction * distance) and sends the light it scatters on to surfaces
// and to itself. The maps and volumes split the light as the viewer's keys do:
// by the kind of the first event seen from the eye (a reflection or a
// scattering) and whether a source follows it straight.
#pragma once

#include <cstdint>
#include <vector>

#include "parallel.h"
#include "tracer.h"
#include "world.h"

namespace bake {

constexpr int MODE_COUNT = 2;  // textured, uniform albedo

// Per atlas texel RGB (3 floats each); gutters stay zero until dilate().
struct Lightmaps {
    std::vector<float> emission[LIGHT_SET_COUNT];                       // "direct"
    std::vector<float> irradiance[LIGHT_SET_COUNT];                     // from the sources, shadows included
    std::vector<float> direct_diffuse[LIGHT_SET_COUNT][MODE_COUNT];     // one bounce
    std::vector<float> indirect_diffuse[LIGHT_SET_COUNT][MODE_COUNT];   // all the rest after one reflection
};

// A picture or a stack of depth slices of height rows; RGB, first row first.
struct Image {
    int width = 0, height = 0, depth = 1;
    std::vector<float> rgb;
    void resize(int w, int h, int d = 1)
    {
        width = w;
        height = h;
        depth = d;
        rgb.assign(size_t(w) * h * d * 3, 0.0f);
    }
};

// The sources' own radiance on their spheres' texels.
void compute_emission(const World& world, Lightmaps& maps);

// Irradiance from the sources by sampling each sphere (samples per light per
// texel), then the once-reflected radiance albedo / pi * irradiance.
void compute_direct_diffuse(const World& world, const Tracer& tracer, Runner& runner, int samples, Lightmaps& maps);

// Path tracing from every texel (paths per texel, Russian roulette from the
// second event on, at most max_bounces events): every segment adds the
// direct-diffuse radiance of the surface it ends on, dimmed by the haze, and
// the sources' light that the haze scatters along it, read from
// direct_scattering (compute_direct_scattering's volumes; they may be empty
// when the world has no haze). The path goes on from a scattering in the
// haze or from the surface, with the chance of each, so the result holds every
// path of two or more events whose first is the texel's reflection.
// The incoming light is then averaged over the texels within filter_radius in
// the same chart whose normals agree (0 = no filtering) before the albedo of
// each texel is applied.
void compute_indirect_diffuse(const World& world, const Tracer& tracer, Runner& runner, int paths, int max_bounces,
                              int filter_radius, const Image direct_scattering[LIGHT_SET_COUNT], Lightmaps& maps);

// Fills gutter texels (no surface) from their covered neighbours so that
// filtering across a chart's edge never reads black.
void dilate(const World& world, std::vector<float>& rgb);

// In-scattered radiance per km, J = scattering / (4 pi) * integral of incoming
// radiance, averaged over each voxel (jitter) of a size x size x VOLUME_SLICES
// grid spanning y, z in [-VOLUME_HALF_SIZE, VOLUME_HALF_SIZE], x in [-18, 18].
// Direct: light straight from the sources (samples positions per voxel, one
// shadow ray per light each). Indirect: everything else (rays per voxel, each
// a walk through the haze): the light leaving the surfaces (direct-diffuse +
// indirect-diffuse), and the light the haze has scattered before, from the
// sources (read from direct_scattering) and from anything else, the walk
// going on from a scattering with the chance that the haze stops its segment.
void compute_direct_scattering(const World& world, const Tracer& tracer, Runner& runner, int size, int samples,
                               bool jitter, Image out[LIGHT_SET_COUNT]);
void compute_indirect_scattering(const World& world, const Tracer& tracer, Runner& runner, int size, int rays,
                                 const Image direct_scattering[LIGHT_SET_COUNT], const Lightmaps& maps,
                                 Image out[LIGHT_SET_COUNT][MODE_COUNT]);

// Cylindrical map: column = (x + 18) / 36, row = theta / 2 pi; the diffuse
// radiance (direct-diffuse + indirect-diffuse) at the first surface hit by a ray
// from the axis point (x, 0, 0) outwards along theta, light spheres skipped.
// No haze. samples per pixel, jittered.
void compute_specular(const World& world, const Tracer& tracer, Runner& runner, int width, int height, int samples,
                      const Lightmaps& maps, Image out[LIGHT_SET_COUNT][MODE_COUNT]);

// Ward table (WARD_POSITIONS x WARD_AZIMUTHS x WARD_ELEVATIONS cells of three
// floats, first index fastest): the sources as seen in the sea's glossy lobe.
// angles = points around the sea averaged for visibility, light_samples =
// directions per source.
void compute_ward(const World& world, const Tracer& tracer, Runner& runner, int angles, int light_samples,
                  std::vector<float>& table);

// Collision map: columns = angle, rows = axial position; every channel holds
// the height above COLLISION_BASE_RADIUS of the highest surface seen from the
// axis within the pixel (samples x samples rays), plus EYE_HEIGHT.
void compute_collision(const World& world, const Tracer& tracer, Runner& runner, int width, int height, int samples,
                       Image& out);

}  // namespace bake
