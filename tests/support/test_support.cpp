// Test helpers (see test_support.h).
#include "test_support.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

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
    open_gl_context(256, 256, false);
    if (GLEW_KHR_debug) {
        glEnable(GL_DEBUG_OUTPUT);
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(report_gl_error, nullptr);
    }
    ready = true;
}
