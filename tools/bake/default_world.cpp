// The default world's description (see default_world.h): how high the land
// lies, where the coasts, caps, sea, sources, lanterns, towns and buildings
// go, and what colour each surface is.
#include "default_world.h"

#include <algorithm>
#include <cmath>

#include "noise.h"

namespace bake {

namespace {

// The sea is flat along the axis: one row of cells spans the band exactly.
constexpr int SEA_ROWS = 1;
constexpr int CAP_RINGS = 24;
constexpr int SPHERE_COLUMNS = 24, SPHERE_ROWS = 12;

Vec3 inward(Vec3 p) { return normalize(Vec3{0, -p.y, -p.z}); }

// A noise field's or random stream's seed in a world of the given seed: seed 0
// keeps every field of the default world as it was.
uint32_t seeded(const WorldDesc& desc, uint32_t field) { return field + 7919u * desc.seed; }

// Land height above the sea's radius (km) beyond the sea band: the painted
// height map, or beaches and sea cliffs at the coast, rolling hills, plateaus
// ending in cliffs, valleys, and mountains rising to the end caps.
float field_height(const WorldDesc& desc, float x, float theta)
{
    const WorldDesc::Land& l = desc.land;
    const float ax = std::fabs(x), d = std::max(0.0f, ax - desc.sea.half_width);
    const Vec3 p = noise_point(x, theta);
    if (desc.height_map) {
        float painted;
        desc.height_map->sample(x, theta, &painted);
        return std::max(painted, l.lowest);
    }
    const float coast = l.coast_low + l.cliffs * smoothstep(l.coast_edge.lo, l.coast_edge.hi,
                                                            noise3(p * l.coast_frequency, seeded(desc, 1)));
    const float inland = smoothstep(0.0f, l.inland_width, d);
    const float hills = l.hills.height * (0.5f + 0.5f * fbm(p * l.hills.frequency, l.hill_octaves, seeded(desc, 2)));
    const float valley_line = 1.0f - std::fabs(noise3(p * l.valleys.frequency, seeded(desc, 3)));
    const float valley = l.valleys.height * smoothstep(l.valley_edge.lo, l.valley_edge.hi, valley_line);
    const float plateau =
        l.plateaus.height * smoothstep(l.plateau_edge.lo, l.plateau_edge.hi, noise3(p * l.plateaus.frequency, seeded(desc, 4)));
    const float mountains =
        l.mountains.height * std::pow(smoothstep(l.mountain_rise.lo, l.mountain_rise.hi, ax), l.mountain_power) *
        (l.mountain_base + l.mountain_roughness * fbm(p * l.mountains.frequency, l.mountain_octaves, seeded(desc, 5)));
    float h = coast + inland * (l.inland_base + hills + plateau - valley + l.inland_rise * d) + mountains;
    if (l.terraces > 0.0f) {
        // Steps of the given height with steep risers: strata in canyon walls.
        const float level = h / l.terraces, step = std::floor(level);
        h = l.terraces * (step + smoothstep(0.65f, 1.0f, level - step));
    }
    return std::max(h, l.lowest);
}

// What a world file does not change: the towns' paving, the light spheres, the lanterns.
const Vec3 PAVING{0.34f, 0.32f, 0.29f}, STREET{0.15f, 0.15f, 0.16f}, SPHERE{0.8f, 0.8f, 0.8f},
    LANTERN_METAL{0.30f, 0.28f, 0.25f},  // weathered bronze outside
    LANTERN_SOOT{0.01f, 0.01f, 0.01f};   // blackened inside: the lamp, not its cage, should glow
const Vec3 WALL_COLOURS[] = {{0.62f, 0.58f, 0.50f}, {0.55f, 0.42f, 0.25f}, {0.42f, 0.22f, 0.16f}, {0.45f, 0.45f, 0.45f}};
const Vec3 ROOF_COLOURS[] = {{0.48f, 0.20f, 0.12f}, {0.18f, 0.19f, 0.22f}, {0.25f, 0.42f, 0.35f}};
const Vec3 TOWER_COLOURS[] = {{0.22f, 0.27f, 0.33f}, {0.50f, 0.50f, 0.52f}};

}  // namespace

// ---------------------------------------------------------------------------
// The draft

int WorldDraft::add_chart(int width, int height, Surface surface, Vec3 albedo, int light)
{
    Chart c;
    c.width = std::max(2, width);
    c.height = std::max(2, height);
    c.surface = surface;
    c.albedo = albedo;
    c.light = light;
    world.charts.push_back(c);
    return int(world.charts.size() - 1);
}

float Terrain::x_of(int side, int row) const
{
    const float s = side == 0 ? -1.0f : 1.0f;
    return s * (half_width + (WORLD_HALF_LENGTH - half_width) * row / TERRAIN_ROWS);
}
float Terrain::mesh_height(float x, float theta) const
{
    const int side = x < 0 ? 0 : 1;
    const float fr = std::clamp((std::fabs(x) - half_width) / (WORLD_HALF_LENGTH - half_width), 0.0f, 1.0f) *
                     TERRAIN_ROWS;
    float th = std::fmod(theta, float(2 * PI));
    if (th < 0)
        th += float(2 * PI);
    const float fc = th / float(2 * PI) * TERRAIN_COLUMNS;
    const int r = std::min(int(fr), TERRAIN_ROWS - 1), c = std::min(int(fc), TERRAIN_COLUMNS - 1);
    const float tx = fr - r, tt = fc - c;
    // Cell corners: (c, r) = 00, (c + 1, r) = 10 along theta, (c, r + 1) = 01 along x.
    const float h00 = at(side, r, c), h10 = at(side, r, c + 1), h01 = at(side, r + 1, c),
                h11 = at(side, r + 1, c + 1);
    if (tt >= tx)
        return h00 + tt * (h10 - h00) + tx * (h11 - h10);
    return h00 + tx * (h01 - h00) + tt * (h11 - h01);
}


// ---------------------------------------------------------------------------
// Terrain, land and coast, sea

void shape_terrain(WorldDraft& draft)
{
    auto terrain = std::make_shared<Terrain>();
    terrain->half_width = draft.desc.sea.half_width;
    for (int side = 0; side < 2; ++side) {
        terrain->height[side].resize(size_t(TERRAIN_ROWS + 1) * (TERRAIN_COLUMNS + 1));
        for (int r = 0; r <= TERRAIN_ROWS; ++r)
            for (int c = 0; c <= TERRAIN_COLUMNS; ++c) {
                // Column TERRAIN_COLUMNS repeats column 0 exactly so the seam closes.
                const float theta = float(2 * PI) * (c % TERRAIN_COLUMNS) / TERRAIN_COLUMNS;
                terrain->height[side][size_t(r) * (TERRAIN_COLUMNS + 1) + c] = field_height(draft.desc, terrain->x_of(side, r), theta);
            }
    }
    draft.terrain = terrain;
}

void add_land_and_coast(WorldDraft& draft)
{
    const std::shared_ptr<const Terrain> terrain = draft.terrain;
    auto land_point = [terrain](int side, int r, int c) {
        const float theta = float(2 * PI) * (c % TERRAIN_COLUMNS) / TERRAIN_COLUMNS;
        const float radius = SEA_RADIUS - terrain->at(side, r, c);
        return Vec3{terrain->x_of(side, r), radius * std::cos(theta), radius * std::sin(theta)};
    };
    // The land keeps its full grid under and around the towns, where buildings
    // stand on it; the towns are placed later, before the grids are built.
    const std::vector<Settlement>& towns = draft.towns;
    auto in_town = [&towns](Vec3 p) {
        const float theta = std::atan2(p.z, p.y);
        for (const Settlement& t : towns) {
            const float dx = p.x - t.x, ds = wrap_angle(theta - t.theta) * 7.9f, reach = t.radius + 0.2f;
            if (dx * dx + ds * ds < reach * reach)
                return true;
        }
        return false;
    };

    const AtlasDensity& density = draft.density;
    const WorldDesc& desc = draft.desc;
    const float half_width = desc.sea.half_width;
    const float land_length = WORLD_HALF_LENGTH - half_width;
    const int around_land = int(std::lround(2 * PI * 7.9 / density.land));
    for (int side = 0; side < 2; ++side) {
        const float s = side == 0 ? -1.0f : 1.0f;
        const int land = draft.add_chart(around_land, int(std::lround(land_length / density.land)) + 1, Surface::land, desc.surfaces.rock);
        draft.grids.push_back({land, TERRAIN_COLUMNS, TERRAIN_ROWS, [=](int i, int j) { return land_point(side, j, i); },
                               inward, MESH_MAX_ERROR, in_town});
        // Sea cliffs and beaches: a wall at the coast from the land's edge down under the water.
        const int coast = draft.add_chart(around_land, int(std::ceil(0.16f / density.land)) + 1, Surface::coast, desc.surfaces.rock);
        draft.grids.push_back({coast, TERRAIN_COLUMNS, 1,
                               [=](int i, int j) {
                                   if (j == 0)
                                       return land_point(side, 0, i);
                                   const float theta = float(2 * PI) * (i % TERRAIN_COLUMNS) / TERRAIN_COLUMNS;
                                   return Vec3{s * half_width, SEA_WALL_BOTTOM_RADIUS * std::cos(theta),
                                               SEA_WALL_BOTTOM_RADIUS * std::sin(theta)};
                               },
                               [=](Vec3) { return Vec3{-s, 0, 0}; }});
        // End cap: an eight-lobed funnel that recedes beyond |x| = 18 km towards
        // the axis.
        const int cap = draft.add_chart(int(std::lround(2 * PI * 6.0 / density.cap)),
                                        int(std::lround(6.0 / density.cap)) + 1, Surface::cap, desc.caps.colour);
        const WorldDesc::Caps caps = desc.caps;
        draft.grids.push_back({cap, TERRAIN_COLUMNS, CAP_RINGS,
                               [=](int i, int j) {
                                   const float t = float(j) / CAP_RINGS;
                                   const float theta = float(2 * PI) * (i % TERRAIN_COLUMNS) / TERRAIN_COLUMNS;
                                   const float radius = t * (SEA_RADIUS - terrain->at(side, TERRAIN_ROWS, i));
                                   const float depth =
                                       std::pow(1.0f - t, 1.4f) *
                                       (caps.depth + caps.lobe_depth * std::cos(float(caps.lobes) * theta) * std::min(1.0f, 2 * t));
                                   return Vec3{s * (WORLD_HALF_LENGTH + depth), radius * std::cos(theta),
                                               radius * std::sin(theta)};
                               },
                               [=](Vec3) { return Vec3{-s, 0, 0}; }, MESH_MAX_ERROR});
    }
}

void add_sea(WorldDraft& draft)
{
    const float half_width = draft.desc.sea.half_width;
    const int sea = draft.add_chart(int(std::lround(2 * PI * SEA_RADIUS / draft.density.sea)),
                                    int(std::lround(2 * half_width / draft.density.sea)) + 1, Surface::sea,
                                    draft.desc.sea.colour);
    draft.grids.push_back({sea, TERRAIN_COLUMNS, SEA_ROWS,
                           [half_width](int i, int j) {
                               const float theta = float(2 * PI) * (i % TERRAIN_COLUMNS) / TERRAIN_COLUMNS;
                               return Vec3{-half_width + 2 * half_width * j / SEA_ROWS,
                                           SEA_RADIUS * std::cos(theta), SEA_RADIUS * std::sin(theta)};
                           },
                           inward});
}

// ---------------------------------------------------------------------------
// Islands

float island_height(const WorldDesc& desc, const Island& island, float x, float theta)
{
    const float dx = x - island.x, ds = wrap_angle(theta - island.theta) * 7.9f;
    const float d2 = (dx * dx + ds * ds) / (island.radius * island.radius);
    if (d2 >= 1.0f)
        return -ISLAND_FOOT_DEPTH;
    // A dome whose shore is bitten into by noise (between 0.6 and 1 of the
    // radius), roughened inland; at the radius it always lies under the water.
    const Vec3 p = noise_point(x, theta);
    const uint32_t seed = seeded(desc, 51 + uint32_t(island.index));
    const float shape = (1.0f - d2) - 0.6f * (0.5f + 0.5f * fbm(p * 0.9f, 3, seed));
    if (shape <= 0.0f)
        return -ISLAND_FOOT_DEPTH * std::min(1.0f, -shape * 8.0f);
    const float rough = 0.7f + 0.5f * fbm(p * 1.6f, 4, seed + 1);
    return -ISLAND_FOOT_DEPTH + (island.height + ISLAND_FOOT_DEPTH) * std::pow(shape / 0.7f, 1.2f) * rough;
}

void add_islands(WorldDraft& draft)
{
    const WorldDesc& desc = draft.desc;
    const WorldDesc::Islands& want = desc.islands;
    Rng rng(1003, desc.seed);
    for (int attempt = 0; attempt < 4000 && int(draft.islands.size()) < want.count; ++attempt) {
        Island island;
        island.index = int(draft.islands.size());
        island.radius = want.radius.lo + (want.radius.hi - want.radius.lo) * rng.uniform();
        island.height = want.height.lo + (want.height.hi - want.height.lo) * rng.uniform();
        const float reach = desc.sea.half_width - want.margin - island.radius;
        island.x = (2.0f * rng.uniform() - 1.0f) * reach;
        island.theta = float(2 * PI) * rng.uniform();
        if (reach <= 0.0f)
            continue;
        bool apart = true;
        for (const Island& other : draft.islands) {
            const float dx = island.x - other.x, ds = wrap_angle(island.theta - other.theta) * 7.9f;
            const float gap = island.radius + other.radius + 0.3f;
            apart = apart && dx * dx + ds * ds > gap * gap;
        }
        if (apart)
            draft.islands.push_back(island);
    }
    for (const Island& island : draft.islands) {
        // A square of land around the island, flat under the water beyond its shore.
        const int cells = std::max(8, int(std::ceil(2 * island.radius / ISLAND_CELL)));
        const int texels = int(std::lround(2 * island.radius / draft.density.land)) + 1;
        const int chart = draft.add_chart(texels, texels, Surface::land, desc.surfaces.rock);
        draft.grids.push_back({chart, cells, cells,
                               [=](int i, int j) {
                                   const float x = island.x + island.radius * (2.0f * i / cells - 1.0f);
                                   const float theta = island.theta + island.radius * (2.0f * j / cells - 1.0f) / 7.9f;
                                   const float radius = SEA_RADIUS - island_height(desc, island, x, theta);
                                   return Vec3{x, radius * std::cos(theta), radius * std::sin(theta)};
                               },
                               inward, MESH_MAX_ERROR});
    }
}

// ---------------------------------------------------------------------------
// Sources and lanterns

namespace {

// Light l's emissive sphere on the axis: set 0 lights only the world's single source.
void add_source(WorldDraft& draft, int l)
{
    const WorldDesc::Lights& lights = draft.desc.lights;
    Light light;
    light.centre = {lights.sources[l].x, 0, 0};
    light.radius = LIGHT_RADIUS;
    const Vec3 emission = source_emission(lights.sources[l]);
    light.emission[0] = l == lights.single ? emission : Vec3{};
    light.emission[1] = emission;
    draft.world.lights.push_back(light);
    const int chart = draft.add_chart(2 * SPHERE_COLUMNS + 1, SPHERE_ROWS * 2 + 1, Surface::light, SPHERE, l);
    const Vec3 centre = light.centre;
    draft.grids.push_back({chart, SPHERE_COLUMNS, SPHERE_ROWS,
                           [=](int i, int j) {
                               const float lat = float(PI) * j / SPHERE_ROWS,
                                           lon = float(2 * PI) * (i % SPHERE_COLUMNS) / SPHERE_COLUMNS;
                               if (j == 0 || j == SPHERE_ROWS)  // poles exactly, so the fans close
                                   return centre + Vec3{LIGHT_RADIUS * (j == 0 ? 1.0f : -1.0f), 0, 0};
                               return centre + Vec3{std::cos(lat), std::sin(lat) * std::cos(lon),
                                                    std::sin(lat) * std::sin(lon)} * LIGHT_RADIUS;
                           },
                           [=](Vec3 p) { return p - centre; }});
}

// The lantern around light l: closed panels (inner and outer faces, two edges
// along x, two ends), so that each face is lit from its own side.
void add_lantern(WorldDraft& draft, int l)
{
    const SourceDesc& source = draft.desc.lights.sources[l];
    const Vec3 centre{source.x, 0, 0};
    const float cap_density = draft.density.cap;
    const bool turned = source.turned;
    const int panels = draft.desc.lanterns.panels;
    const float period = float(2 * PI) / panels, half = 0.25f * period;
    const float r0 = LANTERN_RADIUS, r1 = LANTERN_RADIUS + LANTERN_THICKNESS;
    const float xa = centre.x - 0.5f * LANTERN_LENGTH, xb = centre.x + 0.5f * LANTERN_LENGTH;
    auto at = [](float x, float radius, float angle) {
        return Vec3{x, radius * std::cos(angle), radius * std::sin(angle)};
    };
    for (int k = 0; k < panels; ++k) {
        const float mid = -float(PI / 2) + (turned ? 0.5f * period : 0.0f) + k * period;
        const float a0 = mid - half, a1 = mid + half;
        const int around = int(std::lround(r1 * 2 * half / cap_density)) + 1,
                  along = int(std::lround(LANTERN_LENGTH / cap_density)) + 1, across = 2;
        const int cols = 6;  // 3.75 degrees per cell: the chords stay within a metre of the arc
        for (int face = 0; face < 2; ++face) {
            const float radius = face == 0 ? r0 : r1;
            const int chart = draft.add_chart(around, along, Surface::lantern, face == 0 ? LANTERN_SOOT : LANTERN_METAL);
            draft.grids.push_back({chart, cols, 1,
                                   [=](int i, int j) { return at(j == 0 ? xa : xb, radius, a0 + (a1 - a0) * i / cols); },
                                   [=](Vec3 p) { return face == 0 ? inward(p) : -inward(p); }});
        }
        for (int edge = 0; edge < 2; ++edge) {
            const float angle = edge == 0 ? a0 : a1;
            const Vec3 out = Vec3{0, -std::sin(angle), std::cos(angle)} * (edge == 0 ? -1.0f : 1.0f);
            const int chart = draft.add_chart(across, along, Surface::lantern, LANTERN_METAL);
            draft.grids.push_back({chart, 1, 1,
                                   [=](int i, int j) { return at(j == 0 ? xa : xb, i == 0 ? r0 : r1, angle); },
                                   [=](Vec3) { return out; }});
        }
        for (int end = 0; end < 2; ++end) {
            const float x = end == 0 ? xa : xb;
            const int chart = draft.add_chart(around, across, Surface::lantern, LANTERN_METAL);
            draft.grids.push_back({chart, cols, 1,
                                   [=](int i, int j) { return at(x, j == 0 ? r0 : r1, a0 + (a1 - a0) * i / cols); },
                                   [=](Vec3) { return Vec3{end == 0 ? -1.0f : 1.0f, 0, 0}; }});
        }
    }
    // The hoops: closed rings beyond the panels' ends (inner and outer faces,
    // two sides), blackened inside like the panels.
    const float h0 = r0 - LANTERN_HOOP_PROUD, h1 = r1 + LANTERN_HOOP_PROUD;
    // 7.5 degrees per cell: the chords stay within 3.2 m of the arc, unseen at a
    // lantern's distance, for half the triangles of the panels' 3.75 degrees.
    const int ring_cols = 48;
    const int ring_around = int(std::lround(h1 * float(2 * PI) / cap_density)) + 1,
              ring_width = int(std::lround(LANTERN_HOOP_WIDTH / cap_density)) + 2, ring_depth = 2;
    for (int end = 0; end < 2; ++end) {
        const float x0 = end == 0 ? xa - LANTERN_HOOP_WIDTH : xb, x1 = x0 + LANTERN_HOOP_WIDTH;
        for (int face = 0; face < 2; ++face) {
            const float radius = face == 0 ? h0 : h1;
            const int chart =
                draft.add_chart(ring_around, ring_width, Surface::lantern, face == 0 ? LANTERN_SOOT : LANTERN_METAL);
            draft.grids.push_back({chart, ring_cols, 1,
                                   [=](int i, int j) {
                                       return at(j == 0 ? x0 : x1, radius, float(2 * PI) * i / ring_cols);
                                   },
                                   [=](Vec3 p) { return face == 0 ? inward(p) : -inward(p); }});
        }
        for (int side = 0; side < 2; ++side) {
            const float x = side == 0 ? x0 : x1;
            const int chart = draft.add_chart(ring_around, ring_depth, Surface::lantern, LANTERN_METAL);
            draft.grids.push_back({chart, ring_cols, 1,
                                   [=](int i, int j) { return at(x, j == 0 ? h0 : h1, float(2 * PI) * i / ring_cols); },
                                   [=](Vec3) { return Vec3{side == 0 ? -1.0f : 1.0f, 0, 0}; }});
        }
    }
}

}  // namespace

void add_sources_and_lanterns(WorldDraft& draft)
{
    for (int l = 0; l < int(draft.desc.lights.sources.size()); ++l) {
        add_source(draft, l);
        if (draft.desc.lanterns.enabled)
            add_lantern(draft, l);
    }
}

// ---------------------------------------------------------------------------
// Towns and buildings

void place_towns(WorldDraft& draft)
{
    // Sites on gentle land away from the mountains, each a rotated grid of
    // lots with low blocks and, near the centre, towers.
    const Terrain& terrain = *draft.terrain;
    std::vector<Settlement>& towns = draft.towns;
    const WorldDesc& desc = draft.desc;
    const WorldDesc::Towns& want = desc.towns;
    const float inland_span = want.inland.hi - want.inland.lo, radius_span = want.radius.hi - want.radius.lo;
    Rng rng(1001, desc.seed);
    auto gentle = [&](float x, float theta, float reach) {
        float lo = 1e9f, hi = -1e9f;
        for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b) {
                const float h = terrain.mesh_height(x + a * reach, theta + b * reach / 7.9f);
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        return hi - lo;
    };
    for (int attempt = 0; attempt < 2000 && int(towns.size()) < want.count; ++attempt) {
        // The first site sits in front of the viewer's start position (x = 8, looking around theta = 3 pi / 2).
        const float side = rng.uniform() < 0.5f ? -1.0f : 1.0f;
        float x = side * (desc.sea.half_width + want.inland.lo + inland_span * rng.uniform()),
              theta = float(2 * PI) * rng.uniform();
        if (towns.empty() && attempt < 200 && want.first_at_start) {
            x = 5.6f + 1.2f * rng.uniform();
            theta = float(1.5 * PI) + 0.12f * (rng.uniform() - 0.5f);
        }
        if (gentle(x, theta, 0.3f) > want.flatness)
            continue;
        bool far = true;
        for (const Settlement& t : towns) {
            const float dx = x - t.x, ds = wrap_angle(theta - t.theta) * 7.9f;
            far = far && dx * dx + ds * ds > want.spacing * want.spacing;
        }
        if (far)
            towns.push_back({x, theta, float(PI) * 0.5f * rng.uniform(), want.radius.lo + radius_span * rng.uniform()});
    }
}

namespace {

// The buildings on the lots of town ti: lots are left empty towards the edge,
// on steep ground and in the sea band.
void raise_town(WorldDraft& draft, size_t ti)
{
    const Terrain& terrain = *draft.terrain;
    const Settlement& t = draft.towns[ti];
    Rng lots(1002, ti + (uint64_t(draft.desc.seed) << 32));
    const float lot = 0.09f;
    for (int i = -5; i <= 5; ++i)
        for (int j = -5; j <= 5; ++j) {
            const float u = i * lot, v = j * lot, dist = std::sqrt(u * u + v * v);
            const float keep = lots.uniform(), tower_roll = lots.uniform(), r1 = lots.uniform(), r2 = lots.uniform(),
                        r3 = lots.uniform(), r4 = lots.uniform();
            if (dist > t.radius || keep > 1.1f - dist / t.radius)
                continue;
            const bool tower = dist < 0.17f && tower_roll < 0.5f;
            const float x = t.x + u * std::cos(t.angle) - v * std::sin(t.angle);
            const float theta = t.theta + (u * std::sin(t.angle) + v * std::cos(t.angle)) / 7.9f;
            if (std::fabs(x) < draft.desc.sea.half_width + 0.1f)
                continue;
            Building box;
            box.wa = tower ? 0.03f + 0.02f * r1 : 0.03f + 0.04f * r1;
            box.wb = tower ? box.wa * (0.8f + 0.4f * r2) : 0.03f + 0.04f * r2;
            const float above =
                (tower ? 0.12f + 0.26f * r3 * (1.0f - dist / 0.2f) : 0.008f + 0.03f * r3 * (1.2f - dist / t.radius)) *
                draft.desc.towns.height;
            float lo = 1e9f, hi = -1e9f;
            const float reach = 0.5f * std::max(box.wa, box.wb) * 1.5f;
            for (int a = -2; a <= 2; ++a)
                for (int b = -2; b <= 2; ++b) {
                    const float h = terrain.mesh_height(x + a * reach / 2, theta + b * reach / 2 / 7.9f);
                    lo = std::min(lo, h);
                    hi = std::max(hi, h);
                }
            if (hi - lo > 0.02f)
                continue;
            const Vec3 radial{0, std::cos(theta), std::sin(theta)};
            const Vec3 ex{1, 0, 0}, et{0, -std::sin(theta), std::cos(theta)};
            box.a = ex * std::cos(t.angle) + et * std::sin(t.angle);
            box.b = ex * -std::sin(t.angle) + et * std::cos(t.angle);
            box.n = -radial;
            box.base = Vec3{x, 0, 0} + radial * std::min(SEA_RADIUS - lo + 0.004f, LAND_MAX_RADIUS);
            box.height = (hi - lo) + 0.004f + above;
            box.wall = tower ? TOWER_COLOURS[int(r4 * 2) % 2] : WALL_COLOURS[int(r4 * 4) % 4];
            box.roof = tower ? Vec3{0.3f, 0.3f, 0.32f} : ROOF_COLOURS[int(r4 * 12) % 3];
            draft.buildings.push_back(box);
        }
}

// Four walls and a roof, each its own chart.
void add_building_charts(WorldDraft& draft, const Building& box)
{
    const float building_density = draft.density.building;
    auto texels = [&](float km) { return int(std::lround(km / building_density)) + 1; };
    const Vec3 centre = box.base + box.n * (box.height * 0.5f);
    for (int side = 0; side < 4; ++side) {
        // Corner k of the base, counter-clockwise around the footprint.
        auto corner = [box](int k) {
            const float sa[4] = {-1, 1, 1, -1}, sb[4] = {-1, -1, 1, 1};
            return box.base + box.a * (sa[k % 4] * box.wa * 0.5f) + box.b * (sb[k % 4] * box.wb * 0.5f);
        };
        const float len = side % 2 == 0 ? box.wa : box.wb;
        const int chart = draft.add_chart(texels(len), texels(box.height), Surface::wall, box.wall);
        draft.grids.push_back({chart, 1, 1,
                               [=](int i, int j) { return corner(side + i) + box.n * (box.height * float(j)); },
                               [=](Vec3 p) { return p - centre; }});
    }
    const int roof = draft.add_chart(texels(box.wa), texels(box.wb), Surface::roof, box.roof);
    draft.grids.push_back({roof, 1, 1,
                           [=](int i, int j) {
                               return box.base + box.a * ((i - 0.5f) * box.wa) + box.b * ((j - 0.5f) * box.wb) +
                                      box.n * box.height;
                           },
                           [=](Vec3) { return box.n; }});
}

}  // namespace

void add_buildings(WorldDraft& draft)
{
    for (size_t ti = 0; ti < draft.towns.size(); ++ti)
        raise_town(draft, ti);
    for (const Building& box : draft.buildings)
        add_building_charts(draft, box);
}

// ---------------------------------------------------------------------------
// Surfaces

namespace {

// The painted or generated albedo of the land at pos. texel is the lightmap's
// texel size (km): thin hedges and streets fade to their share of a texel
// instead of aliasing into noise.
Vec3 land_albedo(const WorldDesc& desc, Vec3 pos, Vec3 normal, const std::vector<Settlement>& towns, float texel)
{
    const WorldDesc::Surfaces& look = desc.surfaces;
    const float x = pos.x, theta = std::atan2(pos.z, pos.y);
    const float r = std::sqrt(pos.y * pos.y + pos.z * pos.z), h = SEA_RADIUS - r;
    const float d = std::fabs(x) - desc.sea.half_width;
    const Vec3 p = noise_point(x, theta);
    const float slope = 1.0f - dot(normal, inward(pos));  // 0 flat, 1 vertical

    Vec3 albedo;
    if (desc.colour_map) {
        desc.colour_map->sample(x, theta, &albedo.x);
    } else {
        // Fields: a warped grid of plots (about 450 x 300 m by default), each
        // with its own crop, framed by hedges, leaning towards a regional tint
        // so that neighbouring farms share a character; woods cover the
        // rougher ground.
        const float wx = x + look.plot_warp * noise3(p * 0.7f, seeded(desc, 31)),
                    ws = theta * 7.9f + look.plot_warp * noise3(p * 0.7f, seeded(desc, 32));
        const float cw = look.plot_size.lo, ch = look.plot_size.hi;
        const int ci = int(std::floor(wx / cw)), cj = int(std::floor(ws / ch));
        const uint32_t plot = hash3(ci, cj, 0, seeded(desc, 77));
        const Vec3 region = mix(look.lowland, look.upland, smoothstep(-0.3f, 0.4f, fbm(p * 0.25f, 3, seeded(desc, 35))));
        albedo = mix(look.palette[plot % look.palette.size()] * (0.85f + 0.3f * float((plot >> 8) & 255) / 255.0f),
                     region, look.region_share);
        const float ex = std::fabs(wx / cw - ci - 0.5f) * cw, es = std::fabs(ws / ch - cj - 0.5f) * ch;
        const float edge = std::max(ex - cw * 0.5f, es - ch * 0.5f);  // <= 0, distance inside the plot
        albedo = mix(albedo, look.hedge,
                     smoothstep(-look.hedge_width - 0.5f * texel, -look.hedge_width + 0.5f * texel, edge));
        albedo = mix(albedo, look.woods,
                     smoothstep(look.woods_cover.lo, look.woods_cover.hi,
                                fbm(p * look.woods_frequency, 4, seeded(desc, 33))));
        albedo = mix(albedo, desc.land.sand,
                     smoothstep(desc.land.beach_reach.lo, desc.land.beach_reach.hi, d) *
                         smoothstep(desc.land.beach_height.lo, desc.land.beach_height.hi, h));
    }

    for (const Settlement& t : towns) {
        const float dx = x - t.x, ds = wrap_angle(theta - t.theta) * 7.9f;
        const float dist = std::sqrt(dx * dx + ds * ds);
        if (dist > t.radius + 0.05f)
            continue;
        const float u = dx * std::cos(t.angle) + ds * std::sin(t.angle);
        const float v = -dx * std::sin(t.angle) + ds * std::cos(t.angle);
        const float lot = 0.09f;
        const float gu = std::fabs(u / lot - std::round(u / lot)) * lot, gv = std::fabs(v / lot - std::round(v / lot)) * lot;
        const Vec3 town = mix(PAVING, STREET, smoothstep(0.008f + 0.5f * texel, 0.008f - 0.5f * texel, std::min(gu, gv)));
        albedo = mix(albedo, town, smoothstep(t.radius + 0.05f, t.radius - 0.05f, dist));
    }
    if (desc.colour_map)
        return albedo;  // painted rock and snow are the painter's

    albedo = mix(albedo, look.rock, smoothstep(look.rock_slope.lo, look.rock_slope.hi, slope));
    albedo = mix(albedo, look.rock, smoothstep(look.rock_height.lo, look.rock_height.hi, h));
    // Snow only in patches on the highest, flattest ground: a continuous snow
    // line would circle each end of the world as a pale ring.
    albedo = mix(albedo, look.snow,
                 smoothstep(look.snow_height.lo, look.snow_height.hi, h + 0.35f * noise3(p * 2.0f, seeded(desc, 34))) *
                     smoothstep(look.snow_slope.lo, look.snow_slope.hi, slope));
    return albedo;
}

}  // namespace

void build_mesh(WorldDraft& draft)
{
    World& world = draft.world;
    int widest = 0;
    for (const Chart& c : world.charts)
        widest = std::max(widest, c.width + 2);
    if (!draft.simplify)
        for (GridSpec& grid : draft.grids)
            grid.max_error = 0;
    build_grids(world, draft.grids, widest);

    // Smooth normals for the mesh file (not used by the lighting).
    for (size_t t = 0; t < world.triangles.size(); ++t)
        for (uint32_t v : world.triangles[t].v)
            world.vertices[v].normal = world.vertices[v].normal + world.face_normals[t];
    for (Vertex& v : world.vertices)
        v.normal = normalize(v.normal);
}

void paint_surfaces(WorldDraft& draft)
{
    // The textured albedo per texel; the uniform one is UNIFORM_ALBEDO
    // everywhere but on the water and the light spheres.
    World& world = draft.world;
    for (size_t i = 0; i < world.texel_count(); ++i) {
        const int32_t t = world.texel_triangle[i];
        if (t < 0)
            continue;
        const Chart& chart = world.charts[world.triangles[t].chart];
        const int a = int(i % world.atlas_width), b = int(i / world.atlas_width);
        const Vec3 pos = world.surface_point(t, a + 0.5f, b + 0.5f);
        Vec3 albedo = chart.albedo;
        if (chart.surface == Surface::land) {
            albedo = land_albedo(draft.desc, pos, world.face_normals[t], draft.towns, draft.density.land);
        } else if (chart.surface == Surface::coast || chart.surface == Surface::cap) {
            const float r = std::sqrt(pos.y * pos.y + pos.z * pos.z);
            // Bands of strata; the end caps, close to the outer sources, are
            // darker scrub-covered rock so that they do not glow as pale rings.
            albedo = chart.albedo *
                     (0.8f + 0.25f * (0.5f + 0.5f * std::sin(r * 90.0f + 3.0f * noise3(pos * 3.0f, seeded(draft.desc, 41)))));
        }
        const bool own_colour = chart.surface == Surface::sea || chart.surface == Surface::light;
        for (int c = 0; c < 3; ++c) {
            world.albedo_textured[3 * i + c] = (&albedo.x)[c];
            world.albedo_uniform[3 * i + c] = own_colour ? (&chart.albedo.x)[c] : UNIFORM_ALBEDO;
        }
    }

    const std::shared_ptr<const Terrain> terrain = draft.terrain;
    const float half_width = draft.desc.sea.half_width;
    const std::vector<Island> islands = draft.islands;
    const WorldDesc desc = draft.desc;
    world.inside_ground = [terrain, half_width, islands, desc](Vec3 p) {
        const float r = std::sqrt(p.y * p.y + p.z * p.z);
        if (std::fabs(p.x) <= half_width) {
            float top = 0.0f;
            for (const Island& island : islands)
                top = std::max(top, island_height(desc, island, p.x, std::atan2(p.z, p.y)));
            return r >= SEA_RADIUS - top;
        }
        return r >= SEA_RADIUS - terrain->mesh_height(p.x, std::atan2(p.z, p.y));
    };
}

World build_world(const AtlasDensity& density, const WorldDesc& desc, bool simplify)
{
    WorldDraft draft(density, desc);
    draft.simplify = simplify;
    draft.world.haze_extinction = desc.haze_extinction;
    draft.world.sea_half_width = desc.sea.half_width;
    shape_terrain(draft);
    add_land_and_coast(draft);
    add_sea(draft);
    add_islands(draft);
    add_sources_and_lanterns(draft);
    place_towns(draft);
    add_buildings(draft);
    build_mesh(draft);
    paint_surfaces(draft);
    return std::move(draft.world);
}

World build_default_world(const AtlasDensity& density) { return build_world(density, WorldDesc()); }

}  // namespace bake
