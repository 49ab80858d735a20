// The Scene's draw, pass by pass (its members are declared in zarn.h and
// defined in scene_passes.cpp): the surface target, sized like the caller's
// target; the mesh's one draw into it (shaders/surface.glsl); the lighting of
// its pixels once each (the haze at half resolution, the sea and land marks,
// the land's and the sea's programs); and the resolve of the edges into the
// caller's target. What the textures hold is lighting_textures.h's and the
// waves' the Ocean's.
#pragma once

#include <array>

// Directions from the camera through the screen's corners (-1, -1), (1, -1),
// (-1, 1), (1, 1) of clip_from_world (row-major), x, y, z each, scaled to one
// unit of clip w; all zeros for a degenerate matrix. The scene
// program interpolates them to find each pixel's ray.
std::array<float, 12> view_corner_directions(const float clip_from_world[16]);

