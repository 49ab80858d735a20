// The surface program: the world mesh's one draw, which shades nothing. For
// each pixel it keeps what the scene program (shaders/zarn.glsl) needs to light
// it in a pass over the screen: the distance from the camera (negative on the
// sea), the lightmap coordinates and the sea's footprint. On a software rasteriser a fragment of
// a small, distant triangle costs a whole block of pixels, so lighting the
// pixels once each afterwards costs a fraction of lighting the triangles.
//
// Units: world positions and distances in km, the footprint in metres per pixel.

uniform vec3 worldCamera;
uniform vec4 gridSizes;  // wave grid sizes in metres, coarsest first

varying vec3 worldPosition;
varying vec2 lightmapCoordinates;

#ifdef _VERTEX_

uniform mat4 clipFromWorld;
attribute vec3 vpos;
attribute vec2 vtex;

void main()
{
    worldPosition = vpos;
    lightmapCoordinates = vtex;
    gl_Position = clipFromWorld * vec4(vpos, 1.0);
}

#endif

#ifdef _FRAGMENT_

const float TWO_PI = 6.28318531;
// A fragment this far from the axis (km) or farther is sea; land stays inside.
// Told here, on the mesh's own positions: the scene program's positions,
// rebuilt from the distance, may be a metre off where the rasteriser took
// the pixel's values at a sample rather than at its centre, and the sea's
// chords dip to within centimetres of this radius.
const float SEA_MIN_RADIUS = 7.9995;
// As in shaders/zarn.glsl: the circumference holds nine of the coarsest grid.
const float SEA_PERIODS_AROUND = 9.0;

void main()
{
    vec3 p = worldPosition;
    // The sea's plane coordinates change by 1000 m per km along the axis and
    // by the stretched radius per radian around it; the angle's derivative is
    // taken from those of y and z, which has no seam where the angle wraps.
    vec3 dx = dFdx(p);
    vec3 dy = dFdy(p);
    float around = SEA_PERIODS_AROUND * gridSizes.x / TWO_PI / dot(p.yz, p.yz);
    vec2 offset_dx = vec2(dx.x * 1000.0, (p.y * dx.z - p.z * dx.y) * around);
    vec2 offset_dy = vec2(dy.x * 1000.0, (p.y * dy.z - p.z * dy.y) * around);
    float footprint = max(length(offset_dx), length(offset_dy));
    float distance = length(p - worldCamera);
    bool sea = dot(p.yz, p.yz) >= SEA_MIN_RADIUS * SEA_MIN_RADIUS;
    gl_FragColor = vec4(sea ? -distance : distance, lightmapCoordinates, footprint);
}

#endif
