// Bitmap text. Vertices carry (x, y, u, v): x and y are fractions of the window
// from its top-left corner, (u, v) the glyph atlas coordinate. The glyph's
// coverage goes to alpha; the caller blends with source alpha.
varying vec2 atlasCoordinate;

#ifdef _VERTEX_
void main()
{
    // y runs down the window; flipping it keeps the glyphs upright and their
    // quads counter-clockwise.
    gl_Position = vec4(2.0 * gl_Vertex.x - 1.0, 1.0 - 2.0 * gl_Vertex.y, 0.0, 1.0);
    atlasCoordinate = gl_Vertex.zw;
}
#endif

#ifdef _FRAGMENT_
uniform sampler2D font;
uniform vec3 color;

void main()
{
    gl_FragColor = vec4(color, texture2D(font, atlasCoordinate).r);
}
#endif
