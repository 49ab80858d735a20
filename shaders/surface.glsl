// The surface program: the world mesh's one draw, which shades nothing. For
// each pixel it keeps what the scene program (shaders/zarn.glsl) needs to light
// it in a pass over the screen: the distance from the camera, the lightmap
// coordinates, whether the surface is sea and how large a pixel is on it. On a
// software rasteriser a fragment of a small, distant triangle costs a whole
// block of pixels, so lighting the pixels once each afterwards costs a fraction
// of lighting the triangles.
//
// The target is 16-bit unsigned normalised, four channels: eight bytes a
// sample, half those of 32-bit floats, which saves llvmpipe about a tenth of
// the scene's draw. Each quantity is encoded to keep the precision it needs:
//   r  the distance, logarithmically from SURFACE_NEAREST to 2^SURFACE_LOG_RANGE
//      times that: a step is 0.02% of the distance, a tenth of a pixel's
//      footprint at any range; 0 where no surface was drawn;
//   gb the lightmap coordinates (a step is 1/40 of a texel);
//   a  the pixel's footprint, log2 from -FOOTPRINT_LOG_RANGE to
//      +FOOTPRINT_LOG_RANGE: in lightmap texels on land, in [0, 0.5); in
//      metres on the sea, where the waves need it, in [0.5, 1].
// shaders/zarn.glsl and shaders/resolve.glsl decode these with the same
// constants, which a test holds equal.
//
// Units: world positions and distances in km, the footprint in metres per pixel.

uniform vec3 worldCamera;
uniform vec4 gridSizes;  // wave grid sizes in metres, coarsest first
uniform vec2 lightmapSize;  // texels

varying vec3 worldPosition;
varying vec2 lightmapCoordinates;

#ifdef _VERTEX_

uniform mat4 clipFromWorld;
attribute vec3 vpos;
attribute vec2 vtex;

void main()
{
    worldPosition = vpos;
    lightmapCoordinates = vtex;
    gl_Position = clipFromWorld * vec4(vpos, 1.0);
}

#endif

#ifdef _FRAGMENT_

const float TWO_PI = 6.28318531;
// A fragment this far from the axis (km) or farther is sea; land stays inside.
// Told here, on the mesh's own positions: the scene program's positions,
// rebuilt from the distance, may be a metre off where the rasteriser took
// the pixel's values at a sample rather than at its centre, and the sea's
// chords dip to within centimetres of this radius.
const float SEA_MIN_RADIUS = 7.9995;
// As in shaders/zarn.glsl: the circumference holds nine of the coarsest grid.
const float SEA_PERIODS_AROUND = 9.0;
// The encoding's ranges (see the top of this file): 0.5 m, below the camera's
// 1 m near plane, to 2^17 times that, 65 km, beyond the farthest point of the
// world; footprints from 2^-16 to 2^16 texels or metres.
const float SURFACE_NEAREST = 0.0005;
const float SURFACE_LOG_RANGE = 17.0;
const float FOOTPRINT_LOG_RANGE = 16.0;

// log2 of the footprint into [0.005, 0.495], clear of the sea's half.
float footprint_code(float footprint)
{
    return 0.25 + 0.245 * clamp(log2(max(footprint, 1e-30)) / FOOTPRINT_LOG_RANGE, -1.0, 1.0);
}

void main()
{
    vec3 p = worldPosition;
    float distance = length(p - worldCamera);
    // Never 0, which means no surface.
    float distance_code = clamp(log2(distance / SURFACE_NEAREST) / SURFACE_LOG_RANGE, 1.0 / 65535.0, 1.0);
    bool sea = dot(p.yz, p.yz) >= SEA_MIN_RADIUS * SEA_MIN_RADIUS;
    // On the sea, in its plane's metres: they change by 1000 m per km along
    // the axis and by the stretched radius per radian around it; the angle's
    // derivative is taken from those of y and z, which has no seam where the
    // angle wraps.
    vec3 dx = dFdx(p);
    vec3 dy = dFdy(p);
    float around = SEA_PERIODS_AROUND * gridSizes.x / TWO_PI / dot(p.yz, p.yz);
    vec2 offset_dx = vec2(dx.x * 1000.0, (p.y * dx.z - p.z * dx.y) * around);
    vec2 offset_dy = vec2(dy.x * 1000.0, (p.y * dy.z - p.z * dy.y) * around);
    float metres = max(length(offset_dx), length(offset_dy));
    // On land, in lightmap texels.
    vec2 texels_dx = dFdx(lightmapCoordinates) * lightmapSize;
    vec2 texels_dy = dFdy(lightmapCoordinates) * lightmapSize;
    float texels = sqrt(max(dot(texels_dx, texels_dx), dot(texels_dy, texels_dy)));
    float footprint = sea ? 0.5 + footprint_code(metres) : footprint_code(texels);
    gl_FragColor = vec4(distance_code, lightmapCoordinates, footprint);
}

#endif
