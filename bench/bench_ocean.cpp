// Ocean step cost: the median time of one Ocean::update (init pass, sixteen FFT
// passes, mipmap rebuild; glFinish before and after) next to FFTW on the CPU
// doing the same transforms (three layers, two complex 256 x 256 inverse 2D FFTs
// each), and where the GPU time goes, stage by stage.
#include <GL/glew.h>
#include <fftw3.h>

#include <complex>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "ocean.h"
#include "support.h"

namespace {

constexpr int frames = 60;

double median_ms(std::vector<double> seconds) { return percentile(std::move(seconds), 0.5) * 1e3; }

// Times body between two glFinish calls, so that only its own GPU work counts.
template <typename Body>
double finished_seconds(Body&& body)
{
    glFinish();
    const double start = now_seconds();
    body();
    glFinish();
    return now_seconds() - start;
}

}  // namespace

int main()
{
    if (chdir(ZARN_SOURCE_DIR) != 0) {  // the ocean reads shaders/*.glsl
        perror(ZARN_SOURCE_DIR);
        return 1;
    }
    require_gl_context();
    const double build_start = now_seconds();
    Ocean ocean;
    const double build_s = now_seconds() - build_start;
    printf("GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

    float t = 0.0f;
    for (int n = 0; n < 5; ++n)  // warm-up: shader variants, first allocations
        ocean.update(t += 1.0f / 60);

    std::vector<double> update_s;
    for (int n = 0; n < frames; ++n)
        update_s.push_back(finished_seconds([&] { ocean.update(t += 1.0f / 60); }));

    // The same stages one by one, each closed by glFinish.
    std::vector<double> init_s, pass_s[16], mipmap_s;
    for (int n = 0; n < frames; ++n) {
        glViewport(0, 0, ocean::FFT_SIZE, ocean::FFT_SIZE);
        init_s.push_back(finished_seconds([&] {
            ocean.bind_textures();
            ocean.run_init_pass(t += 1.0f / 60);
        }));
        for (int q = 0; q < 16; ++q)
            pass_s[q].push_back(finished_seconds([&] { ocean.run_fft_pass(q); }));
        mipmap_s.push_back(finished_seconds([&] { ocean.rebuild_mipmaps(); }));
    }

    // FFTW: six complex 256 x 256 inverse transforms per frame, out of place.
    const int N = ocean::FFT_SIZE;
    std::vector<std::complex<float>> in(size_t(N) * N * 6), out(in.size());
    for (size_t n = 0; n < in.size(); ++n)
        in[n] = {float(n % 97) / 97.0f - 0.5f, float(n % 89) / 89.0f - 0.5f};
    auto* fin = reinterpret_cast<fftwf_complex*>(in.data());
    auto* fout = reinterpret_cast<fftwf_complex*>(out.data());
    const int dims[2] = {N, N};
    fftwf_plan plan = fftwf_plan_many_dft(2, dims, 6, fin, nullptr, 1, N * N, fout, nullptr, 1, N * N,
                                          FFTW_BACKWARD, FFTW_MEASURE);
    for (size_t n = 0; n < in.size(); ++n)  // FFTW_MEASURE overwrote the input
        in[n] = {float(n % 97) / 97.0f - 0.5f, float(n % 89) / 89.0f - 0.5f};
    std::vector<double> fftw_s;
    for (int n = 0; n < frames; ++n) {
        const double start = now_seconds();
        fftwf_execute(plan);
        fftw_s.push_back(now_seconds() - start);
    }
    fftwf_destroy_plan(plan);

    const double gpu_ms = median_ms(update_s), cpu_ms = median_ms(fftw_s);
    printf("Ocean step, median of %d frames\n", frames);
    print_figure("Ocean construction (spectrum, programs)", build_s * 1e3, "ms");
    print_figure("Ocean::update (init, 16 passes, mipmaps)", gpu_ms, "ms",
                 "p90 " + std::to_string(percentile(update_s, 0.9) * 1e3).substr(0, 6) + " ms");
    print_figure("FFTW, 6 complex 256x256 inverse 2D FFTs", cpu_ms, "ms", "single precision, one thread");
    print_figure("update / FFTW", gpu_ms / cpu_ms, "x", "the update also runs the init pass and mipmaps");
    printf("Where the update's time goes (each stage closed by glFinish)\n");
    print_figure("  init pass (5 layers)", median_ms(init_s), "ms");
    double x_ms = 0, y_ms = 0;
    for (int q = 0; q < 16; ++q)
        (q < 8 ? x_ms : y_ms) += median_ms(pass_s[q]);
    for (int q = 0; q < 16; ++q)
        print_figure("  FFT pass " + std::to_string(q) + (q < 8 ? " (x)" : " (y)"), median_ms(pass_s[q]), "ms");
    print_figure("  8 passes along x", x_ms, "ms");
    print_figure("  8 passes along y", y_ms, "ms");
    print_figure("  mip levels of layers 1 to 4", median_ms(mipmap_s), "ms");
    return 0;
}
