// The lighting textures (see lighting_textures.h): the option toggles, the
// sums of the enabled light paths built from image_cache, and their upload
// into the Scene's float textures. Reading the images is image_cache.cpp's;
// drawing with the textures is scene_passes.cpp's.
#include "lighting_textures.h"

#include <cassert>
#include <cmath>
#include <algorithm>

#include "data_file.h"
#include "rgbe.h"
#include "texture_units.h"
#include "ward_lobes.h"
#include "world_format.h"
#include "zarn.h"

namespace {

// A sum saturates at the brightest value one RGBE pixel holds: every image at
// that value (1.7e38) would otherwise add up to infinity, which the textures'
// filtering and mip levels turn into NaN (infinity minus infinity) and the
// picture into black. One image at that value already draws white.
void add_floats(float* __restrict sum, const float* __restrict source, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        sum[i] = std::min(sum[i] + source[i], RGBE_LARGEST_VALUE);
}

// Throws DataError naming what when image cannot become a texture of target.
void check_texture_size(const std::string& what, GLenum target, const Image& image)
{
    const std::string problem = texture_size_problem(image.width, image.height, image.depth, target);
    if (!problem.empty())
        throw DataError(what, problem);
}

// Replaces *name with a new texture on unit; leaves unit active, the texture
// bound to target and no pixel unpack buffer bound. Stops the viewer on a size
// beyond the GL's largest texture (see check_texture_size).
void upload_texture(const char* what, GLuint* name, GLint unit, GLenum target, GLint internal_format,
                    GLint wrap_t, const Image& image, const float* pixels)
{
    check_texture_size(what, target, image);
    if (*name != 0)
        glDeleteTextures(1, name);
    glActiveTexture(active_unit(unit));
    glGenTextures(1, name);
    glBindTexture(target, *name);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap_t);
    if (target == GL_TEXTURE_3D) {
        glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    } else if (unit == texture_unit::DIFFUSE) {
        // Only the diffuse texture is seen at grazing angles over long distances.
        GLfloat max_anisotropy = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
        glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, max_anisotropy);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (target == GL_TEXTURE_3D)
        glTexImage3D(target, 0, internal_format, image.width, image.height, image.depth, 0, GL_RGB, GL_FLOAT,
                     pixels);
    else
        glTexImage2D(target, 0, internal_format, image.width, image.height, 0, GL_RGB, GL_FLOAT, pixels);
}

// The ward table as an array texture (see ward_lobes.h), with its mip
// levels: where a pixel of sea holds waves too small to draw, the shader
// reads the level and the blur as wide as the spread of their slopes, so the
// reflection of a source is a wide, dim path (as a finer picture averages it)
// rather than a tight, bright blob.
void upload_ward_table(GLuint* name, const Image& table)
{
    const std::vector<float> layers = ward_lobes::layers(table.data.get());
    if (*name != 0)
        glDeleteTextures(1, name);
    glActiveTexture(active_unit(texture_unit::WARD));
    glGenTextures(1, name);
    glBindTexture(GL_TEXTURE_2D_ARRAY, *name);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA32F, ward_lobes::COLUMNS, world_format::WARD_ELEVATIONS,
                 world_format::WARD_POSITIONS * shader_constants::WARD_BLURS, 0, GL_RGBA, GL_FLOAT, layers.data());
    glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
}
}  // namespace


const LightingOption LIGHTING_OPTIONS[LIGHTING_OPTION_COUNT] = {
    {'l', &LightingOptions::single_light, true, 0, false, "l - turn five light sources on",
     "l - turn five light sources off"},
    {'t', &LightingOptions::textures, true, -1, false, "t - disable textures", "t - enable textures"},
    {'0', &LightingOptions::direct_paths, true, -1, true, "0 - disable direct paths", "0 - enable direct paths"},
    {'1', &LightingOptions::direct_diffuse, true, -1, true, "1 - disable direct diffuse", "1 - enable direct diffuse"},
    // The two specular options reach the shader as uniforms: no texture changes.
    {'2', &LightingOptions::direct_specular, false, 1, true, "2 - disable direct specular",
     "2 - enable direct specular"},
    {'3', &LightingOptions::direct_scattering, true, -1, true, "3 - disable direct scattering",
     "3 - enable direct scattering"},
    {'4', &LightingOptions::indirect_diffuse, true, -1, true, "4 - disable indirect diffuse",
     "4 - enable indirect diffuse"},
    {'5', &LightingOptions::indirect_specular, false, 2, true, "5 - disable indirect specular",
     "5 - enable indirect specular"},
    {'6', &LightingOptions::indirect_scattering, true, -1, true, "6 - disable indirect scattering",
     "6 - enable indirect scattering"},
};

const LightingOption* lighting_option_for_key(unsigned char key)
{
    for (const LightingOption& option : LIGHTING_OPTIONS)
        if (option.key == key)
            return &option;
    return nullptr;
}

const LightingOption& lighting_option(uint8_t LightingOptions::*byte)
{
    for (const LightingOption& option : LIGHTING_OPTIONS)
        if (option.byte == byte)
            return option;
    assert(!"a byte of LIGHTING_OPTIONS");
    return LIGHTING_OPTIONS[0];
}

bool toggle_option(LightingOptions& options, const LightingOption& option)
{
    if (option.rebuilds_textures)
        options.reload_textures = 1;
    return (options.*option.byte ^= 1) != 0;
}

bool LightingOptions::toggle_single_light() { return toggle_option(*this, lighting_option(&LightingOptions::single_light)); }
bool LightingOptions::toggle_textures() { return toggle_option(*this, lighting_option(&LightingOptions::textures)); }
bool LightingOptions::toggle_direct_paths() { return toggle_option(*this, lighting_option(&LightingOptions::direct_paths)); }
bool LightingOptions::toggle_direct_diffuse()
{
    return toggle_option(*this, lighting_option(&LightingOptions::direct_diffuse));
}
bool LightingOptions::toggle_direct_specular()
{
    return toggle_option(*this, lighting_option(&LightingOptions::direct_specular));
}
bool LightingOptions::toggle_direct_scattering()
{
    return toggle_option(*this, lighting_option(&LightingOptions::direct_scattering));
}
bool LightingOptions::toggle_indirect_diffuse()
{
    return toggle_option(*this, lighting_option(&LightingOptions::indirect_diffuse));
}
bool LightingOptions::toggle_indirect_specular()
{
    return toggle_option(*this, lighting_option(&LightingOptions::indirect_specular));
}
bool LightingOptions::toggle_indirect_scattering()
{
    return toggle_option(*this, lighting_option(&LightingOptions::indirect_scattering));
}


void add_texture(const Image& texture, float* sum, int32_t width, int32_t height, int32_t depth)
{
    assert(texture.width == width);
    assert(texture.height == height);
    assert(texture.depth == depth);
    add_floats(sum, texture.data.get(), size_t(width) * size_t(height) * size_t(depth) * 3);
}

LightingSums sum_lighting_images(const LightingOptions& options)
{
    std::string suffix = world_format::LIGHT_SET_SUFFIXES[options.single_light ? 0 : 1];
    const Image& direct = cached_image("direct" + suffix);  // has no untextured variant
    if (!options.textures)
        suffix = world_format::UNTEXTURED_INFIX + suffix;
    const Image& direct_diffuse = cached_image("direct-diffuse" + suffix);
    const Image& direct_scattering = cached_image("direct-scattering" + suffix);
    const Image& indirect_diffuse = cached_image("indirect-diffuse" + suffix);
    const Image& indirect_scattering = cached_image("indirect-scattering" + suffix);
    const Image& indirect_specular = cached_image("indirect-specular" + suffix);

    LightingSums sums;
    sums.diffuse = zero_image(direct.width, direct.height, 1);
    const int32_t width = direct.width, height = direct.height;
    float* diffuse = sums.diffuse.data.get();
    if (options.direct_paths)
        add_texture(direct, diffuse, width, height, 1);
    if (options.direct_diffuse)
        add_texture(direct_diffuse, diffuse, width, height, 1);
    if (options.indirect_diffuse)
        add_texture(indirect_diffuse, diffuse, width, height, 1);

    const Image& first = direct_scattering;
    sums.scattering = zero_image(first.width, first.height, first.depth);
    float* scattering = sums.scattering.data.get();
    if (options.direct_scattering)
        add_texture(direct_scattering, scattering, first.width, first.height, first.depth);
    if (options.indirect_scattering)
        add_texture(indirect_scattering, scattering, first.width, first.height, first.depth);
    sums.reflected_haze = zero_image(first.width, first.height, first.depth);
    add_texture(direct_scattering, sums.reflected_haze.data.get(), first.width, first.height, first.depth);
    add_texture(indirect_scattering, sums.reflected_haze.data.get(), first.width, first.height, first.depth);

    sums.specular = &indirect_specular;
    sums.ward = &cached_image("ward.hdr");
    return sums;
}

void Scene::update_lighting_textures()
{
    const LightingSums sums = sum_lighting_images(lighting_options);
    upload_texture("diffuse lighting", &diffuse_texture, texture_unit::DIFFUSE, GL_TEXTURE_2D, GL_RGB32F, GL_CLAMP_TO_EDGE,
                   sums.diffuse, sums.diffuse.data.get());
    // Coarser levels for pixels that span several texels, read only through
    // the lighting's own sampler (see fit_surface_target): one texel picked
    // out of many is what made distant land and the far side shimmer. The
    // texture's own filter stays GL_LINEAR, so other readers see level 0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, LIGHTMAP_TOP_LEVEL);
    glGenerateMipmap(GL_TEXTURE_2D);
    upload_texture("scattering lighting", &scattering_texture, texture_unit::SCATTERING, GL_TEXTURE_3D, GL_RGBA32F,
                   GL_CLAMP_TO_EDGE, sums.scattering, sums.scattering.data.get());
    upload_texture("reflected haze", &reflected_haze_texture, texture_unit::REFLECTED_HAZE, GL_TEXTURE_3D,
                   GL_RGBA32F, GL_CLAMP_TO_EDGE, sums.reflected_haze, sums.reflected_haze.data.get());
    // Coarser levels for the sea's few reads along each reflected ray: the
    // glow about a source is narrower than the spaces between them, and read
    // at level 0 it made bright blobs that jump with the waves.
    glGenerateMipmap(GL_TEXTURE_3D);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    // The specular map goes once around the axis along T.
    upload_texture("specular lighting", &specular_texture, texture_unit::SPECULAR, GL_TEXTURE_2D, GL_RGB32F, GL_REPEAT,
                   *sums.specular, sums.specular->data.get());
    // Coarser levels for the reflection in distant, rough water, read only
    // through the lighting's own sampler: there neighbouring pixels reflect
    // points of the map far apart, and one texel of each drew streaks along
    // the axis.
    glGenerateMipmap(GL_TEXTURE_2D);
    if (ward_texture == 0)
        upload_ward_table(&ward_texture, *sums.ward);
    lighting_options.reload_textures = 0;
}

