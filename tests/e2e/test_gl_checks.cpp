// GL errors and GL capabilities in the real viewer. zarngl-checked (the viewer
// with a synchronous KHR_debug callback that aborts on the first GL error, with
// the message and the call stack) runs start-up and a few hundred frames while
// every option key is pressed, on the fixture world and on the baked draft world;
// a scene program that makes the draw itself fail shows that an error is caught
// and located. A GL that lacks what the viewer needs gets one line and exit 1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "draft_world.h"
#include "viewer_process.h"

namespace {

using namespace std::chrono_literals;

constexpr long FRAMES = 300;

// Runs start-up and FRAMES frames, pressing every key that changes state on
// the way, then Escape; any GL error ends the checked viewer with its report.
void expect_frames_without_gl_error(const XServer& x)
{
    ViewerProcess viewer(binary_dir() + "/zarngl-checked", x.display());
    const std::string window = viewer.window();
    ASSERT_FALSE(window.empty()) << "no window; stderr:\n" << viewer.err();
    ASSERT_GE(wait_for_frames(viewer, 5, 120s), 5) << "stderr:\n" << viewer.err();
    // Each option twice (off and on again), the overlay, exposure and flight.
    run_on_display(x.display(), "xdotool windowfocus --sync " + window +
                                    "; xdotool key --delay 40 l t 0 1 2 3 4 5 6 h plus minus"
                                    " l t 0 1 2 3 4 5 6 h; xdotool keydown Up keydown Prior; sleep 0.5;"
                                    " xdotool keyup Up keyup Prior; xdotool mousemove --window " +
                                    window + " 100 100");
    // llvmpipe shades the draft world at about a frame a second at 800 x 450 on a
    // busy machine; the remaining frames are drawn in a small window.
    ASSERT_GE(wait_for_frames(viewer, 10, 120s), 10) << "stderr:\n" << viewer.err();
    run_on_display(x.display(), "xdotool windowsize --sync " + window + " 48 27");
    const long frames = wait_for_frames(viewer, FRAMES, 300s);
    EXPECT_GE(frames, FRAMES) << "stderr:\n" << viewer.err();
    run_on_display(x.display(), "xdotool windowfocus --sync " + window + "; xdotool key Escape");
    ASSERT_TRUE(viewer.wait(60s));
    EXPECT_EQ(viewer.exit_code(), 0) << viewer.describe_status() << "\nstderr:\n" << viewer.err();
    EXPECT_EQ(viewer.err(), "");
}

TEST(GlChecks, FixtureWorldRunsHundredsOfFramesWithoutAGlError)
{
    XServer x;
    ScratchDir scratch;
    write_viewer_folder();
    expect_frames_without_gl_error(x);
}

TEST(GlChecks, DraftWorldRunsHundredsOfFramesWithoutAGlError)
{
    XServer x;
    ScratchDir scratch;
    copy_shaders();
    const std::string world = provide_draft_world();
    ASSERT_EQ(world, "") << "no draft world (./test.sh bakes it into " << binary_dir() << "/draft-world)";
    expect_frames_without_gl_error(x);
}

// A sampler the draw does not set stays on unit 0, where the diffuse sampler
// already is with another type: the draw call itself fails.
TEST(GlChecks, AnErrorInTheDrawIsCaughtWithItsPlace)
{
    XServer x;
    ScratchDir scratch;
    write_viewer_folder();
    write_file("shaders/zarn.glsl", R"(uniform float exposure;
uniform mat4 clipFromWorld;
uniform sampler2D diffuseSampler;
uniform sampler3D strayVolumeSampler;
varying vec2 uv;
#ifdef _VERTEX_
attribute vec3 vpos;
attribute vec2 vtex;
void main() { uv = vtex; gl_Position = clipFromWorld * vec4(vpos, 1.0); }
#endif
#ifdef _FRAGMENT_
void main()
{
    gl_FragColor = vec4(texture2D(diffuseSampler, uv).rgb * exposure + texture3D(strayVolumeSampler, vec3(uv, 0.5)).rgb, 1.0);
}
#endif
)");
    ViewerProcess viewer(binary_dir() + "/zarngl-checked", x.display());
    ASSERT_TRUE(viewer.wait(120s));
    EXPECT_EQ(viewer.signal_number(), SIGABRT) << viewer.describe_status();
    const std::string err = viewer.err();
    EXPECT_EQ(err.rfind("zarngl-checked: GL error in frame 1: ", 0), 0u) << err;
    EXPECT_NE(err.find("at Scene::draw("), std::string::npos) << err;
    EXPECT_NE(err.find("at display()"), std::string::npos) << err;
}

// What the viewer's programs need beyond OpenGL 2.0 is asked for before any
// file is read: a GL without it would fail later as a shader that "lacks
// main" or a crash in the driver.
TEST(GlChecks, GlLackingACapabilityGetsOneLineAndExitOne)
{
    struct Case {
        const char* environment;
        const char* version_start;  // of the line, after "zarngl: this OpenGL ("
        const char* lacks;
    } cases[] = {
        {"MESA_GL_VERSION_OVERRIDE=3.0", "3.0 ", ") lacks geometry shaders"},
        // The FFT passes' texelFetch2DArray comes with EXT_gpu_shader4.
        {"MESA_EXTENSION_OVERRIDE=-GL_EXT_gpu_shader4", "", ") lacks texel fetches (EXT_gpu_shader4)\n"},
        // The scene is lit from a multisampled texture (without it Mesa offers
        // OpenGL 3.1 only, so geometry shaders are named first).
        {"MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_multisample", "3.1 ",
         ", multisample textures (ARB_texture_multisample)\n"},
        // The surface pass's depth code is a float's bits (without them Mesa
        // offers OpenGL 3.2).
        {"MESA_EXTENSION_OVERRIDE=-GL_ARB_shader_bit_encoding", "3.2 ",
         ") lacks float bit casts (ARB_shader_bit_encoding)\n"},
    };
    XServer x;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        ScratchDir scratch;
        write_viewer_folder();
        ViewerProcess viewer(binary_dir() + "/zarngl", x.display(), {c.environment});
        ASSERT_TRUE(viewer.wait(60s));
        EXPECT_EQ(viewer.exit_code(), 1) << viewer.describe_status();
        const std::string err = viewer.err();
        EXPECT_EQ(err.rfind(std::string("zarngl: this OpenGL (") + c.version_start, 0), 0u) << err;
        EXPECT_NE(err.find(c.lacks), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line:\n" << err;
        EXPECT_EQ(viewer.out(), "") << "nothing was loaded";
    }
}

}  // namespace
