// Bake orchestration (see bake.h).
#include "bake.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "font_atlas.h"
#include "output.h"
#include "parallel.h"
#include "tracer.h"
#include "transport.h"

namespace bake {

bool find_preset(const std::string& name, Preset& p)
{
    p = Preset{};
    p.name = name;
    if (name == "default")
        return true;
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

std::vector<std::string> preset_names() { return {"draft", "default", "tiny"}; }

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
        const double seconds = std::chrono::duration<double>(now - start_).count();
        summary_.stages.emplace_back(name, seconds);
        summary_.tracing_seconds += tracing ? seconds : 0.0;
        start_ = now;
    }

private:
    BakeSummary& summary_;
    Clock::time_point start_ = Clock::now();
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
    stage("indirect diffuse", [&] {
        compute_indirect_diffuse(world, tracer, runner, p.indirect_paths, p.max_bounces, p.indirect_filter, out.maps);
    });
    stage("direct scattering", [&] {
        compute_direct_scattering(world, tracer, runner, p.volume_size, p.volume_direct_samples, true,
                                  out.direct_scattering);
    });
    stage("indirect scattering", [&] {
        compute_indirect_scattering(world, tracer, runner, p.volume_size, p.volume_indirect_rays, out.maps,
                                    out.indirect_scattering);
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

// One file of a bake: its name in the output folder and what writes it there,
// adding the bytes of its content to bytes (false with error set on failure).
struct OutputFile {
    std::string name;
    std::function<bool(const std::string& path, uint64_t& bytes, std::string& error)> write;
};

bool write_whole_image(const std::string& path, const Image& image, uint64_t& bytes, std::string& error)
{
    if (!write_image(path, image.width, image.height * image.depth, image.rgb, error))
        return false;
    bytes += 4 * image.rgb.size() / 3;
    return true;
}

// Every file of the world, in the viewer's reading order: the images of
// world_format.h's table, then the mesh, the ward table, the font atlas and,
// last, the stamp. A lightmap is dilated into a copy only as it is written.
std::vector<OutputFile> output_files(const World& world, const Products& products, const std::string& stamp)
{
    using Write = std::function<bool(const std::string&, uint64_t&, std::string&)>;
    auto image = [](const Image& im) -> Write {
        return [&im](const std::string& path, uint64_t& bytes, std::string& error) {
            return write_whole_image(path, im, bytes, error);
        };
    };
    auto lightmap = [&world](const std::vector<float>& rgb) -> Write {
        return [&world, &rgb](const std::string& path, uint64_t& bytes, std::string& error) {
            Image im;
            im.width = world.atlas_width;
            im.height = world.atlas_height;
            im.rgb = rgb;
            dilate(world, im.rgb);
            return write_whole_image(path, im, bytes, error);
        };
    };
    const Lightmaps& maps = products.maps;
    std::map<std::string, Write> images = {{world_format::COLLISION_FILE, image(products.collision)}};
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
    files.push_back({world_format::MESH_FILE, [&world](const std::string& path, uint64_t& bytes, std::string& error) {
                         const std::string mesh = encode_mesh(world);
                         bytes += mesh.size();
                         return write_file(path, mesh, error);
                     }});
    files.push_back({world_format::WARD_FILE, [&products](const std::string& path, uint64_t& bytes, std::string& error) {
                         bytes += 4 * products.ward.size();
                         return write_floats(path, products.ward, error);
                     }});
    files.push_back({world_format::FONT_FILE, [](const std::string& path, uint64_t&, std::string& error) {
                         std::string font_error;
                         if (write_font_atlas(path, font_error))
                             return true;
                         error = "font atlas: " + font_error;
                         return false;
                     }});
    files.push_back({world_format::STAMP_FILE, [stamp](const std::string& path, uint64_t&, std::string& error) {
                         return write_file(path, stamp + "\n", error);
                     }});
    return files;
}

}  // namespace

bool bake_world(const BakeOptions& options, BakeSummary& summary, std::string& error)
{
    const Preset& p = options.preset;
    const std::string dir = options.output + "/";
    const auto start = Clock::now();
    summary = BakeSummary{};
    std::remove((dir + world_format::STAMP_FILE).c_str());
    StageClock clock(summary);

    const World world = build_world(p.density, options.world);
    const Tracer tracer(world);
    clock.end("world and BVH", false);
    summary.world = describe_world(world, p);

    Progress progress(options.progress, total_work(world, p));
    Runner runner(options.threads, &progress);
    Products products;
    compute_lighting(world, tracer, p, runner, progress, clock, products);

    const std::string stamp = options.stamp.empty() ? version_stamp(p.name) : options.stamp;
    for (const OutputFile& file : output_files(world, products, stamp))
        if (!file.write(dir + file.name, summary.bytes, error))
            return false;
    clock.end("files", false);

    summary.rays = runner.rays();
    summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return true;
}

std::string format_summary(const BakeSummary& s)
{
    std::string out = "zarnbake summary: " + s.world + "\n";
    char line[160];
    for (const auto& stage : s.stages) {
        snprintf(line, sizeof line, "  %-22s %8.2f s\n", stage.first.c_str(), stage.second);
        out += line;
    }
    snprintf(line, sizeof line,
             "  %-22s %8.2f s\n  rays traced            %llu (%.2f M rays/s over the tracing stages)\n"
             "  data written           %.1f MB\n",
             "total", s.seconds, (unsigned long long)s.rays,
             s.tracing_seconds > 0 ? s.rays / s.tracing_seconds / 1e6 : 0.0, s.bytes / 1e6);
    out += line;
    return out;
}

}  // namespace bake
