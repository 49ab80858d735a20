#ifdef _VERTEX_
void main() { gl_Position = gl_Vertex; }
#endif
#ifdef _FRAGMENT_
void main()
{
#ifdef _LAND_
    gl_FragColor = undeclared_colour;
#else
    gl_FragColor = vec4(1.0);
#endif
}
#endif
