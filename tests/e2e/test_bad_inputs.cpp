// Start-up over malformed and missing files: the built zarngl is started in a
// folder holding a valid tiny world with one file replaced by a small broken one
// from tests/data/bad/ (or removed), and must stop with its message on stderr,
// the progress line of the file at fault last on stdout and a non-zero exit,
// quickly and without memory beyond what a tiny world needs. A short or empty
// ward table is accepted by design: the viewer must then run and draw.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "viewer_process.h"

namespace {

using namespace std::chrono_literals;

enum class Ending {
    stop,       // exit status 1 after the viewer's own "zarngl: <file>: <reason>" line
    assertion,  // abort at an assertion
};

struct BadInput {
    const char* bad_file;  // in tests/data/bad/, or nullptr to remove target
    const char* target;    // the file of the world it replaces
    Ending ending;
    const char* last_progress_line;
    // Each must appear in stderr, in this order; when all are whole lines
    // (ending in "\n"), stderr must be exactly these lines.
    std::vector<std::string> stderr_texts;
};

const char* const kMeshLine = "Loading data/zarn.dat...";
const char* const kDirectAllLine = "Loading data/direct-all.hdr...";
// The lighting textures are built after the last image is read.
const char* const kLastImageLine = "Loading data/indirect-specular-notexture-all.hdr...";
const char* const kHeaderRejected = "zarngl: data/direct-all.hdr: not a flat RGBE picture: its header was rejected\n";

// Bounds that only a hang, a busy loop or an allocation sized from a bogus
// header would break; a start that fails here takes well under a second.
constexpr auto kTimeLimit = 30s;
constexpr long kPeakMemoryLimitKb = 400 * 1024;

// The whole of stderr must be this line.
std::vector<std::string> only(const std::string& line) { return {line + "\n"}; }

const std::vector<BadInput>& mesh_cases()
{
    static const std::vector<BadInput> cases = {
        {"mesh-empty.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: triangle count is missing or not a decimal number")},
        {"mesh-not-numeric.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: triangle count is missing or not a decimal number")},
        {"mesh-negative-count.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: triangle count -2 is negative")},
        {"mesh-count-overflow.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: triangle count does not fit in 32 bits")},
        {"mesh-huge-count.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: triangle block ends after 10 of 2147483647 triangles")},
        {"mesh-count-beyond-file.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: triangle block ends after 10 of 12 triangles")},
        {"mesh-triangle-block-cut.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: triangle block ends after 1 of 2 triangles")},
        {"mesh-vertex-count-missing.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: vertex count is missing or not a decimal number")},
        {"mesh-vertex-count-negative.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: vertex count -4 is negative")},
        {"mesh-huge-vertex-count.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: vertex block ends after 4 of 1073741824 vertices")},
        {"mesh-vertex-block-cut.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: vertex block ends after 3 of 4 vertices")},
        {"mesh-index-out-of-range.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: triangle 1 refers to vertex 4 of only 4")},
        {"mesh-index-huge.dat", "data/zarn.dat", Ending::stop, kMeshLine,
         only("zarngl: data/zarn.dat: triangle 1 refers to vertex 4294967295 of only 4")},
    };
    return cases;
}

const std::vector<BadInput>& image_cases()
{
    static const std::vector<BadInput> cases = {
        {"rgbe-empty.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine, {"RGBE read error: unexpected end of file\n", kHeaderRejected}},
        {"rgbe-ends-in-header.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE read error: unexpected end of file\n", kHeaderRejected}},
        {"rgbe-ends-after-format.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE read error: unexpected end of file\n", kHeaderRejected}},
        {"rgbe-ends-before-size.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE read error: unexpected end of file\n", kHeaderRejected}},
        {"rgbe-no-format.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE bad file format: no FORMAT specifier found\n", kHeaderRejected}},
        {"rgbe-format-xyze.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE bad file format: no FORMAT specifier found\n", kHeaderRejected}},
        {"rgbe-format-trailing-blank.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE bad file format: no FORMAT specifier found\n", kHeaderRejected}},
        {"rgbe-long-line.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE bad file format: no FORMAT specifier found\n", kHeaderRejected}},
        {"rgbe-no-blank-line.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE bad file format: missing blank line after FORMAT specifier\n", kHeaderRejected}},
        {"rgbe-plus-y.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE bad file format: missing image size specifier\n", kHeaderRejected}},
        {"rgbe-minus-x.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE bad file format: missing image size specifier\n", kHeaderRejected}},
        {"rgbe-height-only.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         {"RGBE bad file format: missing image size specifier\n", kHeaderRejected}},
        {"rgbe-negative-size.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         only("zarngl: data/direct-all.hdr: image size 4 x -3 is not positive")},
        {"rgbe-zero-width.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         only("zarngl: data/direct-all.hdr: image size 0 x 3 is not positive")},
        {"rgbe-huge.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         only("zarngl: data/direct-all.hdr: pixel data ends after 12 of 1152921504606846976 pixels "
              "(1073741824 x 1073741824)")},
        {"rgbe-cut-in-pixels.hdr", "data/direct-all.hdr", Ending::stop, kDirectAllLine,
         only("zarngl: data/direct-all.hdr: pixel data ends after 10 of 12 pixels (4 x 3)")},
        // Read well, but summed with images of another size: caught once every
        // image is read, also where only 'l' or 't' would bring it into use.
        {"rgbe-wider.hdr", "data/direct-diffuse-all.hdr", Ending::stop, kLastImageLine,
         only("zarngl: data/direct-diffuse-all.hdr: image size 5 x 3 does not match the 64 x 64 of "
              "data/direct-all.hdr, with which it is summed")},
        {"rgbe-wider.hdr", "data/indirect-diffuse-notexture-1.hdr", Ending::stop, kLastImageLine,
         only("zarngl: data/indirect-diffuse-notexture-1.hdr: image size 5 x 3 does not match the 64 x 64 of "
              "data/direct-1.hdr, with which it is summed")},
        {"rgbe-volume-short.hdr", "data/indirect-scattering-all.hdr", Ending::stop, kLastImageLine,
         only("zarngl: data/indirect-scattering-all.hdr: slice size 8 x 7 does not match the 8 x 8 of "
              "data/direct-scattering-all.hdr, with which it is summed")},
        {"rgbe-volume-short.hdr", "data/indirect-scattering-notexture-1.hdr", Ending::stop, kLastImageLine,
         only("zarngl: data/indirect-scattering-notexture-1.hdr: slice size 8 x 7 does not match the 8 x 8 of "
              "data/direct-scattering-1.hdr, with which it is summed")},
        // Read well, but wider than any GL's largest texture: the upload would
        // fail, at start-up or when 'l' and 't' bring the image into use.
        {"rgbe-too-wide.hdr", "data/indirect-specular-all.hdr", Ending::stop, kLastImageLine,
         {"zarngl: data/indirect-specular-all.hdr: 32769 x 1 texels exceed this GL's largest texture side of "}},
        {"rgbe-too-wide.hdr", "data/indirect-specular-notexture-1.hdr", Ending::stop, kLastImageLine,
         {"zarngl: data/indirect-specular-notexture-1.hdr: 32769 x 1 texels exceed this GL's largest texture "
          "side of "}},
        // The font atlas is read by the text renderer, after the scene program.
        {"rgbe-no-format.hdr", "data/font.hdr", Ending::assertion, "Loading shaders/zarn.glsl",
         {"RGBE bad file format: no FORMAT specifier found\n", "data/font.hdr: unreadable RGBE header"}},
        {"rgbe-huge.hdr", "data/font.hdr", Ending::assertion, "Loading shaders/zarn.glsl",
         {"data/font.hdr: fewer pixels than its size"}},
        {"rgbe-negative-size.hdr", "data/font.hdr", Ending::assertion, "Loading shaders/zarn.glsl",
         {"data/font.hdr: empty picture"}},
    };
    return cases;
}

const std::vector<BadInput>& shader_cases()
{
    static const std::vector<BadInput> cases = {
        // The stage prefix alone is no shader.
        {"glsl-empty.glsl", "shaders/zarn.glsl", Ending::assertion, "Loading shaders/zarn.glsl",
         {"compile log = ", "Assertion `compile_status == GL_TRUE' failed."}},
        {"glsl-syntax-error.glsl", "shaders/zarn.glsl", Ending::assertion, "Loading shaders/zarn.glsl",
         {"compile log = ", "Assertion `compile_status == GL_TRUE' failed."}},
        {"glsl-syntax-error.glsl", "shaders/fftx.glsl", Ending::assertion, "Loading shaders/fftx.glsl",
         {"compile log = ", "Assertion `compile_status == GL_TRUE' failed."}},
    };
    return cases;
}

// One missing file of each kind.
const std::vector<BadInput>& missing_cases()
{
    static const std::vector<BadInput> cases = {
        {nullptr, "data/zarn.dat", Ending::assertion, kMeshLine, {"Assertion `input_stream.is_open()' failed."}},
        {nullptr, "data/indirect-diffuse-all.hdr", Ending::assertion, "Loading data/indirect-diffuse-all.hdr...",
         {"Assertion `file != NULL' failed."}},
        {nullptr, "data/ward.dat", Ending::assertion, kLastImageLine, {"Assertion `input_stream.is_open()' failed."}},
        {nullptr, "shaders/zarn.glsl", Ending::assertion, "Loading shaders/zarn.glsl",
         {"Assertion `input_stream.is_open()' failed."}},
        {nullptr, "shaders/ffty.glsl", Ending::assertion, "Loading shaders/ffty.glsl",
         {"Assertion `input_stream.is_open()' failed."}},
        // The font is read after the scene program, without a progress line of its own.
        {nullptr, "data/font.hdr", Ending::assertion, "Loading shaders/zarn.glsl",
         {"TextRenderer::TextRenderer()", "Assertion `file != NULL' failed."}},
    };
    return cases;
}

class BadInputs : public testing::Test {
protected:
    // One X server for all the cases of a test; each case gets a fresh folder.
    static void SetUpTestSuite() { server = new XServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static XServer* server;

    void run_cases(const std::vector<BadInput>& cases)
    {
        for (const BadInput& c : cases) {
            SCOPED_TRACE(std::string(c.bad_file ? c.bad_file : "(removed)") + " as " + c.target);
            ScratchDir scratch;
            write_viewer_folder();
            if (c.bad_file)
                std::filesystem::copy_file(source_dir() + "/tests/data/bad/" + c.bad_file, c.target,
                                           std::filesystem::copy_options::overwrite_existing);
            else
                std::filesystem::remove(c.target);

            ViewerProcess viewer(binary_dir() + "/zarngl", server->display());
            ASSERT_TRUE(viewer.wait(kTimeLimit)) << "still running after " << kTimeLimit.count() << " s";
            if (c.ending == Ending::stop)
                EXPECT_EQ(viewer.exit_code(), 1) << viewer.describe_status();
            else
                EXPECT_EQ(viewer.signal_number(), SIGABRT) << viewer.describe_status();
            EXPECT_EQ(viewer.last_out_line(), c.last_progress_line);
            const std::string err = viewer.err();
            size_t at = 0;
            for (const std::string& text : c.stderr_texts) {
                const size_t found = err.find(text, at);
                EXPECT_NE(found, std::string::npos) << "'" << text << "' missing from stderr:\n" << err;
                if (found != std::string::npos)
                    at = found + text.size();
            }
            // Whole lines given: stderr holds nothing else.
            std::string whole;
            for (const std::string& text : c.stderr_texts)
                whole = text.back() == '\n' && whole != "-" ? whole + text : "-";
            if (whole != "-") {
                EXPECT_EQ(err, whole);
            }
            EXPECT_LT(viewer.peak_rss_kb(), kPeakMemoryLimitKb);
            printf("  %-32s -> %-40s %5.2f s, peak %4ld MB\n", c.bad_file ? c.bad_file : "(removed)", c.target,
                   viewer.seconds(), viewer.peak_rss_kb() / 1024);
        }
    }
};
XServer* BadInputs::server = nullptr;

TEST_F(BadInputs, MalformedMeshStopsAtTheMeshWithItsReason) { run_cases(mesh_cases()); }

TEST_F(BadInputs, MalformedImageStopsAtThatImageWithItsReason) { run_cases(image_cases()); }

TEST_F(BadInputs, ShaderThatDoesNotBuildStopsAtItsProgram) { run_cases(shader_cases()); }

TEST_F(BadInputs, MissingFileStopsAtItsOwnProgressLine) { run_cases(missing_cases()); }

// A ward table shorter than its 33 x 129 x 65 cells leaves the rest at zero: the
// viewer starts, draws frames without a GL error and ends normally.
TEST_F(BadInputs, ShortOrEmptyWardTableIsAccepted)
{
    for (const char* bad : {"ward-short.dat", "ward-empty.dat"}) {
        SCOPED_TRACE(bad);
        ScratchDir scratch;
        write_viewer_folder();
        std::filesystem::copy_file(source_dir() + "/tests/data/bad/" + bad, "data/ward.dat",
                                   std::filesystem::copy_options::overwrite_existing);
        ViewerProcess viewer(binary_dir() + "/zarngl-checked", server->display());
        const std::string window = viewer.window();
        ASSERT_FALSE(window.empty()) << "no window; stderr:\n" << viewer.err();
        // Frames are counted by the checked build; ten drawn frames are enough.
        const long frames = wait_for_frames(viewer, 10, kTimeLimit);
        EXPECT_GE(frames, 10) << "stderr:\n" << viewer.err();
        run_on_display(server->display(), "xdotool windowfocus --sync " + window + "; xdotool key Escape");
        ASSERT_TRUE(viewer.wait(kTimeLimit));
        EXPECT_EQ(viewer.exit_code(), 0) << viewer.describe_status();
        EXPECT_EQ(viewer.err(), "");
    }
}

}  // namespace
