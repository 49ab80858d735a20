// The reference path tracer (see reference.h).
#include "reference.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "constants.h"
#include "parallel.h"

namespace ref {

using bake::Hit;
using bake::Rng;
using bake::Vec3;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
// Ray origins leave a surface by this much along its normal (km), as the baker's.
constexpr float SURFACE_OFFSET = 1e-4f;
// Water seen from air: Fresnel reflectance at normal incidence (shaders/zarn.glsl's WATER_F0).
constexpr float WATER_F0 = 0.0201f;
// Share of the sea's paths that go on from its surface reflection rather than
// its body (the sources' light straight from the sea point counts both).
constexpr float SEA_SPECULAR_CHOICE = 0.5f;
// Samples per pixel in one pass over the picture; the time budget is checked
// between passes.
constexpr int PASS_SAMPLES = 4;
constexpr float INV_FOUR_PI = float(1.0 / (4.0 * bake::PI));

const char* const PATH_NAMES[PATH_COUNT] = {"direct",           "direct-diffuse",   "direct-specular",
                                            "direct-scattering", "indirect-diffuse", "indirect-specular",
                                            "indirect-scattering"};

// The kind of a path's first event from the camera.
enum Kind { DIFFUSE, SPECULAR, SCATTERING };
int path_of(Kind first, bool direct)
{
    static const int direct_paths[3] = {DIRECT_DIFFUSE, DIRECT_SPECULAR, DIRECT_SCATTERING};
    static const int indirect_paths[3] = {INDIRECT_DIFFUSE, INDIRECT_SPECULAR, INDIRECT_SCATTERING};
    return direct ? direct_paths[first] : indirect_paths[first];
}

float sphere_distance(Vec3 p, Vec3 w, Vec3 c, float r)
{
    const Vec3 d = c - p;
    const float b = dot(d, w), disc = b * b - (dot(d, d) - r * r);
    return b - std::sqrt(std::max(0.0f, disc));
}

float rgb_luminance(Vec3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// The ward table's lobe (tools/bake/transport.cpp) for a direction at cosine c
// to the mirror direction: a distribution over directions (its integral over
// the sphere is 1) of rms slope alpha.
float lobe(float c)
{
    if (c <= 0.0f)
        return 0.0f;
    const float alpha2 = bake::WARD_ROUGHNESS * bake::WARD_ROUGHNESS;
    const float tan2 = (1.0f - c * c) / (c * c);
    return std::exp(-tan2 / alpha2) / (float(bake::PI) * alpha2 * c * c * c);
}

// A direction drawn from lobe() around the unit direction r.
Vec3 lobe_direction(Vec3 r, float u1, float u2)
{
    const float tangent = bake::WARD_ROUGHNESS * std::sqrt(-std::log(std::max(1.0f - u1, 1e-30f)));
    const float c = 1.0f / std::sqrt(1.0f + tangent * tangent), s = tangent * c;
    Vec3 t, b;
    bake::basis(r, t, b);
    const float phi = float(2 * bake::PI) * u2;
    return t * (s * std::cos(phi)) + b * (s * std::sin(phi)) + r * c;
}

Vec3 albedo_at(const bake::World& world, int mode, const Hit& hit)
{
    const std::vector<float>& a = mode == 0 ? world.albedo_textured : world.albedo_uniform;
    const size_t i = world.hit_texel(hit.triangle, hit.b1, hit.b2);
    return {a[3 * i], a[3 * i + 1], a[3 * i + 2]};
}

}  // namespace

const char* path_name(int path) { return path >= 0 && path < PATH_COUNT ? PATH_NAMES[path] : "all"; }

int find_path(const std::string& name)
{
    for (int p = 0; p < PATH_COUNT; ++p)
        if (name == PATH_NAMES[p])
            return p;
    return -1;
}

std::vector<float> Frame::total() const
{
    std::vector<float> sum(paths[0].size(), 0.0f);
    for (const std::vector<float>& p : paths)
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += p[i];
    return sum;
}

Renderer::Renderer(const bake::World& world, const bake::Tracer& tracer, const SeaWaves* waves)
    : world_(world), tracer_(tracer), waves_(waves)
{
}

namespace {

// The light arriving at p straight from source l along one direction drawn
// uniformly in its cone, over that direction's density: emission x solid
// angle x haze transmittance, zero when shadowed; the direction in w.
Vec3 source_sample(const bake::World& world, const bake::Tracer& tracer, int set, size_t l, Vec3 p, float u1,
                   float u2, Vec3& w, uint64_t& rays)
{
    const bake::Light& light = world.lights[l];
    const Vec3 to = light.centre - p;
    const float d = length(to);
    if (d <= light.radius)
        return {};
    const float cos_max = std::sqrt(std::max(0.0f, 1.0f - light.radius * light.radius / (d * d)));
    w = bake::cone_direction(to * (1.0f / d), cos_max, u1, u2);
    const float t = sphere_distance(p, w, light.centre, light.radius);
    // The sphere's mesh lies inside the true sphere: stopping a hair short of
    // the true surface never sees the source's own triangles.
    if (tracer.occluded(p, w, 0.0f, t * 0.9999f, rays))
        return {};
    const float solid_angle = float(2 * bake::PI) * (1.0f - cos_max);
    return light.emission[set] * (solid_angle * std::exp(-world.haze_extinction * t));
}

// Picks index l with probability weights[l] / total (u uniform in [0, 1)).
size_t pick(const std::vector<float>& weights, float total, float u)
{
    float left = u * total;
    size_t l = 0;
    while (l + 1 < weights.size() && (weights[l] <= 0.0f || left >= weights[l])) {
        left -= weights[l];
        ++l;
    }
    return l;
}

// Each source's weight for a sample of the light arriving at p: its
// brightness times the solid angle it spans seen from p (0 from inside it).
// Returns their sum.
float source_weights(const bake::World& world, int set, Vec3 p, std::vector<float>& weights)
{
    weights.assign(world.lights.size(), 0.0f);
    float total = 0.0f;
    for (size_t l = 0; l < weights.size(); ++l) {
        const bake::Light& light = world.lights[l];
        const Vec3 to = light.centre - p;
        const float d2 = dot(to, to);
        if (d2 <= light.radius * light.radius)
            continue;
        const float sin2 = light.radius * light.radius / d2, cos_max = std::sqrt(std::max(0.0f, 1.0f - sin2));
        weights[l] = rgb_luminance(light.emission[set]) * float(2 * bake::PI) * (1.0f - cos_max);
        total += weights[l];
    }
    return total;
}

// One sample of the light arriving at p straight from the sources: a source
// chosen in proportion to its brightness times its solid angle. Returns the
// radiance over the sample's density and the direction in w.
Vec3 sample_source(const bake::World& world, const bake::Tracer& tracer, int set, Vec3 p, Rng& rng, Vec3& w,
                   uint64_t& rays)
{
    thread_local std::vector<float> weights;
    const float total = source_weights(world, set, p, weights);
    const float u = rng.uniform(), u1 = rng.uniform(), u2 = rng.uniform();
    if (total <= 0.0f)
        return {};
    const size_t l = pick(weights, total, u);
    if (weights[l] <= 0.0f)
        return {};
    return source_sample(world, tracer, set, l, p, u1, u2, w, rays) * (total / weights[l]);
}

// One sample of the light arriving at p straight from the sources, to be
// weighed by the glossy lobe around the unit mirror direction r: the source
// chosen half of the time in proportion to its brightness times its solid
// angle (as sample_source), half in proportion to that times the lobe
// towards its centre. A glint is the one source in the lobe, which brightness
// alone chose as rarely as any other; the first half keeps every source
// possible, wherever the lobe's tail still reaches it. Returns the radiance
// over the sample's density and the direction in w.
Vec3 sample_source_in_lobe(const bake::World& world, const bake::Tracer& tracer, int set, Vec3 p, Vec3 r, Rng& rng,
                           Vec3& w, uint64_t& rays)
{
    const size_t n = world.lights.size();
    thread_local std::vector<float> weights, lobed;
    const float total = source_weights(world, set, p, weights);
    lobed.assign(n, 0.0f);
    float lobed_total = 0.0f;
    for (size_t l = 0; l < n; ++l) {
        if (weights[l] <= 0.0f)
            continue;
        const Vec3 to = world.lights[l].centre - p;
        lobed[l] = weights[l] * lobe(dot(to, r) / std::sqrt(dot(to, to)));
        lobed_total += lobed[l];
    }
    const float u = rng.uniform(), u1 = rng.uniform(), u2 = rng.uniform();
    if (total <= 0.0f)
        return {};
    // The mixture's share of source l: half of each choice, or all of the
    // first where the lobe reaches no source's centre.
    const float lobe_share = lobed_total > 0.0f ? 0.5f : 0.0f;
    for (size_t l = 0; l < n; ++l)
        weights[l] = (1.0f - lobe_share) * weights[l] / total + (lobe_share > 0.0f ? lobe_share * lobed[l] / lobed_total : 0.0f);
    const size_t l = pick(weights, 1.0f, u);
    if (weights[l] <= 0.0f)
        return {};
    return source_sample(world, tracer, set, l, p, u1, u2, w, rays) * (1.0f / weights[l]);
}

// One sample of the light the haze scatters once towards origin along the
// unit direction w from the sources, up to distance far (finite):
// integral over t of sigma T(t) (1 / 4 pi) integral Le V T dw dt. The point
// is drawn equiangularly about a source (density falling as the inverse
// square of the distance to it, as the light does), the source in proportion
// to its brightness times the angle the segment spans from it: the shafts
// and glows near the sources, which points drawn by the transmittance alone
// found too rarely, come out smooth.
Vec3 sample_in_scattering(const bake::World& world, const bake::Tracer& tracer, int set, Vec3 origin, Vec3 w,
                          float far, Rng& rng, uint64_t& rays)
{
    const float sigma = world.haze_extinction;
    const size_t n = world.lights.size();
    thread_local std::vector<float> weights, along, across, angle0, angle1;
    weights.assign(n, 0.0f);
    along.assign(n, 0.0f);
    across.assign(n, 0.0f);
    angle0.assign(n, 0.0f);
    angle1.assign(n, 0.0f);
    float total = 0.0f;
    for (size_t l = 0; l < n; ++l) {
        const bake::Light& light = world.lights[l];
        const Vec3 to = light.centre - origin;
        along[l] = dot(to, w);
        across[l] = std::max(length(to - w * along[l]), 1e-5f);
        angle0[l] = std::atan2(-along[l], across[l]);
        angle1[l] = std::atan2(far - along[l], across[l]);
        weights[l] = rgb_luminance(light.emission[set]) * light.radius * light.radius * (angle1[l] - angle0[l]) /
                     across[l];
        total += weights[l];
    }
    const float u = rng.uniform(), v = rng.uniform(), u1 = rng.uniform(), u2 = rng.uniform();
    if (!(total > 0.0f))
        return {};
    const size_t l = pick(weights, total, u);
    if (weights[l] <= 0.0f)
        return {};
    const float h = across[l], span = angle1[l] - angle0[l];
    const float t = along[l] + h * std::tan(angle0[l] + v * span);
    if (!(t > 0.0f && t < far))
        return {};
    const float offset = t - along[l];
    const float density = h / (span * (h * h + offset * offset));
    Vec3 to_light;
    const Vec3 light = source_sample(world, tracer, set, l, origin + w * t, u1, u2, to_light, rays);
    return light * (INV_FOUR_PI * sigma * std::exp(-sigma * t) / density * (total / weights[l]));
}

// The first two dimensions of the Sobol sequence at index i, in [0, 1): any
// 2^k consecutive points from a multiple of 2^k put one point in each of
// 2^k equal cells of the pixel, in every aspect ratio of power-of-two cells.
// The glints of small waves make a pixel's samples differ most by where in
// the pixel they fall; stratified, their mean settles far sooner than with
// independent points, and more samples still extend the sequence.
std::array<float, 2> sobol_point(uint32_t i)
{
    uint32_t first = 0, second = 0, v = 1u << 31;
    for (uint32_t bits = i; bits; bits >>= 1, v ^= v >> 1)
        if (bits & 1u)
            second ^= v;
    for (int b = 0; b < 32; ++b)
        if (i & (1u << b))
            first |= 1u << (31 - b);
    return {float(first >> 8) * (1.0f / 16777216.0f), float(second >> 8) * (1.0f / 16777216.0f)};
}

}  // namespace

void Renderer::trace(Vec3 origin, Vec3 w, const RenderOptions& options, Rng& rng,
                     std::array<Vec3, PATH_COUNT>& radiance) const
{
    uint64_t rays = 0;
    const float sigma = world_.haze_extinction;
    Vec3 beta{1, 1, 1};
    Kind first = DIFFUSE;
    for (int depth = 0; depth < options.max_depth; ++depth) {
        const Hit hit = tracer_.intersect(origin, w, 0.0f, INF, rays);
        const float u_distance = rng.uniform();
        // The vertex's contributions belong to the path of the first event.
        const bool direct = depth == 0;
        const bool scatters = sigma > 0.0f && (depth == 0 || options.haze_after_first);
        if (scatters && hit.found) {
            // The haze's single scattering of the sources' light along this
            // segment, whatever the segment's own continuation below.
            const Vec3 light =
                sample_in_scattering(world_, tracer_, options.light_set, origin, w, hit.distance, rng, rays);
            const int path = depth == 0 ? DIRECT_SCATTERING : path_of(first, false);
            radiance[path] = radiance[path] + mul(beta, light);
        }
        const float scatter = scatters ? -std::log(1.0f - u_distance) / sigma : INF;
        if (!hit.found && !std::isfinite(scatter))
            return;
        if (!scatters && hit.found)
            beta = beta * std::exp(-sigma * hit.distance);
        if (scatter < (hit.found ? hit.distance : INF)) {
            // Scattered by the haze: all of the extinction is scattering, so the
            // distance's density cancels the transmittance and the coefficient.
            // The sources' light straight from here is the segment's sample
            // above; the path goes on for the light of everything else.
            origin = origin + w * scatter;
            if (depth == 0)
                first = SCATTERING;
            w = bake::sphere_direction(rng.uniform(), rng.uniform());
        } else {
            const bake::Triangle& triangle = world_.triangles[hit.triangle];
            const bake::Chart& chart = world_.charts[triangle.chart];
            const Vec3 n = world_.face_normals[hit.triangle];
            if (dot(n, w) >= 0.0f)
                return;  // the unlit back of a surface
            if (chart.light >= 0) {
                // Seen straight from the camera; every later vertex already
                // counted the sources through its own light sample.
                if (depth == 0)
                    radiance[EMISSION] = radiance[EMISSION] + world_.lights[chart.light].emission[options.light_set];
                return;
            }
            const Vec3 p = origin + w * hit.distance;
            origin = p + n * SURFACE_OFFSET;
            const Vec3 albedo = albedo_at(world_, options.mode, hit);
            Vec3 l;
            if (chart.surface == bake::Surface::sea) {
                const float radius = std::sqrt(p.y * p.y + p.z * p.z);
                const Vec3 up{0, -p.y / radius, -p.z / radius};
                const Vec3 normal = waves_ ? waves_->normal(p) : up;
                const float cosine = std::clamp(-dot(w, normal), 0.0f, 1.0f);
                const float grazing = 1.0f - cosine, grazing2 = grazing * grazing;
                const float fresnel = WATER_F0 + (1.0f - WATER_F0) * grazing2 * grazing2 * grazing;
                // As the viewer: a steep wave's mirror direction under the
                // horizon is folded back up.
                Vec3 r = w - normal * (2.0f * dot(w, normal));
                const float r_up = dot(r, up);
                if (r_up < 0.0f)
                    r = r - up * (2.0f * r_up);
                // The sources' light by both of the water's events, whichever
                // the path goes on with: the surface's glints and the body's
                // light, each with its own sample, each in its own path.
                const Vec3 glint = sample_source_in_lobe(world_, tracer_, options.light_set, origin, r, rng, l, rays);
                if (dot(l, up) > 0.0f) {
                    const int path = path_of(depth == 0 ? SPECULAR : first, direct);
                    radiance[path] = radiance[path] + mul(beta, glint) * (fresnel * lobe(dot(l, r)));
                }
                const Vec3 light = sample_source(world_, tracer_, options.light_set, origin, rng, l, rays);
                {
                    const int path = path_of(depth == 0 ? DIFFUSE : first, direct);
                    radiance[path] = radiance[path] + mul(mul(beta, albedo), light) *
                                                          ((1.0f - fresnel) * std::max(0.0f, dot(l, n)) *
                                                           float(1.0 / bake::PI));
                }
                if (rng.uniform() < SEA_SPECULAR_CHOICE) {
                    if (depth == 0)
                        first = SPECULAR;
                    beta = beta * (fresnel / SEA_SPECULAR_CHOICE);
                    w = lobe_direction(r, rng.uniform(), rng.uniform());
                    if (dot(w, up) <= 0.0f)
                        return;  // into the water
                } else {
                    if (depth == 0)
                        first = DIFFUSE;
                    beta = mul(beta, albedo) * ((1.0f - fresnel) / (1.0f - SEA_SPECULAR_CHOICE));
                    w = bake::cosine_direction(n, rng.uniform(), rng.uniform());
                }
            } else {
                if (depth == 0)
                    first = DIFFUSE;
                const Vec3 light = sample_source(world_, tracer_, options.light_set, origin, rng, l, rays);
                radiance[path_of(first, direct)] = radiance[path_of(first, direct)] +
                                                   mul(mul(beta, albedo), light) *
                                                       (std::max(0.0f, dot(l, n)) * float(1.0 / bake::PI));
                beta = mul(beta, albedo);
                w = bake::cosine_direction(n, rng.uniform(), rng.uniform());
            }
        }
        if (depth >= 2) {
            const float q = std::min(0.95f, bake::max_component(beta));
            if (rng.uniform() >= q)
                return;
            beta = beta * (1.0f / q);
        }
    }
}

Frame Renderer::render(const Camera& camera, const RenderOptions& options) const
{
    const int W = options.width, H = options.height;
    const size_t pixels = size_t(W) * H;
    std::array<std::vector<double>, PATH_COUNT> sums;
    for (auto& s : sums)
        s.assign(pixels * 3, 0.0);

    const int samples = std::max(1, options.samples);
    const int passes = (samples + PASS_SAMPLES - 1) / PASS_SAMPLES;
    bake::Progress progress(options.progress, double(H) * passes);
    progress.set_stage("path tracing");
    bake::Runner runner(std::max(1, options.threads), &progress);
    const auto start = std::chrono::steady_clock::now();
    const auto& c = camera.corners;
    int taken = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const int first = pass * PASS_SAMPLES, count = std::min(PASS_SAMPLES, samples - first);
        runner.run(H, 1.0, [&](int row, uint64_t&) {
            for (int x = 0; x < W; ++x) {
                const size_t pixel = size_t(row) * W + x;
                std::array<Vec3, PATH_COUNT> radiance{};
                // The pixel's stratified points, shifted by the pixel's own
                // random offset (modulo 1), so that neighbours do not repeat
                // one pattern.
                Rng shift_rng(options.seed ^ 0x5851f42d4c957f2dull, pixel);
                const float shift_x = shift_rng.uniform(), shift_y = shift_rng.uniform();
                for (int s = first; s < first + count; ++s) {
                    // One stream per pixel and sample: the picture does not
                    // depend on the threads, and more samples extend it.
                    Rng rng(options.seed, pixel * 0x100000001ull + uint64_t(s));
                    const std::array<float, 2> point = sobol_point(uint32_t(s));
                    const float jx = point[0] + shift_x, jy = point[1] + shift_y;
                    const float sx = (x + (jx - std::floor(jx))) / W, sy = 1.0f - (row + (jy - std::floor(jy))) / H;
                    const Vec3 bottom = c[0] + (c[1] - c[0]) * sx, top = c[2] + (c[3] - c[2]) * sx;
                    const Vec3 w = bake::normalize(bottom + (top - bottom) * sy);
                    trace(camera.position, w, options, rng, radiance);
                }
                for (int p = 0; p < PATH_COUNT; ++p) {
                    const Vec3 r = radiance[p];
                    if (!(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z)))
                        continue;
                    sums[p][3 * pixel] += r.x;
                    sums[p][3 * pixel + 1] += r.y;
                    sums[p][3 * pixel + 2] += r.z;
                }
            }
        });
        taken = first + count;
        progress.draw(true);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (options.seconds > 0 && elapsed >= options.seconds)
            break;
    }
    progress.draw(true, true);

    Frame frame;
    frame.width = W;
    frame.height = H;
    frame.samples = taken;
    frame.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int p = 0; p < PATH_COUNT; ++p) {
        frame.paths[p].resize(pixels * 3);
        for (size_t i = 0; i < pixels * 3; ++i)
            frame.paths[p][i] = float(sums[p][i] / taken);
    }
    return frame;
}

namespace {

// shaders/zarn.glsl's gamma_encode and tone_curve.
float gamma_encode(float y)
{
    const float root2 = std::sqrt(y), root4 = std::sqrt(root2), root8 = std::sqrt(root4);
    return 0.93030038f * root2 + 0.14324906f * root4 - 0.02582686f * root8 - 0.04839344f * y;
}
constexpr float TONE_SCALE = 0.4f;
float tone(float exposed)
{
    const float x = std::min(std::max(exposed, 0.0f) * TONE_SCALE, 1.0e4f);
    return std::clamp(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
}

}  // namespace

uint8_t display_value(float exposed)
{
    const float v = std::clamp(gamma_encode(tone(exposed)), 0.0f, 1.0f);
    return uint8_t(std::lround(v * 255.0f));
}

float exposed_radiance(int value)
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 1; v < 256; ++v) {
            // The tone curve's input for display v / 255, by bisection on the
            // monotonic curve (up to where it reaches white).
            double lo = 0.0, hi = 7.25 / TONE_SCALE;
            for (int i = 0; i < 60; ++i) {
                const double mid = 0.5 * (lo + hi);
                (gamma_encode(tone(float(mid))) * 255.0f < float(v) ? lo : hi) = mid;
            }
            t[v] = float(0.5 * (lo + hi));
        }
        return t;
    }();
    return table[std::clamp(value, 0, 255)];
}

}  // namespace ref
