// The waves' mip levels, one level a pass: each texel the mean of the 2 x 2
// texels of the level above, for layers 1 to 4 at once (the slopes, which the
// scene reads at the level of a pixel's footprint, and the two power layers,
// whose 1 x 1 means are the slope and height variances). Layer 0, the
// heights, is read by nobody below level 0 and is left out. The GL's own
// mipmap generation costs llvmpipe a copy of its own for every layer and
// level, 40 of them, each waited for; this is 8. src/ocean.cpp restricts the
// texture to the level above while the pass writes the next, so that no
// pass reads what it writes.

#ifdef _VERTEX_
void main()
{
    gl_Position = full_screen_position();
}
#endif

#ifdef _FRAGMENT_
uniform sampler2DArray wavesSampler;  // its base level: the level above the one written

vec4 mean(ivec2 corner, int layer)
{
    return 0.25 * (texelFetch2DArray(wavesSampler, ivec3(corner, layer), 0) +
                   texelFetch2DArray(wavesSampler, ivec3(corner + ivec2(1, 0), layer), 0) +
                   texelFetch2DArray(wavesSampler, ivec3(corner + ivec2(0, 1), layer), 0) +
                   texelFetch2DArray(wavesSampler, ivec3(corner + ivec2(1, 1), layer), 0));
}

void main()
{
    ivec2 corner = 2 * ivec2(gl_FragCoord.xy);
    gl_FragData[0] = mean(corner, 1);
    gl_FragData[1] = mean(corner, 2);
    gl_FragData[2] = mean(corner, 3);
    gl_FragData[3] = mean(corner, 4);
}
#endif
