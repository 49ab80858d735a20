// The GL context and off-screen target (see gl_context.h).
#include "gl_context.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <dlfcn.h>

#include <stdexcept>

// Opens the process's one GLUT window and supplies the GL entry points that OffscreenTarget calls,
// so it must run before a target is built. The first call fixes the size and multisampling for
// later ones.
void open_gl_context(int width, int height, bool multisample)
{
    static bool ready = false;
    if (ready)
        return;
    // The result is ignored, so a system without this driver file carries on.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    int argc = 1;
    char name[] = "zarn-support";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | (multisample ? GLUT_MULTISAMPLE : 0));
    glutInitWindowSize(width, height);
    glutCreateWindow("zarn-support");
    if (glewInit() != GLEW_OK)
        throw std::runtime_error("glewInit failed");
    // Set last, so a failed glewInit is not remembered as success.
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

// Reads whichever framebuffer is bound, so this target must still be the current one. Four-byte
// pixels keep each row a multiple of 4, matching GL's default pack alignment without padding.
std::vector<uint8_t> OffscreenTarget::pixels() const
{
    std::vector<uint8_t> p(size_t(width) * height * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}
