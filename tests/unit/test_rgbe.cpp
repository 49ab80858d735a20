// RGBE reader: header rules, messages, conversion and short files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "rgbe.h"

namespace {

// Runs the header reader over bytes held in memory, capturing stderr.
struct HeaderResult {
    // 0 for an accepted header, -1 for a rejected one.
    int status;
    int32_t width, height;
    std::string message;
    long position;  // stream offset after the call
};

// The stream reads straight from the string's buffer, so the bytes must outlive it; mode "rb"
// never writes, which makes the const_cast harmless. Only the header call runs under the stderr
// capture.
HeaderResult read_header(const std::string& bytes)
{
    FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    // The sizes start at -7, which no accepted case expects, so a reader that returns 0 without
    // setting them fails the comparison.
    HeaderResult r{0, -7, -7, "", 0};
    testing::internal::CaptureStderr();
    r.status = read_rgbe_header(file, &r.width, &r.height);
    r.message = testing::internal::GetCapturedStderr();
    // Must come before fclose, after which the stream can't be asked for its offset.
    r.position = ftell(file);
    fclose(file);
    return r;
}

// Ends with its own line break, so FORMAT + "\n" is the format line followed by the blank line
// that closes the header.
const std::string FORMAT = "FORMAT=32-bit_rle_rgbe\n";
const std::string BAD_FORMAT = "RGBE bad file format: ";

// Width and height are compared only when status is 0; the zeros in the rejected rows are fillers.
struct HeaderCase {
    const char* name;
    std::string bytes;
    int status;
    int32_t width, height;
    std::string message;  // expected prefix of stderr
};

// CTest lists each case with its parameter: print its name, not its bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, AcceptsOrRejectsWithItsMessage)
{
    const HeaderCase& c = GetParam();
    const HeaderResult r = read_header(c.bytes);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.message, "");
        EXPECT_EQ(r.position, long(c.bytes.size()));  // at the first pixel byte
    } else {
        // Compares only the prefix, so a row may leave out the tail of the message. A message
        // shorter than the prefix still fails, because substr then returns it whole.
        EXPECT_EQ(r.message.substr(0, c.message.size()), c.message) << r.message;
        EXPECT_EQ(std::count(r.message.begin(), r.message.end(), '\n'), 1) << "one line: " << r.message;
    }
}

// The reader takes long lines in pieces of at most 127 characters. A line of exactly 127 leaves
// its line break as a piece of its own, which counts as the blank line and ends the header before
// FORMAT. "#?" plus 254 characters splits into 127, 127 and "xx\n", so no piece is empty and the
// header is accepted.
const std::string piece127(127, 'x');

// Rows differ from an accepted header in one detail each. An unknown format line is skipped like
// any other: followed by a blank line it gives "no FORMAT specifier found", at the end of the file
// a read error. NulLine passes its length of 6 because the string would otherwise stop at the NUL.
// Sizes are passed on unchecked, even 0 and -4. The lambda's names become part of the test names,
// so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rgbe, HeaderTable,
    testing::Values(
        HeaderCase{"Standard", "#?RADIANCE\n" + FORMAT + "\n-Y 512 +X 768\n", 0, 768, 512, ""},
        HeaderCase{"NoProgramType", FORMAT + "\n-Y 2 +X 3\n", 0, 3, 2, ""},
        HeaderCase{"CommentsGammaExposureBefore",
                   "#?RGBE\n# made by hand\nGAMMA=2.2\nEXPOSURE=4\n" + FORMAT + "\n-Y 1 +X 1\n", 0, 1, 1, ""},
        HeaderCase{"NoBlanksAfterLetters", FORMAT + "\n-Y512 +X768\n", 0, 768, 512, ""},
        HeaderCase{"SignedAndZeroSizes", FORMAT + "\n-Y -4 +X 0\n", 0, 0, -4, ""},
        HeaderCase{"LongLineBeforeFormatIsPieces", "#?" + piece127 + piece127 + "\n" + FORMAT + "\n-Y 1 +X 2\n", 0,
                   2, 1, ""},
        HeaderCase{"Exactly127ThenBreakIsEmptyLine", piece127 + "\n" + FORMAT + "\n-Y 1 +X 1\n", -1, 0, 0,
                   BAD_FORMAT + "no FORMAT specifier found"},
        HeaderCase{"EmptyLineFirst", "\n" + FORMAT, -1, 0, 0, BAD_FORMAT + "no FORMAT specifier found"},
        HeaderCase{"NulLine", std::string("#?X\n\0\n", 6), -1, 0, 0, BAD_FORMAT + "no FORMAT specifier found"},
        HeaderCase{"FormatWithCrLf", "FORMAT=32-bit_rle_rgbe\r\n\n-Y 1 +X 1\n", -1, 0, 0,
                   BAD_FORMAT + "no FORMAT specifier found"},
        HeaderCase{"FormatWithTrailingBlank", "FORMAT=32-bit_rle_rgbe \n\n-Y 1 +X 1\n", -1, 0, 0,
                   BAD_FORMAT + "no FORMAT specifier found"},
        HeaderCase{"XyzeFormat", "FORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n", -1, 0, 0,
                   BAD_FORMAT + "no FORMAT specifier found"},
        HeaderCase{"XyzeFormatAtEnd", "FORMAT=32-bit_rle_xyze\n", -1, 0, 0, "RGBE read error: "},
        HeaderCase{"ExposureAfterFormat", FORMAT + "EXPOSURE=1\n\n-Y 1 +X 1\n", -1, 0, 0,
                   BAD_FORMAT + "missing blank line after FORMAT specifier"},
        HeaderCase{"PlusY", FORMAT + "\n+Y 1 +X 1\n", -1, 0, 0, BAD_FORMAT + "missing image size specifier"},
        HeaderCase{"MinusX", FORMAT + "\n-Y 1 -X 1\n", -1, 0, 0, BAD_FORMAT + "missing image size specifier"},
        HeaderCase{"HeightOnly", FORMAT + "\n-Y 1\n", -1, 0, 0, BAD_FORMAT + "missing image size specifier"},
        HeaderCase{"EmptyFile", "", -1, 0, 0, "RGBE read error: "},
        HeaderCase{"EndsAfterFormat", FORMAT, -1, 0, 0, "RGBE read error: "},
        HeaderCase{"EndsAfterBlank", FORMAT + "\n", -1, 0, 0, "RGBE read error: "}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Each channel is its mantissa times 2^(exponent - 136): 128 at exponent 136 stays 128, 255 at 128
// becomes 255/256. Exponent 0 means black whatever the mantissas. The last two rows are the
// extremes: 2^-135 is a subnormal float, and 255 x 2^119 still lies below the float limit.
TEST(RgbeToFloat, ConvertsTheDocumentedExamplesExactly)
{
    struct Case {
        uint8_t in[4];
        float out[3];
    } cases[] = {
        {{128, 64, 32, 136}, {128, 64, 32}},
        {{255, 0, 0, 128}, {255.0f / 256.0f, 0, 0}},
        {{200, 100, 50, 0}, {0, 0, 0}},
        {{1, 0, 0, 1}, {std::ldexp(1.0f, -135), 0, 0}},
        {{255, 255, 255, 255}, {255 * std::ldexp(1.0f, 119), 255 * std::ldexp(1.0f, 119), 255 * std::ldexp(1.0f, 119)}},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that a channel left unwritten can't pass for an expected 0.
        float rgb[3] = {-1, -1, -1};
        rgbe_to_float(c.in, rgb);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(rgb[k], c.out[k]) << int(c.in[0]) << "," << int(c.in[3]) << " channel " << k;
    }
}

// Height comes first in the file but second in the parameters. The pixel bytes, four to a pixel,
// are not checked against the size, so a caller can announce more than it supplies.
std::string flat_file(int32_t width, int32_t height, const std::vector<uint8_t>& pixels)
{
    return FORMAT + "\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n" +
           std::string(pixels.begin(), pixels.end());
}

TEST(RgbePixels, DecodesAWholeFileInOrder)
{
    // Enough pixels to span several of the reader's blocks.
    const int32_t width = 300, height = 100;
    std::vector<uint8_t> pixels;
    // The first two bytes hold the index, so every pixel differs and a block that is lost,
    // repeated or swapped shows up. Pixel 300 is 44, 1, 7, 120.
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), {uint8_t(i), uint8_t(i >> 8), uint8_t(7), uint8_t(120 + i % 20)});
    const std::string bytes = flat_file(width, height, pixels);
    FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    int32_t w = 0, h = 0;
    // The pixel call below continues from where the header call leaves the stream, so the header
    // must be read first.
    ASSERT_EQ(read_rgbe_header(file, &w, &h), 0);
    std::vector<float> data(3 * size_t(w) * h, -1.0f);
    EXPECT_EQ(read_rgbe_pixels(file, data.data(), w * h), 0);
    fclose(file);
    for (int i = 0; i < width * height; ++i) {
        float expect[3];
        // Expected values come from rgbe_to_float itself, so this test checks order and
        // completeness, not the conversion.
        rgbe_to_float(&pixels[4 * i], expect);
        // ASSERT stops at the first wrong pixel; one shift would otherwise report tens of
        // thousands.
        ASSERT_EQ(data[3 * i + 0], expect[0]) << i;
        ASSERT_EQ(data[3 * i + 1], expect[1]) << i;
        ASSERT_EQ(data[3 * i + 2], expect[2]) << i;
    }
}

TEST(RgbePixels, ShortFileKeepsCompletePixelsAndLeavesTheRest)
{
    // Three complete pixels and half of a fourth, where five were announced.
    std::vector<uint8_t> pixels = {128, 64, 32, 136, 1, 2, 3, 136, 4, 5, 6, 136, 9, 9};
    const std::string bytes = flat_file(5, 1, pixels);
    FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    int32_t w = 0, h = 0;
    ASSERT_EQ(read_rgbe_header(file, &w, &h), 0);
    std::vector<float> data(15, -1.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_rgbe_pixels(file, data.data(), 5), -1);
    const std::string message = testing::internal::GetCapturedStderr();
    fclose(file);
    EXPECT_EQ(message.rfind("RGBE read error: ", 0), 0u) << message;
    // Exponent 136 scales by 1, so the mantissas appear unchanged. The six values left at -1 are
    // the half pixel and the one that is absent altogether.
    const std::vector<float> expect = {128, 64, 32, 1, 2, 3, 4, 5, 6, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(data, expect);
}

TEST(RgbePixels, CountZeroOrNegativeReadsNothing)
{
    const std::string bytes = "abcd";
    // Each count gets a fresh stream, so the offset of 0 below shows that this call consumed
    // nothing.
    for (int32_t count : {0, -3}) {
        FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        float data[3] = {-1, -1, -1};
        EXPECT_EQ(read_rgbe_pixels(file, data, count), 0);
        EXPECT_EQ(ftell(file), 0);
        EXPECT_EQ(data[0], -1);
        fclose(file);
    }
}

TEST(RgbePixels, RunLengthScanlinesAreReadAsFlatPixels)
{
    // The marker bytes of an RLE scanline (2, 2, hi, lo) decode as a pixel.
    const std::string bytes = flat_file(1, 1, {2, 2, 0, 129});
    FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    int32_t w = 0, h = 0;
    ASSERT_EQ(read_rgbe_header(file, &w, &h), 0);
    float data[3];
    EXPECT_EQ(read_rgbe_pixels(file, data, 1), 0);
    fclose(file);
    // Exponent 129 scales by 2^(129 - 136), so the mantissa 2 gives 2/128.
    EXPECT_EQ(data[0], 2 * std::ldexp(1.0f, -7));
    EXPECT_EQ(data[2], 0.0f);
}

// Only a whole scanline of runs and literals counts as run-length encoded; a
// flat picture that merely starts with the marker's bytes does not. The
// position is kept either way.
TEST(RgbePixels, RunLengthScanlineIsToldFromFlatPixelsThatStartLikeOne)
{
    struct Case {
        const char* what;
        int32_t width;
        std::vector<uint8_t> pixels;
        bool encoded;
    };
    // Width 9: a literal of 9, then runs of 4 + 5, 9 and 9.
    const std::vector<uint8_t> scanline = {2, 2, 0, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 132, 7, 133, 8, 137, 9, 137, 128};
    // Each false row breaks one rule. At width 7 the runs add up correctly (135 is a run of 7), so
    // only the width rejects it; 140 is a run of 12 in a line of 9; the cut row lacks the value of
    // its last run.
    const Case cases[] = {
        {"a scanline of runs and literals", 9, scanline, true},
        {"marker of another width", 10, scanline, false},
        {"too narrow to be encoded", 7, {2, 2, 0, 7, 135, 1, 135, 2, 135, 3, 135, 4}, false},
        {"runs beyond the width", 9, {2, 2, 0, 9, 140, 1, 137, 2, 137, 3, 137, 4}, false},
        {"a count of zero", 9, {2, 2, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"ends within the scanline", 9, {2, 2, 0, 9, 137, 1, 137, 2, 137}, false},
        {"flat black", 9, std::vector<uint8_t>(36, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes(c.pixels.begin(), c.pixels.end());
        FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(rgbe_scanline_run_length_encoded(file, c.width), c.encoded);
        EXPECT_EQ(ftell(file), 0);
        fclose(file);
    }
}

}  // namespace
