// A whole bake of the world at the smallest preset: the same files whatever the
// number of threads, and every file in the form and size the viewer reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "bake.h"
#include "output.h"
#include "rgbe.h"
#include "test_support.h"
#include "zarn.h"

using namespace bake;

namespace {

const char* const IMAGE_NAMES[] = {
    "collision.hdr",
    "direct-1.hdr",
    "direct-all.hdr",
    "direct-diffuse-1.hdr",
    "direct-diffuse-all.hdr",
    "direct-diffuse-notexture-1.hdr",
    "direct-diffuse-notexture-all.hdr",
    "direct-scattering-1.hdr",
    "direct-scattering-all.hdr",
    "indirect-diffuse-1.hdr",
    "indirect-diffuse-all.hdr",
    "indirect-diffuse-notexture-1.hdr",
    "indirect-diffuse-notexture-all.hdr",
    "indirect-scattering-1.hdr",
    "indirect-scattering-all.hdr",
    "indirect-scattering-notexture-1.hdr",
    "indirect-scattering-notexture-all.hdr",
    "indirect-specular-1.hdr",
    "indirect-specular-all.hdr",
    "indirect-specular-notexture-1.hdr",
    "indirect-specular-notexture-all.hdr",
};
const char* const OTHER_FILES[] = {"zarn.dat", "ward.dat", "haze.txt", "font.hdr", "VERSION"};

struct Decoded {
    int32_t width = 0, rows = 0;
    std::vector<float> rgb;
};

Decoded decode(const std::string& path)
{
    Decoded d;
    FILE* file = fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return d;
    EXPECT_EQ(read_rgbe_header(file, &d.width, &d.rows), 0) << path;
    d.rgb.resize(size_t(d.width) * d.rows * 3);
    EXPECT_EQ(read_rgbe_pixels(file, d.rgb.data(), d.width * d.rows), 0) << path;
    EXPECT_EQ(fgetc(file), EOF) << path << " has bytes after its pixels";
    fclose(file);
    return d;
}

class BakeFiles : public ::testing::Test {
protected:
    // One bake on one thread and one on two, shared by the tests below.
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir();
        for (int threads : {1, 2}) {
            BakeOptions options;
            ASSERT_TRUE(find_preset("tiny", options.preset));
            // The two-thread bake goes where the viewer looks: data/ in the working directory.
            options.output = scratch_->path() + (threads == 2 ? "/data" : "/threads1");
            options.threads = threads;
            options.progress = false;
            make_dirs(options.output);
            BakeSummary summary;
            std::string error;
            ASSERT_TRUE(bake_world(options, summary, error)) << error;
            EXPECT_GT(summary.rays, 0u);
        }
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string file(int threads, const std::string& name)
    {
        return scratch_->path() + (threads == 2 ? "/data/" : "/threads1/") + name;
    }
    static ScratchDir* scratch_;
};
ScratchDir* BakeFiles::scratch_ = nullptr;

TEST_F(BakeFiles, SameBytesOnOneAndTwoThreads)
{
    std::vector<std::string> names(std::begin(IMAGE_NAMES), std::end(IMAGE_NAMES));
    names.insert(names.end(), std::begin(OTHER_FILES), std::end(OTHER_FILES));
    for (const std::string& name : names) {
        const std::string one = read_file(file(1, name)), two = read_file(file(2, name));
        EXPECT_FALSE(one.empty()) << name;
        EXPECT_TRUE(one == two) << name << " differs between 1 and 2 threads";
    }
}

TEST_F(BakeFiles, ImagesHaveTheSizesTheViewerSumsAndUploads)
{
    std::map<std::string, Decoded> images;
    for (const char* name : IMAGE_NAMES)
        images[name] = decode(file(2, name));

    // Lightmaps: all ten alike (the viewer sums them into one texture).
    const Decoded& direct = images["direct-all.hdr"];
    ASSERT_GT(direct.width, 0);
    ASSERT_GT(direct.rows, 0);
    for (const auto& [name, image] : images) {
        if (name.rfind("direct-", 0) == 0 && name.find("scattering") == std::string::npos) {
            EXPECT_EQ(image.width, direct.width) << name;
            EXPECT_EQ(image.rows, direct.rows) << name;
        }
        if (name.rfind("indirect-diffuse", 0) == 0) {
            EXPECT_EQ(image.width, direct.width) << name;
            EXPECT_EQ(image.rows, direct.rows) << name;
        }
        for (float v : image.rgb)
            ASSERT_TRUE(std::isfinite(v) && v >= 0.0f) << name;
    }
    // Scattering volumes: 33 slices of equal height, all six alike.
    const Decoded& scattering = images["direct-scattering-all.hdr"];
    EXPECT_EQ(scattering.rows % 33, 0);
    for (const auto& [name, image] : images)
        if (name.find("scattering") != std::string::npos) {
            EXPECT_EQ(image.width, scattering.width) << name;
            EXPECT_EQ(image.rows, scattering.rows) << name;
        }
    // Specular maps alike; collision is one picture whose blue channel lies
    // between the sea's (1 cm below 8.01 km plus the eye's 2 m) and the mountains'.
    for (const char* name : {"indirect-specular-1.hdr", "indirect-specular-notexture-1.hdr", "indirect-specular-notexture-all.hdr"}) {
        EXPECT_EQ(images[name].width, images["indirect-specular-all.hdr"].width) << name;
        EXPECT_EQ(images[name].rows, images["indirect-specular-all.hdr"].rows) << name;
    }
    const Decoded& collision = images["collision.hdr"];
    float lowest = 1e9f, highest = -1e9f;
    for (size_t i = 2; i < collision.rgb.size(); i += 3) {
        lowest = std::min(lowest, collision.rgb[i]);
        highest = std::max(highest, collision.rgb[i]);
    }
    EXPECT_NEAR(lowest, 0.012f, 0.0005f);
    EXPECT_GT(highest, 0.5f);
    EXPECT_LT(highest, 3.0f);

    // The lit world is lit and the sources shine in "direct".
    double ground = 0;
    for (float v : images["direct-diffuse-all.hdr"].rgb)
        ground += v;
    EXPECT_GT(ground / images["direct-diffuse-all.hdr"].rgb.size(), 1.0);
    float brightest = 0;
    for (float v : images["direct-1.hdr"].rgb)
        brightest = std::max(brightest, v);
    EXPECT_GT(brightest, 1000.0f);
}

TEST_F(BakeFiles, WardTableAndFontHaveTheirFixedSizes)
{
    EXPECT_EQ(read_file(file(2, "ward.dat")).size(), 33u * 129 * 65 * 3 * 4);
    const Decoded font = decode(file(2, "font.hdr"));
    EXPECT_EQ(font.width * 2, font.rows * 3);
    EXPECT_EQ(read_file(file(2, "VERSION")), version_stamp("tiny") + "\n");
}

// The world's haze reaches the viewer through data/haze.txt: the default's,
// and a hazier world's own (a world file's haze.extinction).
TEST_F(BakeFiles, HazeFileCarriesTheWorldsExtinction)
{
    float per_km = -1;
    EXPECT_EQ(world_format::parse_haze_extinction(read_file(file(2, "haze.txt")), &per_km), "");
    EXPECT_EQ(per_km, WorldDesc().haze_extinction);

    BakeOptions options;
    ASSERT_TRUE(find_preset("tiny", options.preset));
    options.world.haze_extinction = 0.045f;
    options.output = scratch_->path() + "/hazier";
    options.progress = false;
    make_dirs(options.output);
    BakeSummary summary;
    std::string error;
    ASSERT_TRUE(bake_world(options, summary, error)) << error;
    EXPECT_EQ(read_file(options.output + "/haze.txt"), world_format::format_haze_extinction(0.045f));
    EXPECT_EQ(world_format::parse_haze_extinction(read_file(options.output + "/haze.txt"), &per_km), "");
    EXPECT_EQ(per_km, 0.045f);
}

// The viewer's own loaders take every file: the image cache fills without
// stopping, the sums it builds for every light set and surface mode find
// matching sizes, the mesh parses, and the ground lies where the world is.
TEST_F(BakeFiles, ViewerLoadersReadEverything)
{
    testing::internal::CaptureStdout();
    load_lighting_images();
    const std::string progress = testing::internal::GetCapturedStdout();
    EXPECT_NE(progress.find("Loading data/indirect-specular-notexture-all.hdr..."), std::string::npos);
    ASSERT_EQ(image_cache.count("ward.hdr"), 1u);
    EXPECT_EQ(image_cache["collision.hdr"]->depth, 1);
    EXPECT_EQ(image_cache["direct-scattering-all.hdr"]->depth, 33);

    for (int single : {0, 1})
        for (int textures : {0, 1}) {
            LightingOptions options;
            options.single_light = uint8_t(single);
            options.textures = uint8_t(textures);
            const LightingSums sums = sum_lighting_images(options);  // asserts on any size mismatch
            EXPECT_EQ(sums.diffuse.width, image_cache["direct-all.hdr"]->width);
            EXPECT_EQ(sums.scattering.depth, 33);
            ASSERT_NE(sums.specular, nullptr);
            double diffuse = 0;
            for (size_t i = 0; i < size_t(sums.diffuse.width) * sums.diffuse.height * 3; ++i)
                diffuse += sums.diffuse.data[i];
            EXPECT_GT(diffuse, 0.0) << "single " << single << " textures " << textures;
        }

    // Sea at the middle (8 km, less the 0.3 m that its 360-sided polygon sags,
    // plus the eye's 2 m), land above it at the viewer's start (x = 8 km,
    // angle 3 pi / 2), mountains at the ends.
    EXPECT_NEAR(ground_radius(0.0f, 0.0f, -1.0f), 8.0f - 0.002f, 5e-4f);
    const float start = ground_radius(8.0f, 0.0f, -1.0f);
    EXPECT_LT(start, 7.999f);
    EXPECT_GT(start, 7.0f);
    EXPECT_LT(ground_radius(17.9f, 1.0f, 0.0f), 7.0f);
    release_lighting_images();

    const std::string bytes = read_file(file(2, "zarn.dat"));
    MeshArrays mesh;
    EXPECT_EQ(parse_mesh(bytes.data(), bytes.size(), &mesh), "");
    // Every triangle the file counts, and the world's tens of thousands of them.
    const long triangles = std::stol(bytes);
    EXPECT_EQ(mesh.indices.size(), size_t(3 * triangles));
    EXPECT_GT(triangles, 50000);
}

// Reads the mesh the way the viewer does: formatted extraction of each count,
// then one unformatted read of its block.
TEST_F(BakeFiles, MeshParsesAsTheViewerReadsIt)
{
    const std::string bytes = read_file(file(2, "zarn.dat"));
    std::istringstream in(bytes);
    int32_t triangles = -1, vertices = -1;
    in >> triangles;
    ASSERT_GT(triangles, 0);
    std::vector<uint32_t> tri(size_t(triangles) * 4);
    in.read(reinterpret_cast<char*>(tri.data()), std::streamsize(tri.size() * 4));
    ASSERT_TRUE(in.good());
    in >> vertices;
    ASSERT_GT(vertices, 0);
    std::vector<float> vert(size_t(vertices) * 8);
    in.read(reinterpret_cast<char*>(vert.data()), std::streamsize(vert.size() * 4));
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.peek(), EOF);

    for (int32_t t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k)
            ASSERT_LT(tri[size_t(t) * 4 + k], uint32_t(vertices)) << "triangle " << t;
    int sea = 0;
    for (int32_t v = 0; v < vertices; ++v) {
        const float* r = &vert[size_t(v) * 8];
        const float radius = std::sqrt(r[1] * r[1] + r[2] * r[2]);
        ASSERT_TRUE(r[6] >= 0 && r[6] <= 1 && r[7] >= 0 && r[7] <= 1) << "vertex " << v;
        // Land above the water stays clear of the sea test (distance >= 7.9995 km);
        // only the sea itself and walls going under it reach that far.
        if (radius >= 7.9995f) {
            EXPECT_LE(std::fabs(r[0]), bake::SEA_HALF_WIDTH + 1e-4f) << "vertex " << v << " at x " << r[0];
            sea += std::fabs(radius - 8.0f) < 1e-5f;
        } else {
            EXPECT_LE(radius, 7.999f) << "vertex " << v;
        }
    }
    // The sea band is flat along the axis: its two edges, a vertex every degree.
    EXPECT_GE(sea, 720);
}

}  // namespace

namespace {

// Neither binary block may begin with a byte '0'..'9', or the viewer's count
// extraction would swallow it: a first triangle whose indices all start with
// digit bytes is moved back, one with a harmless index is rotated (same
// winding) to the front, and a first vertex whose x starts with one is nudged.
TEST(BakeMesh, NoBlockStartsWithADigitByte)
{
    World world;
    for (int i = 0; i < 60; ++i) {
        Vertex v;
        v.position = {float(i), 1.0f, 2.0f};
        world.vertices.push_back(v);
    }
    uint32_t bits = 0x40000035;  // about 2.0000126, low byte '5'
    memcpy(&world.vertices[0].position.x, &bits, 4);
    world.triangles = {{{48, 49, 50}, 0}, {{51, 52, 3}, 0}, {{7, 8, 9}, 0}};

    const std::string bytes = encode_mesh(world);
    std::istringstream in(bytes);
    int32_t triangles = 0, vertices = 0;
    in >> triangles;
    ASSERT_EQ(triangles, 3);
    uint32_t records[3][4];
    in.read(reinterpret_cast<char*>(records), sizeof records);
    in >> vertices;
    ASSERT_EQ(vertices, 60);
    float first[8];
    in.read(reinterpret_cast<char*>(first), sizeof first);
    ASSERT_TRUE(in.good());

    EXPECT_EQ(records[0][0], 3u);
    EXPECT_EQ(records[0][1], 51u);
    EXPECT_EQ(records[0][2], 52u);
    EXPECT_EQ(records[1][0], 48u);
    EXPECT_EQ(records[2][0], 7u);
    EXPECT_NEAR(first[0], 2.0f, 2e-5f);  // moved by a few float steps at most
    EXPECT_EQ(first[1], 1.0f);
}

}  // namespace
