// A GL context for tests and benchmarks, which draw without the viewer's
// window: a small GLUT window opened once per process with GLEW initialised,
// and an off-screen colour target to draw into and read back. What counts as
// a failure (a GL error failing a test) is the caller's: test_support.h.
#pragma once

#include <cstdint>
#include <vector>

// Opens (once per process; later calls do nothing) a width x height GLUT
// window, with multisampling when asked as the viewer's window has it, makes
// its context current and initialises GLEW. Throws std::runtime_error when
// GLEW cannot start. Under the sanitizers Mesa's driver stays mapped at exit,
// so that the leak report can name it and the suppressions can match it.
void open_gl_context(int width, int height, bool multisample);

// An RGBA8 framebuffer of width x height, bound with a matching viewport and
// cleared to black with the given alpha while the object lives; framebuffer 0
// is bound again after. Leaves every other GL state to the caller.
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
