// Program builder: stage prefixes, the numbering of a stage's lines, failure
// messages, and a geometry stage that routes one triangle into every layer of
// a layered framebuffer.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program.h"
#include "shader_prelude.h"
#include "test_support.h"

namespace {

TEST(ProgramPrefixes, VertexAndFragmentCarryNoVersion)
{
    EXPECT_STREQ(Program::vertex_prefix, "#define _VERTEX_\n");
    EXPECT_STREQ(Program::fragment_prefix, "#define _FRAGMENT_\n");
    EXPECT_STREQ(Program::geometry_prefix_ext, "#version 120\n#define _GEOMETRY_\n");
    EXPECT_EQ(Program::geometry_prefix_core(15),
              "#version 150 compatibility\n#define _GEOMETRY_\nlayout(triangles) in;\n"
              "layout(triangle_strip, max_vertices = 15) out;\n");
}

// Before GLSL 3.30 "#line n" numbers the next line n + 1, from 3.30 on n.
TEST(ProgramPrefixes, EachTextStartsAtItsLineOneInItsOwnSourceString)
{
    EXPECT_EQ(Program::line_directive(1, 0, Program::vertex_prefix), "#line 0 0\n");
    EXPECT_EQ(Program::line_directive(1, 2, Program::geometry_prefix_ext), "#line 0 2\n");
    EXPECT_EQ(Program::line_directive(1, 0, Program::geometry_prefix_core(15)), "#line 0 0\n");
    EXPECT_EQ(Program::line_directive(1, 1, "#version 330 core\n#define _VERTEX_\n"), "#line 1 1\n");
    EXPECT_EQ(Program::line_directive(1, 0, "#version 450\n"), "#line 1 0\n");
    EXPECT_EQ(Program::stage_source("#define _VERTEX_\n", {{"a.glsl", "a\n"}, {"b.glsl", "b\n"}}),
              "#define _VERTEX_\n#line 0 0\na\n#line 0 1\nb\n");
}

const char* PASS_THROUGH = R"(
#ifdef _VERTEX_
void main() { gl_Position = gl_Vertex; }
#endif
#ifdef _FRAGMENT_
void main() { gl_FragColor = vec4(1.0); }
#endif)";  // no final line break: the last line still ends in "\n" once read

// Builds a program in a child process; death tests re-run the binary, so the
// child opens its own context.
void build(const std::string& file, const std::string& text, int32_t vertices, const std::string& variant = "")
{
    require_gl_context();
    if (!text.empty() || file == "empty.glsl")
        write_file(file, text);
    Program program(file, vertices, variant);
}

class ProgramFailures : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    ScratchDir scratch;
};

TEST_F(ProgramFailures, MissingFileAbortsAfterItsLoadingLine)
{
    // The child sends stdout to stderr, so that the order of the lines shows:
    // the loading line, why the file did not open, the assertion.
    EXPECT_DEATH((dup2(2, 1), build("missing.glsl", "", 0)),
                 "Loading missing\\.glsl\nzarngl: missing\\.glsl: No such file or directory\n[^\n]*"
                 "Assertion `input_stream.is_open\\(\\)' failed");
}

// The stage's prefix, a variant's define and the geometry stage's version and
// layout come before the file's text; the log still counts the file's lines.
TEST_F(ProgramFailures, StageThatDoesNotCompileIsNamedAndItsLogCountsTheFilesLines)
{
    const std::string text = "#ifdef _VERTEX_\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
                             "#ifdef _GEOMETRY_\n#if __VERSION__ < 150\n#extension GL_EXT_geometry_shader4 : enable\n"
                             "#endif\n#ifdef BAD_GEOMETRY\nvoid main() { EmitVertex(undefined_name); }\n"
                             "#else\nvoid main() { EmitVertex(); }\n#endif\n#endif\n"
                             "#ifdef _FRAGMENT_\nvoid main() {\n#ifdef BAD_FRAGMENT\n"
                             "    gl_FragColor = undefined_name;\n#endif\n}\n#endif\n";
    struct Case {
        int32_t geometry_vertices;
        const char* variant;
        const char* failure;
    };
    const Case cases[] = {
        {0, "BAD_FRAGMENT", "bad\\.glsl \\(variant BAD_FRAGMENT\\): the fragment stage does not compile\n"
                            "compile log = 0:17\\([0-9]+\\): [^\n]*undefined_name"},
        {3, "BAD_GEOMETRY", "bad\\.glsl \\(variant BAD_GEOMETRY\\): the geometry stage does not compile\n"
                            "compile log = 0:9\\([0-9]+\\): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        EXPECT_DEATH(build("bad.glsl", text, c.geometry_vertices, c.variant),
                     std::string("zarngl: ") + c.failure + "(.|\n)*: src/program\\.cpp:[0-9]+: [^\n]*"
                                                          "Assertion `compile_status == GL_TRUE' failed");
    }
    // Without the variants it builds.
    testing::internal::CaptureStdout();
    build("bad.glsl", text, 3);
    testing::internal::GetCapturedStdout();
}

TEST_F(ProgramFailures, EmptyFileDoesNotCompile)
{
    // An empty text has no main(); the failure shows up at the first stage check
    // or at the link, depending on the driver.
    EXPECT_DEATH(build("empty.glsl", "", 0), "Assertion `(compile_status|link_status) == GL_TRUE' failed");
}

TEST_F(ProgramFailures, ProgramThatDoesNotLinkPrintsItsLogThenAborts)
{
    // The fragment stage reads a varying that the vertex stage never writes.
    const std::string unlinked = "#ifdef _VERTEX_\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
                                 "#ifdef _FRAGMENT_\nvarying vec4 never_written;\n"
                                 "void main() { gl_FragColor = never_written; }\n#endif\n";
    EXPECT_DEATH(build("unlinked.glsl", unlinked, 0),
                 "zarngl: unlinked\\.glsl: the program does not link\nlink log = (.|\n)*"
                 "Assertion `link_status == GL_TRUE' failed");
}

TEST(ProgramBuild, PrintsLoadingLineAndOwnsItsObjects)
{
    require_gl_context();
    ScratchDir scratch;
    write_file("plain.glsl", PASS_THROUGH);
    testing::internal::CaptureStdout();
    GLuint id = 0;
    {
        Program program("plain.glsl", 0);
        id = program.program_id;
        EXPECT_EQ(program.geometry_shader, Program::none);
        EXPECT_TRUE(glIsProgram(id));
        EXPECT_TRUE(glIsShader(program.vertex_shader));
        EXPECT_TRUE(glIsShader(program.fragment_shader));
        GLint attached = 0;
        glGetProgramiv(id, GL_ATTACHED_SHADERS, &attached);
        EXPECT_EQ(attached, 2);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loading plain.glsl\n");
    EXPECT_FALSE(glIsProgram(id));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// What the GL was given for each stage: its prefix, the directive that makes
// the next line the file's line 1, then every line of the file followed by
// "\n" (also the last one, which had none in the file).
std::string shader_source(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
    std::string source(size_t(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetShaderSource(shader, length, &written, &source[0]);
    source.resize(size_t(written));
    return source;
}

TEST(ProgramBuild, EachStageIsItsPrefixFollowedByTheFileText)
{
    require_gl_context();
    ScratchDir scratch;
    write_file("plain.glsl", PASS_THROUGH);
    testing::internal::CaptureStdout();
    const Program program("plain.glsl", 0);
    testing::internal::GetCapturedStdout();
    const std::string text = std::string(PASS_THROUGH) + "\n";
    EXPECT_EQ(shader_source(program.vertex_shader), "#define _VERTEX_\n#line 0 0\n" + text);
    EXPECT_EQ(shader_source(program.fragment_shader), "#define _FRAGMENT_\n#line 0 0\n" + text);
}

// Locations are read once at the link; they are the GL's own, arrays go by
// their bare name, and a name the program does not use has none.
TEST(ProgramBuild, KnowsItsUniformAndAttributeLocations)
{
    require_gl_context();
    ScratchDir scratch;
    write_file("located.glsl", "uniform vec3 corners[4];\nuniform float scale;\n"
                               "#ifdef _VERTEX_\nattribute vec3 position;\n"
                               "void main() { gl_Position = vec4(position * scale + corners[3], 1.0); }\n#endif\n"
                               "#ifdef _FRAGMENT_\nuniform vec4 colour;\nvoid main() { gl_FragColor = colour; }\n#endif\n");
    testing::internal::CaptureStdout();
    const Program program("located.glsl", Program::no_geometry);
    testing::internal::GetCapturedStdout();
    for (const char* name : {"corners", "scale", "colour"}) {
        EXPECT_NE(program.location(name), -1) << name;
        EXPECT_EQ(program.location(name), glGetUniformLocation(program.program_id, name)) << name;
    }
    EXPECT_EQ(program.location("corners[0]"), -1);
    EXPECT_EQ(program.location("unused"), -1);
    EXPECT_NE(program.attribute("position"), -1);
    EXPECT_EQ(program.attribute("position"), glGetAttribLocation(program.program_id, "position"));
    EXPECT_EQ(program.attribute("scale"), -1);
}

// The viewer's programs: the prelude of shared numbers and the common.glsl
// beside the file come between the prefix and the file, each numbered as its
// own source string; the file stays source 0, so a log's "0:line" is still
// the file's line, and after the log one line says which source is which.
class SharedPreamble : public testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        make_dirs("passes");
        write_file("passes/common.glsl", COMMON);
    }
    static constexpr const char* COMMON =
        "#ifdef _FRAGMENT_\nfloat shared_length() { return HALF_LENGTH_KM; }\n#endif\n";
    ScratchDir scratch;
};

TEST_F(SharedPreamble, ComesBetweenThePrefixAndTheFile)
{
    require_gl_context();
    const std::string text = "#ifdef _VERTEX_\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
                             "#ifdef _FRAGMENT_\nvoid main() { gl_FragColor = vec4(shared_length()); }\n#endif\n";
    write_file("passes/pass.glsl", text);
    testing::internal::CaptureStdout();
    const Program program("passes/pass.glsl", Program::no_geometry, "", Program::Preamble::shared);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loading passes/pass.glsl\n");
    const std::string shared = "#line 0 1\n" + shader_prelude() + "#line 0 2\n" + COMMON + "#line 0 0\n" + text;
    EXPECT_EQ(shader_source(program.vertex_shader), "#define _VERTEX_\n" + shared);
    EXPECT_EQ(shader_source(program.fragment_shader), "#define _FRAGMENT_\n" + shared);
}

TEST_F(SharedPreamble, LogNamesTheLineOfTheRightText)
{
    const std::string in_file = "#ifdef _VERTEX_\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
                                "#ifdef _FRAGMENT_\nvoid main() { gl_FragColor = undefined_name; }\n#endif\n";
    EXPECT_DEATH(
        {
            require_gl_context();
            write_file("passes/bad.glsl", in_file);
            Program("passes/bad.glsl", Program::no_geometry, "", Program::Preamble::shared);
        },
        "zarngl: passes/bad\\.glsl: the fragment stage does not compile\n"
        "compile log = 0:5\\([0-9]+\\): [^\n]*undefined_name(.|\n)*"
        "zarngl: in that log, source 0 is passes/bad\\.glsl, 1 is the shader prelude, 2 is passes/common\\.glsl\n"
        "(.|\n)*Assertion `compile_status == GL_TRUE' failed");
    // A fault in the shared file is reported at its own line. (Mesa gives an
    // undeclared name source 0 whatever its source, so the fault is another.)
    EXPECT_DEATH(
        {
            require_gl_context();
            write_file("passes/common.glsl", "#ifdef _FRAGMENT_\nfloat broken() { return vec2(1.0); }\n#endif\n");
            write_file("passes/good.glsl", "#ifdef _VERTEX_\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
                                           "#ifdef _FRAGMENT_\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
            Program("passes/good.glsl", Program::no_geometry, "", Program::Preamble::shared);
        },
        "the fragment stage does not compile\ncompile log = 2:2\\([0-9]+\\): [^\n]*wrong type");
}

// A geometry stage that copies each triangle into layers 0 .. nLayers - 1 and
// colours each copy by its layer; written to build on either geometry path.
const char* LAYERED = R"(
varying float layer_value;
#ifdef _VERTEX_
void main() { gl_Position = gl_Vertex; }
#endif
#ifdef _GEOMETRY_
uniform int nLayers;
#if __VERSION__ >= 150
out float layer_value_out;
#define POSITION(i) gl_in[i].gl_Position
#define LAYER_OUT layer_value_out
#else
#extension GL_EXT_geometry_shader4 : enable
#define POSITION(i) gl_PositionIn[i]
#define LAYER_OUT layer_value
#endif
void main() {
    for (int layer = 0; layer < nLayers; ++layer) {
        for (int i = 0; i < 3; ++i) {
            gl_Layer = layer;
            LAYER_OUT = float(layer + 1);
            gl_Position = POSITION(i);
            EmitVertex();
        }
        EndPrimitive();
    }
}
#endif
#ifdef _FRAGMENT_
void main() { gl_FragColor = vec4(layer_value / 8.0, 0.0, 0.0, 1.0); }
#endif
)";

TEST(ProgramBuild, GeometryStageDrawsOneTriangleIntoEveryLayer)
{
    require_gl_context();
    ScratchDir scratch;
    std::string text = LAYERED;
    // The 1.50 path names the geometry output apart from the fragment input.
    if (!GLEW_EXT_geometry_shader4) {
        const std::string from = "#ifdef _FRAGMENT_\n";
        text.replace(text.find(from), from.size(), from + "#define layer_value layer_value_out\n");
        const std::string decl = "varying float layer_value;\n";
        text.replace(text.find(decl), decl.size(),
                     "#ifndef _GEOMETRY_\nvarying float layer_value_out;\n#define layer_value layer_value_out\n#endif\n");
    }
    write_file("layered.glsl", text);
    testing::internal::CaptureStdout();
    Program program("layered.glsl", 15);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(program.geometry_shader, Program::none);
    EXPECT_EQ(shader_source(program.geometry_shader),
              (GLEW_EXT_geometry_shader4 ? std::string("#version 120\n#define _GEOMETRY_\n")
                                         : Program::geometry_prefix_core(15)) +
                  "#line 0 0\n" + text);

    const int size = 8, layers = 4;
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA32F, size, size, layers, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, size, size);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program.program_id);
    glUniform1i(glGetUniformLocation(program.program_id, "nLayers"), 3);
    glBegin(GL_TRIANGLES);  // covers the lower-left half of the target
    glVertex4f(-1, -1, 0, 1);
    glVertex4f(1, -1, 0, 1);
    glVertex4f(-1, 1, 0, 1);
    glEnd();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    std::vector<float> pixels(size * size * layers * 4);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_FLOAT, pixels.data());
    auto red = [&](int layer, int x, int y) { return pixels[((layer * size + y) * size + x) * 4]; };
    for (int layer = 0; layer < 3; ++layer) {
        EXPECT_FLOAT_EQ(red(layer, 1, 1), (layer + 1) / 8.0f) << "layer " << layer << " inside";
        EXPECT_FLOAT_EQ(red(layer, 7, 7), 0.0f) << "layer " << layer << " outside";
    }
    EXPECT_FLOAT_EQ(red(3, 1, 1), 0.0f) << "the fourth layer is not routed to";
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
