// libFuzzer target for the scene's data file checks: any bytes go through the
// mesh parser, whose accepted meshes must index only their own vertices, and
// through the image reader as a 33-slice volume, which sizes its array only
// from what the file actually holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zarn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    MeshArrays mesh;
    if (parse_mesh(reinterpret_cast<const char*>(bytes), size, &mesh).empty()) {
        const size_t vertices = mesh.vertices.size() / 5;
        if (mesh.vertices.size() % 5 != 0 || mesh.indices.size() % 3 != 0)
            __builtin_trap();
        for (uint32_t index : mesh.indices)
            if (index >= vertices)
                __builtin_trap();
    }

    FILE* file = fmemopen(const_cast<uint8_t*>(bytes), size, "rb");
    if (!file)
        return 0;
    Image image;
    // An accepted volume's slices lie within the pixels that the file held.
    if (read_image(file, 33, &image).empty() &&
        (image.width <= 0 || !image.data || uint64_t(image.width) * image.height * image.depth * 4 > size))
        __builtin_trap();
    fclose(file);
    return 0;
}
