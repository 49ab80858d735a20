// The reference renderer's sea waves on the CPU against the viewer's own
// waves texture at the same time: the same spectrum, time evolution and
// transform, laid out the same way (texel x along the axis, y around it).
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ocean.h"
#include "test_support.h"
#include "waves.h"

namespace {

constexpr int N = ocean::FFT_SIZE;

TEST(ReferenceWaves, SlopesMatchTheViewersWavesTexture)
{
    require_gl_context();
    std::unique_ptr<Ocean> ocean;
    {
        ScratchDir scratch;  // the shaders are read by the constructor only
        copy_shaders();
        testing::internal::CaptureStdout();
        ocean = std::make_unique<Ocean>();
        testing::internal::GetCapturedStdout();
    }
    for (float t : {0.0f, 7.25f}) {
        ocean->update(t);
        std::vector<float> texels(size_t(N) * N * 5 * 4);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D_ARRAY, ocean->fft_texture_a);
        glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_FLOAT, texels.data());
        const ref::SeaWaves waves(t);
        for (int g = 0; g < 4; ++g) {
            // Layer 1: grids 1 (rg) and 2 (ba); layer 2: grids 3 and 4.
            const int layer = 1 + g / 2, channel = 2 * (g % 2);
            double sum = 0, error = 0;
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    const float* gpu = &texels[((size_t(layer) * N + y) * N + x) * 4 + channel];
                    const auto cpu = waves.grid_slopes(g, (x + 0.5) / N, (y + 0.5) / N);
                    for (int c = 0; c < 2; ++c) {
                        sum += double(gpu[c]) * gpu[c];
                        error += (double(cpu[c]) - gpu[c]) * (double(cpu[c]) - gpu[c]);
                    }
                }
            ASSERT_GT(sum, 0.0);
            // The GPU keeps its intermediates in half floats (about 1 % of the RMS, see test_ocean_fft).
            EXPECT_LT(std::sqrt(error / sum), 0.02) << "grid " << g + 1 << " at t = " << t;
        }
    }
    // The slopes' variance, from which the viewer widens its glints.
    const ref::SeaWaves waves(0.0);
    EXPECT_GT(waves.slope_variance(), 1e-4);
    EXPECT_LT(waves.slope_variance(), 0.5);
}

}  // namespace
