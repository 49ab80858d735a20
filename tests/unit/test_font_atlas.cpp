// Font atlas: the picture the baker writes as font.hdr has the viewer's layout
// (12 x 8 square cells of codes 32..127, glyphs in the left 19/32 of a cell)
// and reads back through the viewer's RGBE decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "font_atlas.h"
#include "rgbe.h"
#include "test_support.h"

namespace {

struct Atlas {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> rgb;

    float at(int x, int y) const { return rgb[3 * (size_t(y) * width + x)]; }
    // Sum of coverage and coverage outside the glyph area of the cell of code.
    void cell_coverage(int code, double& inside, double& outside) const
    {
        const int d = code - 32;
        const int x0 = (d % 12) * FONT_CELL_PIXELS, y0 = (d / 12) * FONT_CELL_PIXELS;
        inside = outside = 0;
        for (int y = 0; y < FONT_CELL_PIXELS; ++y)
            for (int x = 0; x < FONT_CELL_PIXELS; ++x)
                (x < FONT_GLYPH_WIDTH ? inside : outside) += at(x0 + x, y0 + y);
    }
};

Atlas written_atlas()
{
    ScratchDir scratch;
    std::string error;
    EXPECT_TRUE(write_font_atlas("font.hdr", error)) << error;
    Atlas atlas;
    FILE* file = fopen("font.hdr", "rb");
    if (!file) {
        ADD_FAILURE() << "font.hdr was not written";
        return atlas;
    }
    EXPECT_EQ(read_rgbe_header(file, &atlas.width, &atlas.height), 0);
    atlas.rgb.resize(size_t(atlas.width) * atlas.height * 3);
    EXPECT_EQ(read_rgbe_pixels(file, atlas.rgb.data(), atlas.width * atlas.height), 0);
    fclose(file);
    return atlas;
}

TEST(FontAtlas, HasTwelveByEightSquareCells)
{
    const Atlas atlas = written_atlas();
    EXPECT_EQ(atlas.width, 12 * FONT_CELL_PIXELS);
    EXPECT_EQ(atlas.height, 8 * FONT_CELL_PIXELS);
    EXPECT_EQ(atlas.width * 2, atlas.height * 3);
}

TEST(FontAtlas, GlyphsAreGreyCoverageConfinedToTheirArea)
{
    const Atlas atlas = written_atlas();
    ASSERT_EQ(atlas.rgb.size(), size_t(384 * 256 * 3));

    double inside, outside;
    atlas.cell_coverage(' ', inside, outside);
    EXPECT_EQ(inside + outside, 0.0) << "the blank must be empty";

    // Every printable character but the blank leaves a mark, and nothing spills
    // into the part of the cell the viewer does not show.
    for (int code = 33; code < 127; ++code) {
        atlas.cell_coverage(code, inside, outside);
        EXPECT_GT(inside, 1.0) << "code " << code;
        EXPECT_EQ(outside, 0.0) << "code " << code;
    }

    // Letters fill much of the cell's height: a capital spans at least 16 of the
    // 32 rows (about 6 pixels when the viewer shrinks a cell to 12), and the
    // descender of 'g' reaches below the baseline of 'E'.
    auto rows_used = [&](int code, int& top, int& bottom) {
        const int d = code - 32, x0 = (d % 12) * FONT_CELL_PIXELS, y0 = (d / 12) * FONT_CELL_PIXELS;
        top = FONT_CELL_PIXELS, bottom = -1;
        for (int y = 0; y < FONT_CELL_PIXELS; ++y)
            for (int x = 0; x < FONT_GLYPH_WIDTH; ++x)
                if (atlas.at(x0 + x, y0 + y) > 0.5f) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
    };
    int e_top, e_bottom, g_top, g_bottom;
    rows_used('E', e_top, e_bottom);
    rows_used('g', g_top, g_bottom);
    EXPECT_GE(e_bottom - e_top + 1, 16);
    EXPECT_GT(g_bottom, e_bottom + 3);
    EXPECT_GT(g_top, e_top);

    // White on black: grey values with full coverage somewhere, none above 1.
    float largest = 0;
    for (size_t i = 0; i < atlas.rgb.size(); i += 3) {
        EXPECT_EQ(atlas.rgb[i], atlas.rgb[i + 1]);
        EXPECT_EQ(atlas.rgb[i], atlas.rgb[i + 2]);
        largest = std::max(largest, atlas.rgb[i]);
    }
    EXPECT_LE(largest, 1.0f);
    EXPECT_GE(largest, 0.99f);
}

TEST(FontAtlas, UnwritablePathIsReported)
{
    std::string error;
    EXPECT_FALSE(write_font_atlas("/nonexistent-dir/font.hdr", error));
    EXPECT_NE(error.find("/nonexistent-dir/font.hdr"), std::string::npos) << error;
}

}  // namespace
