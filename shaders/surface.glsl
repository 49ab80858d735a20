// The surface program: the world mesh's one draw, which shades nothing. For
// each pixel it keeps what the scene program (shaders/zarn.glsl) needs to light
// it in a pass over the screen: the depth in front of the camera, the lightmap
// coordinates and whether the surface is sea. On a software rasteriser a
// fragment of a small, distant triangle costs a whole block of pixels, so
// lighting the pixels once each afterwards costs a fraction of lighting the
// triangles, and this pass does as little as it can: every varying and every
// operation here is paid for each fragment of the mesh.
//
// The target is 16-bit unsigned normalised, four channels: eight bytes a
// sample, half those of 32-bit floats, which saves llvmpipe about a tenth of
// the scene's draw. Each quantity is encoded to keep the precision it needs:
//   r  the depth code: about log2 of the surface's depth in front of the
//      camera (clip w, km), from SURFACE_NEAREST to 2^SURFACE_LOG_RANGE
//      times that, taken from the bits of the depth as a float: exponent
//      and mantissa are its log2 to within a piecewise-linear error (at
//      most 0.09 of an octave, the same at every depth); llvmpipe's log2,
//      a polynomial at every fragment, cost this pass 4%. A step is
//      0.013 to 0.026% of the depth, a tenth of a pixel's footprint at any
//      range; 0 where no surface was drawn. Differences of codes stay
//      within a factor of 1.45 of the log of the depths' ratio, which is
//      all the readers' comparisons need;
//   gb the lightmap coordinates (a step is 1/40 of a texel);
//   a  1 on the sea, 0 on land.
// The depth rather than the distance: the rasteriser interpolates 1/w for
// every fragment anyway, so the pass needs no world position, and the
// lighting gets the point back as the camera plus the depth times the pixel's
// ray per unit of w. shaders/zarn.glsl, haze.glsl and resolve.glsl decode
// these with the same constants, which a test holds equal.
//
// Units: world positions and depths in km.

// floatBitsToInt.
#extension GL_ARB_shader_bit_encoding : enable

varying vec2 lightmapCoordinates;
// The square of the distance from the axis less SEA_MIN_RADIUS's: linear over
// a flat triangle of the sea's grid, whose corners all lie on the sea.
varying float seaMargin;

#ifdef _VERTEX_

uniform mat4 clipFromWorld;
attribute vec3 vpos;
attribute vec2 vtex;

// A fragment this far from the axis (km) or farther is sea; land stays inside.
// Told on the mesh's own positions: the lighting's positions, rebuilt from the
// depth, may be a metre off where the rasteriser took the pixel's values at a
// sample rather than at its centre, and the sea's chords dip to within
// centimetres of this radius.
const float SEA_MIN_RADIUS = 7.9995;

void main()
{
    lightmapCoordinates = vtex;
    seaMargin = dot(vpos.yz, vpos.yz) - SEA_MIN_RADIUS * SEA_MIN_RADIUS;
    gl_Position = clipFromWorld * vec4(vpos, 1.0);
}

#endif

#ifdef _FRAGMENT_

// The encoding's range (see the top of this file): 0.5 m, below the camera's
// 1 m near plane, to 2^17 times that, 65 km, beyond the farthest point of the
// world.
const float SURFACE_NEAREST = 0.0005;
const float SURFACE_LOG_RANGE = 17.0;
// A float's bits per octave: its mantissa's 2^23 steps.
const float FLOAT_OCTAVE_BITS = 8388608.0;

void main()
{
    float depth = 1.0 / gl_FragCoord.w;
    // Never 0, which means no surface.
    float octaves = float(floatBitsToInt(depth) - floatBitsToInt(SURFACE_NEAREST)) / FLOAT_OCTAVE_BITS;
    float depth_code = clamp(octaves / SURFACE_LOG_RANGE, 1.0 / 65535.0, 1.0);
    gl_FragColor = vec4(depth_code, lightmapCoordinates, seaMargin >= 0.0 ? 1.0 : 0.0);
}

#endif
