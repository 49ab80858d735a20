// Test hooks of zarngl-checked, the real viewer linked with
// -Wl,--wrap=glewInit,--wrap=glutMainLoop,--wrap=glutSwapBuffers,
// --wrap=glutDisplayFunc (see the root CMakeLists.txt):
// - right after GLEW is initialised, a synchronous KHR_debug callback is
//   installed; the first GL error prints "zarngl-checked: GL error during
//   start-up" (or "in frame N"), the driver's message and the call stack, and
//   aborts, so a test or the soak run sees where it happened;
// - every buffer swap counts a frame, and every display call that ends without
//   one (no window area) counts a skipped frame; SIGUSR1 makes the process
//   write "frames N S" to stdout (drawn, skipped), a cheap liveness and
//   frame-rate probe. A skipped frame after the window lost its area means that
//   no frame is under way: the soak's quiet moment for a memory reading;
// - SIGUSR2 makes a thread of its own hand the allocator's free pages back to
//   the system (glibc's malloc_trim) and then write "heap U M H" to stdout (kB:
//   heap in use, of which in blocks mapped one by one, and held from the
//   system, by mallinfo2). Resident memory read after that line counts what
//   the process uses, not the free memory glibc keeps for later: after window
//   resizes that comes and goes in steps of a window-sized buffer (see soak.sh).
// - Mesa's driver stays mapped until the process ends, so that the leak report
//   of a sanitizer build can name its allocations (tests/lsan.supp).
// - built with ZARN_LEAK_PER_FRAME_KB or ZARN_LEAK_PER_RESIZE_KB (zarngl-leaky-*,
//   and glutReshapeFunc wrapped too), it leaks that much touched memory every
//   frame or every reshape: the proof that the soak's verdict catches a leak.
// The viewer's own code is untouched; it reads no option to enable any of this.
#include <GL/glew.h>
#include <GL/freeglut.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>

extern "C" GLenum __real_glewInit();
extern "C" void __real_glutMainLoop();
extern "C" void __real_glutSwapBuffers();

namespace {

std::atomic<long> frames{0};
std::atomic<long> skipped{0};
bool main_loop_started = false;
static_assert(std::atomic<long>::is_always_lock_free, "read from a signal handler");

// "binary(mangled+0x12) [0x...]" -> "demangled", or the line itself.
std::string frame_name(const char* symbol)
{
    const char* open = strchr(symbol, '(');
    const char* plus = open ? strchr(open, '+') : nullptr;
    if (!open || !plus || plus == open + 1)
        return symbol;
    const std::string mangled(open + 1, plus);
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    free(demangled);
    return name;
}

void GLAPIENTRY on_gl_message(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                              const GLchar* message, const void* user)
{
    if (type != GL_DEBUG_TYPE_ERROR)
        return;
    const long frame = frames.load();
    if (!main_loop_started)
        fprintf(stderr, "zarngl-checked: GL error during start-up: %s\n", message);
    else
        fprintf(stderr, "zarngl-checked: GL error in frame %ld: %s\n", frame + 1, message);
    void* stack[32];
    const int depth = backtrace(stack, 32);
    char** symbols = backtrace_symbols(stack, depth);
    // Frame 0 is this callback; the driver's own frames follow until the caller.
    for (int i = 1; symbols && i < depth; ++i)
        fprintf(stderr, "  at %s\n", frame_name(symbols[i]).c_str());
    fflush(stderr);
    abort();
}

// Posted by the SIGUSR2 handler for the heap reporter.
sem_t heap_report_wanted;

void want_heap_report(int) { sem_post(&heap_report_wanted); }

// malloc_trim and mallinfo2 take the allocator's locks, so they cannot run in
// the signal handler (the signal may come inside malloc); this thread calls them.
void report_heap()
{
    for (;;) {
        if (sem_wait(&heap_report_wanted) != 0)
            continue;  // interrupted
        malloc_trim(0);
        const struct mallinfo2 m = mallinfo2();
        char text[96];
        const int n = snprintf(text, sizeof text, "heap %zu %zu %zu\n", (m.uordblks + m.hblkhd) / 1024,
                               m.hblkhd / 1024, (m.arena + m.hblkhd) / 1024);
        const ssize_t ignored = write(STDOUT_FILENO, text, size_t(n));
        (void)ignored;
    }
}

// Appends the decimal digits of value; only async-signal-safe work.
size_t put_number(char* text, size_t at, unsigned long value)
{
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        text[at++] = digits[--n];
    return at;
}

void report_frames(int)
{
    // Only async-signal-safe calls: format by hand, one write.
    char text[64] = "frames ";
    size_t at = put_number(text, strlen(text), static_cast<unsigned long>(frames.load()));
    text[at++] = ' ';
    at = put_number(text, at, static_cast<unsigned long>(skipped.load()));
    text[at++] = '\n';
    const ssize_t ignored = write(STDOUT_FILENO, text, at);
    (void)ignored;
}

void (*viewer_display)() = nullptr;
void counted_display()
{
    const long before = frames.load();
    viewer_display();
    if (frames.load() == before)
        skipped.fetch_add(1);
}

#if defined(ZARN_LEAK_PER_FRAME_KB) || defined(ZARN_LEAK_PER_RESIZE_KB)
// Memory that is never freed and is written, so that it counts as resident.
void leak(size_t kb)
{
    char* lost = static_cast<char*>(malloc(kb * 1024));
    memset(lost, 1, kb * 1024);
    asm volatile("" : : "r"(lost) : "memory");  // kept though unused
}
#endif

}  // namespace

#ifdef ZARN_LEAK_PER_RESIZE_KB
extern "C" void __real_glutReshapeFunc(void (*callback)(int, int));
namespace {
void (*viewer_reshape)(int, int) = nullptr;
void leaking_reshape(int width, int height)
{
    leak(ZARN_LEAK_PER_RESIZE_KB);
    viewer_reshape(width, height);
}
}  // namespace
extern "C" void __wrap_glutReshapeFunc(void (*callback)(int, int))
{
    viewer_reshape = callback;
    __real_glutReshapeFunc(callback ? leaking_reshape : nullptr);
}
#endif

extern "C" GLenum __wrap_glewInit()
{
    const GLenum status = __real_glewInit();
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (status == GLEW_OK && GLEW_KHR_debug) {
        glEnable(GL_DEBUG_OUTPUT);
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(on_gl_message, nullptr);
    } else {
        fprintf(stderr, "zarngl-checked: this GL has no KHR_debug; GL errors go unnoticed\n");
    }
    sem_init(&heap_report_wanted, 0, 0);
    std::thread(report_heap).detach();
    struct sigaction action {};
    action.sa_handler = report_frames;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = want_heap_report;
    sigaction(SIGUSR2, &action, nullptr);
    return status;
}

extern "C" void __real_glutDisplayFunc(void (*callback)());
extern "C" void __wrap_glutDisplayFunc(void (*callback)())
{
    viewer_display = callback;
    __real_glutDisplayFunc(callback ? counted_display : nullptr);
}

extern "C" void __wrap_glutMainLoop()
{
    main_loop_started = true;
    __real_glutMainLoop();
}

extern "C" void __wrap_glutSwapBuffers()
{
    __real_glutSwapBuffers();
    frames.fetch_add(1);
#ifdef ZARN_LEAK_PER_FRAME_KB
    leak(ZARN_LEAK_PER_FRAME_KB);
#endif
}
