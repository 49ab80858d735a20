// TextRenderer: the glyph atlas upload, which atlas cell each character code
// shows, where lines and characters land on screen, and the failures of a bad
// font file. Drawn into a framebuffer of known size with the HUD's state
// (blending on, depth test off) and face culling on, as in the viewer.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <string>
#include <vector>

#include "data_file.h"
#include "rgbe_writer.h"
#include "test_support.h"
#include "text.h"

namespace {

constexpr int CELL = 16;  // atlas cell size in texels: a 192 x 128 atlas

// Every texel of the cell of code c has this grey level (out of 255); the
// levels are all different, so a sample tells which cell it came from.
int cell_level(int code) { return 40 + ((code - 32) * 53) % 96 * 2; }

std::string font_file()
{
    const int width = 12 * CELL, height = 8 * CELL;
    std::vector<float> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int code = 32 + (y / CELL) * 12 + x / CELL;
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * width + x) * 3 + c] = cell_level(code) / 255.0f;
        }
    return encode_rgbe(width, height, rgb.data());
}

// A framebuffer of the given size, cleared to black, with the state the text
// renderer draws in: no depth test, culling on, alpha blending.
struct Target : OffscreenTarget {
    Target(int w, int h) : OffscreenTarget(w, h, 0.0f)
    {
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    ~Target()
    {
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
    }
};

int channel(const std::vector<uint8_t>& p, const Target& t, int x, int y, int c)
{
    return p[(size_t(t.height - 1 - y) * t.width + x) * 4 + c];
}

class Text : public testing::Test {
protected:
    void SetUp() override
    {
        require_gl_context();
        make_dirs("data");
        write_file("data/font.hdr", font_file());
        copy_shaders();
        testing::internal::CaptureStdout();
        text = std::make_unique<TextRenderer>();
        loading = testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        text.reset();
        glUseProgram(0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    ScratchDir scratch;
    std::unique_ptr<TextRenderer> text;
    std::string loading;
};

TEST_F(Text, AtlasIsALuminanceTextureWithMipmapsAndTheProgramIsBuilt)
{
    EXPECT_EQ(loading, "Loading shaders/font.glsl\n");
    ASSERT_TRUE(glIsTexture(text->font_texture));
    glBindTexture(GL_TEXTURE_2D, text->font_texture);
    GLint format = 0, width = 0, last_width = 0, min_filter = 0, mag_filter = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 7, GL_TEXTURE_WIDTH, &last_width);  // 192 >> 7 = 1
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
    EXPECT_EQ(format, GL_LUMINANCE8);
    EXPECT_EQ(width, 12 * CELL);
    EXPECT_EQ(last_width, 1);
    EXPECT_EQ(min_filter, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(mag_filter, GL_LINEAR);
    EXPECT_TRUE(glIsProgram(text->font_program->program_id));
}

TEST_F(Text, EachCharacterShowsTheCellOfItsCode)
{
    Target target(128, 64);
    const std::string line = std::string(" ~\x7f!A0z") + "\x2f";
    text->begin(target.width, target.height, 12);
    text->draw_line(line, 1, 1, 1);
    const std::vector<uint8_t> p = target.pixels();
    for (size_t i = 0; i < line.size(); ++i) {
        const int code = static_cast<unsigned char>(line[i]);
        const int x = int((i + 0.5) * 12 * 0.59375);
        // The glyph's coverage is its alpha; in white over black it is the red value.
        EXPECT_NEAR(channel(p, target, x, 6, 0), cell_level(code), 1) << "code " << code;
    }
}

TEST_F(Text, LineColourIsTheGivenColourScaledByCoverage)
{
    Target target(64, 32);
    text->begin(target.width, target.height, 12);
    text->draw_line("~", 1.0f, 0.5f, 0.0f);
    const std::vector<uint8_t> p = target.pixels();
    const double coverage = cell_level('~') / 255.0;
    EXPECT_NEAR(channel(p, target, 3, 6, 0), 255 * coverage, 1.5);
    EXPECT_NEAR(channel(p, target, 3, 6, 1), 127.5 * coverage, 1.5);
    EXPECT_EQ(channel(p, target, 3, 6, 2), 0);
}

// Rows and columns that a line's glyphs cover: every covered pixel is counted
// once per row and once per column.
struct Coverage {
    std::vector<int> rows, columns;
};
Coverage coverage(const Target& target)
{
    const std::vector<uint8_t> p = target.pixels();
    Coverage c{std::vector<int>(target.height), std::vector<int>(target.width)};
    for (int y = 0; y < target.height; ++y)
        for (int x = 0; x < target.width; ++x)
            if (channel(p, target, x, y, 0) > 0) {
                ++c.rows[y];
                ++c.columns[x];
            }
    return c;
}

TEST_F(Text, GlyphsKeepTheirPixelSizeWhateverTheScreen)
{
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{128, 64}, Size{256, 128}, Size{100, 300}, Size{40, 24}}) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        Target target(s.width, s.height);
        text->begin(s.width, s.height, 12);
        text->draw_line("!!!", 1, 1, 1);  // three cells of 7.125 pixels: 21.375 pixels
        const Coverage c = coverage(target);
        for (int y = 0; y < s.height; ++y)
            EXPECT_EQ(c.rows[y], y < 12 ? 21 : 0) << "row " << y;
        for (int x = 0; x < s.width; ++x)
            EXPECT_EQ(c.columns[x], x < 21 ? 12 : 0) << "column " << x;
    }
}

TEST_F(Text, LinesFollowOneAnotherAtTheCharacterHeightAndBeginStartsAgain)
{
    Target target(64, 96);
    text->begin(target.width, target.height, 12);
    text->draw_line("!", 1, 1, 1);
    text->draw_line("", 1, 1, 1);  // draws nothing but takes its line
    text->draw_line("!", 1, 1, 1);
    EXPECT_EQ(text->current_line, 3);
    Coverage c = coverage(target);
    for (int y = 0; y < target.height; ++y)
        EXPECT_EQ(c.rows[y], (y < 12 || (y >= 24 && y < 36)) ? 7 : 0) << "row " << y;

    text->begin(target.width, target.height, 20);
    EXPECT_EQ(text->current_line, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    text->draw_line("", 1, 1, 1);
    text->draw_line("!", 1, 1, 1);  // 20-pixel cells, 11.875 pixels wide
    c = coverage(target);
    for (int y = 0; y < target.height; ++y)
        EXPECT_EQ(c.rows[y], (y >= 20 && y < 40) ? 12 : 0) << "row " << y;
}

TEST_F(Text, ALineLongerThanTheScreenRunsPastItsEdge)
{
    Target target(64, 32);
    text->begin(target.width, target.height, 12);
    text->draw_line(std::string(20, '!'), 1, 1, 1);
    const Coverage c = coverage(target);
    for (int x = 0; x < target.width; ++x)
        EXPECT_EQ(c.columns[x], 12) << "column " << x;
}

class FontFileFailures : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    ScratchDir scratch;
};

void construct(const std::string& font)
{
    make_dirs("data");
    if (!font.empty())
        write_file("data/font.hdr", font);
    TextRenderer renderer;
}

// What the constructor's DataError says, or "" when none is thrown.
std::string refusal_of(const std::string& font)
{
    try {
        construct(font);
    } catch (const DataError& error) {
        return error.what();
    }
    return "";
}

TEST_F(FontFileFailures, MissingFontSaysWhyThenStopsAtTheOpenAssertion)
{
    // data/ is there but empty: the reason and the hint to make a world.
    EXPECT_DEATH(construct(""), "zarngl: data/font.hdr: No such file or directory; data/ is empty in [^\n]*\n"
                                "[^\n]*Assertion `file != NULL' failed");
}

// Every file that cannot serve as the atlas is refused with one reason, its
// sizes checked against the bytes there are, the 12 x 8 cells and the GL's
// largest texture before anything is allocated or uploaded.
TEST_F(FontFileFailures, EachBadFileIsRefusedWithItsReason)
{
    struct Case {
        std::string font;
        std::string reason;
    };
    const std::string good = font_file();
    const size_t header_end = good.find("+X 192\n") + 7;
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    const std::vector<float> wide(size_t(12 * 2731) * 8 * 3, 1.0f);
    const Case cases[] = {
        {header + "-Y 128 +X 192\n", "pixel data ends after 0 of 24576 pixels"},
        {good.substr(0, header_end + 100), "pixel data ends after 25 of 24576 pixels"},
        {header + "-Y 1000000 +X 1000008\n" + good.substr(header_end),
         "pixel data ends after 24576 of 1000008000000 pixels"},
        {header + "-Y 0 +X 192\n", "atlas size 192 x 0 is not positive"},
        {header + "-Y -4 +X 192\n", "atlas size 192 x -4 is not positive"},
        {header + "-Y 128 +X 190\n" + good.substr(header_end),
         "atlas of 190 x 128 pixels does not divide into 12 x 8 equal cells"},
        {header + "-Y 100 +X 192\n" + good.substr(header_end),
         "atlas of 192 x 100 pixels does not divide into 12 x 8 equal cells"},
        {header + "size unknown\n", "RGBE bad file format: missing image size specifier"},
        {"not a picture\n", "RGBE read error: unexpected end of file"},
        {encode_rgbe(12 * 2731, 8, wide.data()), "atlas of 32772 x 8 pixels exceeds this GL's largest texture side of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font.substr(0, 60));
        const std::string refusal = refusal_of(c.font);
        EXPECT_EQ(refusal.substr(0, 15 + c.reason.size()), "data/font.hdr: " + c.reason);
    }
    remove("data/font.hdr");
    make_dirs("data/font.hdr");
    EXPECT_EQ(refusal_of(""), "data/font.hdr: is a directory, not a regular file");
}

}  // namespace
