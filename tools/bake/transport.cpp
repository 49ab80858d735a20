// The baker's light transport (see transport.h).
#include "transport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace bake {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
// Ray origins leave a surface by this much along its normal (km): well above
// float resolution at 8 km from the origin, well below any feature.
constexpr float SURFACE_OFFSET = 1e-4f;
// Height above the sea's radius (km) from which the ward table's visibility
// rays leave: above the chords of the sea's polygon (0.3 m) wherever they start.
constexpr float WARD_LIFT = 1e-3f;
// The direct scattering volume as gather rays read it: voxels merged
// HAZE_CELL_MERGE x HAZE_CELL_MERGE across the axis when the volume is more
// than HAZE_CELL_MAX voxels across. The default's 128 become cells of 250 m,
// finer than the lanterns' beams (600 m wide where they leave the cage), and
// the glow is gathered over whole hemispheres.
constexpr int HAZE_CELL_MAX = 64;
constexpr int HAZE_CELL_MERGE = 2;
// Scattering events after which a walk through the haze stops. A walk goes
// on with the chance 1 - exp(-sigma d) per segment, under a quarter in the
// default world, so only a haze far thicker than any world's ever reaches it.
constexpr int MAX_HAZE_EVENTS = 64;

// Random streams, one per stage; each texel, voxel or pixel gets its own.
enum Stage : uint64_t { DIRECT_DIFFUSE = 1, INDIRECT_DIFFUSE, DIRECT_SCATTERING, INDIRECT_SCATTERING, SPECULAR, WARD, COLLISION };

Vec3 texel_rgb(const std::vector<float>& rgb, size_t i) { return {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}; }
void set_rgb(std::vector<float>& rgb, size_t i, Vec3 v)
{
    rgb[3 * i] = v.x;
    rgb[3 * i + 1] = v.y;
    rgb[3 * i + 2] = v.z;
}

// The arrays a stage's tiles write, for Runner::run to combine across ranks:
// vectors, images, and arrays of them per light set and mode.
template <typename T>
void add_outputs(std::vector<Output>& list, std::vector<T>& array)
{
    list.emplace_back(array);
}
void add_outputs(std::vector<Output>& list, Image& image) { list.emplace_back(image.rgb); }
template <typename T, size_t N>
void add_outputs(std::vector<Output>& list, T (&arrays)[N])
{
    for (T& a : arrays)
        add_outputs(list, a);
}
// An array parameter per light set (a pointer once passed).
template <typename T>
struct PerLightSet {
    T* first;
};
template <typename T>
PerLightSet<T> per_light_set(T* first)
{
    return {first};
}
template <typename T>
void add_outputs(std::vector<Output>& list, PerLightSet<T>& sets)
{
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        add_outputs(list, sets.first[s]);
}
template <typename... A>
std::vector<Output> outputs(A&&... arrays)
{
    std::vector<Output> list;
    (add_outputs(list, arrays), ...);
    return list;
}

const std::vector<float>& albedo_of(const World& world, int mode)
{
    return mode == 0 ? world.albedo_textured : world.albedo_uniform;
}

// Distance along unit direction w from p to the sphere (centre c, radius r),
// assuming the ray hits it.
float sphere_distance(Vec3 p, Vec3 w, Vec3 c, float r)
{
    const Vec3 d = c - p;
    const float b = dot(d, w), disc = b * b - (dot(d, d) - r * r);
    return b - std::sqrt(std::max(0.0f, disc));
}

bool inside_any_light(const World& world, Vec3 p)
{
    for (const Light& l : world.lights)
        if (dot(p - l.centre, p - l.centre) < l.radius * l.radius)
            return true;
    return false;
}

// Light from source l reaching point p (normal n, or none for a point in the
// air): one sample of  integral Le V T cos dw  without Le. With a normal the
// cosine is applied; a receiver inside the source's sphere samples the
// cosine-weighted hemisphere and counts hits on the source's own charts.
float light_sample(const World& world, const Tracer& tracer, int l, Vec3 p, const Vec3* n, float u1, float u2,
                   uint64_t& rays)
{
    const Light& light = world.lights[l];
    const Vec3 to = light.centre - p;
    const float d = length(to);
    if (d <= light.radius) {
        if (!n)
            return 0.0f;
        const Vec3 w = cosine_direction(*n, u1, u2);
        const Hit hit = tracer.intersect(p, w, 0.0f, INF, rays);
        if (!hit.found || world.charts[world.triangles[hit.triangle].chart].light != l)
            return 0.0f;
        return float(PI) * std::exp(-world.haze_extinction * hit.distance);
    }
    const float sin_max = light.radius / d, cos_max = std::sqrt(std::max(0.0f, 1.0f - sin_max * sin_max));
    const float solid_angle = float(2 * PI) * (1.0f - cos_max);
    const Vec3 w = cone_direction(to * (1.0f / d), cos_max, u1, u2);
    const float c = n ? dot(*n, w) : 1.0f;
    if (c <= 0.0f)
        return 0.0f;
    const float t = sphere_distance(p, w, light.centre, light.radius);
    // The sphere's mesh lies inside the true sphere, so stopping a hair short of
    // the true surface never sees the source's own triangles.
    if (tracer.occluded(p, w, 0.0f, t * 0.9999f, rays))
        return 0.0f;
    return solid_angle * c * std::exp(-world.haze_extinction * t);
}

// Everything a path needs at a hit, packed per texel so that one hit reads one
// or two cache lines: radiance [set][mode] RGB, then (if with_albedo) albedo [mode] RGB.
constexpr int PACKED_RADIANCE = LIGHT_SET_COUNT * MODE_COUNT * 3;
std::vector<float> pack_texels(const World& world, const Lightmaps& maps, bool with_indirect, bool with_albedo)
{
    const int stride = PACKED_RADIANCE + (with_albedo ? MODE_COUNT * 3 : 0);
    std::vector<float> packed(world.texel_count() * stride, 0.0f);
    for (size_t i = 0; i < world.texel_count(); ++i) {
        float* out = &packed[i * stride];
        for (int s = 0; s < LIGHT_SET_COUNT; ++s)
            for (int m = 0; m < MODE_COUNT; ++m)
                for (int c = 0; c < 3; ++c)
                    *out++ = maps.direct_diffuse[s][m][3 * i + c] +
                             (with_indirect ? maps.indirect_diffuse[s][m][3 * i + c] : 0.0f);
        if (with_albedo)
            for (int m = 0; m < MODE_COUNT; ++m)
                for (int c = 0; c < 3; ++c)
                    *out++ = albedo_of(world, m)[3 * i + c];
    }
    return packed;
}
Vec3 packed_rgb(const float* p) { return {p[0], p[1], p[2]}; }

// The haze's light straight from the sources, J per km (compute_direct_scattering's
// volumes): the light a gather ray picks up from the air without a shadow ray
// of its own, the volume having already paid for them. A point reads the
// value of its cell, the mean over the cell's air: integrated over the air,
// that gives each cell's light in full, where blending neighbours would spread
// the glow around a source into the source's sphere, which no ray crosses.
// The cells are the volume's voxels merged by HAZE_CELL_MERGE along y and z
// when it is finer than HAZE_CELL_MAX across, both light sets side by side:
// the lookups land anywhere in the world, and the table they read should
// stay in the processor's caches.
class DirectHaze {
public:
    DirectHaze(const World& world, const Image volumes[LIGHT_SET_COUNT])
        : sigma_(world.haze_extinction), size_(volumes[0].width)
    {
        if (!(sigma_ > 0.0f))
            return;  // clear air scatters nothing; the volumes may be empty
        for (const Light& l : world.lights) {
            float brightness = 0.0f;
            for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                brightness = std::max(brightness, 0.2126f * l.emission[s].x + 0.7152f * l.emission[s].y +
                                                      0.0722f * l.emission[s].z);
            if (brightness > 0.0f)
                sources_.push_back({l.centre, brightness * l.radius * l.radius});
        }
        for (int s = 0; s < LIGHT_SET_COUNT; ++s)
            if (volumes[s].width != size_ || volumes[s].height != size_ || volumes[s].depth != VOLUME_SLICES ||
                size_ < 1 || volumes[s].rgb.size() != size_t(size_) * size_ * VOLUME_SLICES * 3)
                throw std::invalid_argument("the direct scattering volumes do not match each other or the grid");
        merge_ = size_ > HAZE_CELL_MAX ? HAZE_CELL_MERGE : 1;
        cells_ = (size_ + merge_ - 1) / merge_;
        packed_.assign(size_t(cells_) * cells_ * VOLUME_SLICES * LIGHT_SET_COUNT * 3, 0.0f);
        std::vector<int> count(size_t(cells_) * cells_ * VOLUME_SLICES, 0);
        for (int k = 0; k < VOLUME_SLICES; ++k)
            for (int j = 0; j < size_; ++j)
                for (int i = 0; i < size_; ++i) {
                    const size_t v = (size_t(k) * size_ + j) * size_ + i, c = cell(i, j, k);
                    ++count[c];
                    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                        for (int ch = 0; ch < 3; ++ch)
                            packed_[(c * LIGHT_SET_COUNT + s) * 3 + ch] += volumes[s].rgb[3 * v + ch];
                }
        for (size_t c = 0; c < count.size(); ++c)
            for (int n = 0; n < LIGHT_SET_COUNT * 3; ++n)
                packed_[c * LIGHT_SET_COUNT * 3 + n] /= float(count[c]);
    }

    // Adds to out[set] one estimate of the integral over t in [0, far] of
    // exp(-sigma t) J(o + t w) dt from one point. The glow falls as the
    // inverse square of the distance to a source, so the point is drawn
    // equiangularly about one source, chosen in proportion to its brightness
    // over its distance from the segment's line (the bound of the glow's
    // integral along it); each source's own density alone makes the estimate
    // unbiased. Points drawn along the segment alone would now and then land
    // in the glow next to a source and stand for far more light than their
    // neighbours, which the viewer shows as streaks. u picks the source, v the point.
    void add_along(Vec3 o, Vec3 w, float far, float u, float v, Vec3 out[LIGHT_SET_COUNT]) const
    {
        if (!(sigma_ > 0.0f) || !(far > 0.0f) || sources_.empty())
            return;
        constexpr int MAX_SOURCES = 64;  // beyond this many, the first ones are the candidates
        const int n = std::min(int(sources_.size()), MAX_SOURCES);
        float weights[MAX_SOURCES], along[MAX_SOURCES], across[MAX_SOURCES];
        float total = 0.0f;
        for (int l = 0; l < n; ++l) {
            const Vec3 to = sources_[l].centre - o;
            along[l] = dot(to, w);
            across[l] = std::max(length(to - w * along[l]), 1e-4f);
            weights[l] = sources_[l].brightness / across[l];
            total += weights[l];
        }
        int l = 0;
        for (float left = u * total; l + 1 < n && left >= weights[l]; ++l)
            left -= weights[l];
        const float angle0 = std::atan2(-along[l], across[l]), span = std::atan2(far - along[l], across[l]) - angle0;
        if (!(span > 0.0f))
            return;
        const float t = std::clamp(along[l] + across[l] * std::tan(angle0 + v * span), 0.0f, far);
        const float offset = t - along[l];
        const float weight = std::exp(-sigma_ * t) * span * (across[l] * across[l] + offset * offset) / across[l];
        const float* value = &packed_[at(o + w * t) * LIGHT_SET_COUNT * 3];
        for (int s = 0; s < LIGHT_SET_COUNT; ++s)
            out[s] = out[s] + Vec3{value[3 * s], value[3 * s + 1], value[3 * s + 2]} * weight;
    }

private:
    struct Source {
        Vec3 centre;
        float brightness;  // luminance of the brightest set's emission times the radius squared
    };
    size_t cell(int i, int j, int k) const { return (size_t(k) * cells_ + j / merge_) * cells_ + i / merge_; }
    // The cell of the voxel holding p (the grid's edge beyond it).
    size_t at(Vec3 p) const
    {
        const float scale = size_ / (2 * VOLUME_HALF_SIZE);
        const int i = std::clamp(int(std::floor((p.y + VOLUME_HALF_SIZE) * scale)), 0, size_ - 1);
        const int j = std::clamp(int(std::floor((p.z + VOLUME_HALF_SIZE) * scale)), 0, size_ - 1);
        const int k = std::clamp(int(std::floor((p.x + WORLD_HALF_LENGTH) * (VOLUME_SLICES / (2 * WORLD_HALF_LENGTH)))),
                                 0, VOLUME_SLICES - 1);
        return cell(i, j, k);
    }

    float sigma_;
    int size_, merge_ = 1, cells_ = 0;
    std::vector<float> packed_;
    std::vector<Source> sources_;
};

bool lights_emit(const Light& l) { return max_component(l.emission[0]) > 0 || max_component(l.emission[1]) > 0; }

// Centre of voxel (i, j, k) and the voxel's size, in world coordinates.
Vec3 voxel_centre(int size, int i, int j, int k)
{
    const float step = 2 * VOLUME_HALF_SIZE / size;
    return {-WORLD_HALF_LENGTH + (k + 0.5f) * 2 * WORLD_HALF_LENGTH / VOLUME_SLICES, -VOLUME_HALF_SIZE + (i + 0.5f) * step,
            -VOLUME_HALF_SIZE + (j + 0.5f) * step};
}
Vec3 voxel_size(int size) { return {2 * WORLD_HALF_LENGTH / VOLUME_SLICES, 2 * VOLUME_HALF_SIZE / size, 2 * VOLUME_HALF_SIZE / size}; }

// A sample position in voxel (i, j, k), or false when it falls in the ground or
// inside a source.
bool voxel_sample(const World& world, int size, int i, int j, int k, bool jitter, Rng& rng, Vec3& p)
{
    const Vec3 c = voxel_centre(size, i, j, k), s = voxel_size(size);
    const float a = rng.uniform(), b = rng.uniform(), e = rng.uniform();
    p = jitter ? c + Vec3{(e - 0.5f) * s.x, (a - 0.5f) * s.y, (b - 0.5f) * s.z} : c;
    if (world.inside_ground && world.inside_ground(p))
        return false;
    return !inside_any_light(world, p);
}

// Voxels without a single air sample (deep in the ground) take the mean of
// their valid neighbours, so that filtering near the ground reads air values.
// Which voxels are filled in which pass, and from which neighbours, follows
// from the valid mask alone: it is worked out once and applied to every
// volume of a stage (the scan of the whole grid is the costly part).
struct FillPlan {
    struct Step {
        uint32_t voxel;  // a volume's voxels fit in an image (MAX_IMAGE_PIXELS)
        uint32_t count;
        uint32_t from[6];
    };
    std::vector<Step> steps;  // pass after pass; no step reads a voxel filled in its own pass
};

FillPlan plan_fill(int w, int h, int d, const std::vector<uint8_t>& mask)
{
    constexpr int PASSES = 3;
    FillPlan plan;
    std::vector<uint8_t> valid = mask;
    std::vector<uint32_t> left;
    for (size_t v = 0; v < valid.size(); ++v)
        if (!valid[v])
            left.push_back(uint32_t(v));
    for (int pass = 0; pass < PASSES; ++pass) {
        const size_t first = plan.steps.size();
        std::vector<uint32_t> still;
        for (uint32_t v : left) {
            const int i = int(v % uint32_t(w)), j = int(v / uint32_t(w) % uint32_t(h)), k = int(v / uint32_t(w) / uint32_t(h));
            FillPlan::Step step{v, 0, {}};
            const int di[6] = {-1, 1, 0, 0, 0, 0}, dj[6] = {0, 0, -1, 1, 0, 0}, dk[6] = {0, 0, 0, 0, -1, 1};
            for (int n = 0; n < 6; ++n) {
                const int a = i + di[n], b = j + dj[n], c = k + dk[n];
                if (a < 0 || b < 0 || c < 0 || a >= w || b >= h || c >= d)
                    continue;
                const size_t u = (size_t(c) * h + b) * w + a;
                if (valid[u])
                    step.from[step.count++] = uint32_t(u);
            }
            if (step.count)
                plan.steps.push_back(step);
            else
                still.push_back(v);
        }
        // Filled this pass; counts as valid from the next pass on.
        for (size_t s = first; s < plan.steps.size(); ++s)
            valid[plan.steps[s].voxel] = 1;
        left.swap(still);
    }
    return plan;
}

void apply_fill(const FillPlan& plan, Image& volume)
{
    for (const FillPlan::Step& step : plan.steps) {
        Vec3 sum;
        for (uint32_t n = 0; n < step.count; ++n)
            sum = sum + texel_rgb(volume.rgb, step.from[n]);
        set_rgb(volume.rgb, step.voxel, sum * (1.0f / int(step.count)));
    }
}

}  // namespace

void compute_emission(const World& world, Lightmaps& maps)
{
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        maps.emission[s].assign(world.texel_count() * 3, 0.0f);
    for (size_t i = 0; i < world.texel_count(); ++i) {
        const int32_t t = world.texel_triangle[i];
        if (t < 0)
            continue;
        const int l = world.charts[world.triangles[t].chart].light;
        if (l < 0)
            continue;
        for (int s = 0; s < LIGHT_SET_COUNT; ++s)
            set_rgb(maps.emission[s], i, world.lights[l].emission[s]);
    }
}

void compute_direct_diffuse(const World& world, const Tracer& tracer, Runner& runner, int samples, Lightmaps& maps)
{
    const size_t count = world.texel_count();
    for (int s = 0; s < LIGHT_SET_COUNT; ++s) {
        maps.irradiance[s].assign(count * 3, 0.0f);
        for (int m = 0; m < MODE_COUNT; ++m)
            maps.direct_diffuse[s][m].assign(count * 3, 0.0f);
    }
    const int W = world.atlas_width;
    runner.run(world.atlas_height, double(W) * samples * world.lights.size(), [&](int b, uint64_t& rays) {
        for (int a = 0; a < W; ++a) {
            const size_t i = size_t(b) * W + a;
            if (world.texel_triangle[i] < 0)
                continue;
            Rng rng(DIRECT_DIFFUSE, i);
            Vec3 irradiance[LIGHT_SET_COUNT];
            for (size_t l = 0; l < world.lights.size(); ++l) {
                if (!lights_emit(world.lights[l]))
                    continue;
                float sum = 0.0f;
                for (int k = 0; k < samples; ++k) {
                    // Stratified: each sample has its own share of the texel's
                    // rows, of its columns (in another order) and of the
                    // azimuths around the source's disc, across which the
                    // cosine changes linearly and would otherwise be noisy
                    // where the light grazes the ground.
                    const float ja = (float((k * 7 + 3) % samples) + rng.uniform()) / samples,
                                jb = (float(k) + rng.uniform()) / samples, u1 = rng.uniform(),
                                u2 = (float(k) + rng.uniform()) / samples;
                    const SurfacePoint at = world.texel_point(i, a + ja, b + jb);
                    const Vec3 n = world.face_normals[at.triangle];
                    sum += light_sample(world, tracer, int(l), at.position + n * SURFACE_OFFSET, &n, u1, u2, rays);
                }
                for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                    irradiance[s] = irradiance[s] + world.lights[l].emission[s] * (sum / samples);
            }
            for (int s = 0; s < LIGHT_SET_COUNT; ++s) {
                set_rgb(maps.irradiance[s], i, irradiance[s]);
                for (int m = 0; m < MODE_COUNT; ++m)
                    set_rgb(maps.direct_diffuse[s][m], i,
                            mul(texel_rgb(albedo_of(world, m), i), irradiance[s]) * float(1.0 / PI));
            }
        }
    }, outputs(maps.irradiance, maps.direct_diffuse));
}

namespace {

// Indirect light varies slowly: averaging it over neighbouring texels of the
// same chart that face the same way removes most of the paths' noise. Then
// the albedo of each texel turns the incoming light into the reflected. Rows
// are the runner's tiles, so that the ranks and threads share the filtering
// as they share the paths.
void filter_incoming_light(const World& world, Runner& runner, int filter_radius, Lightmaps& maps)
{
    const size_t count = world.texel_count();
    const int W = world.atlas_width, H = world.atlas_height;
    std::vector<float> out[LIGHT_SET_COUNT][MODE_COUNT];
    for (auto& set : out)
        for (std::vector<float>& map : set)
            map.assign(count * 3, 0.0f);
    const int side = 2 * filter_radius + 1;
    runner.run(H, 0.0, [&](int b, uint64_t&) {
        std::vector<size_t> used(size_t(side) * side);
        for (int a = 0; a < W; ++a) {
            const size_t i = size_t(b) * W + a;
            const int32_t t = world.texel_triangle[i];
            if (t < 0)
                continue;
            const uint32_t chart = world.triangles[t].chart;
            const Vec3 n = world.face_normals[t];
            // The neighbours that count, in the same order for every map.
            size_t found = 0;
            for (int db = -filter_radius; db <= filter_radius; ++db)
                for (int da = -filter_radius; da <= filter_radius; ++da) {
                    const int na = a + da, nb = b + db;
                    if (na < 0 || nb < 0 || na >= W || nb >= H)
                        continue;
                    const size_t j = size_t(nb) * W + na;
                    const int32_t u = world.texel_triangle[j];
                    if (u < 0 || world.triangles[u].chart != chart || dot(world.face_normals[u], n) < 0.95f)
                        continue;
                    used[found++] = j;
                }
            for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                for (int m = 0; m < MODE_COUNT; ++m) {
                    const std::vector<float>& incoming = maps.indirect_diffuse[s][m];
                    Vec3 sum;
                    for (size_t k = 0; k < found; ++k)
                        sum = sum + texel_rgb(incoming, used[k]);
                    set_rgb(out[s][m], i, mul(texel_rgb(albedo_of(world, m), i), sum) * (1.0f / int(found)));
                }
        }
    }, outputs(out));
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        for (int m = 0; m < MODE_COUNT; ++m)
            maps.indirect_diffuse[s][m].swap(out[s][m]);
}

}  // namespace

void compute_indirect_diffuse(const World& world, const Tracer& tracer, Runner& runner, int paths, int max_bounces,
                              int filter_radius, const Image direct_scattering[LIGHT_SET_COUNT], Lightmaps& maps)
{
    const size_t count = world.texel_count();
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        for (int m = 0; m < MODE_COUNT; ++m)
            maps.indirect_diffuse[s][m].assign(count * 3, 0.0f);
    const int W = world.atlas_width;
    constexpr int stride = PACKED_RADIANCE + MODE_COUNT * 3;
    const std::vector<float> packed = pack_texels(world, maps, false, true);
    const DirectHaze haze(world, direct_scattering);
    const float sigma = world.haze_extinction;
    runner.run(world.atlas_height, double(W) * paths * 2.5, [&](int b, uint64_t& rays) {
        for (int a = 0; a < W; ++a) {
            const size_t i = size_t(b) * W + a;
            if (world.texel_triangle[i] < 0)
                continue;
            Rng rng(INDIRECT_DIFFUSE, i);
            // A source's own texels leave the haze out: right next to a source
            // its glow is hundreds of times the lit ground's radiance, and a
            // sphere reflecting it would stay white with the sources turned
            // off, where a source only emits. They keep what the surfaces send
            // them, which a room that both emits and reflects needs.
            const bool hazy = world.charts[world.triangles[world.texel_triangle[i]].chart].light < 0;
            Vec3 sum[LIGHT_SET_COUNT][MODE_COUNT];
            for (int k = 0; k < paths; ++k) {
                const float ja = rng.uniform(), jb = rng.uniform();
                const SurfacePoint at = world.texel_point(i, a + ja, b + jb);
                Vec3 normal = world.face_normals[at.triangle];
                Vec3 origin = at.position + normal * SURFACE_OFFSET;
                bool in_air = false;  // the path's last event a scattering in the haze
                Vec3 throughput[MODE_COUNT] = {{1, 1, 1}, {1, 1, 1}};
                for (int bounce = 0; bounce < max_bounces; ++bounce) {
                    const float u1 = rng.uniform(), u2 = rng.uniform(), roulette = rng.uniform();
                    const float u_source = rng.uniform(), u_haze = rng.uniform(), u_flight = rng.uniform();
                    const Vec3 w = in_air ? sphere_direction(u1, u2) : cosine_direction(normal, u1, u2);
                    const Hit hit = tracer.intersect(origin, w, 0.0f, INF, rays);
                    if (!hit.found)
                        break;
                    // The haze along the segment: the sources' light it scatters
                    // here, and perhaps the place where the path scatters next.
                    Vec3 air[LIGHT_SET_COUNT];
                    if (hazy)
                        haze.add_along(origin, w, hit.distance, u_source, u_haze, air);
                    for (int m = 0; m < MODE_COUNT; ++m)
                        for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                            sum[s][m] = sum[s][m] + mul(throughput[m], air[s]);
                    const Vec3 hn = world.face_normals[hit.triangle];
                    const bool front = dot(hn, w) < 0.0f;  // else the unlit back of a surface
                    const float transmittance = std::exp(-sigma * hit.distance);
                    if (front) {
                        const float* texel = &packed[world.hit_texel(hit.triangle, hit.b1, hit.b2) * stride];
                        for (int m = 0; m < MODE_COUNT; ++m)
                            for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                                sum[s][m] = sum[s][m] +
                                            mul(throughput[m], packed_rgb(texel + (s * MODE_COUNT + m) * 3)) * transmittance;
                    }
                    // Where the path goes on: a scattering at a distance drawn by
                    // the transmittance, whose density cancels it and the
                    // scattering coefficient (the haze absorbs nothing), or the
                    // surface with the chance of reaching it, which cancels its
                    // transmittance too. Without the haze's light the path always
                    // goes on from the surface, dimmed.
                    const float flight = hazy && sigma > 0.0f ? -std::log(1.0f - u_flight) / sigma : INF;
                    if (flight < hit.distance) {
                        origin = origin + w * flight;
                        in_air = true;
                    } else {
                        if (!front)
                            break;  // the unlit back of a surface
                        const float* texel = &packed[world.hit_texel(hit.triangle, hit.b1, hit.b2) * stride];
                        const float dimmed = hazy ? 1.0f : transmittance;
                        for (int m = 0; m < MODE_COUNT; ++m)
                            throughput[m] = mul(throughput[m], packed_rgb(texel + PACKED_RADIANCE + m * 3)) * dimmed;
                        origin = origin + w * hit.distance + hn * SURFACE_OFFSET;
                        normal = hn;
                        in_air = false;
                    }
                    if (bounce >= 1) {
                        const float q = std::min(0.95f, std::max(max_component(throughput[0]), max_component(throughput[1])));
                        if (roulette >= q)
                            break;
                        for (Vec3& th : throughput)
                            th = th * (1.0f / q);
                    }
                }
            }
            // Incoming light (over pi) for now; the albedo is applied after filtering.
            for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                for (int m = 0; m < MODE_COUNT; ++m)
                    set_rgb(maps.indirect_diffuse[s][m], i, sum[s][m] * (1.0f / paths));
        }
    }, outputs(maps.indirect_diffuse));

    filter_incoming_light(world, runner, filter_radius, maps);
}

void dilate(const World& world, std::vector<float>& rgb)
{
    const int W = world.atlas_width, H = world.atlas_height;
    std::vector<float> out = rgb;
    for (int b = 0; b < H; ++b)
        for (int a = 0; a < W; ++a) {
            const size_t i = size_t(b) * W + a;
            if (world.texel_triangle[i] >= 0)
                continue;
            Vec3 sum;
            int count = 0;
            for (int db = -1; db <= 1; ++db)
                for (int da = -1; da <= 1; ++da) {
                    const int na = a + da, nb = b + db;
                    if (na < 0 || nb < 0 || na >= W || nb >= H)
                        continue;
                    const size_t j = size_t(nb) * W + na;
                    if (world.texel_triangle[j] >= 0) {
                        sum = sum + texel_rgb(rgb, j);
                        ++count;
                    }
                }
            if (count)
                set_rgb(out, i, sum * (1.0f / count));
        }
    rgb.swap(out);
}

void compute_direct_scattering(const World& world, const Tracer& tracer, Runner& runner, int size, int samples,
                               bool jitter, Image out[LIGHT_SET_COUNT])
{
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        out[s].resize(size, size, VOLUME_SLICES);
    std::vector<uint8_t> valid(size_t(size) * size * VOLUME_SLICES, 0);
    const float phase = world.haze_extinction * float(1.0 / (4 * PI));
    runner.run(size * VOLUME_SLICES, double(size) * samples * world.lights.size(), [&](int tile, uint64_t& rays) {
        const int k = tile / size, j = tile % size;
        for (int i = 0; i < size; ++i) {
            const size_t v = (size_t(k) * size + j) * size + i;
            Rng rng(DIRECT_SCATTERING, v);
            Vec3 sum[LIGHT_SET_COUNT];
            int air = 0;
            for (int n = 0; n < samples; ++n) {
                Vec3 p;
                const bool ok = voxel_sample(world, size, i, j, k, jitter, rng, p);
                for (size_t l = 0; l < world.lights.size(); ++l) {
                    const float u1 = rng.uniform(), u2 = rng.uniform();
                    if (!ok || !lights_emit(world.lights[l]))
                        continue;
                    const float light = light_sample(world, tracer, int(l), p, nullptr, u1, u2, rays);
                    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                        sum[s] = sum[s] + world.lights[l].emission[s] * light;
                }
                air += ok;
            }
            if (!air)
                continue;
            valid[v] = 1;
            for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                set_rgb(out[s].rgb, v, sum[s] * (phase / air));
        }
    }, outputs(per_light_set(out), valid));
    const FillPlan plan = plan_fill(size, size, VOLUME_SLICES, valid);
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        apply_fill(plan, out[s]);
}

void compute_indirect_scattering(const World& world, const Tracer& tracer, Runner& runner, int size, int rays_per_voxel,
                                 const Image direct_scattering[LIGHT_SET_COUNT], const Lightmaps& maps,
                                 Image out[LIGHT_SET_COUNT][MODE_COUNT])
{
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        for (int m = 0; m < MODE_COUNT; ++m)
            out[s][m].resize(size, size, VOLUME_SLICES);
    std::vector<uint8_t> valid(size_t(size) * size * VOLUME_SLICES, 0);
    const std::vector<float> packed = pack_texels(world, maps, true, false);
    const DirectHaze haze(world, direct_scattering);
    const float sigma = world.haze_extinction;
    runner.run(size * VOLUME_SLICES, double(size) * rays_per_voxel, [&](int tile, uint64_t& rays) {
        const int k = tile / size, j = tile % size;
        for (int i = 0; i < size; ++i) {
            const size_t v = (size_t(k) * size + j) * size + i;
            Rng rng(INDIRECT_SCATTERING, v);
            Vec3 sum[LIGHT_SET_COUNT][MODE_COUNT];
            int air = 0;
            for (int n = 0; n < rays_per_voxel; ++n) {
                Vec3 p;
                const bool ok = voxel_sample(world, size, i, j, k, true, rng, p);
                Vec3 w = sphere_direction(rng.uniform(), rng.uniform());
                if (!ok)
                    continue;
                ++air;
                // A walk through the haze: each segment brings the light of the
                // surface it ends on (all of it: the surfaces' maps already hold
                // every later bounce) and the sources' light the air scatters
                // along it; the walk goes on from a scattering at a distance
                // drawn by the transmittance, so that the light scattered more
                // than once arrives with the weight one.
                for (int event = 0; event < MAX_HAZE_EVENTS; ++event) {
                    const float u_source = rng.uniform(), u_haze = rng.uniform(), u_flight = rng.uniform();
                    const Hit hit = tracer.intersect(p, w, 0.0f, INF, rays);
                    if (!hit.found)
                        break;
                    Vec3 along[LIGHT_SET_COUNT];
                    haze.add_along(p, w, hit.distance, u_source, u_haze, along);
                    const float transmittance = std::exp(-sigma * hit.distance);
                    const bool front = dot(world.face_normals[hit.triangle], w) < 0.0f;
                    const float* texel = &packed[world.hit_texel(hit.triangle, hit.b1, hit.b2) * PACKED_RADIANCE];
                    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                        for (int m = 0; m < MODE_COUNT; ++m)
                            sum[s][m] = sum[s][m] + along[s] +
                                        (front ? packed_rgb(texel + (s * MODE_COUNT + m) * 3) * transmittance : Vec3{});
                    const float flight = sigma > 0.0f ? -std::log(1.0f - u_flight) / sigma : INF;
                    if (!(flight < hit.distance))
                        break;
                    p = p + w * flight;
                    w = sphere_direction(rng.uniform(), rng.uniform());
                }
            }
            if (!air)
                continue;
            valid[v] = 1;
            // scattering / (4 pi) times the sphere's 4 pi over the mean of the samples
            for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                for (int m = 0; m < MODE_COUNT; ++m)
                    set_rgb(out[s][m].rgb, v, sum[s][m] * (sigma / air));
        }
    }, outputs(per_light_set(out), valid));
    const FillPlan plan = plan_fill(size, size, VOLUME_SLICES, valid);
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        for (int m = 0; m < MODE_COUNT; ++m)
            apply_fill(plan, out[s][m]);
}

namespace {

// First hit outwards from the axis point (x, 0, 0) along theta, passing through
// the light spheres (rays start inside them at their positions) and, unless
// with_lanterns, the lanterns, which hang near the axis: the collision map is
// about the ground alone, the specular map about everything a reflected ray
// crossing the axis meets.
Hit outward_hit(const World& world, const Tracer& tracer, float x, float theta, bool with_lanterns, uint64_t& rays)
{
    const Vec3 origin{x, 0, 0}, w{0, std::cos(theta), std::sin(theta)};
    float near = 0.0f;
    for (int tries = 0; tries < 8; ++tries) {
        const Hit hit = tracer.intersect(origin, w, near, INF, rays);
        if (!hit.found)
            return hit;
        const Chart& chart = world.charts[world.triangles[hit.triangle].chart];
        if (chart.light < 0 && (with_lanterns || chart.surface != Surface::lantern))
            return hit;
        near = hit.distance + 1e-3f;
    }
    return Hit{};
}

}  // namespace

void compute_specular(const World& world, const Tracer& tracer, Runner& runner, int width, int height, int samples,
                      const Lightmaps& maps, Image out[LIGHT_SET_COUNT][MODE_COUNT])
{
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        for (int m = 0; m < MODE_COUNT; ++m)
            out[s][m].resize(width, height);
    const std::vector<float> packed = pack_texels(world, maps, true, false);
    runner.run(height, double(width) * samples, [&](int j, uint64_t& rays) {
        for (int i = 0; i < width; ++i) {
            const size_t p = size_t(j) * width + i;
            Rng rng(SPECULAR, p);
            Vec3 sum[LIGHT_SET_COUNT][MODE_COUNT];
            for (int n = 0; n < samples; ++n) {
                const float x = -WORLD_HALF_LENGTH + (i + rng.uniform()) / width * 2 * WORLD_HALF_LENGTH;
                const float theta = (j + rng.uniform()) / height * float(2 * PI);
                const Hit hit = outward_hit(world, tracer, x, theta, true, rays);
                if (!hit.found)
                    continue;
                const float* texel = &packed[world.hit_texel(hit.triangle, hit.b1, hit.b2) * PACKED_RADIANCE];
                for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                    for (int m = 0; m < MODE_COUNT; ++m)
                        sum[s][m] = sum[s][m] + packed_rgb(texel + (s * MODE_COUNT + m) * 3);
            }
            for (int s = 0; s < LIGHT_SET_COUNT; ++s)
                for (int m = 0; m < MODE_COUNT; ++m)
                    set_rgb(out[s][m].rgb, p, sum[s][m] * (1.0f / samples));
        }
    }, outputs(per_light_set(out)));
}

void compute_ward(const World& world, const Tracer& tracer, Runner& runner, int angles, int light_samples,
                  std::vector<float>& table)
{
    table.assign(size_t(WARD_POSITIONS) * WARD_AZIMUTHS * WARD_ELEVATIONS * 3, 0.0f);
    const float alpha2 = WARD_ROUGHNESS * WARD_ROUGHNESS;
    // Beyond this angle from the mirror direction the lobe is below 1e-9 of its peak.
    const float cos_cut = std::cos(std::atan(WARD_ROUGHNESS * std::sqrt(-std::log(1e-9f))));
    runner.run(WARD_POSITIONS, double(angles) * light_samples * world.lights.size() + WARD_AZIMUTHS * WARD_ELEVATIONS,
               [&](int i, uint64_t& rays) {
        const float x = std::clamp(-SEA_HALF_WIDTH + 2 * SEA_HALF_WIDTH * i / (WARD_POSITIONS - 1),
                                   -world.sea_half_width, world.sea_half_width);
        // Directions to the sources in the sea's local frame (e_x, e_theta, n),
        // the same at every angle around the axis; visibility averaged over angles.
        struct Sample {
            Vec3 local;
            float weight[LIGHT_SET_COUNT];
        };
        std::vector<Sample> sources;
        Rng rng(WARD, uint64_t(i));
        for (size_t l = 0; l < world.lights.size(); ++l)
            for (int n = 0; n < light_samples; ++n) {
                const float u1 = rng.uniform(), u2 = rng.uniform();
                Sample sample{};
                float visible = 0.0f;
                for (int q = 0; q < angles; ++q) {
                    // Jittered: angles in step with the lanterns' panels would
                    // see every source through a gap, or none.
                    const float theta = float(2 * PI) * (q + rng.uniform()) / angles;
                    const Vec3 up{0, -std::cos(theta), -std::sin(theta)}, ex{1, 0, 0}, et{0, -std::sin(theta), std::cos(theta)};
                    // The sea's mesh is a polygon whose sides cut up to 0.3 m inside the
                    // circle of SEA_RADIUS; a point on the circle between two vertices
                    // would lie under the water and see nothing. Start above the sides.
                    const Vec3 p = Vec3{x, SEA_RADIUS * std::cos(theta), SEA_RADIUS * std::sin(theta)} + up * WARD_LIFT;
                    const Light& light = world.lights[l];
                    const Vec3 to = light.centre - p;
                    const float d = length(to);
                    const float cos_max = std::sqrt(std::max(0.0f, 1.0f - light.radius * light.radius / (d * d)));
                    const Vec3 w = cone_direction(to * (1.0f / d), cos_max, u1, u2);
                    sample.local = {dot(w, ex), dot(w, et), dot(w, up)};
                    if (sample.local.z <= 0.0f)
                        continue;
                    const float t = sphere_distance(p, w, light.centre, light.radius);
                    if (tracer.occluded(p, w, 0.0f, t * 0.9999f, rays))
                        continue;
                    visible += float(2 * PI) * (1.0f - cos_max) * std::exp(-world.haze_extinction * t);
                }
                if (visible <= 0.0f)
                    continue;
                const Vec3 e = world.lights[l].emission[0], f = world.lights[l].emission[1];
                // One number per set: the emission's luminance (the shader tints it).
                sample.weight[0] = visible / (angles * light_samples) * (0.2126f * e.x + 0.7152f * e.y + 0.0722f * e.z);
                sample.weight[1] = visible / (angles * light_samples) * (0.2126f * f.x + 0.7152f * f.y + 0.0722f * f.z);
                sources.push_back(sample);
            }
        for (int k = 0; k < WARD_ELEVATIONS; ++k)
            for (int j = 0; j < WARD_AZIMUTHS; ++j) {
                const float phi = float(2 * PI) * j / (WARD_AZIMUTHS - 1), beta = float(PI / 2) * k / (WARD_ELEVATIONS - 1);
                const Vec3 r{std::cos(beta) * std::cos(phi), std::cos(beta) * std::sin(phi), std::sin(beta)};
                float value[LIGHT_SET_COUNT] = {0, 0};
                for (const Sample& s : sources) {
                    const float c = dot(s.local, r);
                    if (c <= cos_cut)
                        continue;
                    const float tan2 = (1.0f - c * c) / (c * c);
                    const float lobe = std::exp(-tan2 / alpha2) / (float(PI) * alpha2 * c * c * c);
                    value[0] += s.weight[0] * lobe;
                    value[1] += s.weight[1] * lobe;
                }
                const size_t cell = (size_t(k) * WARD_AZIMUTHS + j) * WARD_POSITIONS + i;
                table[3 * cell + 0] = value[0];
                table[3 * cell + 1] = value[1];
                table[3 * cell + 2] = 0.0f;
            }
    }, outputs(table));
}

void compute_collision(const World& world, const Tracer& tracer, Runner& runner, int width, int height, int samples,
                       Image& out)
{
    out.resize(width, height);
    runner.run(height, double(width) * samples * samples, [&](int j, uint64_t& rays) {
        for (int i = 0; i < width; ++i) {
            const size_t p = size_t(j) * width + i;
            Rng rng(COLLISION, p);
            float top = 0.0f;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    const float theta = (i + (sx + rng.uniform()) / samples) / width * float(2 * PI);
                    const float x = (j + (sy + rng.uniform()) / samples) / height * 2 * WORLD_HALF_LENGTH - WORLD_HALF_LENGTH;
                    const Hit hit = outward_hit(world, tracer, x, theta, false, rays);
                    const float radius = hit.found ? hit.distance : SEA_RADIUS;
                    top = std::max(top, COLLISION_BASE_RADIUS - radius + EYE_HEIGHT);
                }
            set_rgb(out.rgb, p, {top, top, top});
        }
    }, outputs(out));
}

}  // namespace bake
