// The lighting options and textures: the ten option bytes and their toggles,
// the sums of the enabled light paths built from image_cache, and their
// upload into the Scene's float textures (Scene::update_lighting_textures,
// defined in lighting_textures.cpp). Reading the images is image_cache.h's;
// which key flips which option is the shell's (main.cpp); drawing with the
// textures is the Scene's passes' (scene_passes.h).
#pragma once

#include <cstdint>

#include "image_cache.h"

// The ten option bytes. Each toggle flips its byte, returns the new value and
// marks the lighting textures for a rebuild unless the byte only reaches the
// shader as a uniform (direct_specular, indirect_specular).
struct LightingOptions {
    uint8_t single_light = 0;
    uint8_t textures = 1;
    uint8_t direct_paths = 1;
    uint8_t direct_diffuse = 1;
    uint8_t direct_specular = 1;
    uint8_t direct_scattering = 1;
    uint8_t indirect_diffuse = 1;
    uint8_t indirect_specular = 1;
    uint8_t indirect_scattering = 1;
    uint8_t reload_textures = 1;

    bool toggle_single_light();
    bool toggle_textures();
    bool toggle_direct_paths();
    bool toggle_direct_diffuse();
    bool toggle_direct_specular();
    bool toggle_direct_scattering();
    bool toggle_indirect_diffuse();
    bool toggle_indirect_specular();
    bool toggle_indirect_scattering();
};

// One lighting option, as the key handling, the toggles, the lighting
// uniform and the overlay all read it: its key, its byte, whether flipping it
// rebuilds the lighting textures (else it reaches the shader only as a
// uniform), its component in the shader's "lightingOptions" (-1: none),
// whether the overlay lists it under the light paths, and the overlay's line
// while the byte is set and while it is clear (what the key would do).
struct LightingOption {
    unsigned char key;
    uint8_t LightingOptions::*byte;
    bool rebuilds_textures;
    int uniform_component;
    bool light_path;
    const char* line_when_set;
    const char* line_when_clear;
};
constexpr size_t LIGHTING_OPTION_COUNT = 9;
// In the overlay's order.
extern const LightingOption LIGHTING_OPTIONS[LIGHTING_OPTION_COUNT];
// The option of that key, or nullptr.
const LightingOption* lighting_option_for_key(unsigned char key);
// The option of that byte (one of LIGHTING_OPTIONS's).
const LightingOption& lighting_option(uint8_t LightingOptions::*byte);
// Flips the option's byte in options, marks the textures for a rebuild if the
// option rebuilds them, and returns the new value.
bool toggle_option(LightingOptions& options, const LightingOption& option);

// The lighting sums for one set of options, built from image_cache: the diffuse
// sum (depth 1) and the scattering sum, each with the sizes of its first image
// ("direct", "direct-scattering"), the reflected haze (both scattering
// volumes of the light set and texture mode, whatever the scattering options
// say: the haze the sea reflects belongs to the reflected light, which only
// the indirect specular option turns off), and the two images uploaded as
// they are.
struct LightingSums {
    Image diffuse;
    Image scattering;
    Image reflected_haze;
    const Image* specular = nullptr;
    const Image* ward = nullptr;
};
LightingSums sum_lighting_images(const LightingOptions& options);

// Adds the first width * height * depth * 3 floats of texture to sum, after
// asserting that its three sizes are those given. Each element of the sum
// stops at RGBE_LARGEST_VALUE (rgbe.h), so a sum stays finite.
void add_texture(const Image& texture, float* sum, int32_t width, int32_t height, int32_t depth);

// The diffuse lightmap's coarsest mip level. The atlas's charts lie one texel
// of gutter apart: a coarser level would mix a neighbouring chart's light in
// over more than its edges.
constexpr int32_t LIGHTMAP_TOP_LEVEL = 2;

