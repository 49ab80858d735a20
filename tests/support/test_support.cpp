// Test helpers (see test_support.h).
#include "test_support.h"

#include <GL/glew.h>
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <dlfcn.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Every GL error raised while a test runs fails that test, with the driver's
// message; synchronous output makes the failure point at the offending call.
static void GLAPIENTRY report_gl_error(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                       const GLchar* message, const void* user)
{
    if (type == GL_DEBUG_TYPE_ERROR)
        ADD_FAILURE() << "GL error: " << message;
}

void require_gl_context()
{
    static bool ready = false;
    if (ready)
        return;
    // Under the sanitizers, keep Mesa's driver mapped at exit so that the leak
    // report can name it and the suppression file can match its allocations.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    int argc = 1;
    char name[] = "zarn-test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(256, 256);
    glutCreateWindow("zarn-test");
    if (glewInit() != GLEW_OK)
        throw std::runtime_error("glewInit failed");
    if (GLEW_KHR_debug) {
        glEnable(GL_DEBUG_OUTPUT);
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(report_gl_error, nullptr);
    }
    ready = true;
}

OffscreenTarget::OffscreenTarget(int width, int height, float clear_alpha) : width(width), height(height)
{
    glGenRenderbuffers(1, &colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, clear_alpha);
    glClear(GL_COLOR_BUFFER_BIT);
}

OffscreenTarget::~OffscreenTarget()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &colour_);
}

std::vector<uint8_t> OffscreenTarget::pixels() const
{
    std::vector<uint8_t> p(size_t(width) * height * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

ScratchDir::ScratchDir()
{
    char pattern[] = "/tmp/zarn-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    previous_ = fs::current_path().string();
    fs::current_path(path_);
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void make_dirs(const std::string& path)
{
    fs::create_directories(path);
}

void copy_shaders()
{
    fs::create_directories("shaders");
    // Without recursive (or none) a directory copy copies nothing at all.
    fs::copy(source_dir() + "/shaders", "shaders", fs::copy_options::overwrite_existing | fs::copy_options::recursive);
}

std::string source_dir() { return ZARN_SOURCE_DIR; }
std::string binary_dir() { return ZARN_BINARY_DIR; }
