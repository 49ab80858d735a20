// The aliasing measure over small pictures whose figures are known by hand:
// exact block means, the nearest-rank percentile at its boundary, the sizes
// that cannot be compared; the box filter's rounding; the size argument; and
// picture files coming back as written, top row first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alias_measure.h"
#include "files.h"
#include "picture.h"

namespace {

// A picture whose channel c of pixel (x, y) is value(x, y, c).
Picture make(int32_t width, int32_t height, const std::function<int(int32_t, int32_t, int32_t)>& value)
{
    Picture p;
    p.width = width;
    p.height = height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < 3; ++c)
                p.rgb.push_back(uint8_t(value(x, y, c)));
    return p;
}

Picture flat(int32_t width, int32_t height, int value)
{
    return make(width, height, [=](int32_t, int32_t, int32_t) { return value; });
}

struct MeasureCase {
    const char* what;
    Picture small, large;
    double mean, p99;  // fractions of 255
};

TEST(AliasMeasure, FiguresOfPicturesKnownByHand)
{
    // 10 x 10 pixels: 300 channel values; the nearest rank of 99 % is the 297th.
    const auto odd_channels = [](int count, int by) {
        return make(10, 10, [=](int32_t x, int32_t y, int32_t c) { return 100 + (y * 30 + x * 3 + c < count ? by : 0); });
    };
    // Blocks of 0, 10, 20 and 30 (mean 15) in every 2 x 2 block.
    const Picture ramp_blocks = make(20, 20, [](int32_t x, int32_t y, int32_t) { return 10 * (x % 2 + 2 * (y % 2)); });
    // A pixel checkerboard of 0 and 255: each 4 x 4 block averages 127.5.
    const Picture checkers = make(40, 20, [](int32_t x, int32_t y, int32_t) { return (x + y) % 2 ? 255 : 0; });
    const std::vector<MeasureCase> cases = {
        {"the same picture at factor 1", odd_channels(4, 255), odd_channels(4, 255), 0.0, 0.0},
        {"flat blocks the small picture's values", make(3, 2, [](int32_t x, int32_t y, int32_t c) { return 40 * x + 7 * y + c; }),
         make(12, 8, [](int32_t x, int32_t y, int32_t c) { return 40 * (x / 4) + 7 * (y / 4) + c; }), 0.0, 0.0},
        {"blocks averaging to the small picture exactly", flat(10, 10, 15), ramp_blocks, 0.0, 0.0},
        {"blocks averaging one step away", flat(10, 10, 16), ramp_blocks, 1.0 / 255, 1.0 / 255},
        {"half a step from every block mean, unrounded", flat(10, 5, 127), checkers, 0.5 / 255, 0.5 / 255},
        {"3 of 300 values off: below the 99th percentile", odd_channels(3, 155), flat(10, 10, 100), 3.0 * 155 / 255 / 300,
         0.0},
        {"4 of 300 values off: the 297th is one of them", odd_channels(4, 155), flat(10, 10, 100), 4.0 * 155 / 255 / 300,
         155.0 / 255},
    };
    for (const MeasureCase& c : cases) {
        AliasFigures figures;
        ASSERT_EQ(measure_aliasing(c.small, c.large, &figures), "") << c.what;
        EXPECT_NEAR(figures.mean, c.mean, 1e-12) << c.what;
        EXPECT_NEAR(figures.p99, c.p99, 1e-12) << c.what;
    }
}

TEST(AliasMeasure, SizesThatCannotBeComparedAreRefusedWithTheirReason)
{
    Picture short_pixels = flat(4, 4, 0);
    short_pixels.rgb.pop_back();
    const struct {
        const char* what;
        Picture small, large;
        const char* reason;
    } cases[] = {
        {"not a multiple across", flat(4, 3, 0), flat(10, 6, 0), "10 x 6 is not a whole multiple of 4 x 3"},
        {"another multiple down", flat(4, 3, 0), flat(8, 12, 0), "8 x 12 is not a whole multiple of 4 x 3"},
        {"smaller", flat(4, 3, 0), flat(2, 3, 0), "2 x 3 is not a whole multiple of 4 x 3"},
        {"too many times larger", flat(2, 1, 0), flat(34, 17, 0), "34 x 17 is more than 16 times 2 x 1"},
        {"pixels missing", short_pixels, flat(8, 8, 0), "a picture's pixels do not match its size"},
        {"no pixels", Picture{}, flat(8, 8, 0), "a picture's pixels do not match its size"},
    };
    for (const auto& c : cases) {
        AliasFigures figures;
        EXPECT_EQ(measure_aliasing(c.small, c.large, &figures), c.reason) << c.what;
    }
    int32_t factor = 0;
    EXPECT_EQ(supersampling_factor(flat(2, 1, 0), flat(32, 16, 0), &factor), "");
    EXPECT_EQ(factor, LARGEST_ALIAS_FACTOR);
}

TEST(AliasMeasure, BoxFilterRoundsEachBlockMeanToTheNearestStep)
{
    // Blocks of 2 x 2 whose sums are 0..7 more than a multiple of 4: means
    // k, k + .25, k + .5 (rounds up) and k + .75.
    const Picture large = make(4, 4, [](int32_t x, int32_t y, int32_t c) {
        const int block = (x / 2) + 2 * (y / 2);          // 0..3
        const int first = (x % 2 == 0 && y % 2 == 0);     // one texel of the block carries the extra
        return 100 + c + (first ? block : 0);
    });
    const Picture small = box_filter_down(large, 2);
    ASSERT_EQ(small.width, 2);
    ASSERT_EQ(small.height, 2);
    const int expected[4] = {100, 100, 101, 101};  // +0, +.25, +.5, +.75
    for (int block = 0; block < 4; ++block)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(int(small.rgb[size_t(block) * 3 + c]), expected[block] + c) << "block " << block;
}

TEST(PictureFiles, SizeArgumentsParseOrSayWhy)
{
    const struct {
        const char* text;
        int32_t width, height;  // 0: refused
    } cases[] = {
        {"800x450", 800, 450}, {"1x1", 1, 1},     {"3200x1800", 3200, 1800}, {"4096x4096", 4096, 4096},
        {"4097x10", 0, 0},     {"0x450", 0, 0},   {"800x", 0, 0},            {"x450", 0, 0},
        {"800", 0, 0},         {"800x450x2", 0, 0}, {"-8x8", 0, 0},          {"8 x8", 0, 0},
        {"8X8", 0, 0},         {"", 0, 0},        {"99999999999x1", 0, 0},
    };
    for (const auto& c : cases) {
        int32_t width = -1, height = -1;
        const std::string error = parse_size(c.text, 4096, &width, &height);
        if (c.width) {
            EXPECT_EQ(error, "") << c.text;
            EXPECT_EQ(width, c.width) << c.text;
            EXPECT_EQ(height, c.height) << c.text;
        } else {
            EXPECT_EQ(error, "size '" + std::string(c.text) + "' is not WxH with both from 1 to 4096") << c.text;
            EXPECT_EQ(width, -1) << c.text << ": refused sizes leave the outputs alone";
        }
    }
}

TEST(PictureFiles, PngComesBackAsWrittenTopRowFirst)
{
    ScratchDir scratch;
    const Picture written = make(5, 3, [](int32_t x, int32_t y, int32_t c) { return (y == 0 ? 200 : 0) + 9 * x + c; });
    ASSERT_EQ(write_picture("p.png", written, true), "");
    Picture read;
    ASSERT_EQ(read_picture("p.png", &read), "");
    EXPECT_EQ(read.width, 5);
    EXPECT_EQ(read.height, 3);
    // stb reads the file's first row as the top one, as every viewer shows it.
    EXPECT_EQ(read.rgb, written.rgb);
    EXPECT_EQ(write_picture("missing/p.png", written, true), "cannot write missing/p.png");
    Picture empty;
    EXPECT_NE(read_picture("nothing.png", &empty), "");
    EXPECT_EQ(empty.width, 0);
}

}  // namespace
