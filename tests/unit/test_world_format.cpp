// The world format module: the image table is whole and consistent; the mesh
// writer and reader agree record for record. (The shaders take the format's
// numbers from the shader prelude: tests/unit/test_shader_prelude.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "world_format.h"

namespace {

TEST(WorldFormat, ImageTableNamesEveryLightingImageOnce)
{
    // A set, so that a second insert of the same name fails, and so that its size can be held
    // against the table's own count further down.
    std::set<std::string> names;
    for (const world_format::ImageFile& file : world_format::IMAGE_FILES) {
        EXPECT_TRUE(names.insert(file.name).second) << file.name << " twice";
        const bool volume = file.kind == world_format::ImageKind::volume;
        EXPECT_EQ(file.depth, volume ? world_format::VOLUME_SLICES : 1) << file.name;
        // The lookup by name must give the depth the table entry holds, for volumes and flat
        // images alike.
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
    // Counts the names the rules below call for: one or two per base and light set, so 10 per set
    // and 21 for two sets. The lookups alone would miss a stray name in the table; comparing this
    // total with the set's size catches it.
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
        // An alias must not be a file name as well, and its target must be one, or there would be
        // no image to share.
        EXPECT_EQ(names.count(alias[0]), 0u) << alias[0];
        EXPECT_EQ(names.count(alias[1]), 1u) << alias[1];
    }
}

TEST(WorldFormat, MeshWriterAndReaderAgree)
{
    // The indices stay below the four vertices that follow, since the parser refuses a triangle
    // that refers past the last vertex.
    const std::vector<world_format::MeshTriangle> triangles = {{{1, 2, 3}, 7}, {{3, 2, 0}, 9}};
    const std::vector<world_format::MeshVertex> vertices = {
        {{0.5f, 1, 2}, {0, 0, 1}, 0.25f, 0.75f},
        {{-3, 4.5f, 6}, {0, 1, 0}, 0.5f, 0.125f},
        {{7, -8, 9.25f}, {1, 0, 0}, 1, 0},
        {{10, 11, -12}, {0, 0, -1}, 0, 1},
    };
    const std::string bytes = world_format::encode_mesh(triangles, vertices);
    // The single bytes are the digit of each count and the one byte between the triangle block and
    // the second count, so this sum holds only for counts below ten.
    EXPECT_EQ(bytes.size(), 1 + triangles.size() * world_format::TRIANGLE_RECORD_BYTES + 1 + 1 +
                                vertices.size() * world_format::VERTEX_RECORD_BYTES);
    MeshArrays mesh;
    // Fatal, like the two size checks below: the loops index the arrays by the written counts and
    // would run past the end of shorter ones.
    ASSERT_EQ(parse_mesh(bytes.data(), bytes.size(), &mesh), "");
    ASSERT_EQ(mesh.indices.size(), 3 * triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(mesh.indices[3 * t + k], triangles[t].v[k]);
    ASSERT_EQ(mesh.vertices.size(), size_t(MESH_VERTEX_FLOATS) * vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v) {
        const float* read = &mesh.vertices[MESH_VERTEX_FLOATS * v];
        // The normal and the chart are written but not kept by the reader, so only position and
        // texture coordinates are compared.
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
    // Puts '5' (0x35) in the lowest byte, which makes 3.0 about 3.0000126. Records follow a
    // count's digits directly, so such a byte at the front of a block would be read as one more
    // digit of the count.
    bits = (bits & ~0xffu) | '5';
    std::memcpy(&digit_x, &bits, 4);
    // No rotation helps the first triangle, as all its indices are digit bytes; the second has
    // 0x02 in the middle.
    std::vector<world_format::MeshTriangle> triangles = {{{0x30, 0x31, 0x32}, 0}, {{0x33, 0x02, 0x34}, 1}};
    // 0x35 vertices make 0x34 the last valid index. All share the same x, so reordering them could
    // not help and the value itself has to change.
    std::vector<world_format::MeshVertex> vertices(0x35, world_format::MeshVertex{{digit_x, 0, 0}});
    world_format::keep_blocks_off_digits(triangles, vertices);
    // The second triangle comes first, rotated to start at its non-digit index
    // with its winding kept.
    EXPECT_EQ(triangles[0].v[0], 0x02u);
    EXPECT_EQ(triangles[0].v[1], 0x34u);
    EXPECT_EQ(triangles[0].v[2], 0x33u);
    // The chart must move with its triangle.
    EXPECT_EQ(triangles[0].chart, 1u);
    std::memcpy(&bits, &vertices[0].position[0], 4);
    EXPECT_FALSE((bits & 0xff) >= '0' && (bits & 0xff) <= '9');
    EXPECT_LT(vertices[0].position[0], digit_x);
    // Stepping down to 0x2f, just below '0', moves x by six float steps, about 1.4e-6. Clearing
    // the byte would move it by about 1.26e-5 and fail here.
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
        // Exact equality: the text must carry enough digits to give back the same float, also for
        // 0.1234567.
        EXPECT_EQ(back, per_km);
    }
    // White space at both ends is dropped before the text is judged or quoted, so the message for
    // two lines lacks the final newline. Infinity gets the same reason as negative values and nan;
    // only a finite value above 0.2 is called too thick.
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
        // A refused text must leave the caller's value untouched, here the -1 set before the call,
        // which no accepted text can produce.
        EXPECT_EQ(per_km, *c.problem ? -1.0f : c.per_km) << '"' << c.text << '"';
    }
}

}  // namespace
