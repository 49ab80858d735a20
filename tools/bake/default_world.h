// The cylinder world, described in named steps that each add one part to a
// WorldDraft: the terrain's heights, the land with its coasts and end caps,
// the sea and its islands, the light sources with their lanterns, the towns,
// their buildings, and last the surfaces' colours. build_world runs them in
// that order. Every number a step uses comes from the draft's WorldDesc
// (world_desc.h), whose defaults are the default world. Each step reads what
// the steps before it left in the draft (the towns need the terrain, the
// buildings the towns), and can be run and tested alone on a draft made by
// the steps before it. The machinery that turns the grids into a lit-ready
// World (atlas packing, simplification, finish) is world.h's; the numbers the
// file format fixes are world_format.h's.
#pragma once

#include <memory>
#include <vector>

#include "world.h"
#include "world_desc.h"

namespace bake {

// How finely the default world's atlas is sampled (km per texel).
struct AtlasDensity {
    float land = 0.03f, cap = 0.05f, sea = 0.1f, building = 0.006f;
};

// Terrain samples of one land side: (TERRAIN_ROWS + 1) rows along x from the
// coast to the end, TERRAIN_COLUMNS + 1 columns around (the last repeats the first).
constexpr int TERRAIN_ROWS = 111;      // cells along x on each side (~140 m)
constexpr int TERRAIN_COLUMNS = 360;   // cells around the cylinder (~140 m)

// Land heights above the sea's radius (km) on the terrain grid, both sides,
// from the coast at |x| = half_width to the ends.
struct Terrain {
    std::vector<float> height[2];  // [side: 0 west, 1 east][row * (TERRAIN_COLUMNS + 1) + column]
    float half_width = SEA_HALF_WIDTH;

    float x_of(int side, int row) const;
    float at(int side, int row, int column) const
    {
        return height[side][size_t(row) * (TERRAIN_COLUMNS + 1) + column];
    }
    // Height as the mesh interpolates it (triangles split along the cell diagonal).
    float mesh_height(float x, float theta) const;
};

// A town: its centre (axial km, angle), the turn of its street grid and its radius (km).
struct Settlement {
    float x, theta, angle, radius;
};

// An island in the sea band: its centre (axial km, angle), radius and summit
// height (km), and its place in the draft's list (its noise field's seed).
struct Island {
    float x = 0, theta = 0, radius = 0, height = 0;
    int index = 0;
};
// Islands' shores reach this far (km) under the sea's surface, where the
// sea hides them, and the grid of an island has cells about ISLAND_CELL km across.
constexpr float ISLAND_FOOT_DEPTH = 0.03f;
constexpr float ISLAND_CELL = 0.07f;

// A building: a box standing on the ground, reaching a little below it.
struct Building {
    Vec3 base, a, b, n;  // base centre, unit axes along width and depth, up (towards the axis)
    float wa, wb, height;
    Vec3 wall, roof;
};

// The world while it is being described: its charts and lights so far, the
// grids that will become its triangles, and what later steps need to know.
// Grids may refer to the draft's members, so a draft stays where it was made.
struct WorldDraft {
    explicit WorldDraft(const AtlasDensity& atlas_density, const WorldDesc& world_desc = WorldDesc())
        : density(atlas_density), desc(world_desc)
    {
    }
    WorldDraft(const WorldDraft&) = delete;
    WorldDraft& operator=(const WorldDraft&) = delete;

    // Adds a chart of at least 2 x 2 texels; returns its index.
    int add_chart(int width, int height, Surface surface, Vec3 albedo, int light = -1);

    World world;
    AtlasDensity density;
    WorldDesc desc;
    // False keeps every grid at full resolution (max_error ignored): the
    // finest geometry, which the reference renderer traces.
    bool simplify = true;
    std::vector<GridSpec> grids;
    std::shared_ptr<Terrain> terrain;
    std::vector<Island> islands;
    std::vector<Settlement> towns;
    std::vector<Building> buildings;
};

// The steps, in the order build_world runs them.
void shape_terrain(WorldDraft& draft);              // terrain heights
void add_land_and_coast(WorldDraft& draft);         // land, coastal walls and end caps, both sides
void add_sea(WorldDraft& draft);                    // the sea band's surface
void add_islands(WorldDraft& draft);                // islands in the sea band, apart from each other
void add_sources_and_lanterns(WorldDraft& draft);   // light spheres on the axis and their cages
void place_towns(WorldDraft& draft);                // town sites on gentle land
void add_buildings(WorldDraft& draft);              // blocks and towers on the towns' lots
void build_mesh(WorldDraft& draft);                 // the grids into triangles, smooth normals
void paint_surfaces(WorldDraft& draft);             // albedos per texel, what is inside the ground

// Height (km above the sea) of island's ground at (x, theta); below 0 off its shore.
float island_height(const WorldDesc& desc, const Island& island, float x, float theta);

World build_world(const AtlasDensity& density, const WorldDesc& desc, bool simplify = true);
// The world of a default WorldDesc.
World build_default_world(const AtlasDensity& density);

}  // namespace bake
