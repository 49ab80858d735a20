// What the tests add to the shared support (gl_context.h, files.h, timing.h,
// draft_world.h, fixture_world.h): a GL context in which any GL error fails
// the running test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "gl_context.h"

// Opens (once per process) a small GLUT window with a current GL context and
// GLEW initialised. Tests draw into their own framebuffers. From then on any GL
// error fails the running test with the driver's message.
void require_gl_context();
