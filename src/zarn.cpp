// Scene (see zarn.h). Not built yet: the world arrives with the scene work.
#include "zarn.h"

std::map<std::string, Image*> image_cache;

void load_lighting_images() {}
float ground_radius(float axis, float y, float z) { return 8.01f; }

bool LightingOptions::toggle_single_light() { return single_light ^= 1; }
bool LightingOptions::toggle_textures() { return textures ^= 1; }
bool LightingOptions::toggle_direct_paths() { return direct_paths ^= 1; }
bool LightingOptions::toggle_direct_diffuse() { return direct_diffuse ^= 1; }
bool LightingOptions::toggle_direct_specular() { return direct_specular ^= 1; }
bool LightingOptions::toggle_direct_scattering() { return direct_scattering ^= 1; }
bool LightingOptions::toggle_indirect_diffuse() { return indirect_diffuse ^= 1; }
bool LightingOptions::toggle_indirect_specular() { return indirect_specular ^= 1; }
bool LightingOptions::toggle_indirect_scattering() { return indirect_scattering ^= 1; }

Scene::Scene() {}
Scene::~Scene() {}
void Scene::update(float t) {}
void Scene::draw(float exposure, const float clip_from_world[16], const float world_camera[3]) {}
void Scene::load_mesh() {}
void Scene::update_lighting_textures() {}
