// The world format module: the facts that the scene's shaders repeat in GLSL
// are read from the shaders' own text and held to world_format.h, so that
// changing either side alone fails here; the image table is whole and consistent; the
// mesh writer and reader agree record for record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "world_format.h"

namespace {

// The text of every GLSL file under shaders/, by file name.
std::map<std::string, std::string> shader_texts()
{
    std::map<std::string, std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZARN_SOURCE_DIR) + "/shaders")) {
        if (entry.path().extension() != ".glsl")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        texts[entry.path().filename().string()] = text.str();
    }
    return texts;
}

// The values of every "const float name = value;" in text.
std::vector<double> glsl_floats(const std::string& text, const std::string& name)
{
    const std::regex declaration("const\\s+float\\s+" + name + "\\s*=\\s*([-+0-9.eE]+)\\s*;");
    std::vector<double> values;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it)
        values.push_back(std::stod((*it)[1]));
    return values;
}

TEST(WorldFormat, ShadersRepeatTheFormatsNumbers)
{
    const std::map<std::string, std::string> texts = shader_texts();
    ASSERT_TRUE(texts.count("zarn.glsl")) << "shaders/zarn.glsl not read";
    const struct {
        const char* glsl_name;
        float value;
    } cases[] = {
        {"WORLD_HALF_LENGTH", world_format::HALF_LENGTH_KM},
        {"VOLUME_HALF_SIZE", world_format::VOLUME_HALF_SIZE_KM},
        {"SEA_MIN_RADIUS", world_format::SEA_MIN_RADIUS_KM},
        {"SEA_HALF_WIDTH", world_format::SEA_HALF_WIDTH_KM},
        {"REFLECTION_RADIUS", world_format::SPECULAR_LOOKUP_RADIUS_KM},
        {"HAZE_EXTINCTION", world_format::HAZE_EXTINCTION_PER_KM},
    };
    // Each number is declared somewhere, and wherever it is, it agrees.
    for (const auto& c : cases) {
        int declared = 0;
        for (const auto& [file, text] : texts)
            for (double in_shader : glsl_floats(text, c.glsl_name)) {
                ++declared;
                EXPECT_EQ(float(in_shader), c.value) << c.glsl_name << " in shaders/" << file;
            }
        EXPECT_GT(declared, 0) << "no shader declares const float " << c.glsl_name;
    }
}

// The surface pass encodes each pixel's distance; the lighting
// and resolve passes decode them with their own copies of its ranges and
// of a float's bits per octave.
TEST(WorldFormat, ShadersDecodeTheSurfacePassWithItsOwnRanges)
{
    const std::map<std::string, std::string> texts = shader_texts();
    ASSERT_TRUE(texts.count("surface.glsl")) << "shaders/surface.glsl not read";
    for (const char* name : {"SURFACE_NEAREST", "SURFACE_LOG_RANGE", "FLOAT_OCTAVE_BITS"}) {
        const std::vector<double> encoded = glsl_floats(texts.at("surface.glsl"), name);
        ASSERT_EQ(encoded.size(), 1u) << name << " in shaders/surface.glsl";
        int readers = 0;
        for (const auto& [file, text] : texts) {
            if (file == "surface.glsl")
                continue;
            for (double decoded : glsl_floats(text, name)) {
                ++readers;
                EXPECT_EQ(decoded, encoded[0]) << name << " in shaders/" << file;
            }
        }
        EXPECT_GT(readers, 0) << "no shader decodes with " << name;
    }
}

TEST(WorldFormat, ShaderIndexesTheWardTableByItsSizes)
{
    std::string text;
    for (const auto& file : shader_texts())
        text += file.second;
    auto decimal = [](int32_t n) { return std::to_string(n) + ".0"; };
    // Cell centres: (cell + 0.5) / size, the cells running 0 .. size - 1.
    const std::string sizes = "vec3(" + decimal(world_format::WARD_POSITIONS) + ", " +
                              decimal(world_format::WARD_AZIMUTHS) + ", " + decimal(world_format::WARD_ELEVATIONS) + ")";
    EXPECT_NE(text.find(sizes), std::string::npos) << "no " << sizes << " in the ward lookup";
    for (int32_t size : {world_format::WARD_POSITIONS, world_format::WARD_AZIMUTHS, world_format::WARD_ELEVATIONS})
        EXPECT_NE(text.find("* " + decimal(size - 1)), std::string::npos) << "no scale to " << size - 1 << " cells";
}

TEST(WorldFormat, ImageTableNamesEveryLightingImageOnce)
{
    std::set<std::string> names;
    for (const world_format::ImageFile& file : world_format::IMAGE_FILES) {
        EXPECT_TRUE(names.insert(file.name).second) << file.name << " twice";
        const bool volume = file.kind == world_format::ImageKind::volume;
        EXPECT_EQ(file.depth, volume ? world_format::VOLUME_SLICES : 1) << file.name;
        EXPECT_EQ(world_format::image_depth(file.name), file.depth) << file.name;
    }
    EXPECT_EQ(names.size(), world_format::IMAGE_FILE_COUNT);
    EXPECT_EQ(names.count(world_format::COLLISION_FILE), 1u);
    // Each textured image and its untextured twin, for both light sets; the
    // untextured direct scattering exists only as an alias.
    const struct {
        const char* base;
        bool untextured_file;
    } lighting[] = {{"direct", false},           {"direct-diffuse", true},      {"direct-scattering", false},
                    {"indirect-diffuse", true},  {"indirect-scattering", true}, {"indirect-specular", true}};
    size_t expected = 1;  // the collision map
    for (const auto& l : lighting)
        for (size_t set = 0; set < world_format::LIGHT_SET_COUNT; ++set) {
            EXPECT_EQ(names.count(world_format::image_name(l.base, true, set)), 1u) << l.base;
            EXPECT_EQ(names.count(world_format::image_name(l.base, false, set)), l.untextured_file ? 1u : 0u)
                << l.base;
            expected += l.untextured_file ? 2 : 1;
        }
    EXPECT_EQ(names.size(), expected);
    for (const auto& alias : world_format::IMAGE_ALIASES) {
        EXPECT_EQ(names.count(alias[0]), 0u) << alias[0];
        EXPECT_EQ(names.count(alias[1]), 1u) << alias[1];
    }
}

TEST(WorldFormat, MeshWriterAndReaderAgree)
{
    const std::vector<world_format::MeshTriangle> triangles = {{{1, 2, 3}, 7}, {{3, 2, 0}, 9}};
    const std::vector<world_format::MeshVertex> vertices = {
        {{0.5f, 1, 2}, {0, 0, 1}, 0.25f, 0.75f},
        {{-3, 4.5f, 6}, {0, 1, 0}, 0.5f, 0.125f},
        {{7, -8, 9.25f}, {1, 0, 0}, 1, 0},
        {{10, 11, -12}, {0, 0, -1}, 0, 1},
    };
    const std::string bytes = world_format::encode_mesh(triangles, vertices);
    EXPECT_EQ(bytes.size(), 1 + triangles.size() * world_format::TRIANGLE_RECORD_BYTES + 1 + 1 +
                                vertices.size() * world_format::VERTEX_RECORD_BYTES);
    MeshArrays mesh;
    ASSERT_EQ(parse_mesh(bytes.data(), bytes.size(), &mesh), "");
    ASSERT_EQ(mesh.indices.size(), 3 * triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(mesh.indices[3 * t + k], triangles[t].v[k]);
    ASSERT_EQ(mesh.vertices.size(), size_t(MESH_VERTEX_FLOATS) * vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v) {
        const float* read = &mesh.vertices[MESH_VERTEX_FLOATS * v];
        const float expected[5] = {vertices[v].position[0], vertices[v].position[1], vertices[v].position[2],
                                   vertices[v].u, vertices[v].v};
        for (int k = 0; k < MESH_VERTEX_FLOATS; ++k)
            EXPECT_EQ(read[k], expected[k]) << "vertex " << v << " float " << k;
    }
}

TEST(WorldFormat, BlocksAreKeptOffDigitBytes)
{
    // Index 0x30 is '0' and 0x31 '1'; a float whose low byte is '5' reads as a digit.
    float digit_x = 3.0f;
    uint32_t bits;
    std::memcpy(&bits, &digit_x, 4);
    bits = (bits & ~0xffu) | '5';
    std::memcpy(&digit_x, &bits, 4);
    std::vector<world_format::MeshTriangle> triangles = {{{0x30, 0x31, 0x32}, 0}, {{0x33, 0x02, 0x34}, 1}};
    std::vector<world_format::MeshVertex> vertices(0x35, world_format::MeshVertex{{digit_x, 0, 0}});
    world_format::keep_blocks_off_digits(triangles, vertices);
    // The second triangle comes first, rotated to start at its non-digit index
    // with its winding kept.
    EXPECT_EQ(triangles[0].v[0], 0x02u);
    EXPECT_EQ(triangles[0].v[1], 0x34u);
    EXPECT_EQ(triangles[0].v[2], 0x33u);
    EXPECT_EQ(triangles[0].chart, 1u);
    std::memcpy(&bits, &vertices[0].position[0], 4);
    EXPECT_FALSE((bits & 0xff) >= '0' && (bits & 0xff) <= '9');
    EXPECT_LT(vertices[0].position[0], digit_x);
    EXPECT_NEAR(vertices[0].position[0], digit_x, 1e-5f);
    const std::string bytes = world_format::encode_mesh(triangles, vertices);
    MeshArrays mesh;
    EXPECT_EQ(parse_mesh(bytes.data(), bytes.size(), &mesh), "");
}

// The haze file's text: what a writer makes reads back exactly, and text that
// is no extinction a viewer could show is refused with its reason.
TEST(WorldFormat, HazeFileHoldsOneExtinctionWithinTheWorldsRange)
{
    for (float per_km : {0.0f, 0.015f, world_format::HAZE_EXTINCTION_PER_KM, 0.045f, 0.1234567f,
                         world_format::MAX_HAZE_EXTINCTION_PER_KM}) {
        float back = -1;
        EXPECT_EQ(world_format::parse_haze_extinction(world_format::format_haze_extinction(per_km), &back), "")
            << per_km;
        EXPECT_EQ(back, per_km);
    }
    const struct {
        const char* text;
        const char* problem;  // "" for a value
        float per_km;
    } cases[] = {
        {"0.045", "", 0.045f},
        {"  0.045 \r\n", "", 0.045f},
        {"4.5e-2\n", "", 0.045f},
        {"", "holds no number (the haze's extinction per km)", 0},
        {" \n", "holds no number (the haze's extinction per km)", 0},
        {"0.025 km", "'0.025 km' is no number (the haze's extinction per km)", 0},
        {"0,025", "'0,025' is no number (the haze's extinction per km)", 0},
        {"0.025\n0.03\n", "'0.025\n0.03' is no number (the haze's extinction per km)", 0},
        {"-0.01", "-0.01 per km is no extinction: it goes from 0 to 0.2", 0},
        {"nan", "nan per km is no extinction: it goes from 0 to 0.2", 0},
        {"inf", "inf per km is no extinction: it goes from 0 to 0.2", 0},
        {"0.5", "0.5 per km is beyond the thickest haze, 0.2 per km", 0},
    };
    for (const auto& c : cases) {
        float per_km = -1;
        EXPECT_EQ(world_format::parse_haze_extinction(c.text, &per_km), c.problem) << '"' << c.text << '"';
        EXPECT_EQ(per_km, *c.problem ? -1.0f : c.per_km) << '"' << c.text << '"';
    }
}

}  // namespace
