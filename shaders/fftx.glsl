// One radix-2 pass of the ocean's inverse FFT along x (along the rows of each
// layer). The ocean runs it eight times with "pass" selecting the butterfly row;
// the geometry stage (shaders/common.glsl's) copies the full-screen quad into
// layers 0 to nLayers - 1 of the layered target. ffty.glsl is the same pass along y.
//
// Fragment n of a row reads the butterfly texel (n, pass) = (a, b, w) and writes
// v(a) + w v(b) for both complex numbers (r + i g, b + i a) of the texel.

#ifdef _VERTEX_
varying vec2 vertex_uv;
void main()
{
    gl_Position = full_screen_position();
    vertex_uv = gl_Vertex.zw;
}
#endif

#ifdef _FRAGMENT_
uniform sampler2D butterflySampler;
uniform sampler2DArray imgSampler;
uniform float pass;  // t coordinate of the butterfly row
varying vec2 uv;
varying float layer;

// The work textures are read through the ocean's nearest-texel sampler object
// (bound on their units during the passes only): their own filters, mipmapped
// and anisotropic for the scene, would blend neighbours into a lookup whose
// coordinates jump across the row, and their mipmaps are stale or never
// written. The butterfly table's coordinates are texel centres, and so are
// the fragments' own. On llvmpipe a nearest lookup costs less than a texel
// fetch, whose integer coordinates take a slower path.

void main()
{
    vec4 butterfly = texture2D(butterflySampler, vec2(uv.x, pass));
    vec4 va = texture2DArray(imgSampler, vec3(butterfly.x, uv.y, layer));
    vec4 vb = texture2DArray(imgSampler, vec3(butterfly.y, uv.y, layer));
    gl_FragColor = vec4(va.xy + cmul(butterfly.zw, vb.xy), va.zw + cmul(butterfly.zw, vb.zw));
}
#endif
