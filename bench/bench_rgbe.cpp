// RGBE decoding throughput: our reader against stb_image's stbi_loadf and a
// plain fread of the same file, all in the same run on a warm page cache.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_HDR
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support.h"
#include "rgbe.h"
#include "file_writer.h"
#include "rgbe_writer.h"

// Writes one flat RGBE file of random pixels to /tmp, then times three ways of reading it back:
// plain fread, read_rgbe_header with read_rgbe_pixels, and stbi_loadf. Each way reopens the file
// by path on every run, so it must stay in place until the last timing. The best time of each is
// turned into a rate over the same file size.
int main()
{
    // 4096 x 4160 pixels: a little over 64 MiB of flat pixel data.
    const int32_t width = 4096, height = 4160;
    const std::string path = "/tmp/zarn-bench-rgbe.hdr";
    {
        // The enclosing scope frees these floats, about 204 MB, before any timing starts.
        std::vector<float> rgb(size_t(width) * height * 3);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> value(0.0f, 40.0f);
        for (float& v : rgb)
            v = value(rng);
        if (!write_rgbe(path, width, height, rgb.data()))
            return 1;
    }
    FILE* probe = fopen(path.c_str(), "rb");
    fseek(probe, 0, SEEK_END);
    const double megabytes = double(ftell(probe)) / 1e6;
    fclose(probe);

    // Allocated and zeroed once here, so the timed runs do not pay for the first touch of its
    // pages.
    std::vector<float> data(size_t(width) * height * 3);
    // The extra byte covers a size that comes out one low when converted back from megabytes.
    std::vector<char> raw(size_t(megabytes * 1e6) + 1);

    const double fread_s = best_seconds(5, [&] {
        FILE* f = fopen(path.c_str(), "rb");
        const size_t got = fread(raw.data(), 1, raw.size(), f);
        fclose(f);
        if (got == 0) abort();
    });
    const double ours_s = best_seconds(5, [&] {
        FILE* f = fopen(path.c_str(), "rb");
        int32_t w = 0, h = 0;
        if (read_rgbe_header(f, &w, &h) != 0 || read_rgbe_pixels(f, data.data(), w * h) != 0) abort();
        fclose(f);
    });
    const double stb_s = best_seconds(3, [&] {
        int w = 0, h = 0, n = 0;
        float* p = stbi_loadf(path.c_str(), &w, &h, &n, 3);
        if (!p) abort();
        stbi_image_free(p);
    });
    remove(path.c_str());

    printf("RGBE decoding of a %.1f MB flat file (best of several runs)\n", megabytes);
    print_figure("plain fread", megabytes / fread_s, "MB/s");
    // With 0.1 s here, 0.4 s for stb_image and 0.06 s for fread, the note starts "x4.000
    // stb_image, 0.60 of fread".
    print_figure("zarn read_rgbe_pixels", megabytes / ours_s, "MB/s",
                 "x" + std::to_string(stb_s / ours_s).substr(0, 5) + " stb_image, " +
                     std::to_string(fread_s / ours_s).substr(0, 4) + " of fread (targets: >= 3, >= 0.5)");
    print_figure("stb_image stbi_loadf", megabytes / stb_s, "MB/s");
    return 0;
}
