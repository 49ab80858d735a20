// The surfaces' detail texture: a tile of mottling, furrows and patches that
// the land's lighting multiplies in near the camera, where a lightmap texel
// is many pixels across. Its texels are made here on the CPU and uploaded
// once with their mip chain; where and how it is read is shaders/zarn.glsl's.
#pragma once

#include <GL/glew.h>
#include <cstdint>
#include <vector>

// The texels, RGBA8, of the surfaces' detail texture: a tile of
// DETAIL_TEXELS x DETAIL_TEXELS that repeats without a seam, of which each
// channel averages 128 (a factor of exactly 1 once decoded, so that the
// detail's mip levels fade it out to the lightmap's own colours with
// distance): r fine mottling (cells of 0.25 to 4.9 m for a 64 m tile),
// g furrows along the tile's x in patches, b coarser patches (4 to 21 m).
constexpr int32_t DETAIL_TEXELS = 512;
std::vector<uint8_t> surface_detail_texels();

// A new texture of surface_detail_texels with its mip chain, repeating,
// bilinear in the nearest level; bound to GL_TEXTURE_2D on the active unit.
GLuint make_detail_texture();
