// The world's data format (see world_format.h): the names made from the image
// table, and the mesh file's reader and writer. The reader is the viewer's;
// the writer serves the baker and the fixture worlds.
#include "world_format.h"

#include "rgbe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace world_format {

namespace {

std::string format_number(float v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

std::string image_name(const std::string& base, bool textured, size_t light_set)
{
    return base + (textured ? "" : UNTEXTURED_INFIX) + LIGHT_SET_SUFFIXES[light_set];
}

int32_t image_depth(const std::string& name)
{
    for (const ImageFile& entry : IMAGE_FILES)
        if (name == entry.name)
            return entry.depth;
    return 1;
}

std::string format_haze_extinction(float per_km)
{
    // The fewest digits that read back as the same float: "0.025", not
    // "0.0250000004".
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, double(per_km));
        if (strtof(text, nullptr) == per_km)
            break;
    }
    return std::string(text) + "\n";
}

std::string parse_haze_extinction(const std::string& text, float* per_km)
{
    const char* const space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return "holds no number (the haze's extinction per km)";
    const size_t last = text.find_last_not_of(space);
    const std::string word = text.substr(first, last + 1 - first);
    if (word.size() > 32)
        return "'" + word.substr(0, 32) + "...' is no number (the haze's extinction per km)";
    char* end = nullptr;
    const float value = strtof(word.c_str(), &end);
    if (end != word.c_str() + word.size())
        return "'" + word + "' is no number (the haze's extinction per km)";
    if (!std::isfinite(value) || value < 0.0f)
        return word + " per km is no extinction: it goes from 0 to " + format_number(MAX_HAZE_EXTINCTION_PER_KM);
    if (value > MAX_HAZE_EXTINCTION_PER_KM)
        return word + " per km is beyond the thickest haze, " + format_number(MAX_HAZE_EXTINCTION_PER_KM) + " per km";
    *per_km = value;
    return "";
}

uint32_t load_u32_le(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

float load_f32_le(const char* p)
{
    const uint32_t bits = load_u32_le(p);
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

namespace {

bool is_digit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

void put_u32(std::string& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(char((v >> (8 * k)) & 0xff));
}
void put_f32(std::string& out, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put_u32(out, v);
}

}  // namespace

std::string encode_mesh(const std::vector<MeshTriangle>& triangles, const std::vector<MeshVertex>& vertices,
                        const std::string& separator)
{
    std::string out = std::to_string(triangles.size());
    out.reserve(out.size() + triangles.size() * TRIANGLE_RECORD_BYTES + vertices.size() * VERTEX_RECORD_BYTES + 32);
    for (const MeshTriangle& t : triangles) {
        put_u32(out, t.v[0]);
        put_u32(out, t.v[1]);
        put_u32(out, t.v[2]);
        put_u32(out, t.chart);
    }
    out += separator + std::to_string(vertices.size());
    for (const MeshVertex& v : vertices) {
        const float record[8] = {v.position[0], v.position[1], v.position[2], v.normal[0],
                                 v.normal[1],   v.normal[2],   v.u,           v.v};
        for (float f : record)
            put_f32(out, f);
    }
    return out;
}

void keep_blocks_off_digits(std::vector<MeshTriangle>& triangles, std::vector<MeshVertex>& vertices)
{
    for (size_t t = 0; t < triangles.size(); ++t) {
        MeshTriangle& tri = triangles[t];
        int k = 0;
        while (k < 3 && is_digit(uint8_t(tri.v[k] & 0xff)))
            ++k;
        if (k == 3)
            continue;
        const uint32_t v[3] = {tri.v[k], tri.v[(k + 1) % 3], tri.v[(k + 2) % 3]};
        tri.v[0] = v[0];
        tri.v[1] = v[1];
        tri.v[2] = v[2];
        std::swap(triangles[0], tri);
        break;
    }
    if (vertices.empty())
        return;
    float& x = vertices[0].position[0];
    uint32_t bits;
    memcpy(&bits, &x, 4);
    while (is_digit(uint8_t(bits & 0xff))) {
        x = std::nextafter(x, 0.0f);
        memcpy(&bits, &x, 4);
    }
}

std::string count_flat_pixels_left(FILE* file, int64_t* pixels)
{
    const long start = ftell(file);
    if (start < 0 || fseek(file, 0, SEEK_END) != 0)
        return "cannot tell the file's size";
    const long end = ftell(file);
    if (end < start || fseek(file, start, SEEK_SET) != 0)
        return "cannot tell the file's size";
    *pixels = (end - start) / 4;
    return "";
}

std::string flat_pixels_problem(FILE* file, int32_t width, int32_t rows)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(rows);
    // Shorter than flat pixels as a rule: said first, or the file would seem cut.
    if (rgbe_scanline_run_length_encoded(file, width))
        return "the pixels are run-length encoded, which is not read: they must be stored flat, 4 bytes a pixel";
    int64_t left = 0;
    const std::string problem = count_flat_pixels_left(file, &left);
    if (!problem.empty())
        return problem;
    const int64_t pixels = int64_t(width) * rows;
    if (left < pixels)
        return "pixel data ends after " + std::to_string(left) + " of " + std::to_string(pixels) + " pixels (" +
               size + ")";
    if (pixels > MAX_IMAGE_PIXELS)
        return size + " pixels are more than the " + std::to_string(MAX_IMAGE_PIXELS) + " an image may hold";
    return "";
}

}  // namespace world_format

namespace {

using world_format::TRIANGLE_RECORD_BYTES;
using world_format::VERTEX_RECORD_BYTES;

// Reads a count as a formatted int32 extraction from a stream would: white
// space skipped, optional sign, decimal digits; the stream stops at the first
// non-digit, which it does not consume. *consumed grows by the bytes taken.
std::string read_count(std::istream& in, const char* what, int64_t* count, uint64_t* consumed)
{
    auto next = [&]() { return in.peek(); };
    auto take = [&]() {
        in.get();
        ++*consumed;
    };
    while (next() == ' ' || (next() >= '\t' && next() <= '\r'))
        take();
    bool negative = false;
    if (next() == '+' || next() == '-') {
        negative = next() == '-';
        take();
    }
    if (next() < '0' || next() > '9')
        return std::string(what) + " count is missing or not a decimal number";
    const int64_t limit = int64_t(INT32_MAX) + 1;
    int64_t value = 0;
    for (; next() >= '0' && next() <= '9'; take())
        value = std::min(value * 10 + (next() - '0'), limit + 1);
    if (value > (negative ? limit : limit - 1))
        return std::string(what) + " count does not fit in 32 bits";
    *count = negative ? -value : value;
    if (*count < 0)
        return std::string(what) + " count " + std::to_string(*count) + " is negative";
    return "";
}

// The records of one mesh block are read this many at a time, so that only the
// arrays in the GPU layout grow with the counts.
const size_t records_per_read = 4096;

// One block of the mesh file: its record's name (and plural), size, and the
// most records a mesh may hold.
struct Block {
    const char* record;
    const char* records;
    size_t record_bytes;
    int64_t most;
};

// Reads the block's count at *at (moved past it) and checks that the file
// holds that many records after it and that they are not too many.
std::string read_block_count(std::istream& in, uint64_t size, const Block& block, int64_t* count, uint64_t* at)
{
    const std::string error = read_count(in, block.record, count, at);
    if (!error.empty())
        return error;
    const int64_t whole = int64_t((size - *at) / block.record_bytes);
    if (whole < *count)
        return std::string(block.record) + " block ends after " + std::to_string(whole) + " of " +
               std::to_string(*count) + " " + block.records;
    if (*count > block.most)
        return std::string(block.record) + " count " + std::to_string(*count) + " is more than the " +
               std::to_string(block.most) + " a mesh may hold";
    return "";
}

}  // namespace

std::string read_mesh(std::istream& in, uint64_t size, MeshArrays* mesh)
{
    // Both counts are read and checked against the bytes there are before
    // anything is allocated: the triangle block is passed over to reach the
    // vertex count, and is read once that count is known to fit as well.
    uint64_t at = 0;
    const std::streampos start = in.tellg();
    auto seek = [&](uint64_t offset) { return bool(in.seekg(start + std::streamoff(offset))); };

    int64_t triangles = 0;
    std::string error = read_block_count(in, size, {"triangle", "triangles", TRIANGLE_RECORD_BYTES,
                                                    world_format::MAX_MESH_TRIANGLES}, &triangles, &at);
    if (!error.empty())
        return error;
    const uint64_t triangles_at = at;
    at += uint64_t(triangles) * TRIANGLE_RECORD_BYTES;
    if (!seek(at))
        return "cannot pass over the triangle block";

    int64_t vertices = 0;
    error = read_block_count(in, size, {"vertex", "vertices", VERTEX_RECORD_BYTES, world_format::MAX_MESH_VERTICES},
                             &vertices, &at);
    if (!error.empty())
        return error;
    const uint64_t vertices_at = at;

    std::vector<char> records(records_per_read * VERTEX_RECORD_BYTES);
    auto read_records = [&](size_t count, size_t record_bytes) {
        return bool(in.read(records.data(), std::streamsize(count * record_bytes)));
    };

    if (!seek(triangles_at))
        return "cannot go back to the triangle block";
    mesh->indices.resize(size_t(triangles) * 3);
    for (size_t first = 0; first < size_t(triangles); first += records_per_read) {
        const size_t count = std::min(records_per_read, size_t(triangles) - first);
        if (!read_records(count, TRIANGLE_RECORD_BYTES))
            return "triangle block cannot be read";
        for (size_t t = 0; t < count; ++t)
            for (size_t k = 0; k < 3; ++k) {
                const uint32_t index = world_format::load_u32_le(&records[t * TRIANGLE_RECORD_BYTES + 4 * k]);
                // An index at or beyond the vertex count would make the draw read past the buffer.
                if (index >= uint64_t(vertices))
                    return "triangle " + std::to_string(first + t) + " refers to vertex " + std::to_string(index) +
                           " of only " + std::to_string(vertices);
                mesh->indices[3 * (first + t) + k] = index;
            }
    }

    if (!seek(vertices_at))
        return "cannot go on to the vertex block";
    mesh->vertices.resize(size_t(vertices) * MESH_VERTEX_FLOATS);
    static const size_t kept_floats[MESH_VERTEX_FLOATS] = {0, 1, 2, 6, 7};  // x, y, z, u, v
    for (size_t first = 0; first < size_t(vertices); first += records_per_read) {
        const size_t count = std::min(records_per_read, size_t(vertices) - first);
        if (!read_records(count, VERTEX_RECORD_BYTES))
            return "vertex block cannot be read";
        for (size_t v = 0; v < count; ++v) {
            float* out = &mesh->vertices[MESH_VERTEX_FLOATS * (first + v)];
            for (size_t k = 0; k < MESH_VERTEX_FLOATS; ++k)
                out[k] = world_format::load_f32_le(&records[v * VERTEX_RECORD_BYTES + 4 * kept_floats[k]]);
            // A NaN or infinite corner makes its triangles vanish or cover the
            // screen, and a NaN lightmap coordinate samples black.
            if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2]))
                return "vertex " + std::to_string(first + v) + " has a non-finite position";
            if (!std::isfinite(out[3]) || !std::isfinite(out[4]))
                return "vertex " + std::to_string(first + v) + " has a non-finite texture coordinate";
        }
    }
    return "";
}

std::string parse_mesh(const char* bytes, size_t size, MeshArrays* mesh)
{
    std::istringstream in(std::string(bytes, size));
    return read_mesh(in, size, mesh);
}

