// Scene start-up and lighting rebuilds on a world of the default world's sizes:
// start-up (mesh, every image, first texture build) against a plain fread of
// the same files, one rebuild after a toggle, the sum loop against memcpy, and
// the start-up's peak resident memory against the decoded images it must hold.
// Measures ./data when a world is there, else a synthetic world in /tmp.
#include <GL/glew.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "rgbe_writer.h"
#include "support.h"
#include "world_format.h"
#include "zarn.h"

namespace fs = std::filesystem;

namespace {

// The default world's sizes.
const int32_t diffuse_size = 2048;
const int32_t scattering_size = 128, slices = world_format::VOLUME_SLICES;
const int32_t specular_width = 1024, specular_height = 512;
const int32_t mesh_triangles = 400000, mesh_vertices = 250000;

struct SyntheticFile {
    const char* name;
    int32_t width, rows;
};

// Writes a synthetic world into data/ of the working directory: each size is
// encoded once and written under every name of that size.
void write_synthetic_world()
{
    fs::create_directories("data");
    std::vector<SyntheticFile> files;
    for (const world_format::ImageFile& file : world_format::IMAGE_FILES)
        switch (file.kind) {
        case world_format::ImageKind::lightmap:
            files.push_back({file.name, diffuse_size, diffuse_size});
            break;
        case world_format::ImageKind::volume:
            files.push_back({file.name, scattering_size, scattering_size * slices});
            break;
        case world_format::ImageKind::collision:
        case world_format::ImageKind::specular:
            files.push_back({file.name, specular_width, specular_height});
            break;
        }
    std::string encoded;
    int32_t encoded_width = 0, encoded_rows = 0;
    for (const SyntheticFile& file : files) {
        if (file.width != encoded_width || file.rows != encoded_rows) {
            std::vector<float> rgb(size_t(file.width) * file.rows * 3);
            for (size_t i = 0; i < rgb.size(); ++i)
                rgb[i] = float((i * 2654435761u) % 10007) * 0.001f;
            encoded = encode_rgbe(file.width, file.rows, rgb.data());
            encoded_width = file.width;
            encoded_rows = file.rows;
        }
        write_file(std::string("data/") + file.name, encoded);
    }

    // Indices spread over every vertex; the chart word is filled as well.
    auto word = [](size_t i) { return uint32_t((i * 2654435761u) % mesh_vertices); };
    std::vector<world_format::MeshTriangle> triangles(static_cast<size_t>(mesh_triangles));
    for (size_t t = 0; t < triangles.size(); ++t)
        triangles[t] = {{word(4 * t), word(4 * t + 1), word(4 * t + 2)}, word(4 * t + 3)};
    auto value = [](size_t i) { return float(i % 997) * 0.01f; };
    std::vector<world_format::MeshVertex> vertices(static_cast<size_t>(mesh_vertices));
    for (size_t v = 0; v < vertices.size(); ++v)
        vertices[v] = {{value(8 * v), value(8 * v + 1), value(8 * v + 2)},
                       {value(8 * v + 3), value(8 * v + 4), value(8 * v + 5)}, value(8 * v + 6), value(8 * v + 7)};
    const std::string mesh = world_format::encode_mesh(triangles, vertices);
    write_file(world_format::data_path(world_format::MESH_FILE), mesh);

    std::vector<float> ward(world_format::WARD_FLOATS, 0.5f);
    write_file(world_format::data_path(world_format::WARD_FILE), std::string(reinterpret_cast<const char*>(ward.data()), ward.size() * 4));
}

// Peak resident set of the process so far, in MB.
double peak_resident_mb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// Runs body with standard output sent to /dev/null (the progress lines).
template <typename Body>
void quietly(Body&& body)
{
    fflush(stdout);
    const int saved = dup(1);
    FILE* null = fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    body();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(null);
}

void delete_scene_objects(Scene& scene)
{
    const GLuint textures[] = {scene.diffuse_texture, scene.scattering_texture, scene.specular_texture,
                               scene.ward_texture};
    glDeleteTextures(4, textures);
    const GLuint buffers[] = {scene.vertex_buffer, scene.index_buffer};
    glDeleteBuffers(2, buffers);
}

// Puts a world at data/: the one in ./data when there is one (true), else a
// synthetic world in a scratch folder that becomes the working directory.
bool provide_world(bool& real_world, std::string& scratch)
{
    real_world = fs::exists("data/zarn.dat");
    if (real_world)
        return true;
    char pattern[] = "/tmp/zarn-bench-scene-XXXXXX";
    if (!mkdtemp(pattern))
        return false;
    scratch = pattern;
    fs::current_path(scratch);
    // Written by a child so that its memory does not count in the peak below.
    const pid_t child = fork();
    if (child == 0) {
        write_synthetic_world();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The files start-up reads (the font is the TextRenderer's), and their size in MB.
std::vector<std::string> startup_files(double& megabytes)
{
    std::vector<std::string> files = {"data/zarn.dat", "data/ward.dat"};
    for (const auto& entry : fs::directory_iterator("data"))
        if (entry.path().extension() == ".hdr" && entry.path().filename() != "font.hdr")
            files.push_back(entry.path().string());
    megabytes = 0;
    for (const std::string& file : files)
        megabytes += double(fs::file_size(file)) / 1e6;
    return files;
}

struct StartUp {
    double seconds = 0;
    double steps[3] = {0, 0, 0};  // mesh, images, first textures
    double resident_after_mb = 0;
    std::unique_ptr<Scene> scene;
};

// Start-up, best of three, the first on a warm page cache for the
// resident-memory figure.
StartUp measure_startup()
{
    StartUp best;
    for (int run = 0; run < 3; ++run) {
        if (best.scene) {
            delete_scene_objects(*best.scene);
            release_lighting_images();
        }
        best.scene = std::make_unique<Scene>(Scene::Unloaded());
        Scene& scene = *best.scene;
        double seconds = 0;
        double steps[3];
        quietly([&] {
            const double start = now_seconds();
            scene.load_mesh();
            const double mesh_done = now_seconds();
            load_lighting_images();
            const double images_done = now_seconds();
            scene.update_lighting_textures();
            glFinish();
            const double end = now_seconds();
            seconds = end - start;
            steps[0] = mesh_done - start;
            steps[1] = images_done - mesh_done;
            steps[2] = end - images_done;
        });
        if (run == 0 || seconds < best.seconds)
            std::copy(steps, steps + 3, best.steps);
        if (run == 0)
            best.resident_after_mb = peak_resident_mb();
        best.seconds = run == 0 ? seconds : std::min(best.seconds, seconds);
    }
    return best;
}

double fread_seconds(const std::vector<std::string>& files)
{
    return best_seconds(3, [&] {
        for (const std::string& file : files) {
            FILE* f = fopen(file.c_str(), "rb");
            const size_t size = size_t(fs::file_size(file));
            std::unique_ptr<char[]> bytes(new char[size]);
            if (fread(bytes.get(), 1, size, f) != size)
                abort();
            fclose(f);
        }
    });
}

// MB of the distinct decoded Images in the cache.
double decoded_megabytes()
{
    std::set<const Image*> distinct;
    double decoded_mb = 0;
    for (const auto& entry : image_cache)
        if (distinct.insert(entry.second).second) {
            const Image& image = *entry.second;
            decoded_mb += double(size_t(image.width) * image.height * image.depth * 3 * sizeof(float)) / 1e6;
        }
    return decoded_mb;
}

// One rebuild after a toggle: sums and three uploads.
void report_rebuilds(Scene& scene)
{
    std::vector<double> rebuilds;
    for (int i = 0; i < 6; ++i) {
        scene.lighting_options.toggle_textures();
        const double start = now_seconds();
        scene.update_lighting_textures();
        glFinish();
        rebuilds.push_back(now_seconds() - start);
    }
    const double sums_s = best_seconds(5, [&] { sum_lighting_images(scene.lighting_options); });
    print_figure("rebuild after a toggle (sums + uploads)", percentile(rebuilds, 0.5) * 1e3, "ms", "median of 6");
    print_figure("  of which the sums", sums_s * 1e3, "ms", "best of 5, with allocation and clearing");
}

// The sum loop against memcpy on the same, already resident arrays.
void report_sum_loop()
{
    const Image& direct = *image_cache.at("direct-all.hdr");
    const size_t floats = size_t(direct.width) * direct.height * 3;
    std::unique_ptr<float[]> sum(new float[floats]());
    const double add_s = best_seconds(5, [&] { add_texture(direct, sum.get(), direct.width, direct.height, 1); });
    const double copy_s = best_seconds(5, [&] { memcpy(sum.get(), direct.data.get(), floats * sizeof(float)); });
    const double mb = double(floats * sizeof(float)) / 1e6;
    print_figure("sum loop (add_texture) throughput", mb / add_s, "MB/s",
                 std::to_string(copy_s / add_s).substr(0, 4) +
                     " of memcpy (target >= 0.5); " + std::to_string(int(mb)) + " MB image");
    print_figure("memcpy of the same arrays", mb / copy_s, "MB/s");
}

}  // namespace

int main()
{
    bool real_world = false;
    std::string scratch;
    if (!provide_world(real_world, scratch))
        return 1;
    printf("Scene start-up and rebuilds on %s\n",
           real_world ? "the world in ./data" : "a synthetic world of the default sizes");
    double file_mb = 0;
    const std::vector<std::string> files = startup_files(file_mb);

    require_gl_context();
    const double resident_before_mb = peak_resident_mb();
    const StartUp startup = measure_startup();
    const double fread_s = fread_seconds(files);
    print_figure("start-up: mesh + images + first textures", startup.seconds * 1e3, "ms",
                 "best of 3; " + std::to_string(int(file_mb)) + " MB of files");
    print_figure("  load_mesh", startup.steps[0] * 1e3, "ms");
    print_figure("  load_lighting_images", startup.steps[1] * 1e3, "ms");
    print_figure("  first update_lighting_textures", startup.steps[2] * 1e3, "ms");
    print_figure("plain fread of the same files", fread_s * 1e3, "ms",
                 "start-up is x" + std::to_string(startup.seconds / fread_s).substr(0, 4) + " (target <= 2)");

    report_rebuilds(*startup.scene);
    report_sum_loop();
    print_figure("peak resident memory after start-up", startup.resident_after_mb, "MB",
                 "was " + std::to_string(int(resident_before_mb)) + " MB with the GL context alone");
    print_figure("decoded images held (22 records)", decoded_megabytes(), "MB");

    delete_scene_objects(*startup.scene);
    if (!scratch.empty()) {
        fs::current_path("/");
        fs::remove_all(scratch);
    }
    return 0;
}
