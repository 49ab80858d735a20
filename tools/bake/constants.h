// The baker's fixed numbers, shared by its stages. What the files' format and
// the viewer fix (lengths, radii, table sizes) comes from world_format.h and is
// only named here in the baker's terms; the rest (sources, lanterns, albedos,
// mesh tolerance) is the default world's own. docs/data.md repeats these values
// for whoever makes another world.
#pragma once

#include <cstdint>

#include "world_format.h"

namespace bake {

constexpr double PI = world_format::PI;

// Data version written to VERSION; raise it whenever the files' content or
// layout changes so that run.sh bakes again.
constexpr int DATA_VERSION = 7;

// Cylinder and sea (km). The sea's surface is exactly at SEA_RADIUS for
// |x| <= SEA_HALF_WIDTH; land stays at radius <= LAND_MAX_RADIUS, inside
// world_format::SEA_MIN_RADIUS_KM, so that the surface pass, which takes a
// fragment of the mesh that far from the axis or farther for sea, never
// takes land for it.
constexpr float WORLD_HALF_LENGTH = world_format::HALF_LENGTH_KM;
constexpr float SEA_RADIUS = world_format::SEA_RADIUS_KM;
constexpr float SEA_HALF_WIDTH = world_format::SEA_HALF_WIDTH_KM;
constexpr float LAND_MAX_RADIUS = 7.998f;
static_assert(LAND_MAX_RADIUS < world_format::SEA_MIN_RADIUS_KM, "land would be shaded as sea");
constexpr float SEA_WALL_BOTTOM_RADIUS = 8.03f;  // coastal walls end under water

// Largest distance (km) by which the simplified land, end caps and islands
// may depart from their full grids, measured on every point of the grids
// (bake.h's summary prints the largest found). The software renderer pays for
// every triangle (the mesh pass of a frame grows with their number), and the
// bound is where it buys nothing: the terrain grid samples the land every
// 120-140 m, so relief finer than about 260 m (the hills' last octave, some
// 7 m high) is already lost between its vertices; beyond 3.4 km, 10 m is under
// one pixel of the viewer's 800 pixels across 100 degrees. What needs the
// ground's exact height keeps the full grid: the towns (their buildings reach
// 4 m below the lowest ground they stand on) and every outline (coasts, chart
// edges). The eye's 2 m are measured from the simplified ground itself (the
// collision map is traced on it), and a triangle never reaches beyond the
// radius of its corners, so no land comes near the sea's radius. Half this
// bound costs 40 % more triangles.
constexpr float MESH_MAX_ERROR = 0.010f;

// Haze: extinction per km, no absorption (scattering coefficient = extinction).
constexpr float HAZE_EXTINCTION = world_format::HAZE_EXTINCTION_PER_KM;

// Light sources: emissive spheres on the axis. Set 0 ("-1") lights only the one
// at x = 0, set 1 ("-all") all five. Emitted radiance per channel.
constexpr int LIGHT_SET_COUNT = int(world_format::LIGHT_SET_COUNT);
constexpr int LIGHT_COUNT = 5;
constexpr float LIGHT_POSITIONS[LIGHT_COUNT] = {0.0f, -7.0f, 7.0f, -14.0f, 14.0f};  // km on the axis
constexpr float LIGHT_RADIUS = 0.12f;  // km: small beside the lanterns, so their shadows stay sharp
constexpr float LIGHT_EMISSION[3] = {100000.0f, 93000.0f, 82000.0f};  // warm white; lit ground ~3-8

// Lanterns: every source hangs in a cage of LANTERN_PANELS curved panels around
// the axis with gaps as wide as the panels, so that its light leaves in beams:
// shafts in the haze and bands of light and shade on the ground within
// 8 * LANTERN_LENGTH / (2 * LANTERN_RADIUS) = 4 km of the source. The shadow
// edges' blur is about 2 * LIGHT_RADIUS / LANTERN_RADIUS = 9 degrees. Lanterns
// next to each other are turned by half a panel so that each lights the
// other's shade; the one at x = 7 km, above the viewer's start, has a gap
// facing the start (angle -pi / 2).
constexpr int LANTERN_PANELS = 8;
constexpr float LANTERN_RADIUS = 1.5f;     // km, inner face
constexpr float LANTERN_THICKNESS = 0.02f;  // km
constexpr float LANTERN_LENGTH = 1.5f;     // km along the axis
// The two hoops that hold a lantern's panels, one beyond each end: without
// them the panels float apart and read as loose slabs, not as one cage.
constexpr float LANTERN_HOOP_WIDTH = 0.06f;  // km along the axis
constexpr float LANTERN_HOOP_PROUD = 0.006f;  // km the hoops stand out of the panels, inside and out

// Uniform albedo of every surface but the sea in the "-notexture" images.
constexpr float UNIFORM_ALBEDO = 0.35f;

// Scattering volumes: texture s = (y + VOLUME_HALF_SIZE) / (2 VOLUME_HALF_SIZE),
// t likewise with z, r = (x + 18) / 36 over VOLUME_SLICES slices.
constexpr float VOLUME_HALF_SIZE = world_format::VOLUME_HALF_SIZE_KM;
constexpr int VOLUME_SLICES = world_format::VOLUME_SLICES;

// Ward table: 33 positions across the sea band, 129 azimuths, 65 elevations.
constexpr int WARD_POSITIONS = world_format::WARD_POSITIONS;
constexpr int WARD_AZIMUTHS = world_format::WARD_AZIMUTHS;
constexpr int WARD_ELEVATIONS = world_format::WARD_ELEVATIONS;
// Roughness (rms slope) of the isotropic Ward lobe that stands for the ripples
// finer than the smallest wave grid (2 m).
constexpr float WARD_ROUGHNESS = 0.08f;

// Collision map: height of the lowest camera position above COLLISION_BASE_RADIUS.
constexpr float COLLISION_BASE_RADIUS = world_format::COLLISION_BASE_RADIUS_KM;
constexpr float EYE_HEIGHT = 0.002f;  // km

// Radius of the cylinder on which the sea's lighting looks the specular map up.
constexpr float SPECULAR_LOOKUP_RADIUS = world_format::SPECULAR_LOOKUP_RADIUS_KM;

}  // namespace bake
