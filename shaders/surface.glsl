// The surface program: the world mesh's one draw, which shades nothing. For
// each pixel it keeps what the lighting programs (shaders/zarn.glsl) need to light
// it in a pass over the screen: the depth in front of the camera, the lightmap
// coordinates and whether the surface is sea. On a software rasteriser a
// fragment of a small, distant triangle costs a whole block of pixels, so
// lighting the pixels once each afterwards costs a fraction of lighting the
// triangles, and this pass does as little as it can: every varying and every
// operation here is paid for each fragment of the mesh.
//
// The target is 16-bit unsigned normalised, four channels: eight bytes a
// sample, half those of 32-bit floats, which saves llvmpipe about a tenth of
// the scene's draw. Each quantity is encoded to keep the precision it needs:
//   r  the depth code: about log2 of the surface's depth in front of the
//      camera (clip w, km), made by shaders/common.glsl's depth_code and
//      read back by its surface_depth; 0 where no surface was drawn;
//   gb the lightmap coordinates (a step is 1/40 of a texel);
//   a  1 on the sea, 0 on land.
// The depth rather than the distance: the rasteriser interpolates 1/w for
// every fragment anyway, so the pass needs no world position, and the
// lighting gets the point back as the camera plus the depth times the pixel's
// ray per unit of w.
//
// Units: world positions and depths in km.

varying vec2 lightmapCoordinates;
// The square of the distance from the axis less SEA_MIN_RADIUS_KM's: linear over
// a flat triangle of the sea's grid, whose corners all lie on the sea.
varying float seaMargin;

#ifdef _VERTEX_

uniform mat4 clipFromWorld;
attribute vec3 vpos;
attribute vec2 vtex;

// A fragment SEA_MIN_RADIUS_KM from the axis or farther is sea; land stays
// inside. Told on the mesh's own positions: the lighting's positions, rebuilt
// from the depth, may be a metre off where the rasteriser took the pixel's
// values at a sample rather than at its centre, and the sea's chords dip to
// within centimetres of that radius.

void main()
{
    lightmapCoordinates = vtex;
    seaMargin = dot(vpos.yz, vpos.yz) - SEA_MIN_RADIUS_KM * SEA_MIN_RADIUS_KM;
    gl_Position = clipFromWorld * vec4(vpos, 1.0);
}

#endif

#ifdef _FRAGMENT_

void main()
{
    gl_FragColor = vec4(depth_code(1.0 / gl_FragCoord.w), lightmapCoordinates, seaMargin >= 0.0 ? 1.0 : 0.0);
}

#endif
