// libFuzzer target for the RGBE reader: any bytes go through the header reader
// and, when it accepts them, the pixel reader into an array sized from the
// header but capped against the bytes that remain, as the viewer's loaders do.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "rgbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FILE* file = fmemopen(const_cast<uint8_t*>(bytes), size, "rb");
    if (!file)
        return 0;
    int32_t width = 0, height = 0;
    if (read_rgbe_header(file, &width, &height) == 0 && width > 0 && height > 0) {
        const long start = ftell(file);
        const uint64_t left = size - uint64_t(start);
        const uint64_t pixels = uint64_t(width) * uint64_t(height);
        // Room for what the file announces, but no more than it can hold plus one
        // pixel: that exercises the short-read path without huge allocations.
        const uint64_t count = pixels < left / 4 + 1 ? pixels : left / 4 + 1;
        std::vector<float> data(3 * count);
        read_rgbe_pixels(file, data.data(), int32_t(count));
    }
    fclose(file);
    return 0;
}
