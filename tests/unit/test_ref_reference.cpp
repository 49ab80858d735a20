// The reference renderer's estimator against answers known in closed form (a
// lit sphere room, single scattering in a homogeneous haze), against the
// baker's own lightmaps in a small scene where both describe the same light,
// and the properties the fidelity measure relies on: the seed alone decides
// the picture, and the viewer's tone curve is inverted step for step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "fidelity.h"
#include "bake.h"
#include "default_world.h"
#include "parallel.h"
#include "reference.h"
#include "tracer.h"
#include "transport.h"
#include "world.h"
#include "bake_shapes.h"

using namespace bake;

namespace {

using bake_shapes::chart_of;
using bake_shapes::sphere_grid;

// A room: a sphere of radius room (uniform albedo rho, facing in) around a
// source of radius source at its centre, emitting le in set 0 and 2 le in set 1.
World sphere_room(float room, float source, float rho, float le, float haze)
{
    World world;
    world.haze_extinction = haze;
    Light light;
    light.radius = source;
    light.emission[0] = {le, le, le};
    light.emission[1] = {2 * le, 2 * le, 2 * le};
    world.lights.push_back(light);
    world.charts.push_back(chart_of(34, 18, {0.5f, 0.5f, 0.5f}, 0));
    world.charts.push_back(chart_of(130, 66, {rho, rho, rho}, -1));
    build_grids(world, {sphere_grid(0, light.centre, source, false, 32, 16), sphere_grid(1, light.centre, room, true, 64, 32)},
                140);
    return world;
}

// Mean radiance per path of n paths from origin along directions drawn by direction(rng).
template <class Direction>
std::array<Vec3, ref::PATH_COUNT> mean_paths(const ref::Renderer& renderer, Vec3 origin, Direction direction,
                                             const ref::RenderOptions& options, int n)
{
    std::array<Vec3, ref::PATH_COUNT> sum{};
    for (int k = 0; k < n; ++k) {
        Rng rng(options.seed, uint64_t(k));
        renderer.trace(origin, direction(rng), options, rng, sum);
    }
    for (Vec3& v : sum)
        v = v * (1.0f / n);
    return sum;
}

// In a sphere room of radius R around a source of radius r (s = r / R) the
// walls are lit alike: directly by E = pi Le s^2, so that they send
// rho Le s^2 (direct diffuse), and by each other over all of their
// hemisphere but the source's cone, pi (1 - s^2) L. Hence
// L = rho Le s^2 / (1 - rho (1 - s^2)), the rest of it indirect.
TEST(ReferenceEstimator, SphereRoomMatchesClosedForm)
{
    struct Case {
        float rho, source;
        int set;
    };
    for (const Case& c : {Case{0.0f, 0.25f, 0}, Case{0.3f, 0.25f, 1}, Case{0.8f, 0.1f, 0}, Case{0.8f, 0.4f, 1}}) {
        const float le = 100.0f;
        const World world = sphere_room(1.0f, c.source, c.rho, le, 0.0f);
        const Tracer tracer(world);
        const ref::Renderer renderer(world, tracer, nullptr);
        ref::RenderOptions options;
        options.light_set = c.set;
        options.mode = 0;
        // From a point between source and wall, in every direction that misses the source.
        const Vec3 origin{0.0f, 0.0f, 0.6f};
        const auto paths = mean_paths(
            renderer, origin,
            [](Rng& rng) {
                const Vec3 w = sphere_direction(rng.uniform(), rng.uniform());
                return w.z < 0 ? Vec3{w.x, w.y, -w.z} : w;
            },
            options, 20000);
        const double e = world.lights[0].emission[c.set].x, s2 = double(c.source) * c.source;
        const double direct = c.rho * e * s2, whole = direct / (1.0 - c.rho * (1.0 - s2));
        const std::string what = "rho " + std::to_string(c.rho) + " source " + std::to_string(c.source);
        EXPECT_NEAR(paths[ref::DIRECT_DIFFUSE].x, direct, 0.01 * direct + 1e-6) << what;
        EXPECT_NEAR(paths[ref::INDIRECT_DIFFUSE].x, whole - direct, 0.03 * (whole - direct) + 1e-6) << what;
        for (int p : {ref::EMISSION, ref::DIRECT_SPECULAR, ref::DIRECT_SCATTERING, ref::INDIRECT_SPECULAR,
                      ref::INDIRECT_SCATTERING})
            EXPECT_EQ(paths[p].x, 0.0f) << what << ", path " << ref::path_name(p);
    }
}

// J(d) = sigma / (4 pi) Le * integral over the source's visible cap of
// exp(-sigma t(w)) dw, t the distance to the sphere's surface along w
// (Simpson's rule over the angle from the centre direction).
double in_scattered(double d, double a, double sigma, double le)
{
    const double gamma_max = std::asin(a / d);
    const int n = 400;
    double integral = 0;
    for (int k = 0; k <= n; ++k) {
        const double g = gamma_max * k / n;
        const double t = d * std::cos(g) - std::sqrt(std::max(0.0, a * a - d * d * std::sin(g) * std::sin(g)));
        integral += std::exp(-sigma * t) * std::sin(g) * (k == 0 || k == n ? 1 : (k % 2 ? 4 : 2));
    }
    return sigma / (4 * PI) * le * integral * gamma_max / (3 * n) * 2 * PI;
}

// Along a ray from o in direction w to a black wall at distance far, the haze
// sends integral of exp(-sigma t) J(|o + t w|) dt (Simpson's rule again).
double single_scattering(Vec3 o, Vec3 w, double far, double a, double sigma, double le)
{
    const int n = 2000;
    double sum = 0;
    for (int k = 0; k <= n; ++k) {
        const double t = far * k / n;
        const double d = length(o + w * float(t));
        sum += std::exp(-sigma * t) * in_scattered(d, a, sigma, le) * (k == 0 || k == n ? 1 : (k % 2 ? 4 : 2));
    }
    return sum * far / (3 * n);
}

TEST(ReferenceEstimator, DirectScatteringMatchesSingleScatteringInClosedForm)
{
    struct Case {
        float sigma, miss;  // per km; km between the ray and the source's centre
    };
    for (const Case& c : {Case{0.05f, 1.0f}, Case{0.3f, 2.0f}, Case{1.0f, 0.8f}}) {
        const float le = 1000.0f, room = 10.0f, source = 0.4f;
        const World world = sphere_room(room, source, 0.0f, le, c.sigma);
        const Tracer tracer(world);
        const ref::Renderer renderer(world, tracer, nullptr);
        ref::RenderOptions options;
        options.light_set = 0;
        const Vec3 origin{-5.0f, c.miss, 0.0f}, w{1.0f, 0.0f, 0.0f};
        const Hit hit = [&] {
            uint64_t rays = 0;
            return tracer.intersect(origin, w, 0.0f, 1e9f, rays);
        }();
        ASSERT_TRUE(hit.found);
        const auto paths = mean_paths(renderer, origin, [&](Rng&) { return w; }, options, 40000);
        const double expected = single_scattering(origin, w, hit.distance, source, c.sigma, le);
        EXPECT_NEAR(paths[ref::DIRECT_SCATTERING].x, expected, 0.01 * expected) << "sigma " << c.sigma;
        EXPECT_EQ(paths[ref::EMISSION].x, 0.0f);
        EXPECT_EQ(paths[ref::DIRECT_DIFFUSE].x, 0.0f) << "black walls reflect nothing";
    }
}

// The baker's lightmaps and the reference describe the same light: a camera
// ray's direct and indirect diffuse radiance, averaged over many rays, equals
// the lightmaps' texels where the rays hit. Here with a plate that shades part
// of the room, so the light is not uniform, and in both albedo modes.
TEST(ReferenceEstimator, AgreesWithTheBakersLightmapsInASmallRoom)
{
    World world;
    world.haze_extinction = 0.02f;
    Light light;
    light.radius = 0.2f;
    light.emission[0] = {300, 300, 300};
    light.emission[1] = {600, 450, 300};
    world.lights.push_back(light);
    world.charts.push_back(chart_of(18, 10, {0.5f, 0.5f, 0.5f}, 0));
    world.charts.push_back(chart_of(130, 66, {0.6f, 0.5f, 0.4f}, -1));
    world.charts.push_back(chart_of(8, 8, {0.2f, 0.2f, 0.2f}, -1));
    world.charts.push_back(chart_of(8, 8, {0.2f, 0.2f, 0.2f}, -1));
    const auto plate = [](int chart, float x, Vec3 front) {
        return GridSpec{chart, 1, 1, [x](int i, int j) { return Vec3{x, -0.8f + 1.6f * i, -0.8f + 1.6f * j}; },
                        [front](Vec3) { return front; }};
    };
    // Two faces of a thin plate at x = 1 km, shading part of the wall beyond it.
    build_grids(world,
                {sphere_grid(0, light.centre, light.radius, false, 16, 8), sphere_grid(1, light.centre, 3.0f, true, 64, 32),
                 plate(2, 1.0f, {-1, 0, 0}), plate(3, 1.001f, {1, 0, 0})},
                140);
    const Tracer tracer(world);
    Runner runner(2, nullptr);
    Lightmaps maps;
    compute_emission(world, maps);
    compute_direct_diffuse(world, tracer, runner, 64, maps);
    Image haze[LIGHT_SET_COUNT];
    compute_direct_scattering(world, tracer, runner, 32, 8, true, haze);
    compute_indirect_diffuse(world, tracer, runner, 256, 64, 0, haze, maps);

    const ref::Renderer renderer(world, tracer, nullptr);
    for (int set = 0; set < LIGHT_SET_COUNT; ++set)
        for (int mode = 0; mode < MODE_COUNT; ++mode) {
            ref::RenderOptions options;
            options.light_set = set;
            options.mode = mode;
            // From near the wall behind the source towards the plate and the wall it shades.
            const Vec3 origin{-2.0f, 0.3f, 0.2f};
            Vec3 reference_sum[2], baker_sum[2];
            const int n = 6000;
            for (int k = 0; k < n; ++k) {
                Rng rng(7, uint64_t(k));
                const Vec3 w = normalize(Vec3{1.0f, 2.0f * rng.uniform() - 1.0f, 2.0f * rng.uniform() - 1.0f});
                uint64_t rays = 0;
                const Hit hit = tracer.intersect(origin, w, 0.0f, 1e9f, rays);
                if (!hit.found || world.charts[world.triangles[hit.triangle].chart].light >= 0)
                    continue;
                // The camera's own ray: no haze on it, so only the surfaces' light counts.
                ref::RenderOptions no_haze = options;
                std::array<Vec3, ref::PATH_COUNT> paths{};
                renderer.trace(origin, w, no_haze, rng, paths);
                const size_t texel = world.hit_texel(hit.triangle, hit.b1, hit.b2);
                const float attenuation = std::exp(-world.haze_extinction * hit.distance);
                const int i = int(3 * texel);
                reference_sum[0] = reference_sum[0] + paths[ref::DIRECT_DIFFUSE];
                reference_sum[1] = reference_sum[1] + paths[ref::INDIRECT_DIFFUSE];
                baker_sum[0] = baker_sum[0] + Vec3{maps.direct_diffuse[set][mode][i], maps.direct_diffuse[set][mode][i + 1],
                                                   maps.direct_diffuse[set][mode][i + 2]} * attenuation;
                baker_sum[1] = baker_sum[1] + Vec3{maps.indirect_diffuse[set][mode][i],
                                                   maps.indirect_diffuse[set][mode][i + 1],
                                                   maps.indirect_diffuse[set][mode][i + 2]} * attenuation;
            }
            for (int p = 0; p < 2; ++p)
                for (int c = 0; c < 3; ++c) {
                    const float r = (&reference_sum[p].x)[c], b = (&baker_sum[p].x)[c];
                    EXPECT_NEAR(r, b, 0.04f * b) << (p ? "indirect" : "direct") << " diffuse, set " << set << " mode "
                                                 << mode << " channel " << c;
                }
        }
}

// The baked volume's value at p: the voxel holding it (its mean stands for its
// points), as the grid's layout in transport.h places voxels.
Vec3 voxel_value(const Image& volume, Vec3 p)
{
    const int size = volume.width;
    const int i = std::clamp(int((p.y + VOLUME_HALF_SIZE) / (2 * VOLUME_HALF_SIZE) * size), 0, size - 1);
    const int j = std::clamp(int((p.z + VOLUME_HALF_SIZE) / (2 * VOLUME_HALF_SIZE) * size), 0, size - 1);
    const int k = std::clamp(int((p.x + WORLD_HALF_LENGTH) / (2 * WORLD_HALF_LENGTH) * VOLUME_SLICES), 0, VOLUME_SLICES - 1);
    const float* v = &volume.rgb[3 * ((size_t(k) * size + j) * size + i)];
    return {v[0], v[1], v[2]};
}

// In a room filled with haze thick enough that much of the light reaching a
// wall was scattered on its way, and much of the haze's light was scattered
// more than once, the baker's indirect paths must hold that light as the
// reference's do: the indirect diffuse radiance of the wall where a plate
// shades it and where the source lights it (seen from close by, so that most
// camera rays reach it), and the indirect scattering that the volume sends
// along camera rays across the room (integral of exp(-sigma t) J(t) dt, J
// read from the voxels the ray crosses).
TEST(ReferenceEstimator, AgreesWithTheBakersIndirectLightInAHazyRoom)
{
    struct Case {
        float sigma, rho;  // per km; the walls' albedo
        int set, mode;
    };
    for (const Case& c : {Case{0.1f, 0.5f, 1, 0}, Case{0.3f, 0.2f, 0, 0}, Case{0.3f, 0.7f, 1, 0}, Case{0.3f, 0.4f, 1, 1}}) {
        const std::string what = "sigma " + std::to_string(c.sigma) + " rho " + std::to_string(c.rho) + " mode " +
                                 std::to_string(c.mode);
        World world;
        world.haze_extinction = c.sigma;
        Light light;
        light.radius = 0.3f;
        light.emission[0] = {200, 200, 200};
        light.emission[1] = {400, 300, 200};
        world.lights.push_back(light);
        // The source reflects nothing, as the reference's sources.
        world.charts.push_back(chart_of(18, 10, {0.0f, 0.0f, 0.0f}, 0));
        world.charts.push_back(chart_of(130, 66, {c.rho, c.rho, c.rho}, -1));
        world.charts.push_back(chart_of(8, 8, {c.rho, c.rho, c.rho}, -1));
        world.charts.push_back(chart_of(8, 8, {c.rho, c.rho, c.rho}, -1));
        const auto plate = [](int chart, float z, Vec3 front) {
            return GridSpec{chart, 1, 1, [z](int i, int j) { return Vec3{-1.5f + 3.0f * i, -1.5f + 3.0f * j, z}; },
                            [front](Vec3) { return front; }};
        };
        // A room of 6 km radius, the most the volumes' grid holds, with a plate
        // at z = 2 km that shades part of the wall and of the haze beyond it.
        // It lies along the axis, as the lanterns' panels do: the volumes'
        // slices across the axis are 1.1 km thick, too coarse for the edge of
        // a shadow cast along it.
        build_grids(world,
                    {sphere_grid(0, light.centre, light.radius, false, 16, 8), sphere_grid(1, light.centre, 6.0f, true, 64, 32),
                     plate(2, 2.0f, {0, 0, -1}), plate(3, 2.002f, {0, 0, 1})},
                    140);
        // Beyond the wall is no air: the voxels across it average the room's side alone.
        world.inside_ground = [](Vec3 p) { return length(p) > 6.0f; };
        const Tracer tracer(world);
        Runner runner(2, nullptr);
        Lightmaps maps;
        compute_emission(world, maps);
        compute_direct_diffuse(world, tracer, runner, 32, maps);
        Image direct[LIGHT_SET_COUNT], indirect[LIGHT_SET_COUNT][MODE_COUNT];
        compute_direct_scattering(world, tracer, runner, 32, 8, true, direct);
        compute_indirect_diffuse(world, tracer, runner, 128, 64, 1, direct, maps);
        compute_indirect_scattering(world, tracer, runner, 32, 64, direct, maps, indirect);

        const ref::Renderer renderer(world, tracer, nullptr);
        ref::RenderOptions options;
        options.light_set = c.set;
        options.mode = c.mode;
        // Per ray, in luminance: reference and baker, diffuse (shaded, lit) and scattering.
        double reference[3] = {0, 0, 0}, baker[3] = {0, 0, 0}, without_haze = 0;
        const int n = 8000;
        for (int k = 0; k < 3 * n; ++k) {
            const int part = k % 3;
            // 0.6 km before the shaded wall, 0.6 km before the lit wall, and
            // behind the source towards the plate and the wall it shades.
            const Vec3 origin = part == 0 ? Vec3{0.3f, 0.2f, 5.4f} : part == 1 ? Vec3{0.3f, 0.2f, -5.4f} : Vec3{0.5f, 0.4f, -3.0f};
            const float ahead = part == 1 ? -1.0f : 1.0f;
            Rng rng(13, uint64_t(k));
            const Vec3 w = normalize(Vec3{2.0f * rng.uniform() - 1.0f, 2.0f * rng.uniform() - 1.0f, ahead});
            uint64_t rays = 0;
            const Hit hit = tracer.intersect(origin, w, 0.0f, 1e9f, rays);
            if (!hit.found || world.charts[world.triangles[hit.triangle].chart].light >= 0)
                continue;
            std::array<Vec3, ref::PATH_COUNT> paths{};
            renderer.trace(origin, w, options, rng, paths);
            if (part < 2) {
                reference[part] += ref::luminance(&paths[ref::INDIRECT_DIFFUSE].x);
                const size_t texel = world.hit_texel(hit.triangle, hit.b1, hit.b2);
                baker[part] += ref::luminance(&maps.indirect_diffuse[c.set][c.mode][3 * texel]) *
                               std::exp(-c.sigma * hit.distance);
                // The reference with a haze that only dims what follows the
                // camera's ray: what a baker that left out the haze's light matches.
                ref::RenderOptions dimming = options;
                dimming.haze_after_first = false;
                std::array<Vec3, ref::PATH_COUNT> dimmed{};
                renderer.trace(origin, w, dimming, rng, dimmed);
                without_haze += part == 0 ? ref::luminance(&dimmed[ref::INDIRECT_DIFFUSE].x) : 0.0;
                continue;
            }
            reference[2] += ref::luminance(&paths[ref::INDIRECT_SCATTERING].x);
            const int steps = 64;
            for (int q = 0; q < steps; ++q) {
                const float t = (q + 0.5f) / steps * hit.distance;
                const Vec3 j = voxel_value(indirect[c.set][c.mode], origin + w * t);
                baker[2] += ref::luminance(&j.x) * std::exp(-c.sigma * t) * hit.distance / steps;
            }
        }
        // The tolerance is twice the noise of the two estimates together at
        // these counts: a second seed moves the reference's ratios by up to
        // 0.05, another way of drawing the baker's points in the haze the
        // baker's by 0.06. With the haze's light left out the shade's ratio is
        // over 6.
        const char* const names[3] = {"indirect diffuse in the shade", "indirect diffuse in the light",
                                      "indirect scattering"};
        for (int p = 0; p < 3; ++p) {
            ASSERT_GT(baker[p], 0.0) << names[p] << ", " << what;
            EXPECT_NEAR(reference[p] / baker[p], 1.0, 0.12) << names[p] << ", " << what;
        }
        // The case is one where the haze's light matters.
        EXPECT_LT(without_haze, 0.7 * reference[0]) << what;
    }
}

// The same agreement on the cylinder world itself at the tiny preset: the
// ground, towns and end caps that a camera above the land sees, with and
// without lanterns, for the single source and all five, in both albedo modes.
TEST(ReferenceEstimator, AgreesWithTheBakersLightmapsOnTheTinyWorld)
{
    struct Case {
        bool lanterns;
        int set, mode;
    };
    Preset preset;
    ASSERT_TRUE(find_preset("tiny", preset));
    for (const Case& c : {Case{false, 0, 1}, Case{true, 1, 0}}) {
        WorldDesc desc;
        desc.lanterns.enabled = c.lanterns;
        const World world = build_world(preset.density, desc);
        const Tracer tracer(world);
        Runner runner(2, nullptr);
        Lightmaps maps;
        compute_emission(world, maps);
        compute_direct_diffuse(world, tracer, runner, 16, maps);
        const ref::Renderer renderer(world, tracer, nullptr);
        ref::RenderOptions options;
        options.light_set = c.set;
        options.mode = c.mode;
        // 1 km above the land at x = 8 km, looking down and out over the ground.
        const Vec3 origin{8.0f, 0.0f, -6.8f};
        double reference = 0, baker = 0;
        int hits = 0;
        for (int k = 0; k < 8000; ++k) {
            Rng rng(11, uint64_t(k));
            const Vec3 w = normalize(Vec3{3.0f * rng.uniform() - 1.5f, 3.0f * rng.uniform() - 1.5f, -1.0f});
            uint64_t rays = 0;
            const Hit hit = tracer.intersect(origin, w, 0.0f, 1e9f, rays);
            if (!hit.found || world.charts[world.triangles[hit.triangle].chart].surface == Surface::sea ||
                world.charts[world.triangles[hit.triangle].chart].light >= 0)
                continue;
            std::array<Vec3, ref::PATH_COUNT> paths{};
            renderer.trace(origin, w, options, rng, paths);
            const size_t texel = world.hit_texel(hit.triangle, hit.b1, hit.b2);
            const float* d = &maps.direct_diffuse[c.set][c.mode][3 * texel];
            reference += ref::luminance(&paths[ref::DIRECT_DIFFUSE].x);
            baker += ref::luminance(d) * std::exp(-world.haze_extinction * hit.distance);
            ++hits;
        }
        ASSERT_GT(hits, 4000);
        ASSERT_GT(baker, 0.0);
        EXPECT_NEAR(reference / baker, 1.0, 0.05)
            << (c.lanterns ? "lanterns" : "no lanterns") << ", set " << c.set << ", mode " << c.mode;
    }
}

// The ward table the viewer reads the sources' glints from, against the
// reference's direct specular light off a flat sea, at the mirror point of
// each source seen from 1.2 km above the water: Fresnel times the table's
// value (trilinear between its cells, as the GL reads level 0) must be what
// the reference gathers, once the haze between the camera and the water is
// taken off. Without lanterns, whose panels the table averages around the
// axis (a sea point under a panel sees nothing of the source above it, one in
// a gap twice the table's value).
TEST(ReferenceEstimator, FlatSeaGlintsAgreeWithTheWardTable)
{
    Preset preset;
    ASSERT_TRUE(find_preset("tiny", preset));
    WorldDesc desc;
    desc.lanterns.enabled = false;
    const World world = build_world(preset.density, desc);
    const Tracer tracer(world);
    Runner runner(2, nullptr);
    std::vector<float> table;
    compute_ward(world, tracer, runner, 4, 16, table);
    const auto lookup = [&](float x, Vec3 r, int set) {
        float phi = std::atan2(r.y, r.x);
        if (phi < 0.0f)
            phi += float(2 * PI);
        const float beta = std::asin(std::clamp(r.z, 0.0f, 1.0f));
        const float cell[3] = {std::clamp((x + SEA_HALF_WIDTH) / (2 * SEA_HALF_WIDTH), 0.0f, 1.0f) * (WARD_POSITIONS - 1),
                               phi / float(2 * PI) * (WARD_AZIMUTHS - 1), beta / float(PI / 2) * (WARD_ELEVATIONS - 1)};
        const int sizes[3] = {WARD_POSITIONS, WARD_AZIMUTHS, WARD_ELEVATIONS};
        int base[3];
        float t[3];
        for (int a = 0; a < 3; ++a) {
            base[a] = std::min(int(cell[a]), sizes[a] - 2);
            t[a] = cell[a] - base[a];
        }
        double value = 0;
        for (int corner = 0; corner < 8; ++corner) {
            double weight = 1;
            int at[3];
            for (int a = 0; a < 3; ++a) {
                const int step = (corner >> a) & 1;
                at[a] = base[a] + step;
                weight *= step ? t[a] : 1.0f - t[a];
            }
            value += weight * table[((size_t(at[2]) * WARD_AZIMUTHS + at[1]) * WARD_POSITIONS + at[0]) * 3 + set];
        }
        return value;
    };
    const ref::Renderer renderer(world, tracer, nullptr);
    const float camera_x = -1.4f, height = 1.2f;
    const Vec3 camera{camera_x, 0.0f, -(SEA_RADIUS - height)};
    int cases = 0;
    for (int set = 0; set < 2; ++set)
        for (const Light& light : world.lights) {
            if (light.emission[set].x <= 0.0f)
                continue;
            // The sources lie on the axis, SEA_RADIUS above the water.
            const float x = camera_x + (light.centre.x - camera_x) * height / (height + SEA_RADIUS);
            if (std::abs(x) > world.sea_half_width - 0.3f)
                continue;
            SCOPED_TRACE("set " + std::to_string(set) + ", source at x = " + std::to_string(light.centre.x));
            const Vec3 p{x, 0.0f, -SEA_RADIUS};
            const Vec3 w = normalize(p - camera);
            ref::RenderOptions options;
            options.light_set = set;
            options.seed = 5;
            const std::array<Vec3, ref::PATH_COUNT> paths = mean_paths(renderer, camera, [&](Rng&) { return w; }, options, 4000);
            const float reference = ref::luminance(&paths[ref::DIRECT_SPECULAR].x) /
                                    std::exp(-world.haze_extinction * length(p - camera));
            const Vec3 up{0, 0, 1};  // at (x, 0, -8), towards the axis
            const float cosine = -dot(w, up), grazing = 1.0f - cosine;
            const float fresnel = 0.0201f + (1.0f - 0.0201f) * grazing * grazing * grazing * grazing * grazing;
            const Vec3 r = w + up * (2.0f * cosine);
            // The sea's frame at angle -pi/2: along the axis, around it (towards -y), up.
            const double ward = fresnel * lookup(x, Vec3{r.x, -r.y, r.z}, set);
            ASSERT_GT(ward, 0.0);
            EXPECT_NEAR(reference / ward, 1.0, 0.08) << "reference " << reference << ", table " << ward;
            ++cases;
        }
    EXPECT_GE(cases, 3);
}

// The seed alone decides a picture: not the number of threads; and the
// paths add up to the whole.
TEST(ReferenceRender, SameSeedSamePictureWhateverTheThreads)
{
    const World world = sphere_room(2.0f, 0.2f, 0.5f, 100.0f, 0.1f);
    const Tracer tracer(world);
    const ref::Renderer renderer(world, tracer, nullptr);
    ref::Camera camera;
    camera.position = {0.0f, 0.0f, 1.0f};
    camera.corners = {Vec3{-1, -1, -1}, Vec3{1, -1, -1}, Vec3{-1, 1, -1}, Vec3{1, 1, -1}};
    ref::RenderOptions options;
    options.width = 24;
    options.height = 16;
    options.samples = 6;
    options.threads = 1;
    const ref::Frame one = renderer.render(camera, options);
    options.threads = 3;
    const ref::Frame three = renderer.render(camera, options);
    options.seed = 2;
    const ref::Frame other = renderer.render(camera, options);
    EXPECT_EQ(one.samples, 6);
    for (int p = 0; p < ref::PATH_COUNT; ++p)
        EXPECT_EQ(one.paths[p], three.paths[p]) << ref::path_name(p);
    EXPECT_NE(one.paths[ref::DIRECT_SCATTERING], other.paths[ref::DIRECT_SCATTERING]);
    const std::vector<float> total = one.total();
    double sum = 0;
    for (float v : total)
        sum += v;
    EXPECT_GT(sum, 0.0);
    // The source straight ahead of the camera is seen as itself.
    const size_t centre = (size_t(options.height / 2) * options.width + options.width / 2) * 3;
    EXPECT_GT(one.paths[ref::EMISSION][centre], 10.0f);
}

// The viewer's tone curve is inverted to the middle of each 8-bit step, and a
// bracket near white gives way to a darker one.
TEST(ReferenceMeasure, DisplayValuesReadBackToRadiance)
{
    for (float exposed : {0.002f, 0.05f, 0.4f, 1.0f, 2.0f, 3.0f, 10.0f}) {
        const uint8_t v = ref::display_value(exposed);
        EXPECT_EQ(ref::display_value(ref::exposed_radiance(v)), v) << exposed;
        // Within half a step, which is widest in the toe and the shoulder.
        if (exposed >= 0.05f && exposed <= 2.0f) {
            EXPECT_NEAR(ref::exposed_radiance(v), exposed, 0.02f * exposed) << exposed;
        }
    }
    EXPECT_EQ(ref::display_value(ref::WHITE_EXPOSED * 1.01f), 255);
    EXPECT_LT(ref::display_value(ref::WHITE_EXPOSED * 0.9f), 255);

    // Two pixels at exposures 1 and 8: the first is near white at 8, the second dark at 1.
    const float radiance[2] = {1.5f, 0.01f};
    std::vector<Picture> frames(2);
    const std::vector<float> exposures = {8.0f, 1.0f};
    for (int k = 0; k < 2; ++k) {
        frames[k].width = 2;
        frames[k].height = 1;
        for (float r : radiance)
            for (int c = 0; c < 3; ++c)
                frames[k].rgb.push_back(ref::display_value(r * exposures[k]));
    }
    const std::vector<float> merged = ref::merge_brackets(frames, exposures);
    EXPECT_NEAR(merged[0], 1.5f, 0.04f);
    EXPECT_NEAR(merged[3], 0.01f, 0.0004f);
}

}  // namespace

namespace {

// The measure's figures on pictures whose answer is plain: the same
// picture, one twice as bright, and black pixels judged against the floor.
TEST(ReferenceMeasure, FiguresOfKnownDifferences)
{
    const float exposure = 0.1f, floor = ref::FLOOR_EXPOSED / exposure;
    // Four grey pixels: two lit, one dark below the floor, one black.
    const std::vector<float> reference = {4, 4, 4, 1, 1, 1, floor / 2, floor / 2, floor / 2, 0, 0, 0};
    struct Case {
        const char* what;
        float scale;       // the viewer's picture: the reference times this
        float black;       // and this in the black pixel
        double error, bias;
    };
    const Case cases[] = {
        {"identical", 1.0f, 0.0f, 0.0, 0.0},
        {"twice as bright", 2.0f, 0.0f, (1.0 + 1.0 + 0.5 + 0.0) / 4, 1.0},
        {"light where the reference is black", 1.0f, floor, 1.0 / 4, floor / (5.0 + floor / 2)},
    };
    for (const Case& c : cases) {
        std::vector<float> viewer = reference;
        for (float& v : viewer)
            v *= c.scale;
        for (int i = 9; i < 12; ++i)
            viewer[i] = c.black;
        Picture display = ref::tone_map(viewer, 4, 1, exposure);
        const ref::PathFigures f = ref::compare(viewer, reference, reference, display, exposure);
        EXPECT_NEAR(f.relative_error, c.error, 1e-4) << c.what;
        EXPECT_NEAR(f.bias, c.bias, 1e-4) << c.what;
        EXPECT_NEAR(f.share, 1.0, 1e-6) << c.what;
        const Picture own = ref::tone_map(reference, 4, 1, exposure);
        double display_difference = 0;
        for (size_t i = 0; i < own.rgb.size(); ++i)
            display_difference += std::abs(int(own.rgb[i]) - int(display.rgb[i]));
        EXPECT_NEAR(f.display, display_difference / (255.0 * 12), 1e-9) << c.what;
    }
    // Light beyond white counts as white on both sides.
    const std::vector<float> bright = {1000, 1000, 1000}, brighter = {5000, 5000, 5000};
    const ref::PathFigures f = ref::compare(brighter, bright, bright, ref::tone_map(brighter, 1, 1, exposure), exposure);
    EXPECT_EQ(f.relative_error, 0.0);
    EXPECT_EQ(f.bias, 0.0);
}

}  // namespace
