// zarnsnap's pictures of the fixture world, from the built tool on a private
// Xvfb server: --size draws the same view at any size, larger than the window
// and the screen too (the 4x frame box-filtered down matches the small one,
// the overlay's text stays at the top), --wave-time makes a picture
// reproducible to the byte, a flight's frame at a keyframe is that place's
// picture, and arguments it cannot use stop it with their reason before any
// picture is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "alias_measure.h"
#include "picture.h"
#include "viewer_process.h"

namespace {

class Snapshot : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<XServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override { write_viewer_folder(); }

    // Runs zarnsnap with these arguments in the scratch folder; its exit status.
    int snap(const std::string& arguments)
    {
        const std::string status = run_on_display(
            server->display(),
            binary_dir() + "/tools/snapshot/zarnsnap " + arguments + " >stdout.txt 2>stderr.txt; echo $?");
        return std::atoi(status.c_str());
    }
    // Draws one viewpoint into folder/NAME.png and reads it back.
    Picture picture(const std::string& name, const std::string& options, const std::string& folder)
    {
        std::filesystem::create_directories(folder);
        const int status = snap("--png --output " + folder + " " + options + " " + name);
        EXPECT_EQ(status, 0) << options << ": " << read_file("stderr.txt");
        Picture p;
        const std::string error = read_picture(folder + "/" + name + ".png", &p);
        EXPECT_EQ(error, "") << options;
        return p;
    }

    ScratchDir scratch;
    static std::unique_ptr<XServer> server;
};
std::unique_ptr<XServer> Snapshot::server;

// Mean of a channel over the box [x0, x1) x [y0, y1) of the picture.
double channel_mean(const Picture& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t c)
{
    double sum = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            sum += p.rgb[(size_t(y) * p.width + x) * 3 + c];
    return sum / double((x1 - x0) * (y1 - y0));
}

// Channel values that differ between two pictures of one size.
size_t differing_values(const Picture& a, const Picture& b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i)
        n += a.rgb[i] != b.rgb[i];
    return n;
}

TEST_F(Snapshot, SizeDrawsTheSameViewAtAnySizeBeyondTheScreen)
{
    // The window's size by default.
    const Picture window = picture("single", "", "default");
    EXPECT_EQ(window.width, 800);
    EXPECT_EQ(window.height, 450);

    // 1600 x 1200 is larger than the window and than the 1280 x 1024 screen:
    // box-filtered down it must be the 400 x 300 frame but for aliasing, in
    // every part of the picture (a part not drawn, or drawn at another scale,
    // would be far off).
    const Picture small = picture("single", "--size 400x300", "small");
    const Picture large = picture("single", "--size 1600x1200", "large");
    ASSERT_EQ(small.width, 400);
    ASSERT_EQ(small.height, 300);
    ASSERT_EQ(large.width, 1600);
    ASSERT_EQ(large.height, 1200);
    AliasFigures figures;
    ASSERT_EQ(measure_aliasing(small, large, &figures), "");
    EXPECT_LT(figures.mean, 0.01);
    EXPECT_LT(figures.p99, 0.1);
    // ... and the measure tells views apart: the fixture's land, end cap
    // and sea seen from elsewhere are far from this view.
    const Picture elsewhere = picture("coast", "--size 1600x1200", "elsewhere");
    AliasFigures unlike;
    ASSERT_EQ(measure_aliasing(small, elsewhere, &unlike), "");
    EXPECT_GT(unlike.mean, 5 * figures.mean);

    // The overlay's green text, drawn at its own pixel size, starts at the
    // top left, the top row first in the file, at any picture size; its
    // first lines fill this box.
    const int32_t w = 240, h = 36;
    for (const char* size : {"800x450", "1600x1200"}) {
        const Picture hud = picture("start", std::string("--size ") + size, size);
        EXPECT_GT(channel_mean(hud, 0, 0, w, h, 1), channel_mean(hud, 0, 0, w, h, 0) + 20) << size;
        EXPECT_LT(channel_mean(hud, 0, hud.height - h, w, hud.height, 1),
                  channel_mean(hud, 0, hud.height - h, w, hud.height, 0) + 5) << size;
    }
}

TEST_F(Snapshot, WaveTimeMakesThePictureReproducible)
{
    // The fixture's sea lies along the bottom of the view.
    const Picture first = picture("single", "--wave-time 2.5", "first");
    const Picture again = picture("single", "--wave-time 2.5", "again");
    const Picture other = picture("single", "--wave-time 0", "other");
    const Picture by_default = picture("single", "", "by-default");
    EXPECT_EQ(differing_values(first, again), 0u) << "the same wave time, another picture";
    EXPECT_EQ(differing_values(other, by_default), 0u) << "the waves at 0 s by default";
    const size_t moved = differing_values(first, other);
    EXPECT_GT(moved, 1000u) << "the waves did not move between 0 and 2.5 s";
}

TEST_F(Snapshot, AFlightsFrameAtAKeyframeIsThatKeyframesView)
{
    // The "coast" viewpoint (overlay hidden, standing still), then the look
    // turned 40 degrees left a second later, drawn at 2 frames a second.
    write_file("turn.flight", "# seconds axis height around heading pitch yaw\n"
                              "0 7.6 7.72 -90 180 1.1459156 0\n"
                              "1 7.6 7.72 -90 180 1.1459156 40\n");
    std::filesystem::create_directories("frames");
    ASSERT_EQ(snap("--png --size 400x225 --fps 2 --output frames --flight turn.flight"), 0) << read_file("stderr.txt");
    Picture first, middle, last, coast;
    ASSERT_EQ(read_picture("frames/frame-00000.png", &first), "");
    ASSERT_EQ(read_picture("frames/frame-00001.png", &middle), "");
    ASSERT_EQ(read_picture("frames/frame-00002.png", &last), "");
    EXPECT_FALSE(std::filesystem::exists("frames/frame-00003.png")) << "a frame past the flight's end";
    coast = picture("coast", "--size 400x225", "coast");
    ASSERT_EQ(first.width, 400);
    // The pitch went through degrees and back: a pixel or two may round otherwise.
    EXPECT_LT(differing_values(first, coast), first.rgb.size() / 1000);
    EXPECT_GT(differing_values(middle, coast), first.rgb.size() / 4) << "the look did not turn";
    EXPECT_GT(differing_values(last, middle), first.rgb.size() / 4) << "the look did not turn on";

    // A flight file that cannot be flown stops it before any frame, with its line.
    write_file("bad.flight", "0 7.6 9 -90 180 0 0\n");
    std::filesystem::create_directories("none");
    EXPECT_EQ(snap("--png --output none --flight bad.flight"), 2);
    EXPECT_EQ(read_file("stderr.txt"),
              "zarnsnap: bad.flight:1: the height is from 5 (5 km from the axis) to 8 (on the ground)\n");
    EXPECT_TRUE(std::filesystem::is_empty("none"));
}

TEST_F(Snapshot, ArgumentsItCannotUseStopItWithTheReason)
{
    const struct {
        const char* arguments;
        const char* reason;
    } cases[] = {
        {"--size 0x450", "zarnsnap: size '0x450' is not WxH with both from 1 to 1048576"},
        {"--size 800", "zarnsnap: size '800' is not WxH with both from 1 to 1048576"},
        {"--size 800x450x2", "zarnsnap: size '800x450x2' is not WxH with both from 1 to 1048576"},
        {"--size 100000x10", "zarnsnap: size '100000x10' is larger than this GL draws ("},
        {"--wave-time -1", "zarnsnap: wave time '-1' is not a number of seconds from 0 to 1e6"},
        {"--wave-time soon", "zarnsnap: wave time 'soon' is not a number of seconds from 0 to 1e6"},
        {"--size", "zarnsnap: unknown option or missing value: --size"},
        {"--sizes 8x8", "zarnsnap: unknown option or missing value: --sizes"},
        {"nowhere", "zarnsnap: no viewpoint 'nowhere' (--list shows them)"},
        {"--fps 12", "zarnsnap: --fps is for a --flight"},
        {"--flight missing.flight", "zarnsnap: a flight draws no named viewpoint"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snap(std::string("--png coast ") + c.arguments), 2) << c.arguments;
        const std::string err = read_file("stderr.txt");
        EXPECT_EQ(err.rfind(c.reason, 0), 0u) << c.arguments << ": " << err;
        EXPECT_FALSE(std::filesystem::exists("coast.png")) << c.arguments;
    }
}

}  // namespace
