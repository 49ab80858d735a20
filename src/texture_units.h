// The texture units, in one place: which unit every pass reads what on, and
// the one way sampler objects are made. The scene's lighting passes keep
// their units bound through a frame's draw; the ocean's passes run before
// them and the text's after, and reuse the low units. The shaders' sampler
// uniforms are set to these numbers by the code that binds the textures.
#pragma once

#include <GL/glew.h>

namespace texture_unit {

// The scene's passes (zarn.h).
constexpr GLint DIFFUSE = 0;     // the diffuse lightmap sum
constexpr GLint SCATTERING = 1;  // the scattering volume sum
constexpr GLint SPECULAR = 2;    // the cylindrical specular map
constexpr GLint WARD = 3;        // the ward table
constexpr GLint WAVES = 4;       // the ocean's waves
constexpr GLint SURFACE = 5;     // what the surface pass saw, per sample
constexpr GLint LIT = 6;         // the lit picture, for the edge resolve
constexpr GLint HAZE = 7;        // the half-resolution haze
constexpr GLint DETAIL = 8;      // the surfaces' detail texture
constexpr GLint REFLECTED_HAZE = 9;  // every scattering path's volume, for the sea's reflection

// The ocean's passes (ocean.h).
constexpr GLint SPECTRUM_1_2 = 0;
constexpr GLint SPECTRUM_3_4 = 1;
constexpr GLint BUTTERFLY = 2;
constexpr GLint FFT_A = 3;  // the work textures the FFT passes take turns on
constexpr GLint FFT_B = 4;

// The text (text.h).
constexpr GLint FONT = 0;

}  // namespace texture_unit

// The GL's name for unit, for glActiveTexture.
inline GLenum active_unit(GLint unit) { return GLenum(GL_TEXTURE0 + unit); }

// A new sampler object with these filters and wraps.
inline GLuint make_sampler(GLint min_filter, GLint mag_filter, GLint wrap_s, GLint wrap_t)
{
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, min_filter);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag_filter);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap_s);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap_t);
    return sampler;
}
