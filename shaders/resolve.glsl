// The resolve program: puts the lit picture into the target the scene is drawn
// into, with multisampled edges. The scene program lit each pixel once, for the
// surface its first sample saw. Where another sample of the pixel saw another
// surface (a silhouette, a crease), that sample takes the colour of the
// neighbouring pixel whose first sample saw the surface most like its own, so
// an edge pixel mixes the colours of the surfaces it covers in the shares it
// covers them, as a multisample resolve of a forward-drawn edge would, for
// a handful of reads instead of lighting every sample. The scene program
// leaves its pixel's depth code (shaders/surface.glsl) in the lit picture's
// alpha, so that one read gives a neighbour's colour and what it saw.
// Every pixel pays for the edge pixels' reads. Marking the edges in the
// target's depth buffer and resolving those alone costs more on llvmpipe: it
// shades the blocks of a multisampled target before their depth test, so
// nothing is skipped, and finding the edges beforehand takes the samples'
// reads anyway.

#ifdef _VERTEX_

void main()
{
    gl_Position = full_screen_position();
}

#endif

#ifdef _FRAGMENT_

// The samples of a pixel that the resolve looks at, RESOLVED_SAMPLES (the
// prelude's): all of them in targets of up to four (the window's count), the
// first four in larger ones, whose other samples take the pixel's colour from
// those four. A loop of a constant count is unrolled by the compiler;
// llvmpipe runs the same work in a loop bounded by a uniform, even one that
// runs no turn, at three times the cost.

uniform sampler2DMS surfaceSampler;  // as in shaders/zarn.glsl
uniform sampler2D colourSampler;     // the lit picture: a colour and a depth code per pixel; nearest filters
uniform int surfaceSamples;
// For each sample, the neighbouring pixel on its side of the pixel's centre.
uniform ivec2 sampleNeighbours[RESOLVED_SAMPLES];
uniform vec2 lightmapSize;           // texels

// The depth code is about log2 of the depth over SURFACE_LOG_RANGE octaves
// (shaders/common.glsl), so a difference of codes times that range and ln 2
// is about the log of the depths' ratio: their relative difference where
// they are close.
const float LN_2 = 0.693147181;

// How unlike two samples' surfaces are: the log of their depths' ratio,
// plus their lightmap coordinates' difference in units of 8 texels (another
// chart, or across a crease). Within one surface a pixel's samples differ by
// far less than either, except at grazing angles, where any match will do.
float unlike(vec4 a, vec4 b)
{
    vec2 texels = abs(a.yz - b.yz) * lightmapSize;
    return abs(a.x - b.x) * (SURFACE_LOG_RANGE * LN_2) + (texels.x + texels.y) / 8.0;
}

// How unlike a sample's surface is a neighbour's, known by its depth code
// alone as the lighting left it in the lit picture's alpha (to 1/255: a step
// of 5% in depth, far less than a silhouette's, where this matters).
float unlike_code(vec4 a, float code)
{
    return abs(a.x - code) * (SURFACE_LOG_RANGE * LN_2);
}

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize2D(colourSampler, 0) - 1;
    vec4 own = texelFetch(surfaceSampler, pixel, 0);
    // The lit picture through nearest lookups at its texels' centres: the
    // same texels as texelFetch, whose bounds checks cost llvmpipe more.
    vec2 texel_size = 1.0 / vec2(last + 1);
    vec3 own_colour = texture2DLod(colourSampler, (vec2(pixel) + 0.5) * texel_size, 0.0).rgb;
    vec3 sum = own_colour;
    int samples = min(surfaceSamples, RESOLVED_SAMPLES);
    for (int i = 1; i < RESOLVED_SAMPLES; ++i) {
        // Beyond the target's own samples the reads repeat its last one and
        // count for nothing: no branch, which would cost as much as the loop.
        vec4 seen = texelFetch(surfaceSampler, pixel, min(i, samples - 1));
        ivec2 neighbour = clamp(pixel + sampleNeighbours[i], ivec2(0), last);
        vec4 other = texture2DLod(colourSampler, (vec2(neighbour) + 0.5) * texel_size, 0.0);
        vec3 colour = unlike_code(seen, other.a) < 0.5 * unlike(seen, own) ? other.rgb : own_colour;
        sum += i < samples ? colour : vec3(0.0);
    }
    gl_FragColor = vec4(sum / float(samples), 1.0);
}

#endif
