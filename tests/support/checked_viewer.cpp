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
//   Two exact figures follow: "own B" (kB), what the viewer's own code holds
//   through operator new (the C++ allocations whose caller is in this
//   executable; the viewer calls no malloc itself), and "gl N", the GL
//   objects the viewer created and has not deleted. The driver's share of the
//   heap moves in steps of a window-sized buffer that come and go, or stay;
//   these two do not, so the soak judges a leak of the viewer's on them.
// - Mesa's driver stays mapped until the process ends, so that the leak report
//   of a sanitizer build can name its allocations (tests/lsan.supp).
// - built with ZARN_LEAK_PER_FRAME_KB or ZARN_LEAK_PER_RESIZE_KB (zarngl-leaky-*,
//   and glutReshapeFunc wrapped too), it leaks that much touched memory every
//   frame or every reshape, allocated with new as the viewer's code would: the
//   proof that the soak's verdict catches a leak.
// The GL objects are counted around glGenTextures and glDeleteTextures
// (wrapped at link time) and GLEW's pointers for the other kinds, swapped
// after glewInit. Under AddressSanitizer, which owns operator new, "own" is
// not counted and reads 0.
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
#include <mutex>
#include <new>
#include <set>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>

extern "C" GLenum __real_glewInit();
extern "C" void __real_glGenTextures(GLsizei n, GLuint* names);
extern "C" void __real_glDeleteTextures(GLsizei n, const GLuint* names);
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

// ---------------------------------------------------------------------------
// What the viewer's own code holds: bytes through operator new, GL objects.

std::atomic<long> own_bytes{0};
std::atomic<long> gl_objects{0};

enum GlKind { TEXTURES, FRAMEBUFFERS, RENDERBUFFERS, BUFFERS, SAMPLERS, VERTEX_ARRAYS, PROGRAMS, SHADERS, KINDS };

// The names alive of each kind. GL calls come from the viewer's thread, but
// the lock costs nothing next to them and keeps a stray thread safe.
std::mutex gl_names_lock;
std::set<GLuint> gl_names[KINDS];

void gl_created(GlKind kind, GLsizei n, const GLuint* names)
{
    std::lock_guard<std::mutex> hold(gl_names_lock);
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0 && gl_names[kind].insert(names[i]).second)
            gl_objects.fetch_add(1);
}

void gl_deleted(GlKind kind, GLsizei n, const GLuint* names)
{
    std::lock_guard<std::mutex> hold(gl_names_lock);
    for (GLsizei i = 0; i < n; ++i)
        if (gl_names[kind].erase(names[i]) != 0)
            gl_objects.fetch_sub(1);
}

// The driver's functions behind GLEW's pointers, and the counting ones that
// take their place.
#define ZARN_COUNTED_PAIR(Kind, Gen, Delete)                                   \
    PFNGL##Gen##PROC real_##Gen = nullptr;                                     \
    PFNGL##Delete##PROC real_##Delete = nullptr;                               \
    void GLAPIENTRY counted_##Gen(GLsizei n, GLuint* names)                    \
    {                                                                          \
        real_##Gen(n, names);                                                  \
        gl_created(Kind, n, names);                                            \
    }                                                                          \
    void GLAPIENTRY counted_##Delete(GLsizei n, const GLuint* names)           \
    {                                                                          \
        gl_deleted(Kind, n, names);                                            \
        real_##Delete(n, names);                                               \
    }
ZARN_COUNTED_PAIR(FRAMEBUFFERS, GENFRAMEBUFFERS, DELETEFRAMEBUFFERS)
ZARN_COUNTED_PAIR(RENDERBUFFERS, GENRENDERBUFFERS, DELETERENDERBUFFERS)
ZARN_COUNTED_PAIR(BUFFERS, GENBUFFERS, DELETEBUFFERS)
ZARN_COUNTED_PAIR(SAMPLERS, GENSAMPLERS, DELETESAMPLERS)
ZARN_COUNTED_PAIR(VERTEX_ARRAYS, GENVERTEXARRAYS, DELETEVERTEXARRAYS)
#undef ZARN_COUNTED_PAIR

PFNGLCREATEPROGRAMPROC real_CREATEPROGRAM = nullptr;
PFNGLDELETEPROGRAMPROC real_DELETEPROGRAM = nullptr;
PFNGLCREATESHADERPROC real_CREATESHADER = nullptr;
PFNGLDELETESHADERPROC real_DELETESHADER = nullptr;

GLuint GLAPIENTRY counted_CREATEPROGRAM()
{
    const GLuint name = real_CREATEPROGRAM();
    gl_created(PROGRAMS, 1, &name);
    return name;
}

void GLAPIENTRY counted_DELETEPROGRAM(GLuint name)
{
    gl_deleted(PROGRAMS, 1, &name);
    real_DELETEPROGRAM(name);
}

GLuint GLAPIENTRY counted_CREATESHADER(GLenum type)
{
    const GLuint name = real_CREATESHADER(type);
    gl_created(SHADERS, 1, &name);
    return name;
}

void GLAPIENTRY counted_DELETESHADER(GLuint name)
{
    gl_deleted(SHADERS, 1, &name);
    real_DELETESHADER(name);
}

// Points GLEW's entry for a function at its counting stand-in.
template <typename Function>
void count_through(Function& glew_entry, Function& real, Function counted)
{
    real = glew_entry;
    if (real != nullptr)
        glew_entry = counted;
}

void count_gl_objects()
{
    count_through(__glewGenFramebuffers, real_GENFRAMEBUFFERS, counted_GENFRAMEBUFFERS);
    count_through(__glewDeleteFramebuffers, real_DELETEFRAMEBUFFERS, counted_DELETEFRAMEBUFFERS);
    count_through(__glewGenRenderbuffers, real_GENRENDERBUFFERS, counted_GENRENDERBUFFERS);
    count_through(__glewDeleteRenderbuffers, real_DELETERENDERBUFFERS, counted_DELETERENDERBUFFERS);
    count_through(__glewGenBuffers, real_GENBUFFERS, counted_GENBUFFERS);
    count_through(__glewDeleteBuffers, real_DELETEBUFFERS, counted_DELETEBUFFERS);
    count_through(__glewGenSamplers, real_GENSAMPLERS, counted_GENSAMPLERS);
    count_through(__glewDeleteSamplers, real_DELETESAMPLERS, counted_DELETESAMPLERS);
    count_through(__glewGenVertexArrays, real_GENVERTEXARRAYS, counted_GENVERTEXARRAYS);
    count_through(__glewDeleteVertexArrays, real_DELETEVERTEXARRAYS, counted_DELETEVERTEXARRAYS);
    count_through(__glewCreateProgram, real_CREATEPROGRAM, counted_CREATEPROGRAM);
    count_through(__glewDeleteProgram, real_DELETEPROGRAM, counted_DELETEPROGRAM);
    count_through(__glewCreateShader, real_CREATESHADER, counted_CREATESHADER);
    count_through(__glewDeleteShader, real_DELETESHADER, counted_DELETESHADER);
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
        char text[160];
        const int n = snprintf(text, sizeof text, "heap %zu %zu %zu own %ld gl %ld\n",
                               (m.uordblks + m.hblkhd) / 1024, m.hblkhd / 1024, (m.arena + m.hblkhd) / 1024,
                               own_bytes.load() / 1024, gl_objects.load());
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
    char* lost = new char[kb * 1024];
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
    if (status == GLEW_OK)
        count_gl_objects();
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

extern "C" void __wrap_glGenTextures(GLsizei n, GLuint* names)
{
    __real_glGenTextures(n, names);
    gl_created(TEXTURES, n, names);
}

extern "C" void __wrap_glDeleteTextures(GLsizei n, const GLuint* names)
{
    gl_deleted(TEXTURES, n, names);
    __real_glDeleteTextures(n, names);
}

#ifndef __SANITIZE_ADDRESS__
// The process's operator new and delete, every library's included: each block
// carries a header with its size and whether its caller was the viewer's own
// code (an address in this executable's text), and only then is it counted.
extern "C" char __executable_start;
extern "C" char etext;

namespace {

constexpr size_t OURS = size_t(1) << (8 * sizeof(size_t) - 1);

struct BlockHeader {
    void* base;   // what posix_memalign returned
    size_t size;  // asked for, with OURS set when counted
};
static_assert(sizeof(BlockHeader) <= 16, "the header fits in the default alignment");

void* allocate(size_t size, size_t alignment, const void* caller) noexcept
{
    const size_t offset = alignment > 16 ? alignment : 16;
    void* base = nullptr;
    if (size > (~OURS) - offset || posix_memalign(&base, offset, size + offset) != 0)
        return nullptr;
    char* block = static_cast<char*>(base) + offset;
    const bool ours = caller >= &__executable_start && caller < &etext;
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block) - 1;
    header->base = base;
    header->size = size | (ours ? OURS : 0);
    if (ours)
        own_bytes.fetch_add(long(size), std::memory_order_relaxed);
    return block;
}

void release(void* block) noexcept
{
    if (block == nullptr)
        return;
    const BlockHeader* header = static_cast<const BlockHeader*>(block) - 1;
    if (header->size & OURS)
        own_bytes.fetch_sub(long(header->size & ~OURS), std::memory_order_relaxed);
    free(header->base);
}

void* allocate_or_throw(size_t size, size_t alignment, const void* caller)
{
    void* block = allocate(size, alignment, caller);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

}  // namespace

// The caller is the return address of operator new itself, so each of these
// asks for it directly, and is never inlined (into leak() above, say), where
// the address would be its caller's caller.
#define ZARN_NEW __attribute__((noinline))
ZARN_NEW void* operator new(size_t size) { return allocate_or_throw(size, 16, __builtin_return_address(0)); }
ZARN_NEW void* operator new[](size_t size) { return allocate_or_throw(size, 16, __builtin_return_address(0)); }
ZARN_NEW void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 16, __builtin_return_address(0));
}
ZARN_NEW void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 16, __builtin_return_address(0));
}
ZARN_NEW void* operator new(size_t size, std::align_val_t a)
{
    return allocate_or_throw(size, size_t(a), __builtin_return_address(0));
}
ZARN_NEW void* operator new[](size_t size, std::align_val_t a)
{
    return allocate_or_throw(size, size_t(a), __builtin_return_address(0));
}
ZARN_NEW void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(size, size_t(a), __builtin_return_address(0));
}
ZARN_NEW void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(size, size_t(a), __builtin_return_address(0));
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
#endif
