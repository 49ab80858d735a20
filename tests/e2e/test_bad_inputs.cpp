// Start-up over malformed, odd and missing files: the built zarngl is started
// in a folder holding a valid tiny world with one file replaced by a small
// broken one from tests/data/bad/, made on the spot (FIFOs, folders, links,
// sparse files of gigabytes, values the format allows but the world cannot
// use), or removed. It must stop with its one line on stderr (and, for a
// file that does not open, the assertion after it), the progress line of the
// file at fault last on stdout and a non-zero exit, quickly and without memory
// beyond what a tiny world needs, however large the file says it is. A short,
// empty or long ward table is accepted by design: the viewer must then run
// and draw.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rgbe_writer.h"
#include "scene_fixture.h"
#include "viewer_process.h"

namespace {

using namespace std::chrono_literals;

enum class Ending {
    stop,       // exit status 1 after the viewer's own "zarngl: <file>: <reason>" line
    assertion,  // abort at an assertion
};

struct BadInput {
    const char* bad_file;  // in tests/data/bad/; nullptr: target is made by make, or removed
    const char* target;    // the file of the world it replaces
    Ending ending;
    const char* last_progress_line;
    // Each must appear in stderr, in this order; when all are whole lines
    // (ending in "\n"), stderr must be exactly these lines.
    std::vector<std::string> stderr_texts;
    std::function<void(const std::string& target)> make = nullptr;
};

// Makers of bad files that are no small fixture: each replaces target.
void replace_with_fifo(const std::string& target)
{
    std::filesystem::remove_all(target);
    if (mkfifo(target.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
}
void replace_with_folder(const std::string& target)
{
    std::filesystem::remove_all(target);
    std::filesystem::create_directory(target);
}
void replace_with_dangling_link(const std::string& target)
{
    std::filesystem::remove_all(target);
    std::filesystem::create_symlink("nowhere.hdr", target);
}
// prefix, then a hole of hole bytes: no disk and no memory, read as zeros.
std::function<void(const std::string&)> sparse(const std::string& prefix, uint64_t hole)
{
    return [=](const std::string& target) {
        write_file(target, prefix);
        if (truncate(target.c_str(), off_t(prefix.size() + hole)) != 0)
            throw std::runtime_error("truncate failed");
    };
}
// An RGBE picture of the given size, every channel of every pixel value.
std::function<void(const std::string&)> picture(int32_t width, int32_t rows, float value = 1.0f)
{
    return [=](const std::string& target) {
        const std::vector<float> rgb(size_t(width) * rows * 3, value);
        write_file(target, encode_rgbe(width, rows, rgb.data()));
    };
}

const std::string RGBE_HEADER = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
constexpr uint64_t GIB = uint64_t(1) << 30;

const char* const MESH_LINE = "Loading data/zarn.dat...";
const char* const DIRECT_ALL_LINE = "Loading data/direct-all.hdr...";
// The lighting textures are built after the last image is read.
const char* const LAST_IMAGE_LINE = "Loading data/indirect-specular-notexture-all.hdr...";
const char* const FONT_LINE = "Loading shaders/resolve.glsl";  // the font has no line of its own
const char* const INCOMPLETE =
    ": the world in data/ is incomplete (an interrupted bake?); bake it again with ./run.sh or zarnbake --output data";

// Bounds that only a hang, a busy loop or an allocation sized from a bogus
// header would break. A start that fails here takes about a second of CPU
// (most of it building shaders for the cases that get that far) and peaks at
// 95 to 130 MB; the wall time of each case is printed with its CPU time, as
// it stretches with the machine's other work, which the limit must allow.
constexpr auto TIME_LIMIT = 10s;
constexpr long PEAK_MEMORY_LIMIT_KB = 300 * 1024;

// The whole of stderr must be this line.
std::vector<std::string> only(const std::string& line) { return {line + "\n"}; }

const std::vector<BadInput>& mesh_cases()
{
    static const std::vector<BadInput> cases = {
        {"mesh-empty.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle count is missing or not a decimal number")},
        {"mesh-not-numeric.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle count is missing or not a decimal number")},
        {"mesh-negative-count.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle count -2 is negative")},
        {"mesh-count-overflow.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle count does not fit in 32 bits")},
        {"mesh-huge-count.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle block ends after 10 of 2147483647 triangles")},
        {"mesh-count-beyond-file.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle block ends after 10 of 12 triangles")},
        {"mesh-triangle-block-cut.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle block ends after 1 of 2 triangles")},
        {"mesh-vertex-count-missing.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: vertex count is missing or not a decimal number")},
        {"mesh-vertex-count-negative.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: vertex count -4 is negative")},
        {"mesh-huge-vertex-count.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: vertex block ends after 4 of 1073741824 vertices")},
        {"mesh-vertex-block-cut.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: vertex block ends after 3 of 4 vertices")},
        {"mesh-index-out-of-range.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle 1 refers to vertex 4 of only 4")},
        {"mesh-index-huge.dat", "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle 1 refers to vertex 4294967295 of only 4")},
        // Decided by the counts and the file's real size, not its claimed one.
        {nullptr, "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle count is missing or not a decimal number"), sparse("", 2 * GIB)},
        // Counts the file holds, but beyond what a mesh may have: 100 M
        // triangles of zeros, all degenerate, and 3 M vertices at the origin.
        {nullptr, "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: triangle count 100000000 is more than the 2097152 a mesh may hold"),
         sparse("100000000", uint64_t(100000000) * 16 + 64)},
        {nullptr, "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: vertex count 3000000 is more than the 2097152 a mesh may hold"),
         sparse("0\n3000000", uint64_t(3000000) * 32)},
        {nullptr, "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: vertex block ends after 2 of 200000000 vertices"),
         [](const std::string& target) {
             write_file(target, "1" + std::string(16, '\0') + "200000000" + std::string(64, '\0'));
         }},
        // Legal floats that would break the picture: holes or a black world.
        {nullptr, "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: vertex 2 has a non-finite position"),
         [](const std::string& target) {
             write_file(target, fixture::mesh_bytes({{0, 1, 2}}, {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, INFINITY, 0, 0, 0}}));
         }},
        {nullptr, "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: vertex 0 has a non-finite texture coordinate"),
         [](const std::string& target) {
             write_file(target, fixture::mesh_bytes({{0, 0, 0}}, {{0, 0, 0, NAN, 0}}));
         }},
    };
    return cases;
}

const std::vector<BadInput>& image_cases()
{
    static const std::vector<BadInput> cases = {
        {"rgbe-empty.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE read error: unexpected end of file")},
        {"rgbe-ends-in-header.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE read error: unexpected end of file")},
        {"rgbe-ends-after-format.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE read error: unexpected end of file")},
        {"rgbe-ends-before-size.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE read error: unexpected end of file")},
        {"rgbe-no-format.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE bad file format: no FORMAT specifier found")},
        {"rgbe-format-xyze.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE bad file format: no FORMAT specifier found")},
        {"rgbe-format-trailing-blank.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE bad file format: no FORMAT specifier found")},
        {"rgbe-long-line.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE bad file format: no FORMAT specifier found")},
        {"rgbe-no-blank-line.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE bad file format: missing blank line after FORMAT specifier")},
        {"rgbe-plus-y.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE bad file format: missing image size specifier")},
        {"rgbe-minus-x.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE bad file format: missing image size specifier")},
        {"rgbe-height-only.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: RGBE bad file format: missing image size specifier")},
        {"rgbe-negative-size.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: image size 4 x -3 is not positive")},
        {"rgbe-zero-width.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: image size 0 x 3 is not positive")},
        {"rgbe-huge.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: pixel data ends after 12 of 1152921504606846976 pixels "
              "(1073741824 x 1073741824)")},
        {"rgbe-cut-in-pixels.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: pixel data ends after 10 of 12 pixels (4 x 3)")},
        // Shorter than flat pixels, so it would seem cut.
        {"rgbe-run-length.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: the pixels are run-length encoded, which is not read: they must be "
              "stored flat, 4 bytes a pixel")},
        // Read well, but summed with images of another size: caught at the
        // file's own turn, against the headers of all it is summed with (also
        // those still to come), before its pixels are decoded, also where only
        // 'l' or 't' would bring it into use. The file whose size the others
        // do not share is named, also when it is the group's first.
        {"rgbe-wider.hdr", "data/direct-diffuse-all.hdr", Ending::stop, "Loading data/direct-diffuse-all.hdr...",
         only("zarngl: data/direct-diffuse-all.hdr: image size 5 x 3 does not match the 64 x 64 of "
              "data/direct-all.hdr, with which it is summed")},
        {"rgbe-wider.hdr", "data/direct-all.hdr", Ending::stop, DIRECT_ALL_LINE,
         only("zarngl: data/direct-all.hdr: image size 5 x 3 does not match the 64 x 64 of "
              "data/direct-diffuse-all.hdr, with which it is summed")},
        {"rgbe-wider.hdr", "data/indirect-diffuse-notexture-1.hdr", Ending::stop,
         "Loading data/indirect-diffuse-notexture-1.hdr...",
         only("zarngl: data/indirect-diffuse-notexture-1.hdr: image size 5 x 3 does not match the 64 x 64 of "
              "data/direct-1.hdr, with which it is summed")},
        {nullptr, "data/indirect-scattering-all.hdr", Ending::stop, "Loading data/indirect-scattering-all.hdr...",
         only("zarngl: data/indirect-scattering-all.hdr: slice size 8 x 7 does not match the 8 x 8 of "
              "data/direct-scattering-all.hdr, with which it is summed"),
         picture(8, 7 * 33)},
        {nullptr, "data/direct-scattering-1.hdr", Ending::stop, "Loading data/direct-scattering-1.hdr...",
         only("zarngl: data/direct-scattering-1.hdr: slice size 8 x 7 does not match the 8 x 8 of "
              "data/indirect-scattering-1.hdr, with which it is summed"),
         picture(8, 7 * 33)},
        // 32 MiB of pixels (sparse), within what an image may hold, as the
        // first of a sum: its partners' headers refuse it before it is decoded.
        {nullptr, "data/direct-1.hdr", Ending::stop, "Loading data/direct-1.hdr...",
         only("zarngl: data/direct-1.hdr: image size 2048 x 2048 does not match the 64 x 64 of "
              "data/direct-diffuse-1.hdr, with which it is summed"),
         sparse(RGBE_HEADER + "-Y 2048 +X 2048\n", uint64_t(2048) * 2048 * 4)},
        // The specular maps are not summed, but take turns as one texture: one
        // of them may not be larger than the others.
        {nullptr, "data/indirect-specular-1.hdr", Ending::stop, "Loading data/indirect-specular-1.hdr...",
         only("zarngl: data/indirect-specular-1.hdr: image size 2048 x 2048 does not match the 32 x 16 of "
              "data/indirect-specular-all.hdr, with which it takes turns as the texture"),
         sparse(RGBE_HEADER + "-Y 2048 +X 2048\n", uint64_t(2048) * 2048 * 4)},
        // 2 GiB of pixels (sparse): more than an image may hold, said before
        // its partners are looked at.
        {nullptr, "data/direct-diffuse-all.hdr", Ending::stop, "Loading data/direct-diffuse-all.hdr...",
         only("zarngl: data/direct-diffuse-all.hdr: 32768 x 16384 pixels are more than the 4194304 an image may "
              "hold"),
         sparse(RGBE_HEADER + "-Y 16384 +X 32768\n", 2 * GIB)},
        // Volumes are whole slices: a remainder would shear them, fewer rows
        // than slices would leave no haze.
        {"rgbe-volume-short.hdr", "data/indirect-scattering-all.hdr", Ending::stop,
         "Loading data/indirect-scattering-all.hdr...",
         only("zarngl: data/indirect-scattering-all.hdr: 263 rows do not make 33 slices of equal height")},
        {nullptr, "data/direct-scattering-1.hdr", Ending::stop, "Loading data/direct-scattering-1.hdr...",
         only("zarngl: data/direct-scattering-1.hdr: 32 rows do not make 33 slices of equal height"), picture(8, 32)},
        // Read well, but wider than any GL's largest texture: the upload would
        // fail, at start-up or when 'l' and 't' bring the image into use.
        {"rgbe-too-wide.hdr", "data/indirect-specular-all.hdr", Ending::stop,
         "Loading data/indirect-specular-all.hdr...",
         {"zarngl: data/indirect-specular-all.hdr: 32769 x 1 texels exceed this GL's largest texture side of "}},
        {"rgbe-too-wide.hdr", "data/indirect-specular-notexture-1.hdr", Ending::stop,
         "Loading data/indirect-specular-notexture-1.hdr...",
         {"zarngl: data/indirect-specular-notexture-1.hdr: 32769 x 1 texels exceed this GL's largest texture "
          "side of "}},
        // The font atlas is read by the text renderer, after the scene program.
        {"rgbe-no-format.hdr", "data/font.hdr", Ending::stop, FONT_LINE,
         only("zarngl: data/font.hdr: RGBE bad file format: no FORMAT specifier found")},
        {"rgbe-cut-in-pixels.hdr", "data/font.hdr", Ending::stop, FONT_LINE,
         only("zarngl: data/font.hdr: atlas of 4 x 3 pixels does not divide into 12 x 8 equal cells")},
        {"rgbe-negative-size.hdr", "data/font.hdr", Ending::stop, FONT_LINE,
         only("zarngl: data/font.hdr: atlas size 4 x -3 is not positive")},
        {nullptr, "data/font.hdr", Ending::stop, FONT_LINE,
         only("zarngl: data/font.hdr: pixel data ends after 25 of 1179648 pixels (1536 x 768)"),
         sparse(RGBE_HEADER + "-Y 768 +X 1536\n", 100)},
        {"rgbe-run-length.hdr", "data/font.hdr", Ending::stop, FONT_LINE,
         only("zarngl: data/font.hdr: the pixels are run-length encoded, which is not read: they must be stored "
              "flat, 4 bytes a pixel")},
        {nullptr, "data/font.hdr", Ending::stop, FONT_LINE,
         {"zarngl: data/font.hdr: atlas of 24000 x 8 pixels exceeds this GL's largest texture side of "},
         picture(24000, 8)},
    };
    return cases;
}

// The file and the stage are named first; the log's line numbers are the
// file's own, whatever the builder put in front of its text.
const std::vector<BadInput>& shader_cases()
{
    static const std::vector<BadInput> cases = {
        // The stage prefix alone is no shader.
        {"glsl-empty.glsl", "shaders/zarn.glsl", Ending::assertion, "Loading shaders/zarn.glsl",
         {"zarngl: shaders/zarn.glsl: the vertex stage does not compile\n", "compile log = ",
          "Assertion `compile_status == GL_TRUE' failed."}},
        {"glsl-syntax-error.glsl", "shaders/zarn.glsl", Ending::assertion, "Loading shaders/zarn.glsl",
         {"zarngl: shaders/zarn.glsl: the vertex stage does not compile\ncompile log = 0:3(", "syntax error",
          "Assertion `compile_status == GL_TRUE' failed."}},
        // Built with a geometry stage, whose prefix carries a version.
        {"glsl-syntax-error.glsl", "shaders/fftx.glsl", Ending::assertion, "Loading shaders/fftx.glsl",
         {"zarngl: shaders/fftx.glsl: the vertex stage does not compile\ncompile log = 0:3(", "syntax error",
          "Assertion `compile_status == GL_TRUE' failed."}},
        // Only the land's variant, built second, fails; its define is one more
        // line in front of the file's text.
        {"glsl-error-in-variant.glsl", "shaders/zarn.glsl", Ending::assertion, "Loading shaders/zarn.glsl (_LAND_)",
         {"zarngl: shaders/zarn.glsl (variant _LAND_): the fragment stage does not compile\n"
          "compile log = 0:8(", "`undeclared_colour' undeclared",
          "Assertion `compile_status == GL_TRUE' failed."}},
    };
    return cases;
}

// One missing file of each kind: one line with the reason, then the assertion.
const std::vector<BadInput>& missing_cases()
{
    static const std::vector<BadInput> cases = {
        {nullptr, "data/zarn.dat", Ending::assertion, MESH_LINE,
         {"zarngl: data/zarn.dat: No such file or directory\n", "Assertion `input_stream.is_open()' failed."}},
        {nullptr, "data/indirect-diffuse-all.hdr", Ending::assertion, "Loading data/indirect-diffuse-all.hdr...",
         {"zarngl: data/indirect-diffuse-all.hdr: No such file or directory\n", "Assertion `file != NULL' failed."}},
        {nullptr, "data/ward.dat", Ending::assertion, LAST_IMAGE_LINE,
         {"zarngl: data/ward.dat: No such file or directory\n", "Assertion `input_stream.is_open()' failed."}},
        {nullptr, "shaders/zarn.glsl", Ending::assertion, "Loading shaders/zarn.glsl",
         {"zarngl: shaders/zarn.glsl: No such file or directory\n", "Assertion `input_stream.is_open()' failed."}},
        {nullptr, "shaders/ffty.glsl", Ending::assertion, "Loading shaders/ffty.glsl",
         {"zarngl: shaders/ffty.glsl: No such file or directory\n", "Assertion `input_stream.is_open()' failed."}},
        {nullptr, "shaders/levels.glsl", Ending::assertion, "Loading shaders/levels.glsl",
         {"zarngl: shaders/levels.glsl: No such file or directory\n", "Assertion `input_stream.is_open()' failed."}},
        {nullptr, "shaders/haze.glsl", Ending::assertion, "Loading shaders/haze.glsl",
         {"zarngl: shaders/haze.glsl: No such file or directory\n", "Assertion `input_stream.is_open()' failed."}},
        {nullptr, "shaders/classify.glsl", Ending::assertion, "Loading shaders/classify.glsl",
         {"zarngl: shaders/classify.glsl: No such file or directory\n", "Assertion `input_stream.is_open()' failed."}},
        {nullptr, "shaders/surface.glsl", Ending::assertion, "Loading shaders/surface.glsl",
         {"zarngl: shaders/surface.glsl: No such file or directory\n", "Assertion `input_stream.is_open()' failed."}},
        {nullptr, "shaders/resolve.glsl", Ending::assertion, "Loading shaders/resolve.glsl",
         {"zarngl: shaders/resolve.glsl: No such file or directory\n", "Assertion `input_stream.is_open()' failed."}},
        // The font is read after the scene program, without a progress line of its own.
        {nullptr, "data/font.hdr", Ending::assertion, FONT_LINE,
         {"zarngl: data/font.hdr: No such file or directory\n", "TextRenderer::TextRenderer()",
          "Assertion `file != NULL' failed."}},
        {nullptr, "data/direct-1.hdr", Ending::assertion, "Loading data/direct-1.hdr...",
         {"zarngl: data/direct-1.hdr: No such file or directory (a link to a missing file)\n",
          "Assertion `file != NULL' failed."},
         replace_with_dangling_link},
        // The viewer started where there is no world, or from another folder.
        {nullptr, "data", Ending::assertion, MESH_LINE,
         {"zarngl: data/zarn.dat: No such file or directory; data/ is missing in ",
          ": run ./run.sh from the repository root, which bakes the world, or bake one with zarnbake --output data\n",
          "Assertion `input_stream.is_open()' failed."}},
        {nullptr, "data", Ending::assertion, MESH_LINE,
         {"zarngl: data/zarn.dat: No such file or directory; data/ is empty in ",
          ": run ./run.sh from the repository root", "Assertion `input_stream.is_open()' failed."},
         replace_with_folder},
        {nullptr, "shaders", Ending::assertion, "Loading shaders/init.glsl",
         {"zarngl: shaders/init.glsl: No such file or directory; shaders/ is missing in ",
          ": start zarngl from the repository root, or with ./run.sh\n", "Assertion `input_stream.is_open()' failed."}},
        // A world whose writer did not finish: no stamp, nothing loaded.
        {nullptr, "data/VERSION", Ending::stop, "", only("zarngl: data/VERSION: No such file or directory" + std::string(INCOMPLETE))},
        // A stamp that is there but cannot be read says nothing about the world.
        {nullptr, "data/VERSION", Ending::stop, "",
         only("zarngl: data/VERSION: cannot be read: Too many levels of symbolic links"),
         [](const std::string& target) {
             std::filesystem::remove_all(target);
             std::filesystem::create_symlink("VERSION", target);
         }},
    };
    return cases;
}

// Paths that are there but are no regular file: a FIFO would block the open
// for ever, a folder would read as an empty file.
const std::vector<BadInput>& not_regular_cases()
{
    static const std::vector<BadInput> cases = {
        {nullptr, "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: is a FIFO, not a regular file"), replace_with_fifo},
        {nullptr, "data/zarn.dat", Ending::stop, MESH_LINE,
         only("zarngl: data/zarn.dat: is a directory, not a regular file"), replace_with_folder},
        {nullptr, "data/collision.hdr", Ending::stop, "Loading data/collision.hdr...",
         only("zarngl: data/collision.hdr: is a FIFO, not a regular file"), replace_with_fifo},
        {nullptr, "data/ward.dat", Ending::stop, LAST_IMAGE_LINE,
         only("zarngl: data/ward.dat: is a directory, not a regular file"), replace_with_folder},
        {nullptr, "data/ward.dat", Ending::stop, LAST_IMAGE_LINE,
         only("zarngl: data/ward.dat: is a FIFO, not a regular file"), replace_with_fifo},
        {nullptr, "shaders/zarn.glsl", Ending::stop, "Loading shaders/zarn.glsl",
         only("zarngl: shaders/zarn.glsl: is a directory, not a regular file"), replace_with_folder},
        {nullptr, "shaders/fftx.glsl", Ending::stop, "Loading shaders/fftx.glsl",
         only("zarngl: shaders/fftx.glsl: is a FIFO, not a regular file"), replace_with_fifo},
        {nullptr, "data/font.hdr", Ending::stop, FONT_LINE,
         only("zarngl: data/font.hdr: is a FIFO, not a regular file"), replace_with_fifo},
        {nullptr, "data/VERSION", Ending::stop, "",
         only("zarngl: data/VERSION: is a directory, not a regular file"), replace_with_folder},
    };
    return cases;
}

// Files of gigabytes (sparse: no disk, read as zeros) where a small one is
// expected: refused on their size or their first bytes, not read whole.
const std::vector<BadInput>& huge_cases()
{
    static const std::vector<BadInput> cases = {
        {nullptr, "shaders/zarn.glsl", Ending::stop, "Loading shaders/zarn.glsl",
         only("zarngl: shaders/zarn.glsl: 2147483648 bytes are more than the 1048576 a shader file may hold"),
         sparse("", 2 * GIB)},
        {nullptr, "data/VERSION", Ending::stop, "",
         only("zarngl: data/VERSION: holds no stamp line: the world in data/ may be incomplete; bake it again with "
              "./run.sh or zarnbake --output data"),
         sparse("", 2 * GIB)},
        // Images that hold every pixel they claim (zeros), but more than an
        // image may: the collision map has no partner to be measured against.
        {nullptr, "data/collision.hdr", Ending::stop, "Loading data/collision.hdr...",
         only("zarngl: data/collision.hdr: 16384 x 16384 pixels are more than the 4194304 an image may hold"),
         sparse(RGBE_HEADER + "-Y 16384 +X 16384\n", uint64_t(16384) * 16384 * 4)},
        {nullptr, "data/font.hdr", Ending::stop, FONT_LINE,
         only("zarngl: data/font.hdr: 12288 x 8192 pixels are more than the 4194304 an image may hold"),
         sparse(RGBE_HEADER + "-Y 8192 +X 12288\n", uint64_t(12288) * 8192 * 4)},
        // Only the table's own bytes are read.
        {nullptr, "data/ward.dat", Ending::stop, LAST_IMAGE_LINE,
         only("zarngl: data/ward.dat: cell (0, 0, 0) channel 0 holds nan, not a finite value"),
         sparse(std::string("\x00\x00\xc0\x7f", 4), 64 * GIB)},
    };
    return cases;
}

// Values that the formats allow but the world cannot use.
const std::vector<BadInput>& odd_value_cases()
{
    static const std::vector<BadInput> cases = {
        {nullptr, "data/ward.dat", Ending::stop, LAST_IMAGE_LINE,
         only("zarngl: data/ward.dat: cell (0, 0, 1) channel 2 holds inf, not a finite value"),
         [](const std::string& target) {
             std::string ward = read_file(target);
             const float inf = INFINITY;
             memcpy(&ward[33 * 129 * 12 + 8], &inf, 4);
             write_file(target, ward);
         }},
        {nullptr, "data/VERSION", Ending::stop, "",
         only("zarngl: data/VERSION: holds no stamp line: the world in data/ may be incomplete; bake it again with "
              "./run.sh or zarnbake --output data"),
         [](const std::string& target) { write_file(target, ""); }},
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
            const std::string what = c.bad_file ? c.bad_file : c.make ? "(made)" : "(removed)";
            SCOPED_TRACE(what + " as " + c.target);
            ScratchDir scratch;
            write_viewer_folder();
            if (c.bad_file)
                std::filesystem::copy_file(source_dir() + "/tests/data/bad/" + c.bad_file, c.target,
                                           std::filesystem::copy_options::overwrite_existing);
            else if (c.make)
                c.make(c.target);
            else
                std::filesystem::remove_all(c.target);

            ViewerProcess viewer(binary_dir() + "/zarngl", server->display());
            ASSERT_TRUE(viewer.wait(TIME_LIMIT)) << "still running after " << TIME_LIMIT.count() << " s";
            if (c.ending == Ending::stop)
                EXPECT_EQ(viewer.exit_code(), 1) << viewer.describe_status();
            else
                EXPECT_EQ(viewer.signal_number(), SIGABRT) << viewer.describe_status();
            EXPECT_EQ(viewer.last_out_line(), c.last_progress_line);
            const std::string err = viewer.err();
            if (c.ending == Ending::assertion) {
                // The assertion names one of the project's own sources by its
                // path in the repository, not by the build machine's folder.
                static const std::regex assertion("(^|\n)zarngl: (src/[a-z_]+\\.cpp):[0-9]+: [^\n]*Assertion `");
                std::smatch found;
                EXPECT_TRUE(std::regex_search(err, found, assertion)) << "no assertion line in stderr:\n" << err;
                if (!found.empty()) {
                    EXPECT_TRUE(std::filesystem::exists(source_dir() + "/" + found[2].str())) << found[2];
                }
            }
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
            EXPECT_LT(viewer.peak_rss_kb(), PEAK_MEMORY_LIMIT_KB);
            printf("  %-32s -> %-40s %5.2f s (CPU %4.2f s), peak %4ld MB\n", what.c_str(), c.target,
                   viewer.seconds(), viewer.cpu_seconds(), viewer.peak_rss_kb() / 1024);
        }
    }
};
XServer* BadInputs::server = nullptr;

TEST_F(BadInputs, MalformedMeshStopsAtTheMeshWithItsReason) { run_cases(mesh_cases()); }

TEST_F(BadInputs, MalformedImageStopsAtThatImageWithItsReason) { run_cases(image_cases()); }

TEST_F(BadInputs, ShaderThatDoesNotBuildStopsAtItsProgram) { run_cases(shader_cases()); }

TEST_F(BadInputs, MissingFileStopsAtItsOwnProgressLine) { run_cases(missing_cases()); }

TEST_F(BadInputs, PathThatIsNoRegularFileStopsWithoutBeingRead) { run_cases(not_regular_cases()); }

TEST_F(BadInputs, ValueTheWorldCannotUseStopsAtItsFile) { run_cases(odd_value_cases()); }

TEST_F(BadInputs, HugeFileIsRefusedWithoutBeingReadWhole) { run_cases(huge_cases()); }

// A ward table shorter than its 33 x 129 x 65 cells leaves the rest at zero, and
// bytes beyond them are ignored: the viewer starts, draws frames without a GL
// error and ends normally.
TEST_F(BadInputs, ShortEmptyOrLongWardTableIsAccepted)
{
    for (const char* bad : {"ward-short.dat", "ward-empty.dat", "(long)"}) {
        SCOPED_TRACE(bad);
        ScratchDir scratch;
        write_viewer_folder();
        if (std::string(bad) == "(long)")
            write_file("data/ward.dat", read_file("data/ward.dat") + std::string(4096, '\x7f'));
        else
            std::filesystem::copy_file(source_dir() + "/tests/data/bad/" + bad, "data/ward.dat",
                                       std::filesystem::copy_options::overwrite_existing);
        ViewerProcess viewer(binary_dir() + "/zarngl-checked", server->display());
        const std::string window = viewer.window();
        ASSERT_FALSE(window.empty()) << "no window; stderr:\n" << viewer.err();
        // Frames are counted by the checked build; ten drawn frames are enough.
        const long frames = wait_for_frames(viewer, 10, TIME_LIMIT);
        EXPECT_GE(frames, 10) << "stderr:\n" << viewer.err();
        run_on_display(server->display(), "xdotool windowfocus --sync " + window + "; xdotool key Escape");
        ASSERT_TRUE(viewer.wait(TIME_LIMIT));
        EXPECT_EQ(viewer.exit_code(), 0) << viewer.describe_status();
        EXPECT_EQ(viewer.err(), "");
    }
}

}  // namespace
