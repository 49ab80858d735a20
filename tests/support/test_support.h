// Helpers shared by the tests: a GL context for gl tests, a scratch working
// directory, and file helpers for fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Opens (once per process) a small GLUT window with a current GL context and
// GLEW initialised. Tests draw into their own framebuffers. From then on any GL
// error fails the running test with the driver's message.
void require_gl_context();

// An RGBA8 framebuffer of width x height, bound with a matching viewport and
// cleared to black with the given alpha while the object lives; framebuffer 0
// is bound again after. Leaves every other GL state to the test.
class OffscreenTarget {
public:
    OffscreenTarget(int width, int height, float clear_alpha);
    ~OffscreenTarget();
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;
    // RGBA, rows from the bottom up as the GL reads them.
    std::vector<uint8_t> pixels() const;

    const int width, height;

private:
    unsigned framebuffer_ = 0, colour_ = 0;
};

// A fresh directory under /tmp that becomes the working directory while the
// object lives; the previous one is restored and the directory removed after.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// Creates every missing directory on the way to path (like mkdir -p).
void make_dirs(const std::string& path);
// Copies the repository's shaders/ folder into the working directory.
void copy_shaders();

// The repository and build folders, for tests that need the real files.
std::string source_dir();
std::string binary_dir();
