// World files: the bad ones refused with their one line before anything is
// written, the default one describing the built-in world exactly, the stamp's
// hash following the file and its maps, painted maps laid on the cylinder the
// way docs/worlds.md shows, and a shipped world baked at the tiny preset and
// read by the viewer's own loaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "default_world.h"
#include "noise.h"
#include "output.h"
#include "picture.h"
#include "test_support.h"
#include "world_file.h"
#include "zarn.h"

using namespace bake;

namespace {

const AtlasDensity coarse{0.25f, 0.5f, 0.5f, 0.05f};

ToolRun zarnbake(const std::string& arguments) { return run_zarnbake(arguments); }

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class WorldFiles : public testing::Test {
protected:
    ScratchDir scratch;
};

// Bounds that only a hang or memory sized from what a file claims would
// break: a refused file takes well under a second and a few MB.
constexpr double TIME_LIMIT_SECONDS = 30;
constexpr long PEAK_MEMORY_LIMIT_KB = 300 * 1024;

// The baker's run over a file it must refuse: the line, exit 1 and not a
// signal, nothing made, time and memory within the bounds.
void expect_refused(const std::string& world, const std::string& line, const std::string& label)
{
    const ToolRun run = zarnbake("--world " + world + " --preset tiny --quiet --output out");
    EXPECT_EQ(run.status, 1) << "signal " << run.signal;
    EXPECT_EQ(run.err, "zarnbake: " + line + "\n");
    EXPECT_FALSE(std::filesystem::exists("out")) << "the output folder was made";
    EXPECT_LT(run.seconds, TIME_LIMIT_SECONDS);
    EXPECT_LT(run.peak_kb, PEAK_MEMORY_LIMIT_KB);
    printf("  %-36s %5.2f s, peak %4ld MB\n", label.c_str(), run.seconds, run.peak_kb / 1024);
}

// Each file in tests/data/worlds/bad says on its first line, after
// "# expect: ", the one line it must be refused with ({file} and {dir} stand
// for its path and folder). The parser gives exactly that line, and the baker
// prints it, exits with 1 and never makes the output folder.
TEST_F(WorldFiles, EveryBadFileIsRefusedWithItsLineBeforeAnythingIsWritten)
{
    const std::string folder = source_dir() + "/tests/data/worlds/bad/";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 25u);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string path = folder + name;
        const std::string first = lines_of(read_file(path)).at(0);
        ASSERT_EQ(first.rfind("# expect: ", 0), 0u);
        const std::string expected =
            replace_all(replace_all(first.substr(10), "{file}", path), "{dir}", folder);
        WorldFile world;
        EXPECT_EQ(read_world_file(path, world), expected);
        expect_refused(path, expected, name);
    }
}

// prefix, then a hole up to size bytes: no disk and no memory, read as zeros.
void write_sparse(const std::string& path, const std::string& prefix, uint64_t size)
{
    write_file(path, prefix);
    if (truncate(path.c_str(), off_t(size)) != 0)
        throw std::runtime_error("truncate failed");
}

// Files too big for a fixture: each made on the spot as w.toml (and a map
// beside it), refused with its line, quickly and in little memory whatever
// size the file has or claims.
TEST_F(WorldFiles, FilesMadeOnTheSpotAreRefusedInBoundedTimeAndMemory)
{
    constexpr uint64_t GiB = uint64_t(1) << 30;
    auto dotted = [](int parts) {
        std::string key = "a";
        for (int i = 1; i < parts; ++i)
            key += ".a";
        return key;
    };
    auto map_world = [](const char* key, const char* map) {
        write_file("w.toml", std::string("[maps]\n") + key + " = \"" + map + "\"\n");
    };
    const struct {
        const char* what;
        std::function<void()> make;
        std::string line;
    } cases[] = {
        {"a world file of a gigabyte", [] { write_sparse("w.toml", "seed = 1\n", GiB); },
         "w.toml: is 1073741824 bytes; a world file may hold at most 1048576"},
        {"a key of 100000 dotted parts", [&] { write_file("w.toml", dotted(100000) + " = 1\n"); },
         "w.toml:1:2050: more than 1024 dots on one line (a key has at most 3 dotted parts)"},
        {"a header of 100000 dotted parts", [&] { write_file("w.toml", "[" + dotted(100000) + "]\n"); },
         "w.toml:1:2051: more than 1024 dots on one line (a key has at most 3 dotted parts)"},
        {"a key of 900 kB", [] { write_file("w.toml", std::string(900000, 'k') + " = 1\n"); },
         "w.toml:1:1: unknown key '" + std::string(64, 'k') + "... (900000 bytes)'"},
        {"a PNG map padded to 2 GB",
         [&] {
             write_file("m.png", read_file(source_dir() + "/tests/data/worlds/maps/trailing-bytes.png").substr(0, 72));
             write_sparse("m.png", read_file("m.png"), 2 * GiB);
             map_world("height", "m.png");
         },
         "w.toml: maps.height: m.png is 2147483648 bytes, more than the 16777256 a picture of 4 x 4 pixels may take"},
        {"a JPEG map padded to 2 GB",
         [&] {
             const std::string jpeg = read_file(source_dir() + "/tests/data/worlds/maps/trailing-bytes.jpg");
             write_sparse("m.jpg", jpeg.substr(0, jpeg.size() - 8), 2 * GiB);
             map_world("colour", "m.jpg");
         },
         "w.toml: maps.colour: m.jpg does not end with its picture (a JPEG's last bytes are its end-of-image marker)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        expect_refused("w.toml", c.line, c.what);
    }
}

// The same picture in every kind of PNG a painter may save (palette, grey,
// colour, 8 and 16 bits, interlaced) and as a JPEG gives the same map.
TEST_F(WorldFiles, EveryKindOfPictureGivesTheSameMap)
{
    ASSERT_EQ(system("convert -size 16x8 gradient:'#204060-#c0a080' -depth 8 source.png"), 0);
    const struct {
        const char* what;
        const char* options;
        const char* file;
        float tolerance;  // albedo: JPEG is lossy
    } kinds[] = {
        {"colour, 8 bits", "-define png:color-type=2 -depth 8", "rgb8.png", 0},
        {"colour, 16 bits", "-define png:color-type=2 -depth 16", "rgb16.png", 0},
        {"colour and alpha", "-define png:color-type=6 -depth 8", "rgba.png", 0},
        {"palette", "-define png:color-type=3 -depth 8", "palette.png", 0},
        {"interlaced", "-define png:color-type=2 -interlace PNG", "interlaced.png", 0},
        {"JPEG", "-quality 100", "picture.jpg", 0.02f},
    };
    auto map_of = [](const std::string& file) {
        write_file("w.toml", "[maps]\ncolour = \"" + file + "\"\n");
        WorldFile world;
        EXPECT_EQ(read_world_file("w.toml", world), "");
        return world.desc.colour_map;
    };
    const auto reference = map_of("source.png");
    ASSERT_TRUE(reference);
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(system(("convert source.png " + std::string(k.options) + " " + k.file).c_str()), 0);
        const auto map = map_of(k.file);
        ASSERT_TRUE(map);
        ASSERT_EQ(map->width, 16);
        ASSERT_EQ(map->height, 8);
        ASSERT_EQ(map->channels, 3);
        for (size_t i = 0; i < size_t(16 * 8 * 3); ++i)
            ASSERT_NEAR(map->value(i), reference->value(i), k.tolerance) << "value " << i;
    }
    // A grey height map of 16 bits keeps its fine steps.
    ASSERT_EQ(system("convert -size 4x300 gradient: -depth 16 -define png:color-type=0 h16.png"), 0);
    write_file("w.toml", "[maps]\nheight = \"h16.png\"\nheight_range = [0.1, 1.1]\n");
    WorldFile world;
    ASSERT_EQ(read_world_file("w.toml", world), "");
    const auto& heights = *world.desc.height_map;
    EXPECT_EQ(heights.levels16.size(), 4u * 300u);
    EXPECT_NEAR(heights.value(0), 1.1f, 1e-6f);
    EXPECT_NEAR(heights.value(4 * 299), 0.1f, 1e-6f);
    EXPECT_GT(heights.value(4 * 150) - heights.value(4 * 151), 0.001f);
    EXPECT_LT(heights.value(4 * 150) - heights.value(4 * 151), 0.01f);
}

// The largest map the documentation allows, as a 16-bit colour PNG, is
// decoded at its own bit depth row by row: far less than its 400 MB as floats.
TEST_F(WorldFiles, LargestColourMapIsReadInBoundedMemory)
{
    ASSERT_EQ(system("convert -size 2048x8192 gradient:red-blue -rotate 90 -depth 16 "
                     "-define png:color-type=2 big.png"),
              0);
    write_file("w.toml", "[maps]\ncolour = \"big.png\"\n");
    const ToolRun run = zarnbake("--stamp tiny --world w.toml");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.peak_kb, 150 * 1024);
    printf("  8192 x 2048 16-bit colour map: %.2f s, peak %ld MB\n", run.seconds, run.peak_kb / 1024);
}

// Sources exactly the documented least distance apart (1.6 km with
// lanterns, 0.34 km without) are accepted wherever they stand; a metre
// closer is refused with the distance the documentation gives. Compared
// without a tolerance, about half of these positions were refused.
TEST(SourceSpacing, TheDocumentedLeastDistanceIsAcceptedEverywhere)
{
    ScratchDir scratch;
    for (const bool lanterns : {true, false}) {
        const double gap = lanterns ? 1.6 : 0.34;
        const std::string gap_text = lanterns ? "1.6" : "0.34";
        for (double x = -17; x + gap <= 17; x += 2.3) {
            SCOPED_TRACE((lanterns ? "lanterns, x = " : "bare, x = ") + std::to_string(x));
            char text[256];
            auto world_with = [&](double apart) {
                snprintf(text, sizeof text, "[lanterns]\nenabled = %s\n[lights]\nsingle = 0\n[[lights.source]]\nx = %.6f\n"
                         "[[lights.source]]\nx = %.6f\n", lanterns ? "true" : "false", x, x + apart);
                write_file("w.toml", text);
                WorldFile world;
                return read_world_file("w.toml", world);
            };
            EXPECT_EQ(world_with(gap), "");
            EXPECT_NE(world_with(gap - 0.001).find(" km are closer than " + gap_text + " km"),
                      std::string::npos);
        }
    }
}

TEST_F(WorldFiles, AFileThatCannotBeReadIsNamedWithTheReason)
{
    make_dirs("a-folder.toml");
    const struct {
        const char* path;
        const char* line;
    } cases[] = {
        {"missing.toml", "missing.toml: No such file or directory"},
        {"a-folder.toml", "a-folder.toml: is not a regular file"},
    };
    for (const auto& c : cases) {
        WorldFile world;
        EXPECT_EQ(read_world_file(c.path, world), c.line);
    }
}

// worlds/default.toml and the WorldDesc defaults must not drift apart: the
// world the file describes is the built-in one, vertex for vertex and texel
// for texel.
TEST(DefaultWorldFile, DescribesTheBuiltInWorldExactly)
{
    WorldFile file;
    ASSERT_EQ(read_world_file(source_dir() + "/worlds/default.toml", file), "");
    const World from_file = build_world(coarse, file.desc);
    const World built_in = build_default_world(coarse);
    ASSERT_EQ(from_file.vertices.size(), built_in.vertices.size());
    for (size_t i = 0; i < built_in.vertices.size(); ++i) {
        const Vec3 a = from_file.vertices[i].position, b = built_in.vertices[i].position;
        ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << "vertex " << i;
    }
    EXPECT_TRUE(from_file.albedo_textured == built_in.albedo_textured);
    EXPECT_TRUE(from_file.albedo_uniform == built_in.albedo_uniform);
    ASSERT_EQ(from_file.lights.size(), built_in.lights.size());
    for (size_t l = 0; l < built_in.lights.size(); ++l)
        for (int s = 0; s < LIGHT_SET_COUNT; ++s) {
            EXPECT_EQ(from_file.lights[l].emission[s].x, built_in.lights[l].emission[s].x) << l;
            EXPECT_EQ(from_file.lights[l].emission[s].z, built_in.lights[l].emission[s].z) << l;
        }
    EXPECT_EQ(from_file.haze_extinction, built_in.haze_extinction);
}

// Writes a grey map of width x height whose pixel (column, row) is value(column, row).
template <typename Value>
void write_grey_map(const std::string& path, int width, int height, Value value)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            for (int c = 0; c < 3; ++c)
                picture.rgb.push_back(uint8_t(value(column, row)));
    ASSERT_EQ(write_picture(path, picture, true), "");
}

TEST_F(WorldFiles, StampFollowsTheFileAndItsMapsBytes)
{
    make_dirs("maps");
    write_grey_map("maps/h.png", 8, 4, [](int c, int) { return c * 30; });
    write_file("w.toml", "[maps]\nheight = \"maps/h.png\"\n");
    auto stamp = [](const char* preset) {
        WorldFile world;
        EXPECT_EQ(read_world_file("w.toml", world), "");
        return world_stamp(preset, world);
    };
    const std::string first = stamp("draft");
    EXPECT_EQ(first.rfind(version_stamp("draft") + " world ", 0), 0u) << first;
    EXPECT_EQ(stamp("draft"), first) << "the same bytes, the same stamp";
    EXPECT_NE(stamp("default"), first);
    write_grey_map("maps/h.png", 8, 4, [](int c, int) { return c * 31; });
    const std::string map_edited = stamp("draft");
    EXPECT_NE(map_edited, first);
    write_file("w.toml", "# a comment\n[maps]\nheight = \"maps/h.png\"\n");
    EXPECT_NE(stamp("draft"), map_edited);

    // The command line prints the same stamp, and the built-in world keeps its own.
    ToolRun run = zarnbake("--stamp tiny --world w.toml");
    WorldFile world;
    ASSERT_EQ(read_world_file("w.toml", world), "");
    EXPECT_EQ(run.out, world_stamp("tiny", world) + "\n");
    run = zarnbake("--stamp tiny");
    EXPECT_EQ(run.out, version_stamp("tiny") + "\n");
}

// Columns run along the axis from x = -18 km, rows around it from angle 0:
// a map black on its left half and white on its right raises only the land at
// positive x, one black on its top half and white below only the land at
// angles beyond pi.
TEST_F(WorldFiles, HeightMapLiesAlongAndAroundTheCylinderAsDocumented)
{
    struct Case {
        const char* what;
        int (*value)(int column, int row);
        float (*expected)(float x, float theta);
    } cases[] = {
        {"columns along the axis", [](int c, int) { return c < 8 ? 0 : 255; },
         [](float x, float) { return x < 0 ? 0.1f : 1.1f; }},
        {"rows around the axis", [](int, int r) { return r < 4 ? 0 : 255; },
         [](float, float theta) { return theta < float(PI) ? 0.1f : 1.1f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_grey_map("h.png", 16, 8, c.value);
        write_file("w.toml", "[maps]\nheight = \"h.png\"\nheight_range = [0.1, 1.1]\n");
        WorldFile world;
        ASSERT_EQ(read_world_file("w.toml", world), "");
        WorldDraft draft(coarse, world.desc);
        shape_terrain(draft);
        int checked = 0;
        for (int side = 0; side < 2; ++side)
            for (int r = 0; r <= TERRAIN_ROWS; r += 10)
                for (int col = 0; col < TERRAIN_COLUMNS; col += 7) {
                    const float x = draft.terrain->x_of(side, r), theta = float(2 * PI) * col / TERRAIN_COLUMNS;
                    // Away from the half-pixel blends at the map's edges and middle.
                    const float turn = theta / float(2 * PI);
                    if (std::fabs(turn - 0.5f) < 0.1f || turn < 0.1f || turn > 0.9f)
                        continue;
                    ASSERT_NEAR(draft.terrain->at(side, r, col), c.expected(x, theta), 1e-4f)
                        << "x " << x << " theta " << theta;
                    ++checked;
                }
        EXPECT_GT(checked, 100);
    }
}

// A painted colour is sRGB: grey 188 is an albedo of about 0.50 on all the
// land (no towns here to pave it); the sea keeps its water.
TEST_F(WorldFiles, ColourMapPaintsTheLandInLinearAlbedo)
{
    write_grey_map("c.png", 4, 4, [](int, int) { return 188; });
    write_file("w.toml", "[maps]\ncolour = \"c.png\"\n[towns]\ncount = 0\n");
    WorldFile world;
    ASSERT_EQ(read_world_file("w.toml", world), "");
    const World lit = build_world(coarse, world.desc);
    size_t land = 0, sea = 0;
    for (size_t i = 0; i < lit.texel_count(); ++i) {
        const int32_t t = lit.texel_triangle[i];
        if (t < 0)
            continue;
        const Surface surface = lit.charts[lit.triangles[t].chart].surface;
        if (surface == Surface::land) {
            ASSERT_NEAR(lit.albedo_textured[3 * i + 1], 0.503f, 0.002f) << "texel " << i;
            ++land;
        } else if (surface == Surface::sea) {
            ASSERT_NEAR(lit.albedo_textured[3 * i + 1], world.desc.sea.colour.y, 1e-6f);
            ++sea;
        }
    }
    EXPECT_GT(land, 1000u);
    EXPECT_GT(sea, 100u);
}

// Islands stand in the sea band away from its shores and from each other,
// their summits above the water and their feet under it.
TEST(WorldSteps, IslandsRiseFromTheSeaApart)
{
    WorldDesc desc;
    desc.islands.count = 6;
    WorldDraft draft(coarse, desc);
    shape_terrain(draft);
    add_islands(draft);
    ASSERT_EQ(draft.islands.size(), 6u);
    for (size_t a = 0; a < draft.islands.size(); ++a) {
        const Island& i = draft.islands[a];
        EXPECT_LE(std::fabs(i.x) + i.radius, desc.sea.half_width - desc.islands.margin + 1e-4f);
        EXPECT_GT(island_height(desc, i, i.x, i.theta), 0.02f) << "island " << a;
        EXPECT_LT(island_height(desc, i, i.x + i.radius, i.theta), 0.0f);
        for (size_t b = 0; b < a; ++b) {
            const Island& j = draft.islands[b];
            const float ds = wrap_angle(i.theta - j.theta) * 7.9f, dx = i.x - j.x;
            EXPECT_GT(std::sqrt(dx * dx + ds * ds), i.radius + j.radius) << a << " and " << b;
        }
    }
}

TEST(WorldSteps, AnotherSeedShapesOtherLand)
{
    WorldDesc other;
    other.seed = 1;
    WorldDraft a(coarse), b(coarse, other);
    shape_terrain(a);
    shape_terrain(b);
    size_t differ = 0;
    for (size_t i = 0; i < a.terrain->height[1].size(); ++i)
        differ += a.terrain->height[1][i] != b.terrain->height[1][i];
    EXPECT_GT(differ, a.terrain->height[1].size() / 2);
}

// A shipped world at the tiny preset, as a user bakes it: the viewer's own
// loaders take every file, and its collision map has the islands' ground.
TEST_F(WorldFiles, ShippedWorldBakesAndLoadsInTheViewer)
{
    const std::string path = source_dir() + "/worlds/archipelago.toml";
    const ToolRun run = zarnbake("--world " + path + " --preset tiny --quiet --threads 2 --output data");
    ASSERT_EQ(run.status, 0) << run.err;
    WorldFile world;
    ASSERT_EQ(read_world_file(path, world), "");
    EXPECT_EQ(read_file("data/VERSION"), world_stamp("tiny", world) + "\n");

    check_world_stamp();
    const std::string mesh_bytes = read_file("data/zarn.dat");
    MeshArrays mesh;
    EXPECT_EQ(parse_mesh(mesh_bytes.data(), mesh_bytes.size(), &mesh), "");
    testing::internal::CaptureStdout();
    load_lighting_images();
    testing::internal::GetCapturedStdout();
    check_lighting_image_sizes();

    WorldDraft draft(coarse, world.desc);
    add_islands(draft);
    ASSERT_FALSE(draft.islands.empty());
    auto summit_of = [&](const Island& i) { return island_height(world.desc, i, i.x, i.theta); };
    const Island& island = *std::max_element(draft.islands.begin(), draft.islands.end(),
                                             [&](const Island& a, const Island& b) { return summit_of(a) < summit_of(b); });
    const float summit = summit_of(island);
    ASSERT_GT(summit, 0.1f);
    // The collision map's pixels are 36 / 64 km by 2 pi / 128 here: near the
    // summit the ground lies well above the sea.
    EXPECT_LT(ground_radius(island.x, std::cos(island.theta), std::sin(island.theta)), SEA_RADIUS - 0.5f * summit);
    release_lighting_images();
}

}  // namespace
