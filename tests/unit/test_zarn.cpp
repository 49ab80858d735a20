// Scene logic that needs no GPU: option toggles, the mesh file parser and its
// failures, the image fill from fixture files, the lighting sums' size checks,
// the ground height lookup and the rays the lighting pass rebuilds positions on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

#include "main.h"
#include "scene_fixture.h"
#include "test_support.h"
#include "rgbe.h"
#include "zarn.h"
#include "world_format.h"

namespace {

// ---------------------------------------------------------------- toggles

struct ToggleCase {
    bool (LightingOptions::*toggle)();
    size_t byte;
    bool sets_reload;
};

TEST(LightingOptions, EachToggleFlipsItsOwnByteAndMarksTheTexturesUnlessSpecular)
{
    const ToggleCase cases[] = {
        {&LightingOptions::toggle_single_light, 0, true},
        {&LightingOptions::toggle_textures, 1, true},
        {&LightingOptions::toggle_direct_paths, 2, true},
        {&LightingOptions::toggle_direct_diffuse, 3, true},
        {&LightingOptions::toggle_direct_specular, 4, false},
        {&LightingOptions::toggle_direct_scattering, 5, true},
        {&LightingOptions::toggle_indirect_diffuse, 6, true},
        {&LightingOptions::toggle_indirect_specular, 7, false},
        {&LightingOptions::toggle_indirect_scattering, 8, true},
    };
    static_assert(sizeof(LightingOptions) == 10, "ten option bytes");
    for (const ToggleCase& c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.byte));
        LightingOptions options;
        options.reload_textures = 0;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&options);
        const uint8_t initial[10] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 0};
        ASSERT_EQ(memcmp(bytes, initial, 10), 0);

        const uint8_t start = bytes[c.byte];
        EXPECT_EQ((options.*c.toggle)(), bool(start ^ 1));
        EXPECT_EQ(bytes[c.byte], start ^ 1);
        EXPECT_EQ(bytes[9], c.sets_reload ? 1 : 0);
        // A second toggle before any rebuild restores the byte but not the flag.
        EXPECT_EQ((options.*c.toggle)(), bool(start));
        EXPECT_EQ(bytes[c.byte], start);
        EXPECT_EQ(bytes[9], c.sets_reload ? 1 : 0);
        for (size_t other = 0; other < 9; ++other)
            EXPECT_EQ(bytes[other], initial[other]) << "byte " << other;
    }
}

TEST(LightingOptions, SingleLightReportsWhetherTheFiveSourcesAreNowOff)
{
    LightingOptions options;
    EXPECT_TRUE(options.toggle_single_light());
    EXPECT_FALSE(options.toggle_single_light());
}

// ---------------------------------------------------------------- mesh file

using fixture::mesh_bytes;

TEST(MeshParser, KeepsPositionsAndTextureCoordinatesAndThreeIndicesPerTriangle)
{
    // Records right after the digits; white space before the second count.
    const std::string bytes =
        mesh_bytes({{0, 1, 2}, {2, 1, 0}}, {{1, 2, 3, 0.25f, 0.5f}, {4, 5, 6, 0.75f, 1}, {7, 8, 9, 0, 0.125f}},
                   " \n\t ");
    MeshArrays mesh;
    ASSERT_EQ(parse_mesh(bytes.data(), bytes.size(), &mesh), "");
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(mesh.vertices,
              (std::vector<float>{1, 2, 3, 0.25f, 0.5f, 4, 5, 6, 0.75f, 1, 7, 8, 9, 0, 0.125f}));
}

TEST(MeshParser, WellFormedVariants)
{
    struct Case {
        const char* what;
        std::string bytes;
        size_t triangles, vertices;
    } cases[] = {
        {"empty mesh", "0\n0", 0, 0},
        {"signs and leading white space", " +0 -0", 0, 0},
        {"nothing between the blocks", mesh_bytes({{0, 0, 0}}, {{1, 1, 1, 1, 1}}, ""), 1, 1},
        {"bytes after the vertex block are ignored", mesh_bytes({{0, 0, 0}}, {{1, 1, 1, 1, 1}}) + "junk", 1, 1},
    };
    for (const Case& c : cases) {
        MeshArrays mesh;
        EXPECT_EQ(parse_mesh(c.bytes.data(), c.bytes.size(), &mesh), "") << c.what;
        EXPECT_EQ(mesh.indices.size(), 3 * c.triangles) << c.what;
        EXPECT_EQ(mesh.vertices.size(), 5 * c.vertices) << c.what;
    }
}

TEST(MeshParser, MalformedFilesGiveOneSpecificReason)
{
    const std::string triangle(16, '\0');  // indices 0, 0, 0
    const std::string vertex(32, '\0');
    std::string far_index = mesh_bytes({{0, 1, 2}, {2, 3, 1}}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}});
    struct Case {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"", "triangle count is missing or not a decimal number"},
        {"x1", "triangle count is missing or not a decimal number"},
        {"+", "triangle count is missing or not a decimal number"},
        {"-1", "triangle count -1 is negative"},
        {"-2147483648", "triangle count -2147483648 is negative"},
        {"2147483648", "triangle count does not fit in 32 bits"},
        {"99999999999999999999999", "triangle count does not fit in 32 bits"},
        {"5" + triangle + triangle + triangle, "triangle block ends after 3 of 5 triangles"},
        {"2147483647" + triangle, "triangle block ends after 1 of 2147483647 triangles"},
        {"1" + triangle, "vertex count is missing or not a decimal number"},
        {"1" + triangle + "-2", "vertex count -2 is negative"},
        {"1" + triangle + "3" + vertex + vertex + std::string(31, '\0'), "vertex block ends after 2 of 3 vertices"},
        {"1" + triangle + "0", "triangle 0 refers to vertex 0 of only 0"},
        {far_index, "triangle 1 refers to vertex 3 of only 3"},
        // The vertex count is checked before the triangle block is read.
        {"2" + triangle + triangle + "9" + vertex, "vertex block ends after 1 of 9 vertices"},
        {mesh_bytes({{0, 0, 1}}, {{0, 0, 0, 0, 0}, {1, NAN, 0, 0, 0}}), "vertex 1 has a non-finite position"},
        {mesh_bytes({{0, 0, 0}}, {{-INFINITY, 0, 0, 0, 0}}), "vertex 0 has a non-finite position"},
        {mesh_bytes({{0, 0, 0}}, {{0, 0, 0, 0, INFINITY}}), "vertex 0 has a non-finite texture coordinate"},
        {mesh_bytes({{0, 0, 0}}, {{0, 0, 0, NAN, 0}}), "vertex 0 has a non-finite texture coordinate"},
    };
    for (const Case& c : cases) {
        MeshArrays mesh;
        EXPECT_EQ(parse_mesh(c.bytes.data(), c.bytes.size(), &mesh), c.reason);
    }
}

class SceneFiles : public testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        release_lighting_images();
    }
    void TearDown() override { release_lighting_images(); }
    ScratchDir scratch;
};

// What a DataError says, or "" when none is thrown.
std::string data_error_of(const std::function<void()>& load)
{
    try {
        load();
    } catch (const DataError& error) {
        return error.what();
    }
    return "";
}

TEST_F(SceneFiles, MalformedMeshThrowsOneReasonNamingTheFile)
{
    make_dirs("data");
    write_file("data/zarn.dat", "5" + std::string(3 * 16, '\0'));
    Scene scene{Scene::Unloaded()};
    testing::internal::CaptureStdout();
    EXPECT_EQ(data_error_of([&] { scene.load_mesh(); }), "data/zarn.dat: triangle block ends after 3 of 5 triangles");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loading data/zarn.dat...\n");
    EXPECT_EQ(scene.vertex_buffer, 0u) << "no buffer for a mesh that was refused";
}

TEST_F(SceneFiles, MeshThatIsNoRegularFileIsRefusedWithoutBeingOpened)
{
    make_dirs("data/zarn.dat");
    Scene scene{Scene::Unloaded()};
    testing::internal::CaptureStdout();
    EXPECT_EQ(data_error_of([&] { scene.load_mesh(); }), "data/zarn.dat: is a directory, not a regular file");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(remove("data/zarn.dat"), 0);
    // A FIFO with no writer would block the open for ever.
    ASSERT_EQ(mkfifo("data/zarn.dat", 0600), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(data_error_of([&] { scene.load_mesh(); }), "data/zarn.dat: is a FIFO, not a regular file");
    testing::internal::GetCapturedStdout();
}

TEST_F(SceneFiles, MissingMeshSaysWhyThenStopsAtTheOpenAssertion)
{
    Scene scene{Scene::Unloaded()};
    // No data/ at all: the hint to make a world, then the assertion.
    EXPECT_DEATH(scene.load_mesh(), "zarngl: data/zarn.dat: No such file or directory; data/ is missing in [^\n]*: "
                                    "run ./run.sh from the repository root[^\n]*\n[^\n]*"
                                    "Assertion `input_stream.is_open\\(\\)' failed");
    // data/ holds files but not the mesh: the reason alone.
    fixture::write_world();
    remove("data/zarn.dat");
    EXPECT_DEATH(scene.load_mesh(), "zarngl: data/zarn.dat: No such file or directory\n[^\n]*"
                                    "Assertion `input_stream.is_open\\(\\)' failed");
    // A link to nothing says so.
    ASSERT_EQ(symlink("gone.dat", "data/zarn.dat"), 0);
    EXPECT_DEATH(scene.load_mesh(), "zarngl: data/zarn.dat: No such file or directory \\(a link to a missing "
                                    "file\\)\n[^\n]*Assertion `input_stream.is_open\\(\\)' failed");
}

// ---------------------------------------------------------------- image fill

TEST_F(SceneFiles, FillReadsTheImagesInOrderAddsTheAliasesAndTheWardTable)
{
    fixture::write_world();
    testing::internal::CaptureStdout();
    load_lighting_images();
    const std::string out = testing::internal::GetCapturedStdout();

    std::string expected;
    for (const auto& image : fixture::images())
        expected += std::string("Loading data/") + image.name + "...\n";
    EXPECT_EQ(out, expected);

    EXPECT_EQ(image_cache.size(), 24u);
    std::set<Image*> distinct;
    for (const auto& entry : image_cache)
        distinct.insert(entry.second);
    EXPECT_EQ(distinct.size(), 22u);
    EXPECT_EQ(image_cache.at("direct-scattering-notexture-1.hdr"), image_cache.at("direct-scattering-1.hdr"));
    EXPECT_EQ(image_cache.at("direct-scattering-notexture-all.hdr"), image_cache.at("direct-scattering-all.hdr"));

    // Sizes, the depth division (99 rows give 3 rows per slice)
    // and the decoded values, which are exact for the fixture's whole numbers.
    int32_t seed = 0;
    for (const auto& file : fixture::images()) {
        SCOPED_TRACE(file.name);
        const Image& image = *image_cache.at(file.name);
        const bool volume = std::string(file.name).find("scattering") != std::string::npos;
        EXPECT_EQ(image.width, file.width);
        EXPECT_EQ(image.depth, volume ? 33 : 1);
        EXPECT_EQ(image.height, volume ? 3 : file.rows);
        const std::vector<float> rgb = fixture::pixels(++seed, file.width, file.rows);
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), image.data.get()));
    }

    const Image& ward = *image_cache.at("ward.hdr");
    EXPECT_EQ(ward.width, 33);
    EXPECT_EQ(ward.height, 129);
    EXPECT_EQ(ward.depth, 65);
    for (size_t i = 0; i < size_t(fixture::ward_floats); i += 997)
        ASSERT_EQ(ward.data[i], fixture::ward_value(i)) << i;
}

TEST_F(SceneFiles, WardTableHasItsFixedSizeWhateverTheFileLength)
{
    fixture::write_world();
    const size_t full = size_t(fixture::ward_floats);
    for (size_t floats : {size_t(0), size_t(10), full + 2}) {
        SCOPED_TRACE(floats);
        std::vector<float> values(floats);
        for (size_t i = 0; i < floats; ++i)
            values[i] = float(i + 1);
        write_file("data/ward.dat", std::string(reinterpret_cast<const char*>(values.data()), floats * 4));
        release_lighting_images();
        testing::internal::CaptureStdout();
        load_lighting_images();
        testing::internal::GetCapturedStdout();
        const Image& ward = *image_cache.at("ward.hdr");
        ASSERT_EQ(ward.width * ward.height * ward.depth * 3, fixture::ward_floats);
        for (size_t i : {size_t(0), size_t(9), size_t(10), full - 1})
            EXPECT_EQ(ward.data[i], i < floats ? float(i + 1) : 0.0f) << i;
    }
}

TEST_F(SceneFiles, NameAlreadyInTheCacheKeepsItsFirstImage)
{
    fixture::write_world();
    Image earlier;
    image_cache["direct-1.hdr"] = &earlier;
    testing::internal::CaptureStdout();
    load_lighting_images();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(image_cache.at("direct-1.hdr"), &earlier);
    image_cache.erase("direct-1.hdr");
}

TEST_F(SceneFiles, MissingImageStopsRightAfterItsOwnProgressLine)
{
    fixture::write_world();
    remove("data/indirect-diffuse-all.hdr");
    // Progress goes to stdout; the child sends it to stderr so that the order shows.
    EXPECT_DEATH((dup2(2, 1), load_lighting_images()),
                 "Loading data/indirect-diffuse-1\\.hdr\\.\\.\\.\nLoading data/indirect-diffuse-all\\.hdr\\.\\.\\.\n"
                 "zarngl: data/indirect-diffuse-all\\.hdr: No such file or directory\n"
                 "[^\n]*Assertion `file != NULL' failed");
}

TEST_F(SceneFiles, MissingWardTableStopsAtTheOpenAssertion)
{
    fixture::write_world();
    remove("data/ward.dat");
    EXPECT_DEATH(load_lighting_images(), "Assertion `input_stream.is_open\\(\\)' failed");
}

TEST_F(SceneFiles, ImagesThatCannotBeUsedGiveASpecificReasonBeforeAnyAllocation)
{
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    const std::vector<float> rgb = fixture::pixels(1, 4, 3);
    const std::string whole = encode_rgbe(4, 3, rgb.data());
    struct Case {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"not a picture\n", "RGBE read error: unexpected end of file"},
        {header + "-Y 3\n", "RGBE bad file format: missing image size specifier"},
        {header + "-Y 0 +X 4\n", "image size 4 x 0 is not positive"},
        {header + "-Y 3 +X -4\n", "image size -4 x 3 is not positive"},
        {whole.substr(0, whole.size() - 5), "pixel data ends after 10 of 12 pixels (4 x 3)"},
        // Would need 12 EiB of floats: refused on the file's length alone.
        {header + "-Y 1073741824 +X 1073741824\n" + std::string(64, '\x80'),
         "pixel data ends after 16 of 1152921504606846976 pixels (1073741824 x 1073741824)"},
    };
    for (const Case& c : cases) {
        write_file("image.hdr", c.bytes);
        FILE* file = fopen("image.hdr", "rb");
        ASSERT_NE(file, nullptr);
        Image image;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_image(file, 1, &image), c.reason);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the reason is the caller's to print";
        fclose(file);
    }
}

// Volumes are stacked slices: a row count that is not a whole number of them
// would shear every slice after the first, and fewer rows than slices would
// leave none (and no haze).
TEST_F(SceneFiles, VolumeRowsMustMakeWholeSlices)
{
    const std::vector<float> rgb = fixture::pixels(1, 2, 100);
    for (int32_t rows : {99, 100, 32, 1, 66}) {
        SCOPED_TRACE(rows);
        write_file("volume.hdr", encode_rgbe(2, rows, rgb.data()));
        FILE* file = fopen("volume.hdr", "rb");
        ASSERT_NE(file, nullptr);
        Image image;
        const std::string reason = read_image(file, 33, &image);
        fclose(file);
        if (rows % 33 == 0) {
            EXPECT_EQ(reason, "");
            EXPECT_EQ(image.height, rows / 33);
        } else {
            EXPECT_EQ(reason, std::to_string(rows) + " rows do not make 33 slices of equal height");
        }
    }
}

TEST_F(SceneFiles, UnusableImageThrowsOneReasonNamingTheFile)
{
    fixture::write_world();
    const std::string whole = read_file("data/direct-diffuse-1.hdr");
    write_file("data/direct-diffuse-1.hdr", whole.substr(0, whole.size() - 4));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(data_error_of(load_lighting_images),
              "data/direct-diffuse-1.hdr: pixel data ends after 11 of 12 pixels (4 x 3)");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each header is compared, at its own progress line and before its pixels are
// decoded, with the files summed with it, those still to come by their
// headers; the file whose size the others do not share is the one named, also
// when it is the first of its group.
TEST_F(SceneFiles, OddSizedImageIsNamedWithAPartnerThatHasTheCommonSize)
{
    struct Case {
        const char* file;
        int32_t width, rows;
        const char* reason;
        const char* last_line;
    } cases[] = {
        {"direct-all.hdr", 5, 3,
         "data/direct-all.hdr: image size 5 x 3 does not match the 4 x 3 of data/direct-diffuse-all.hdr, with "
         "which it is summed",
         "Loading data/direct-all.hdr...\n"},
        {"indirect-diffuse-notexture-1.hdr", 4, 4,
         "data/indirect-diffuse-notexture-1.hdr: image size 4 x 4 does not match the 4 x 3 of data/direct-1.hdr, "
         "with which it is summed",
         "Loading data/indirect-diffuse-notexture-1.hdr...\n"},
        {"direct-scattering-all.hdr", 2, 66,
         "data/direct-scattering-all.hdr: slice size 2 x 2 does not match the 2 x 3 of "
         "data/indirect-scattering-all.hdr, with which it is summed",
         "Loading data/direct-scattering-all.hdr...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fixture::write_world();
        const std::vector<float> rgb = fixture::pixels(7, c.width, c.rows);
        write_rgbe(std::string("data/") + c.file, c.width, c.rows, rgb.data());
        release_lighting_images();
        testing::internal::CaptureStdout();
        EXPECT_EQ(data_error_of(load_lighting_images), c.reason);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.substr(out.rfind("Loading")), c.last_line) << "found at the file's own turn";
    }
}

TEST(OddSizeOut, BlamesTheMemberOutsideTheCommonSize)
{
    using Size = std::optional<std::pair<int32_t, int32_t>>;
    const Size a = std::pair{4, 3}, b = std::pair{5, 3}, none;
    struct Case {
        std::vector<Size> sizes;
        int odd, partner;
    } cases[] = {
        {{a, a, a}, -1, -1},
        {{a, b, a, a}, 1, 0},
        {{b, a, a, a}, 0, 1},     // the first is the odd one
        {{b, a, none, a}, 0, 1},  // unknown sizes do not vote
        {{b, a}, 1, 0},           // a tie goes to the first
        {{none, b, none, a}, 3, 1},
        {{none, none}, -1, -1},
    };
    for (const Case& c : cases) {
        int32_t partner = -1;
        EXPECT_EQ(odd_size_out(c.sizes, &partner), c.odd);
        if (c.odd >= 0) {
            EXPECT_EQ(partner, c.partner);
        }
    }
}

// A table with a NaN or an infinity would spread NaN over the sea's glints.
TEST_F(SceneFiles, WardTableWithANonFiniteValueIsRefused)
{
    fixture::write_world();
    std::string ward = read_file("data/ward.dat");
    const float nan = NAN;
    memcpy(&ward[((2 * 129 + 1) * 33 + 5) * 12 + 4], &nan, 4);  // cell (5, 1, 2), channel 1
    write_file("data/ward.dat", ward);
    testing::internal::CaptureStdout();
    EXPECT_EQ(data_error_of(load_lighting_images), "data/ward.dat: cell (5, 1, 2) channel 1 holds nan, not a finite value");
    testing::internal::GetCapturedStdout();
}

// Every world writer puts data/VERSION last: without it the world is taken
// for an interrupted write. Any one-line stamp will do.
TEST_F(SceneFiles, WorldWithoutItsStampIsRefused)
{
    const std::string again = "bake it again with ./run.sh or zarnbake --output data";
    EXPECT_EQ(data_error_of(check_world_stamp), "") << "no data/ at all: left to the mesh's open";
    make_dirs("data");
    EXPECT_EQ(data_error_of(check_world_stamp), "") << "an empty data/: left to the mesh's open";
    fixture::write_world();
    EXPECT_EQ(data_error_of(check_world_stamp), "");
    write_file("data/VERSION", "my own tool 2.1\n");
    EXPECT_EQ(data_error_of(check_world_stamp), "");
    write_file("data/VERSION", "\n");
    EXPECT_EQ(data_error_of(check_world_stamp),
              "data/VERSION: holds no stamp line: the world in data/ may be incomplete; " + again);
    remove("data/VERSION");
    EXPECT_EQ(data_error_of(check_world_stamp),
              "data/VERSION: No such file or directory: the world in data/ is incomplete (an interrupted bake?); " +
                  again);
    // There but unreadable: it says nothing about the world, only why.
    ASSERT_EQ(symlink("VERSION", "data/VERSION"), 0);
    EXPECT_EQ(data_error_of(check_world_stamp), "data/VERSION: cannot be read: Too many levels of symbolic links");
}

// data/haze.txt carries the world's haze to the viewer; worlds written
// without it keep the haze every world had before.
TEST_F(SceneFiles, HazeExtinctionComesFromItsFileOrKeepsTheFormerValue)
{
    fixture::write_world();
    float per_km = -1;
    EXPECT_EQ(data_error_of([&] { per_km = load_haze_extinction(); }), "");
    EXPECT_EQ(per_km, world_format::HAZE_EXTINCTION_PER_KM) << "no haze file";
    const struct {
        std::string text;
        float per_km;
        std::string error;
    } cases[] = {
        {"0.045\n", 0.045f, ""},
        {"0\n", 0.0f, ""},
        {world_format::format_haze_extinction(0.2f), 0.2f, ""},
        {"", 0, "data/haze.txt: holds no number (the haze's extinction per km)"},
        {"0.3\n", 0, "data/haze.txt: 0.3 per km is beyond the thickest haze, 0.2 per km"},
        {"haze\n", 0, "data/haze.txt: 'haze' is no number (the haze's extinction per km)"},
        {std::string(65, ' ') + "0.03", 0,
         "data/haze.txt: holds more than 64 bytes: it is one number, the haze's extinction per km"},
    };
    for (const auto& c : cases) {
        write_file("data/haze.txt", c.text);
        per_km = -1;
        EXPECT_EQ(data_error_of([&] { per_km = load_haze_extinction(); }), c.error) << c.text;
        EXPECT_EQ(per_km, c.error.empty() ? c.per_km : -1.0f) << c.text;
    }
    remove("data/haze.txt");
    make_dirs("data/haze.txt");
    EXPECT_EQ(data_error_of([] { load_haze_extinction(); }), "data/haze.txt: is a directory, not a regular file");
}

// ---------------------------------------------------------------- sums

TEST(AddTexture, AssertsWidthThenHeightThenDepth)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Image image;
    image.width = 2;
    image.height = 3;
    image.depth = 4;
    image.data.reset(new float[2 * 3 * 4 * 3]());
    std::vector<float> sum(2 * 3 * 4 * 3);
    EXPECT_DEATH(add_texture(image, sum.data(), 1, 1, 1), "Assertion `texture.width == width' failed");
    EXPECT_DEATH(add_texture(image, sum.data(), 2, 1, 1), "Assertion `texture.height == height' failed");
    EXPECT_DEATH(add_texture(image, sum.data(), 2, 3, 1), "Assertion `texture.depth == depth' failed");
}

// Three images at the brightest RGBE value would sum to infinity, which the
// textures' filtering turns into NaN: the sum stops at that value instead,
// and sums below it are exact.
TEST(AddTexture, SumStopsAtTheBrightestRgbeValue)
{
    Image image;
    image.width = 2;
    image.height = 1;
    image.data.reset(new float[6]{RGBE_LARGEST_VALUE, RGBE_LARGEST_VALUE, RGBE_LARGEST_VALUE, 1.0f, 2.0f, 0.0f});
    std::vector<float> sum(6, 0.0f);
    for (int i = 0; i < 3; ++i)
        add_texture(image, sum.data(), 2, 1, 1);
    EXPECT_EQ(sum, (std::vector<float>{RGBE_LARGEST_VALUE, RGBE_LARGEST_VALUE, RGBE_LARGEST_VALUE, 3.0f, 6.0f, 0.0f}));
    EXPECT_EQ(RGBE_LARGEST_VALUE, 255 * std::ldexp(1.0f, 119));
}

TEST_F(SceneFiles, MisSizedImageIsCaughtOnlyWhileItsPathIsEnabled)
{
    fixture::write_world();
    testing::internal::CaptureStdout();
    load_lighting_images();
    testing::internal::GetCapturedStdout();
    // The fill refuses such a file; put one in the cache behind its back.
    Image wider;
    wider.width = 5;
    wider.height = 3;
    wider.data.reset(new float[5 * 3 * 3]());
    image_cache["indirect-diffuse-all.hdr"] = &wider;

    LightingOptions options;
    options.indirect_diffuse = 0;
    const LightingSums sums = sum_lighting_images(options);
    EXPECT_EQ(sums.diffuse.width, fixture::diffuse_width);
    options.indirect_diffuse = 1;
    EXPECT_DEATH(sum_lighting_images(options), "Assertion `texture.width == width' failed");
}

// ---------------------------------------------------------------- ground

// A 3 x 2 collision map, heights in the blue channel: angle pi is the middle
// column's centre, axis -9 and +9 km the two rows' centres.
class Ground : public testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        release_lighting_images();
        map.width = 3;
        map.height = 2;
        map.data.reset(new float[3 * 2 * 3]);
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) {
                float* pixel = &map.data[(j * 3 + i) * 3];
                pixel[0] = pixel[1] = 100.0f;  // never read
                pixel[2] = p(i, j);
            }
        image_cache["collision.hdr"] = &map;
    }
    void TearDown() override { image_cache.clear(); }
    static float p(int i, int j) { return 0.001f * float(1 + i + 3 * j * j + 7 * i * j); }
    Image map;
};

TEST_F(Ground, BilinearLookupClampedAtTheAxisEndsAndAtTheAngleSeam)
{
    const float base = 8.01f;
    struct Case {
        const char* what;
        float axis, y, z, expected;
    } cases[] = {
        {"pixel centre", -9, -1, 0, base - p(1, 0)},
        {"same direction, other length", -9, -250, 0, base - p(1, 0)},
        {"pixel centre, second row", 9, -0.5f, 0, base - p(1, 1)},
        {"between the rows", 0, -1, 0, base - (0.5f * p(1, 0) + 0.5f * p(1, 1))},
        {"angle 0 reads the first column", -9, 1, 0, base - p(0, 0)},
        {"axis -18 reads the first row only", -18, 1, 0, base - p(0, 0)},
        {"axis 18 reads the last row only", 18, -1, 0, base - p(1, 1)},
        {"far beyond the end", 1e30f, -1, 0, base - p(1, 1)},
        {"far before the start", -1e30f, -1, 0, base - p(1, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ground_radius(c.axis, c.y, c.z), c.expected) << c.what;

    // Just below 2 pi the last column is extended flat; across the seam the
    // result jumps to the first column.
    EXPECT_NEAR(ground_radius(-9, 1, -1e-6f), base - p(2, 0), 1e-6);
    EXPECT_NEAR(ground_radius(-9, 1, 1e-6f), base - p(0, 0), 1e-6);
    // Off the centres: interpolated between columns 1, 2 and rows 0, 1, and
    // independent of the length of (y, z).
    EXPECT_EQ(ground_radius(3, -0.8f, -0.6f), ground_radius(3, -8.0f, -6.0f));
    const float u = 3 * (std::atan2(-0.6f, -0.8f) + float(world_format::TWO_PI)) / float(world_format::TWO_PI) - 0.5f;  // about 1.31
    const float v = 2 * (3 + 18) / 36.0f - 0.5f;                                               // about 0.67
    const float fu = u - 1, fv = v;
    EXPECT_NEAR(ground_radius(3, -0.8f, -0.6f),
                base - ((1 - fv) * ((1 - fu) * p(1, 0) + fu * p(2, 0)) + fv * ((1 - fu) * p(1, 1) + fu * p(2, 1))),
                1e-6);
}

TEST_F(Ground, OnePixelAndZeroMaps)
{
    Image one;
    one.width = one.height = 1;
    one.data.reset(new float[3]{5, 5, 0.25f});
    Image zero;
    zero.width = 4;
    zero.height = 4;
    zero.data.reset(new float[4 * 4 * 3]());
    const float points[][3] = {{-18, 1, 0}, {0, 0, -1}, {17.9f, -1, -0.01f}, {8, 0, 1}};
    for (const auto& point : points) {
        image_cache["collision.hdr"] = &one;
        EXPECT_EQ(ground_radius(point[0], point[1], point[2]), 8.01f - 0.25f);
        image_cache["collision.hdr"] = &zero;
        EXPECT_EQ(ground_radius(point[0], point[1], point[2]), 8.0100002f);
    }
}

TEST_F(Ground, MapWithSlicesStopsAtTheDepthAssertion)
{
    map.depth = 2;
    EXPECT_DEATH(ground_radius(0, 1, 0), "Assertion `depth == 1' failed");
}

}  // namespace

// ---------------------------------------------------------------- view rays

// The lighting pass finds each pixel's point as the camera plus the distance
// along the ray that the screen corners' directions interpolate to. For the
// viewer's own cameras, a point kilometres away must come back to within a
// few centimetres, well inside the half metre that tells the sea from land.
TEST(ViewCornerDirections, RebuildDistantPointsOfTheViewersCameras)
{
    struct Case {
        const char* what;
        std::array<float, 3> camera;
        float cylinder_angle, view_yaw, view_pitch;
        double right, up, distance;  // the point: slopes to the right and up of the view, km away
    } cases[] = {
        {"standing near the start, looking along the axis", {-0.4f, 0.0f, -7.99f}, 0.0f, 0.0f, 0.0f, 0.3, -0.02, 15.0},
        {"high above the sea, looking down the band", {0.0f, 0.0f, -5.0f}, 0.0f, 0.0f, -0.6f, -0.9, 0.4, 9.0},
        {"turned around the axis and to the side", {3.0f, 5.0f, -6.0f}, 2.3f, 0.9f, 0.2f, 1.1, -0.5, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Matrix4 view = view_matrix(c.camera, c.cylinder_angle, 0.0f, 0.0f, 0.0f, c.view_yaw, c.view_pitch);
        const Matrix4 clip_from_world = multiply(projection_matrix(800, 450), view);
        const std::array<float, 12> corners = view_corner_directions(clip_from_world.data());
        // The view's rows are its right, up and backward axes in the world.
        std::array<double, 3> point{};
        const double eye[3] = {c.right, c.up, -1.0};
        const double eye_length = std::sqrt(c.right * c.right + c.up * c.up + 1.0);
        for (int axis = 0; axis < 3; ++axis)
            point[size_t(axis)] = c.camera[size_t(axis)] + c.distance / eye_length *
                                                             (eye[0] * view[size_t(axis)] + eye[1] * view[4 + size_t(axis)] +
                                                              eye[2] * view[8 + size_t(axis)]);

        // Where the point lands on the screen, in [0, 1] across each axis.
        double clip[4];
        for (int row = 0; row < 4; ++row)
            clip[row] = clip_from_world[4 * row] * point[0] + clip_from_world[4 * row + 1] * point[1] +
                        clip_from_world[4 * row + 2] * point[2] + clip_from_world[4 * row + 3];
        ASSERT_GT(clip[3], 0.0) << "the point must be in front of the camera";
        const double sx = (clip[0] / clip[3] + 1) / 2, sy = (clip[1] / clip[3] + 1) / 2;
        ASSERT_TRUE(sx >= 0 && sx <= 1 && sy >= 0 && sy <= 1) << "the point must be on screen: " << sx << ", " << sy;

        double ray[3], ray_length = 0, distance = 0;
        for (int axis = 0; axis < 3; ++axis) {
            ray[axis] = (1 - sx) * (1 - sy) * corners[size_t(axis)] + sx * (1 - sy) * corners[3 + size_t(axis)] +
                        (1 - sx) * sy * corners[6 + size_t(axis)] + sx * sy * corners[9 + size_t(axis)];
            ray_length += ray[axis] * ray[axis];
            distance += (point[size_t(axis)] - c.camera[size_t(axis)]) * (point[size_t(axis)] - c.camera[size_t(axis)]);
        }
        ray_length = std::sqrt(ray_length);
        distance = std::sqrt(distance);
        ASSERT_GT(distance, 5.0);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(c.camera[size_t(axis)] + ray[axis] / ray_length * distance, point[size_t(axis)], 1e-5)
                << "axis " << axis;
    }
}

TEST(ViewCornerDirections, SingularMatrixGivesNoRays)
{
    const float zeros[16] = {};
    const std::array<float, 12> corners = view_corner_directions(zeros);
    EXPECT_EQ(corners, (std::array<float, 12>{}));
}

// The surfaces' detail multiplies the lightmap by its decoded value: each
// channel must average out to exactly the neutral 128 (or distant surfaces,
// seen through the texture's small mip levels, would change colour), vary
// enough to be seen, and repeat without a seam.
TEST(SurfaceDetail, ChannelsAverageToNeutralVaryAndTileWithoutASeam)
{
    const std::vector<uint8_t> texels = surface_detail_texels();
    const int32_t n = DETAIL_TEXELS;
    ASSERT_EQ(texels.size(), size_t(n) * n * 4);
    const auto at = [&](int32_t x, int32_t y, int c) { return double(texels[4 * (size_t(y) * n + size_t(x)) + size_t(c)]); };
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        double sum = 0.0, squares = 0.0, inside = 0.0, seam = 0.0;
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) {
                sum += at(x, y, c);
                squares += at(x, y, c) * at(x, y, c);
                // Steps to the next texel across x and y; at the last column
                // and row the next texel is the first, across the seam.
                const double step = std::fabs(at(x, y, c) - at((x + 1) % n, y, c)) +
                                    std::fabs(at(x, y, c) - at(x, (y + 1) % n, c));
                (x == n - 1 || y == n - 1 ? seam : inside) += step;
            }
        const double mean = sum / (double(n) * n);
        EXPECT_NEAR(mean, 128.0, 0.5);
        EXPECT_GT(std::sqrt(squares / (double(n) * n) - mean * mean), 10.0);
        const double inside_mean = inside / (double(n - 1) * (n - 1)), seam_mean = seam / (2.0 * n - 1);
        EXPECT_LT(seam_mean, 2.0 * inside_mean + 1.0);
    }
    for (size_t i = 3; i < texels.size(); i += 4)
        ASSERT_EQ(texels[i], 255);
}
