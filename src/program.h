// Program: one linked GPU program built from one GLSL file that holds every stage.
// The file is compiled once per stage behind a prefix that defines _VERTEX_,
// _GEOMETRY_ or _FRAGMENT_, so the stages live side by side under #ifdef.
// The viewer's programs also get, between the prefix and the file, the shader
// prelude (shader_prelude.h) and the common.glsl beside the file.
// A Program owns its program and shader objects, and knows the locations of
// its active uniforms and attributes from the link on; binding and setting
// uniforms are left to its users, who call the GL with program_id. Any build
// failure aborts.
#pragma once

#include <GL/glew.h>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Program {
public:
    // Builds and links file_name (relative to the working directory). A positive
    // geometry_vertices_out adds a geometry stage taking triangles and emitting
    // triangle strips of at most that many vertices. A variant names a macro
    // that every stage defines after its own, so that one file can give two
    // programs (the scene's lighting of land alone, say). Needs a current GL
    // context.
    //
    // What comes between a stage's prefix and the file's text: nothing, or
    // (shared) the shader prelude and then the file common.glsl in the file's
    // own folder, which all the viewer's programs share. The file's text then
    // holds no #extension line (common.glsl's come first).
    enum class Preamble { none, shared };
    Program(const std::string& file_name, int32_t geometry_vertices_out, const std::string& variant = std::string(),
            Preamble preamble = Preamble::none);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // All bits set means "no such object".
    static constexpr GLuint none = 0xFFFFFFFFu;
    // geometry_vertices_out of a program of a vertex and a fragment stage.
    static constexpr int32_t no_geometry = 0;
    // The shared text's name in failure messages and source-string lists.
    static const char* const prelude_name;

    GLuint program_id = none;
    GLuint vertex_shader = none;
    GLuint geometry_shader = none;
    GLuint fragment_shader = none;

    // The prefixes put in front of the file text. The geometry prefix depends on
    // the GL: EXT_geometry_shader4 takes a "#version 120" stage whose layout is
    // set with glProgramParameteriEXT; a 3.2+ GL without that extension needs the
    // layout in the source itself.
    static const char* const vertex_prefix;
    static const char* const fragment_prefix;
    static const char* const geometry_prefix_ext;
    static std::string geometry_prefix_core(int32_t geometry_vertices_out);

    // A text of GLSL and the name a failure gives it (a file's path).
    struct SourceText {
        std::string name;
        std::string text;
        // The source string number a compile log gives it; -1: its place in
        // the list.
        int32_t source = -1;
    };
    // One stage's source, still a single string: the prefix (the stage's
    // version and defines), then each text behind a #line directive that
    // numbers its first line 1 and gives it its source string number, so
    // that a compile log's "source:line(column)" is the line in that text
    // whatever came before it.
    static std::string stage_source(const std::string& prefix, const std::vector<SourceText>& texts);
    // The directive that numbers the next line `line` in source string
    // `source`, for a stage whose prefix declares its GLSL version (none:
    // 1.10). Before 3.30 the GL numbers the next line one past the directive's.
    static std::string line_directive(int32_t line, int32_t source, const std::string& prefix);

    // The location of an active uniform (an array by its bare name) or
    // attribute, as the program was linked; -1 for a name the program does
    // not use. Looked up once, after the link, so that a frame asks the GL
    // for none.
    GLint location(const std::string& uniform_name) const;
    GLint attribute(const std::string& attribute_name) const;

    // The texts of one program's stages, in order: the preamble's, then the
    // file's own, which is always source 0. An empty file gets no preamble:
    // with one it would compile and fail only at the link, as a program
    // without main, rather than where the log names the file. Stops at an assertion when a file does not open (after one
    // line saying why); throws DataError for a path that is no regular file
    // or a file too large to be a shader.
    static std::vector<SourceText> source_texts(const std::string& file_name, Preamble preamble);

private:
    // Checks one compiled shader; on failure prints failure_line (which file
    // and stage), the compile log, then sources_line (which source string of
    // the log is which text) unless it is empty, and stops at the assertion.
    static void check_shader(GLuint shader, const std::string& failure_line, const std::string& sources_line);
    // Links the stages; on failure prints which program (program_name) and
    // the link log, and stops at the assertion.
    void link(const std::string& program_name);
    // Fills locations and attributes from the linked program.
    void read_locations();
    std::vector<std::pair<std::string, GLint>> locations;
    std::vector<std::pair<std::string, GLint>> attributes;
};

// True while a GL context is current on this thread. Destructors that run from
// exit handlers use it: when the window was closed the context may be gone.
bool gl_context_current();
