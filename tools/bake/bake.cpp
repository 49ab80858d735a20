// Bake orchestration (see bake.h).
#include "bake.h"

#include <chrono>
#include <cmath>
#include <cstdio>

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

const char* SET_SUFFIX[LIGHT_SET_COUNT] = {"-1.hdr", "-all.hdr"};
const char* MODE_SUFFIX[MODE_COUNT] = {"", "-notexture"};

}  // namespace

bool bake_world(const BakeOptions& options, BakeSummary& summary, std::string& error)
{
    const Preset& p = options.preset;
    const std::string dir = options.output + "/";
    const auto start = Clock::now();
    summary = BakeSummary{};
    std::remove((dir + "VERSION").c_str());

    auto stage_start = Clock::now();
    auto end_stage = [&](const std::string& name, bool tracing = true) {
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - stage_start).count();
        summary.stages.emplace_back(name, seconds);
        summary.tracing_seconds += tracing ? seconds : 0.0;
        stage_start = now;
    };

    const World world = build_default_world(p.density);
    const Tracer tracer(world);
    end_stage("world and BVH", false);
    summary.world = std::to_string(world.triangles.size()) + " triangles (" +
                    std::to_string(world.simplified.triangles_before) + " before simplification; largest error " +
                    std::to_string(int(std::lround(world.simplified.largest_error * 1e5))) + " cm, lightmap shift " +
                    std::to_string(int(std::lround(world.simplified.largest_shift * 1e5))) + " cm), " +
                    std::to_string(world.vertices.size()) +
                    " vertices, atlas " + std::to_string(world.atlas_width) + " x " + std::to_string(world.atlas_height) +
                    ", volumes " + std::to_string(p.volume_size) + " x " + std::to_string(p.volume_size) + " x 33";

    // Progress weights, roughly in rays.
    const double texels = double(world.texel_count()), voxels = double(p.volume_size) * p.volume_size * VOLUME_SLICES;
    const double total = texels * p.direct_samples * world.lights.size() + texels * p.indirect_paths * 2.5 +
                         voxels * (p.volume_direct_samples * world.lights.size() + p.volume_indirect_rays) +
                         double(p.specular_width) * p.specular_height * p.specular_samples +
                         double(p.collision_width) * p.collision_height * p.collision_samples * p.collision_samples +
                         WARD_POSITIONS * (double(p.ward_angles) * p.ward_light_samples * world.lights.size() +
                                           WARD_AZIMUTHS * WARD_ELEVATIONS);
    Progress progress(options.progress, total);
    Runner runner(options.threads, &progress);

    Lightmaps maps;
    compute_emission(world, maps);
    progress.set_stage("direct diffuse");
    compute_direct_diffuse(world, tracer, runner, p.direct_samples, maps);
    end_stage("direct diffuse");
    progress.set_stage("indirect diffuse");
    compute_indirect_diffuse(world, tracer, runner, p.indirect_paths, p.max_bounces, p.indirect_filter, maps);
    end_stage("indirect diffuse");

    Image direct_scattering[LIGHT_SET_COUNT], indirect_scattering[LIGHT_SET_COUNT][MODE_COUNT];
    progress.set_stage("direct scattering");
    compute_direct_scattering(world, tracer, runner, p.volume_size, p.volume_direct_samples, true, direct_scattering);
    end_stage("direct scattering");
    progress.set_stage("indirect scattering");
    compute_indirect_scattering(world, tracer, runner, p.volume_size, p.volume_indirect_rays, maps, indirect_scattering);
    end_stage("indirect scattering");

    Image specular[LIGHT_SET_COUNT][MODE_COUNT];
    progress.set_stage("indirect specular");
    compute_specular(world, tracer, runner, p.specular_width, p.specular_height, p.specular_samples, maps, specular);
    end_stage("indirect specular");

    std::vector<float> ward;
    progress.set_stage("ward table");
    compute_ward(world, tracer, runner, p.ward_angles, p.ward_light_samples, ward);
    end_stage("ward table");

    Image collision;
    progress.set_stage("collision");
    compute_collision(world, tracer, runner, p.collision_width, p.collision_height, p.collision_samples, collision);
    end_stage("collision");
    progress.draw(true, true);

    // Files, in the viewer's loading order.
    auto write = [&](const std::string& name, const Image& image) {
        if (!write_image(dir + name, image.width, image.height * image.depth, image.rgb, error))
            return false;
        summary.bytes += 4 * image.rgb.size() / 3;
        return true;
    };
    auto atlas = [&](std::vector<float> rgb) {
        dilate(world, rgb);
        Image image;
        image.width = world.atlas_width;
        image.height = world.atlas_height;
        image.rgb = std::move(rgb);
        return image;
    };
    if (!write("collision.hdr", collision))
        return false;
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        if (!write(std::string("direct") + SET_SUFFIX[s], atlas(maps.emission[s])))
            return false;
    for (int m = 0; m < MODE_COUNT; ++m)
        for (int s = 0; s < LIGHT_SET_COUNT; ++s)
            if (!write(std::string("direct-diffuse") + MODE_SUFFIX[m] + SET_SUFFIX[s], atlas(maps.direct_diffuse[s][m])))
                return false;
    for (int s = 0; s < LIGHT_SET_COUNT; ++s)
        if (!write(std::string("direct-scattering") + SET_SUFFIX[s], direct_scattering[s]))
            return false;
    for (int m = 0; m < MODE_COUNT; ++m)
        for (int s = 0; s < LIGHT_SET_COUNT; ++s)
            if (!write(std::string("indirect-diffuse") + MODE_SUFFIX[m] + SET_SUFFIX[s], atlas(maps.indirect_diffuse[s][m])))
                return false;
    for (int m = 0; m < MODE_COUNT; ++m)
        for (int s = 0; s < LIGHT_SET_COUNT; ++s)
            if (!write(std::string("indirect-scattering") + MODE_SUFFIX[m] + SET_SUFFIX[s], indirect_scattering[s][m]))
                return false;
    for (int m = 0; m < MODE_COUNT; ++m)
        for (int s = 0; s < LIGHT_SET_COUNT; ++s)
            if (!write(std::string("indirect-specular") + MODE_SUFFIX[m] + SET_SUFFIX[s], specular[s][m]))
                return false;

    const std::string mesh = encode_mesh(world);
    if (!write_file(dir + "zarn.dat", mesh, error) || !write_floats(dir + "ward.dat", ward, error))
        return false;
    summary.bytes += mesh.size() + 4 * ward.size();
    std::string font_error;
    if (!write_font_atlas(dir + "font.hdr", font_error)) {
        error = "font atlas: " + font_error;
        return false;
    }
    if (!write_file(dir + "VERSION", version_stamp(p.name) + "\n", error))
        return false;
    end_stage("files", false);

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
