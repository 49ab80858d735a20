// Bake orchestration (see bake.h).
#include "bake.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "font_atlas.h"
#include "output.h"
#include "parallel.h"
#include "rgbe_writer.h"
#include "staged_output.h"
#include "tracer.h"
#include "transport.h"

namespace bake {

bool find_preset(const std::string& name, Preset& p)
{
    p = Preset{};
    p.name = name;
    if (name == "default")
        return true;
    if (name == "final") {
        // As fine as the files allow: the lightmap atlas just under an image's
        // most pixels, the specular map at it, the volumes at four times the
        // voxels; over three times the paths, twice the sources' samples and
        // half as many more rays per voxel. Some ten processor-minutes of
        // lighting: twice the paths would halve the indirect light's
        // remaining noise for as much again.
        p.density = {0.022f, 0.036f, 0.072f, 0.0044f};
        p.direct_samples = 8;
        p.indirect_paths = 40;
        p.volume_size = 256;
        p.volume_direct_samples = 12;
        p.volume_indirect_rays = 96;
        p.specular_width = p.specular_height = 2048;
        p.specular_samples = 8;
        p.ward_angles = 16;
        p.ward_light_samples = 64;
        return true;
    }
    if (name == "draft" || name == "tiny") {
        p.density = {0.1f, 0.2f, 0.2f, 0.02f};
        p.direct_samples = 2;
        p.indirect_paths = 6;
        p.max_bounces = 4;
        p.indirect_filter = 1;
        p.volume_size = 40;
        p.volume_direct_samples = 2;
        p.volume_indirect_rays = 12;
        p.specular_width = p.specular_height = 256;
        p.specular_samples = 1;
        p.collision_width = 512;
        p.collision_height = 256;
        p.collision_samples = 1;
        p.ward_angles = 4;
        p.ward_light_samples = 8;
        if (name == "tiny") {
            p.density = {0.25f, 0.5f, 0.5f, 0.05f};
            p.indirect_paths = 2;
            p.max_bounces = 3;
            p.volume_size = 16;
            p.volume_indirect_rays = 4;
            p.specular_width = p.specular_height = 64;
            p.collision_width = 128;
            p.collision_height = 64;
        }
        return true;
    }
    return false;
}

std::vector<std::string> preset_names() { return {"draft", "default", "final", "tiny"}; }

namespace {

using Clock = std::chrono::steady_clock;

// Everything the lighting stages compute, kept until the files are written.
struct Products {
    Lightmaps maps;
    Image direct_scattering[LIGHT_SET_COUNT], indirect_scattering[LIGHT_SET_COUNT][MODE_COUNT];
    Image specular[LIGHT_SET_COUNT][MODE_COUNT];
    std::vector<float> ward;
    Image collision;
};

// Times the stages of one bake into its summary.
class StageClock {
public:
    explicit StageClock(BakeSummary& summary) : summary_(summary) {}
    void end(const std::string& name, bool tracing = true)
    {
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - start_).count(), cpu = process_seconds();
        summary_.stages.emplace_back(name, seconds);
        summary_.stage_cpu_seconds.push_back(cpu - cpu_start_);
        summary_.tracing_seconds += tracing ? seconds : 0.0;
        tracing_cpu_ += tracing ? cpu - cpu_start_ : 0.0;
        start_ = now;
        cpu_start_ = cpu;
    }
    double tracing_cpu() const { return tracing_cpu_; }

private:
    BakeSummary& summary_;
    Clock::time_point start_ = Clock::now();
    double cpu_start_ = process_seconds(), tracing_cpu_ = 0;
};

std::string describe_world(const World& world, const Preset& p)
{
    char simplified[160];
    snprintf(simplified, sizeof simplified,
             " before simplification; largest error %.2f m of %.0f m allowed, lightmap shift %.1f m), ",
             world.simplified.largest_error * 1e3, MESH_MAX_ERROR * 1e3, world.simplified.largest_shift * 1e3);
    return std::to_string(world.triangles.size()) + " triangles (" +
           std::to_string(world.simplified.triangles_before) + simplified +
           std::to_string(world.vertices.size()) + " vertices, atlas " + std::to_string(world.atlas_width) + " x " +
           std::to_string(world.atlas_height) + ", volumes " + std::to_string(p.volume_size) + " x " +
           std::to_string(p.volume_size) + " x " + std::to_string(VOLUME_SLICES);
}

// The progress bar's total, roughly in rays.
double total_work(const World& world, const Preset& p)
{
    const double texels = double(world.texel_count()), voxels = double(p.volume_size) * p.volume_size * VOLUME_SLICES;
    return texels * p.direct_samples * world.lights.size() + texels * p.indirect_paths * 2.5 +
           voxels * (p.volume_direct_samples * world.lights.size() + p.volume_indirect_rays) +
           double(p.specular_width) * p.specular_height * p.specular_samples +
           double(p.collision_width) * p.collision_height * p.collision_samples * p.collision_samples +
           WARD_POSITIONS * (double(p.ward_angles) * p.ward_light_samples * world.lights.size() +
                             WARD_AZIMUTHS * WARD_ELEVATIONS);
}

// The lighting stages in order, each timed and shown on the progress bar.
void compute_lighting(const World& world, const Tracer& tracer, const Preset& p, Runner& runner, Progress& progress,
                      StageClock& clock, Products& out)
{
    auto stage = [&](const char* name, const std::function<void()>& work) {
        progress.set_stage(name);
        work();
        clock.end(name);
    };
    compute_emission(world, out.maps);
    stage("direct diffuse", [&] { compute_direct_diffuse(world, tracer, runner, p.direct_samples, out.maps); });
    // The haze's light from the sources comes first: the indirect stages gather it.
    stage("direct scattering", [&] {
        compute_direct_scattering(world, tracer, runner, p.volume_size, p.volume_direct_samples, true,
                                  out.direct_scattering);
    });
    stage("indirect diffuse", [&] {
        compute_indirect_diffuse(world, tracer, runner, p.indirect_paths, p.max_bounces, p.indirect_filter,
                                 out.direct_scattering, out.maps);
    });
    stage("indirect scattering", [&] {
        compute_indirect_scattering(world, tracer, runner, p.volume_size, p.volume_indirect_rays,
                                    out.direct_scattering, out.maps, out.indirect_scattering);
    });
    stage("indirect specular", [&] {
        compute_specular(world, tracer, runner, p.specular_width, p.specular_height, p.specular_samples, out.maps,
                         out.specular);
    });
    stage("ward table", [&] { compute_ward(world, tracer, runner, p.ward_angles, p.ward_light_samples, out.ward); });
    stage("collision", [&] {
        compute_collision(world, tracer, runner, p.collision_width, p.collision_height, p.collision_samples,
                          out.collision);
    });
    progress.draw(true, true);
}

// One file of a bake: its name in the output folder and what makes its bytes.
struct OutputFile {
    std::string name;
    std::function<std::string()> bytes;
};

std::string image_bytes(const Image& image)
{
    return encode_rgbe(image.width, image.height * image.depth, image.rgb.data());
}

// The files the lighting makes, in the viewer's reading order (world_format.h's
// table of images, then the ward table). A lightmap is dilated into a copy
// only as it is encoded.
std::vector<OutputFile> lit_files(const World& world, const Products& products)
{
    using Bytes = std::function<std::string()>;
    auto image = [](const Image& im) -> Bytes { return [&im] { return image_bytes(im); }; };
    auto lightmap = [&world](const std::vector<float>& rgb) -> Bytes {
        return [&world, &rgb] {
            Image im;
            im.width = world.atlas_width;
            im.height = world.atlas_height;
            im.rgb = rgb;
            dilate(world, im.rgb);
            return image_bytes(im);
        };
    };
    const Lightmaps& maps = products.maps;
    std::map<std::string, Bytes> images = {{world_format::COLLISION_FILE, image(products.collision)}};
    for (int s = 0; s < LIGHT_SET_COUNT; ++s) {
        images[world_format::image_name("direct", true, s)] = lightmap(maps.emission[s]);
        images[world_format::image_name("direct-scattering", true, s)] = image(products.direct_scattering[s]);
        for (int m = 0; m < MODE_COUNT; ++m) {
            const bool textured = m == 0;
            images[world_format::image_name("direct-diffuse", textured, s)] = lightmap(maps.direct_diffuse[s][m]);
            images[world_format::image_name("indirect-diffuse", textured, s)] = lightmap(maps.indirect_diffuse[s][m]);
            images[world_format::image_name("indirect-scattering", textured, s)] =
                image(products.indirect_scattering[s][m]);
            images[world_format::image_name("indirect-specular", textured, s)] = image(products.specular[s][m]);
        }
    }
    std::vector<OutputFile> files;
    for (const world_format::ImageFile& file : world_format::IMAGE_FILES)
        files.push_back({file.name, images.at(file.name)});
    files.push_back({world_format::WARD_FILE, [&products] { return float_bytes(products.ward); }});
    files.push_back({world_format::HAZE_FILE,
                     [&world] { return world_format::format_haze_extinction(world.haze_extinction); }});
    return files;
}

// Every file name a bake writes, the stamp last.
std::vector<std::string> output_names()
{
    std::vector<std::string> names;
    for (const world_format::ImageFile& file : world_format::IMAGE_FILES)
        names.push_back(file.name);
    for (const char* name : {world_format::MESH_FILE, world_format::WARD_FILE, world_format::HAZE_FILE,
                             world_format::FONT_FILE, world_format::STAMP_FILE})
        names.push_back(name);
    return names;
}

// The bytes of the files the lighting is still to make, from their sizes.
uint64_t lit_bytes(const World& world, const Preset& p)
{
    constexpr uint64_t header = 64;  // an RGBE header is shorter
    uint64_t bytes = uint64_t(WARD_POSITIONS) * WARD_AZIMUTHS * WARD_ELEVATIONS * 3 * 4 +
                     world_format::MAX_HAZE_FILE_BYTES;
    for (const world_format::ImageFile& file : world_format::IMAGE_FILES) {
        uint64_t pixels = 0;
        switch (file.kind) {
        case world_format::ImageKind::collision: pixels = uint64_t(p.collision_width) * p.collision_height; break;
        case world_format::ImageKind::lightmap: pixels = uint64_t(world.atlas_width) * world.atlas_height; break;
        case world_format::ImageKind::volume: pixels = uint64_t(p.volume_size) * p.volume_size * file.depth; break;
        case world_format::ImageKind::specular: pixels = uint64_t(p.specular_width) * p.specular_height; break;
        }
        bytes += header + 4 * pixels;
    }
    return bytes;
}

}  // namespace

bool bake_world(const BakeOptions& options, BakeSummary& summary, std::string& error)
{
    const Preset& p = options.preset;
    const auto start = Clock::now();
    summary = BakeSummary{};
    const Job alone;
    const Job& job = options.job ? *options.job : alone;
    auto step = [&](const std::string& what) {
        if (options.step)
            options.step(what);
    };
    // Nothing in the folder is replaced until every new file is written; what
    // can fail is found out before the lighting, which takes minutes. Only
    // the root touches the folder; every rank learns the root's verdict.
    StagedOutput out;
    auto stage = [&](const std::string& name, const std::string& bytes) {
        if (!out.stage(name, bytes, error))
            return false;
        summary.bytes += bytes.size();
        step("staged " + name);
        return true;
    };
    if (job.root()) {
        std::string font;
        const bool ok = out.open(options.output, output_names(), error) &&
                        render_font_atlas(font, error, options.font_file.c_str()) && stage(world_format::FONT_FILE, font);
        if (!job.agree(ok, error))
            return false;
        step("checked");
    } else if (!job.agree(true, error)) {
        return false;
    }
    StageClock clock(summary);

    const World world = build_world(p.density, options.world);
    const Tracer tracer(world);
    summary.world = describe_world(world, p);
    bool ok = true;
    if (job.root()) {
        // Only in this block: its memory goes back before the lighting.
        const std::string mesh = encode_mesh(world);
        // The stamp is a line; the block rounding of each file is check_room's.
        ok = out.check_room(mesh.size() + lit_bytes(world, p) + 256, int(world_format::IMAGE_FILE_COUNT) + 4, error) &&
             stage(world_format::MESH_FILE, mesh);
    }
    if (!job.agree(ok, error))
        return false;
    // The ranks start the lighting together: the stages' times are the
    // lighting's own, not a wait for a rank that built its world later.
    clock.end("world and BVH", false);

    step("lighting");
    Progress progress(options.progress && job.root(), total_work(world, p));
    Runner runner(options.threads, &progress, &job);
    Products products;
    compute_lighting(world, tracer, p, runner, progress, clock, products);
    summary.rank_rays = job.gather(runner.rays());
    for (uint64_t rays : summary.rank_rays)
        summary.rays += rays;
    summary.under_mpi = job.under_mpi();
    for (uint64_t us : job.gather(uint64_t(clock.tracing_cpu() * 1e6)))
        summary.rank_cpu_seconds.push_back(us * 1e-6);
    for (uint64_t us : job.gather(uint64_t(runner.tile_seconds() * 1e6)))
        summary.rank_tile_seconds.push_back(us * 1e-6);
    for (uint64_t us : job.gather(uint64_t(runner.combine_seconds() * 1e6)))
        summary.rank_combine_seconds.push_back(us * 1e-6);

    // Every rank is still there once the files are staged, or the root keeps
    // the old world: a rank lost after this point can no longer stop a commit
    // half-way, as the others wait for its verdict.
    if (job.root()) {
        for (const OutputFile& file : lit_files(world, products))
            if (!(ok = stage(file.name, file.bytes())))
                break;
        const std::string stamp = options.stamp.empty() ? version_stamp(p.name) : options.stamp;
        ok = ok && stage(world_format::STAMP_FILE, stamp + "\n");
    }
    if (!job.agree(ok, error))
        return false;
    if (job.root())
        ok = out.commit(world_format::STAMP_FILE, error, [&](const std::string& name) { step("replaced " + name); });
    if (!job.agree(ok, error))
        return false;
    clock.end("files", false);
    summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return true;
}

std::string format_summary(const BakeSummary& s)
{
    auto rate = [&](uint64_t rays) { return s.tracing_seconds > 0 ? rays / s.tracing_seconds / 1e6 : 0.0; };
    std::string out = "zarnbake summary: " + s.world + "\n";
    char line[256];
    for (size_t i = 0; i < s.stages.size(); ++i) {
        snprintf(line, sizeof line, "  %-22s %8.2f s  (%.2f s of processor time here)\n", s.stages[i].first.c_str(),
                 s.stages[i].second, i < s.stage_cpu_seconds.size() ? s.stage_cpu_seconds[i] : 0.0);
        out += line;
    }
    snprintf(line, sizeof line, "  %-22s %8.2f s\n  rays traced            %llu (%.2f M rays/s over the tracing stages",
             "total", s.seconds, (unsigned long long)s.rays, rate(s.rays));
    out += line;
    out += s.under_mpi ? ", " + std::to_string(s.rank_rays.size()) + " ranks)\n" : std::string(")\n");
    if (s.under_mpi)
        for (size_t r = 0; r < s.rank_rays.size(); ++r) {
            auto at = [r](const std::vector<double>& v) { return r < v.size() ? v[r] : 0.0; };
            const double cpu = at(s.rank_cpu_seconds), tiles = at(s.rank_tile_seconds),
                         combining = at(s.rank_combine_seconds);
            snprintf(line, sizeof line,
                     "    rank %-17zu %llu (%.2f M rays/s, %.2f s of processor time: %.2f s its share of the tiles, "
                     "%.2f s combining, %.2f s the rest)\n",
                     r, (unsigned long long)s.rank_rays[r], rate(s.rank_rays[r]), cpu, tiles, combining,
                     std::max(0.0, cpu - tiles - combining));
            out += line;
        }
    snprintf(line, sizeof line, "  data written           %.1f MB\n", s.bytes / 1e6);
    out += line;
    return out;
}

}  // namespace bake
