// What several of the viewer's passes share, put before each stage's own file
// by the program builder (after the prelude of shared numbers, src/
// shader_prelude.h): the extensions they enable, the full-screen rectangle's
// vertex position, the surface pass's depth code, the scattering volumes'
// coordinates and the haze integral's weights, and the geometry stage of
// the layered passes. A stage compiles what it uses; the rest costs nothing.
// A file that follows may declare no #extension of its own: GLSL takes them
// only before the first declaration, and this file declares functions.

#ifdef _GEOMETRY_
#if __VERSION__ < 150
#extension GL_EXT_geometry_shader4 : enable
#endif
#else
// Array textures, texelFetch and flat varyings, multisampled textures, and
// a float's bits for the depth code.
#extension GL_EXT_texture_array : enable
#extension GL_EXT_gpu_shader4 : enable
#extension GL_ARB_texture_multisample : enable
#extension GL_ARB_shader_bit_encoding : enable
#endif

// Coordinates of world point p in a scattering volume, which spans y and z
// within VOLUME_HALF_SIZE_KM of the axis and x the world's length.
vec3 volume_coordinates(vec3 p)
{
    return vec3((p.y + VOLUME_HALF_SIZE_KM) / (2.0 * VOLUME_HALF_SIZE_KM),
                (p.z + VOLUME_HALF_SIZE_KM) / (2.0 * VOLUME_HALF_SIZE_KM),
                (p.x + HALF_LENGTH_KM) / (2.0 * HALF_LENGTH_KM));
}

#ifdef _VERTEX_

// The passes over the screen draw a rectangle whose corners lie at -1 and 1
// (x and y of the vertex), with a texture coordinate in z and w.
vec4 full_screen_position()
{
    return vec4(gl_Vertex.xy, 0.0, 1.0);
}

#endif

#ifdef _GEOMETRY_

// Every geometry stage here is a layered pass's (the ocean's FFT): it copies
// the full-screen rectangle into layers 0 to nLayers - 1 of the layered
// target, passing on the texture coordinate and the layer's number.
#if __VERSION__ >= 150
in vec2 vertex_uv[];
out vec2 uv;
out float layer;
#define POSITION(i) gl_in[i].gl_Position
#else
varying in vec2 vertex_uv[];
varying out vec2 uv;
varying out float layer;
#define POSITION(i) gl_PositionIn[i]
#endif
uniform int nLayers;
void main()
{
    for (int l = 0; l < nLayers; ++l) {
        for (int i = 0; i < 3; ++i) {
            gl_Layer = l;
            layer = float(l);
            uv = vertex_uv[i];
            gl_Position = POSITION(i);
            EmitVertex();
        }
        EndPrimitive();
    }
}

#endif

#ifdef _FRAGMENT_

// The depth code of a surface at depth km in front of the camera (its clip
// w), as the surface pass keeps it in a 16-bit channel: about log2 of the
// depth over SURFACE_LOG_RANGE octaves from SURFACE_NEAREST_KM, taken from
// the bits of the depth as a float: exponent and mantissa are its log2 to
// within a piecewise-linear error (at most 0.09 of an octave, the same at
// every depth), where llvmpipe's log2 is a polynomial at every fragment. A
// step is 0.013 to 0.026% of the depth, a tenth of a pixel's footprint at any
// range; never 0, which means no surface. Differences of codes stay within a
// factor of 1.45 of the log of the depths' ratio, which is all the readers'
// comparisons need.
float depth_code(float depth)
{
    float octaves = float(floatBitsToInt(depth) - floatBitsToInt(SURFACE_NEAREST_KM)) / FLOAT_OCTAVE_BITS;
    return clamp(octaves / SURFACE_LOG_RANGE, 1.0 / 65535.0, 1.0);
}

// The depth (km) whose bits a depth code holds.
float surface_depth(float code)
{
    return intBitsToFloat(floatBitsToInt(SURFACE_NEAREST_KM) + int(code * (SURFACE_LOG_RANGE * FLOAT_OCTAVE_BITS)));
}

// The haze's light along a ray is integrated piece by piece, the scattered
// radiance J taken as linear between reads at the ends of each piece; the
// integral of exp(-sigma x) J(x) over a piece of length h then weighs J at
// its near end by h * w.x and at its far end by h * w.y, where x here is
// sigma h. As series (x up to 0.8 along the whole world in the haziest one,
// within 1.5e-4 of the closed forms there), which stay exact where those
// would cancel to nothing for short pieces or clear air.
vec2 haze_piece_weights(float x)
{
    float w_far = 0.5 - x * (1.0 / 3.0 - x * (1.0 / 8.0 - x * (1.0 / 30.0 - x * (1.0 / 144.0 - x * (1.0 / 840.0)))));
    float w_all = 1.0 - x * (0.5 - x * (1.0 / 6.0 - x * (1.0 / 24.0 - x * (1.0 / 120.0 - x * (1.0 / 720.0)))));
    return vec2(w_all - w_far, w_far);
}

// The product of two complex numbers (re, im).
vec2 cmul(vec2 a, vec2 b)
{
    return vec2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}

#endif
