// The overlay drawn for real (draw_hud with the shell's globals): it puts its
// text over the frame and leaves the GL as the world drawing needs it, the
// depth test on and blending off, as display had them before the call.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <memory>
#include <vector>

#include "fixture_world.h"
#include "main.h"
#include "test_support.h"

namespace {

TEST(DrawHud, DrawsTheLinesAndLeavesDepthTestOnAndBlendingOff)
{
    require_gl_context();
    ScratchDir scratch;
    ASSERT_TRUE(write_fixture_font("."));
    copy_shaders();
    testing::internal::CaptureStdout();
    text_renderer = std::make_unique<TextRenderer>();
    testing::internal::GetCapturedStdout();
    scene = std::make_unique<Scene>(Scene::Unloaded());  // only its option bytes are read

    auto target = std::make_unique<OffscreenTarget>(window_width, window_height, 1.0f);

    // The state the world's draw leaves, as set once at start-up.
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    draw_hud(0.0f, 0.0f);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));

    // Green text in the top-left corner (read back bottom-up).
    const std::vector<uint8_t> pixels = target->pixels();
    int green = 0;
    for (int y = window_height - 18 * 12; y < window_height; ++y)
        for (int x = 0; x < 400; ++x) {
            const uint8_t* p = &pixels[(size_t(y) * window_width + x) * 4];
            green += p[1] > 128 && p[0] < 64 ? 1 : 0;
        }
    EXPECT_GT(green, 500) << "the overlay's text was drawn";

    target.reset();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glUseProgram(0);
    text_renderer.reset();
    scene.reset();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
