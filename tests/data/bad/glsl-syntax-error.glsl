#ifdef _VERTEX_
attribute vec3 vpos;
void main() { gl_Position = vec4(vpos 1.0); }
#endif
#ifdef _FRAGMENT_
void main() { gl_FragColor = vec4(1.0); }
#endif
