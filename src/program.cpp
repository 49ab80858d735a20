// Builds GPU programs from single-file GLSL sources (see program.h). Failures are
// reported by assertions, after one line naming the file and the stage that
// failed and the compile or link log (or why the file did not open) have gone
// to stderr; a path that is no regular file throws DataError.
#include "program.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <algorithm>

#include "data_file.h"
#include "shader_prelude.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <OpenGL/OpenGL.h>
#else
#include <GL/glx.h>
#endif

const char* const Program::vertex_prefix = "#define _VERTEX_\n";
const char* const Program::fragment_prefix = "#define _FRAGMENT_\n";
const char* const Program::geometry_prefix_ext = "#version 120\n#define _GEOMETRY_\n";
const char* const Program::prelude_name = "the shader prelude";

std::string Program::geometry_prefix_core(int32_t geometry_vertices_out)
{
    return "#version 150 compatibility\n#define _GEOMETRY_\n"
           "layout(triangles) in;\n"
           "layout(triangle_strip, max_vertices = " +
           std::to_string(geometry_vertices_out) + ") out;\n";
}

std::string Program::line_directive(int32_t line, int32_t source, const std::string& prefix)
{
    // GLSL 3.30 made "#line n" number the next line n; earlier versions number
    // it n + 1. (Mesa's preprocessor numbers its own messages, such as those of
    // #error or a malformed #if, the 3.30 way whatever the version, so those
    // read one line low before 3.30; its compiler's messages are right.)
    int version = 110;
    sscanf(prefix.c_str(), "#version %d", &version);
    return "#line " + std::to_string(version >= 330 ? line : line - 1) + " " + std::to_string(source) + "\n";
}

std::string Program::stage_source(const std::string& prefix, const std::vector<SourceText>& texts)
{
    std::string source = prefix;
    for (size_t i = 0; i < texts.size(); ++i)
        source += line_directive(1, texts[i].source >= 0 ? texts[i].source : int32_t(i), prefix) + texts[i].text;
    return source;
}

// Without EXT_geometry_shader4 the geometry stage is compiled as GLSL 1.50 with
// its layout in the source; that needs core geometry shaders (GL 3.2).
static bool use_ext_geometry_path()
{
    return GLEW_EXT_geometry_shader4 && glProgramParameteriEXT != nullptr;
}

namespace {

// file_name's text, each line ending in "\n".
std::string read_source_file(const std::string& file_name)
{
    require_regular_file(file_name);
    // Read whole into memory: a file of gigabytes is no shader of ours.
    const uint64_t largest_source = uint64_t(1) << 20;
    if (regular_file_size(file_name) > largest_source)
        throw DataError(file_name, std::to_string(regular_file_size(file_name)) + " bytes are more than the " +
                                       std::to_string(largest_source) + " a shader file may hold");
    std::ifstream input_stream(file_name);
    if (!input_stream.is_open())
        report_unopened(file_name, errno);
    assert(input_stream.is_open());
    std::string text, line;
    while (std::getline(input_stream, line)) {
        text += line;
        text += '\n';
    }
    input_stream.close();
    return text;
}

}  // namespace

std::vector<Program::SourceText> Program::source_texts(const std::string& file_name, Preamble preamble)
{
    // The file first: a missing program file is reported as itself.
    SourceText own{file_name, read_source_file(file_name), 0};
    if (preamble == Preamble::none || own.text.find_first_not_of(" \t\r\n") == std::string::npos)
        return {own};
    const size_t slash = file_name.rfind('/');
    const std::string common = (slash == std::string::npos ? "" : file_name.substr(0, slash + 1)) + "common.glsl";
    return {{prelude_name, shader_prelude(), 1}, {common, read_source_file(common), 2}, own};
}

Program::Program(const std::string& file_name, int32_t geometry_vertices_out, const std::string& variant,
                 Preamble preamble)
{
    std::cout << "Loading " << file_name << (variant.empty() ? "" : " (" + variant + ")") << std::endl;

    program_id = glCreateProgram();
    vertex_shader = glCreateShader(GL_VERTEX_SHADER);
    const bool has_geometry = geometry_vertices_out > 0;
    if (has_geometry)
        geometry_shader = glCreateShader(GL_GEOMETRY_SHADER_EXT);
    fragment_shader = glCreateShader(GL_FRAGMENT_SHADER);
    assert(glGetError() == 0);

    glAttachShader(program_id, vertex_shader);
    if (has_geometry)
        glAttachShader(program_id, geometry_shader);
    glAttachShader(program_id, fragment_shader);
    assert(glGetError() == 0);

    const std::vector<SourceText> texts = source_texts(file_name, preamble);
    const std::string defines = variant.empty() ? "" : "#define " + variant + "\n";
    const bool ext_geometry = use_ext_geometry_path();
    const std::string vertex_source = stage_source(vertex_prefix + defines, texts);
    const std::string geometry_source = stage_source(
        (ext_geometry ? std::string(geometry_prefix_ext) : geometry_prefix_core(geometry_vertices_out)) + defines,
        texts);
    const std::string fragment_source = stage_source(fragment_prefix + defines, texts);

    // What a failure says first: the file and the variant; after the log,
    // which source string of the log is which when a stage has more than one.
    const std::string program_name = file_name + (variant.empty() ? "" : " (variant " + variant + ")");
    std::string numbering;
    for (int32_t number = 0; number < int32_t(texts.size()) && texts.size() > 1; ++number)
        for (size_t i = 0; i < texts.size(); ++i)
            if ((texts[i].source >= 0 ? texts[i].source : int32_t(i)) == number)
                numbering += (number == 0 ? "zarngl: in that log, source " : ", ") + std::to_string(number) + " is " +
                             texts[i].name;
    auto failure_line = [&](const char* stage) {
        return "zarngl: " + program_name + ": the " + stage + " stage does not compile";
    };

    const char* source = vertex_source.c_str();
    glShaderSource(vertex_shader, 1, &source, nullptr);
    glCompileShader(vertex_shader);
    check_shader(vertex_shader, failure_line("vertex"), numbering);
    assert(glGetError() == 0);

    if (has_geometry) {
        source = geometry_source.c_str();
        glShaderSource(geometry_shader, 1, &source, nullptr);
        glCompileShader(geometry_shader);
        check_shader(geometry_shader, failure_line("geometry"), numbering);
        if (ext_geometry) {
            glProgramParameteriEXT(program_id, GL_GEOMETRY_INPUT_TYPE_EXT, GL_TRIANGLES);
            glProgramParameteriEXT(program_id, GL_GEOMETRY_OUTPUT_TYPE_EXT, GL_TRIANGLE_STRIP);
            glProgramParameteriEXT(program_id, GL_GEOMETRY_VERTICES_OUT_EXT, geometry_vertices_out);
        }
    }

    source = fragment_source.c_str();
    glShaderSource(fragment_shader, 1, &source, nullptr);
    glCompileShader(fragment_shader);
    check_shader(fragment_shader, failure_line("fragment"), numbering);
    assert(glGetError() == 0);

    link(program_name);
    read_locations();
}

void Program::link(const std::string& program_name)
{
    glLinkProgram(program_id);
    GLint link_status = 0;
    glGetProgramiv(program_id, GL_LINK_STATUS, &link_status);
    if (link_status == 0) {
        std::cout.flush();
        std::cerr << "zarngl: " << program_name << ": the program does not link" << std::endl;
        GLint length = 0;
        glGetProgramiv(program_id, GL_INFO_LOG_LENGTH, &length);
        if (length > 0) {
            std::unique_ptr<char[]> log(new char[length]);
            GLsizei written = 0;
            glGetProgramInfoLog(program_id, length, &written, log.get());
            std::cerr << "link log = " << std::string(log.get(), written) << std::endl;
        }
    }
    assert(link_status == GL_TRUE);
    assert(glGetError() == 0);
}

void Program::read_locations()
{
    std::vector<char> name;
    for (const bool uniforms : {true, false}) {
        GLint count = 0, longest = 0;
        glGetProgramiv(program_id, uniforms ? GL_ACTIVE_UNIFORMS : GL_ACTIVE_ATTRIBUTES, &count);
        glGetProgramiv(program_id, uniforms ? GL_ACTIVE_UNIFORM_MAX_LENGTH : GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &longest);
        name.assign(size_t(std::max(longest, 1)), '\0');
        for (GLint i = 0; i < count; ++i) {
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            if (uniforms)
                glGetActiveUniform(program_id, GLuint(i), GLsizei(name.size()), &length, &size, &type, name.data());
            else
                glGetActiveAttrib(program_id, GLuint(i), GLsizei(name.size()), &length, &size, &type, name.data());
            std::string found(name.data(), size_t(length));
            // An array is listed as its first element; its users name it bare.
            if (found.size() > 3 && found.compare(found.size() - 3, 3, "[0]") == 0)
                found.resize(found.size() - 3);
            if (found.compare(0, 3, "gl_") == 0)
                continue;
            if (uniforms)
                locations.emplace_back(found, glGetUniformLocation(program_id, found.c_str()));
            else
                attributes.emplace_back(found, glGetAttribLocation(program_id, found.c_str()));
        }
    }
}

namespace {
GLint find_location(const std::vector<std::pair<std::string, GLint>>& list, const std::string& name)
{
    for (const auto& entry : list)
        if (entry.first == name)
            return entry.second;
    return -1;
}
}  // namespace

GLint Program::location(const std::string& uniform_name) const { return find_location(locations, uniform_name); }

GLint Program::attribute(const std::string& attribute_name) const { return find_location(attributes, attribute_name); }

void Program::check_shader(GLuint shader, const std::string& failure_line, const std::string& sources_line)
{
    GLint compile_status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compile_status);
    if (compile_status == 0) {
        std::cout.flush();
        std::cerr << failure_line << std::endl;
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        if (length > 0) {
            std::unique_ptr<char[]> log(new char[length]);
            GLsizei written = 0;
            glGetShaderInfoLog(shader, length, &written, log.get());
            std::cerr << "compile log = " << std::string(log.get(), written) << std::endl;
        }
        if (!sources_line.empty())
            std::cerr << sources_line << std::endl;
    }
    assert(compile_status == GL_TRUE);
}

Program::~Program()
{
    // Deleting with no current context (the window already torn down at exit)
    // would be a call into nothing; the objects die with the context anyway.
    if (!gl_context_current())
        return;
    glDeleteProgram(program_id);
    if (vertex_shader != none) glDeleteShader(vertex_shader);
    if (geometry_shader != none) glDeleteShader(geometry_shader);
    if (fragment_shader != none) glDeleteShader(fragment_shader);
}

bool gl_context_current()
{
#if defined(_WIN32)
    return wglGetCurrentContext() != nullptr;
#elif defined(__APPLE__)
    return CGLGetCurrentContext() != nullptr;
#else
    return glXGetCurrentContext() != nullptr;
#endif
}
