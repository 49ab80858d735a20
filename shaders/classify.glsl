// The classify program: marks each pixel as sea or land in the lighting
// pass's depth buffer, from the surface its first sample saw (as the surface
// pass encoded it, shaders/surface.glsl). The lighting then runs twice over
// the screen, its land-only variant where the mark is land and the whole
// program where it is sea: the rasteriser skips a block of pixels that fails
// the depth test before shading it, while a branch not taken costs as much as
// one taken, so without the marks every land pixel paid for the sea's code.
// Writes depth only (the caller masks colour).

#ifdef _VERTEX_

void main()
{
    gl_Position = full_screen_position();
}

#endif

#ifdef _FRAGMENT_

uniform sampler2DMS surfaceSampler;

// Either side of the rectangles' own depth, 0.5: the land pass draws where
// its 0.5 is less than the mark, the sea pass where it is greater.
const float SEA_MARK = 0.25;
const float LAND_MARK = 0.75;

void main()
{
    // The surface pass's alpha is 1 on the sea, 0 on land.
    bool sea = texelFetch(surfaceSampler, ivec2(gl_FragCoord.xy), 0).w >= 0.5;
    gl_FragDepth = sea ? SEA_MARK : LAND_MARK;
}

#endif
