// One radix-2 pass of the ocean's inverse FFT along y (along the columns of each
// layer). The ocean runs it eight times with "pass" selecting the butterfly row;
// the geometry stage (shaders/common.glsl's) copies the full-screen quad into
// layers 0 to nLayers - 1 of the layered target. fftx.glsl is the same pass along x.
//
// Fragment n of a column reads the butterfly texel (n, pass) = (a, b, w) and writes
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

// The work textures are read as fftx.glsl says.

void main()
{
    vec4 butterfly = texture2D(butterflySampler, vec2(uv.y, pass));
    vec4 va = texture2DArray(imgSampler, vec3(uv.x, butterfly.x, layer));
    vec4 vb = texture2DArray(imgSampler, vec3(uv.x, butterfly.y, layer));
    gl_FragColor = vec4(va.xy + cmul(butterfly.zw, vb.xy), va.zw + cmul(butterfly.zw, vb.zw));
}
#endif
