// The scene (see zarn.h): reads the world mesh and every lighting image once at
// start-up, sums the enabled light paths into float textures whenever an option
// changes, answers the ground height under the camera and draws the world in
// one indexed draw. RGBE decoding is left to rgbe.cpp, the waves to the Ocean,
// the shading to shaders/zarn.glsl.
#include "zarn.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include <sys/mman.h>

#include "rgbe.h"

// World and data constants, in one place.
namespace {
const char* const mesh_file = "data/zarn.dat";
const char* const ward_file = "data/ward.dat";
// The ward table's cells (axial position x azimuth x elevation), three floats each.
const int32_t ward_width = 33, ward_height = 129, ward_depth = 65;
// Length of the world along its axis (km); the collision map spans -18..18 km.
const float world_length_km = 36.0f;
const float world_half_length_km = 18.0f;
// Radius (km) from which the collision map's heights are measured towards the axis.
const float collision_base_radius_km = 8.01f;
const float two_pi = 6.28318530718f;

// Mesh records on disk: a triangle is three uint32 indices and one unused word;
// a vertex is x, y, z, three unused floats, then u, v.
const size_t triangle_record_bytes = 16;
const size_t vertex_record_bytes = 32;
// One vertex on the GPU: x, y, z, u, v.
const int32_t vertex_floats = 5;
const GLsizei vertex_stride_bytes = vertex_floats * sizeof(float);

// Every image file, in the order it is read, with its number of slices.
struct ImageFile {
    const char* name;
    int32_t depth;
};
const ImageFile image_files[] = {
    {"collision.hdr", 1},
    {"direct-1.hdr", 1},
    {"direct-all.hdr", 1},
    {"direct-diffuse-1.hdr", 1},
    {"direct-diffuse-all.hdr", 1},
    {"direct-diffuse-notexture-1.hdr", 1},
    {"direct-diffuse-notexture-all.hdr", 1},
    {"direct-scattering-1.hdr", 33},
    {"direct-scattering-all.hdr", 33},
    {"indirect-diffuse-1.hdr", 1},
    {"indirect-diffuse-all.hdr", 1},
    {"indirect-diffuse-notexture-1.hdr", 1},
    {"indirect-diffuse-notexture-all.hdr", 1},
    {"indirect-scattering-1.hdr", 33},
    {"indirect-scattering-all.hdr", 33},
    {"indirect-scattering-notexture-1.hdr", 33},
    {"indirect-scattering-notexture-all.hdr", 33},
    {"indirect-specular-1.hdr", 1},
    {"indirect-specular-all.hdr", 1},
    {"indirect-specular-notexture-1.hdr", 1},
    {"indirect-specular-notexture-all.hdr", 1},
};
// "direct-scattering" has no untextured files: these keys share the textured volumes.
const std::pair<const char*, const char*> image_aliases[] = {
    {"direct-scattering-notexture-1.hdr", "direct-scattering-1.hdr"},
    {"direct-scattering-notexture-all.hdr", "direct-scattering-all.hdr"},
};

// Owner of every Image in image_cache. The Images must outlive the cache and
// every user, exit handlers included, and are never freed while the viewer
// runs; holding them through a global pointer that is never destroyed keeps
// them reachable to the very end, so a leak checker at exit does not count
// them as leaks and exit does not spend time freeing some hundred megabytes.
std::vector<std::unique_ptr<Image>>* const image_store = new std::vector<std::unique_ptr<Image>>;

// Ends start-up over a data file that cannot be used.
[[noreturn]] void stop_loading(const std::string& path, const std::string& reason)
{
    std::cout.flush();
    fprintf(stderr, "zarngl: %s: %s\n", path.c_str(), reason.c_str());
    exit(1);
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

// Reads a count as a formatted int32 extraction from a stream would: white
// space skipped, optional sign, decimal digits; p stops at the first non-digit.
std::string read_count(const char*& p, const char* end, const char* what, int64_t* count)
{
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (p == end || *p < '0' || *p > '9')
        return std::string(what) + " count is missing or not a decimal number";
    const int64_t limit = int64_t(INT32_MAX) + 1;
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        value = std::min(value * 10 + (*p - '0'), limit + 1);
    if (value > (negative ? limit : limit - 1))
        return std::string(what) + " count does not fit in 32 bits";
    *count = negative ? -value : value;
    if (*count < 0)
        return std::string(what) + " count " + std::to_string(*count) + " is negative";
    return "";
}

// A float array of count elements, not cleared. Its pages are first touched
// right after allocation, one page fault each: the large arrays here (up to
// some 50 MB per image) ask for transparent huge pages, which cut the faults
// 512-fold where the kernel grants them; page faults cost more than decoding
// on some virtual machines. The advice covers the 2 MB-aligned interior only.
std::unique_ptr<float[]> allocate_floats(size_t count)
{
    std::unique_ptr<float[]> data(new float[count]);
#ifdef MADV_HUGEPAGE
    const uintptr_t huge_page = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data.get()) + huge_page - 1) & ~(huge_page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data.get() + count) & ~(huge_page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    return data;
}

void add_floats(float* __restrict sum, const float* __restrict source, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        sum[i] += source[i];
}

const Image& cached_image(const std::string& name)
{
    const auto entry = image_cache.find(name);
    assert(entry != image_cache.end());
    return *entry->second;
}

// A zero-filled Image of the given sizes, depth slices of height rows.
Image zero_image(int32_t width, int32_t height, int32_t depth)
{
    Image image;
    image.width = width;
    image.height = height;
    image.depth = depth;
    const size_t count = size_t(width) * size_t(height) * size_t(depth) * 3;
    image.data = allocate_floats(count);
    std::fill_n(image.data.get(), count, 0.0f);
    return image;
}

// Stops the viewer when image is larger than this GL's largest texture of
// target (GL_TEXTURE_2D or GL_TEXTURE_3D): its upload would fail and leave the
// lighting black. what names the file or texture in that message.
void check_texture_size(const std::string& what, GLenum target, const Image& image)
{
    GLint largest = 0;
    glGetIntegerv(target == GL_TEXTURE_3D ? GL_MAX_3D_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE, &largest);
    if (image.width > largest || image.height > largest || (target == GL_TEXTURE_3D && image.depth > largest))
        stop_loading(what, std::to_string(image.width) + " x " + std::to_string(image.height) +
                               (target == GL_TEXTURE_3D ? " x " + std::to_string(image.depth) : "") +
                               " texels exceed this GL's largest texture side of " + std::to_string(largest));
}

// Replaces *name with a new texture on unit; leaves unit active, the texture
// bound to target and no pixel unpack buffer bound. Stops the viewer on a size
// beyond the GL's largest texture (see check_texture_size).
void upload_texture(const char* what, GLuint* name, GLenum unit, GLenum target, GLint internal_format,
                    GLint wrap_t, const Image& image, const float* pixels)
{
    check_texture_size(what, target, image);
    if (*name != 0)
        glDeleteTextures(1, name);
    glActiveTexture(unit);
    glGenTextures(1, name);
    glBindTexture(target, *name);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap_t);
    if (target == GL_TEXTURE_3D) {
        glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    } else if (unit == GL_TEXTURE0) {
        // Only the diffuse texture is seen at grazing angles over long distances.
        GLfloat max_anisotropy = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
        glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, max_anisotropy);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (target == GL_TEXTURE_3D)
        glTexImage3D(target, 0, internal_format, image.width, image.height, image.depth, 0, GL_RGB, GL_FLOAT,
                     pixels);
    else
        glTexImage2D(target, 0, internal_format, image.width, image.height, 0, GL_RGB, GL_FLOAT, pixels);
}
}  // namespace

std::map<std::string, Image*> image_cache;

// ---------------------------------------------------------------------------
// Lighting image cache

std::string read_image(FILE* file, int32_t depth, Image* image)
{
    int32_t width = 0, rows = 0;
    if (read_rgbe_header(file, &width, &rows) != 0)
        return "not a flat RGBE picture: its header was rejected";
    if (width <= 0 || rows <= 0)
        return "image size " + std::to_string(width) + " x " + std::to_string(rows) + " is not positive";
    const int64_t pixels = int64_t(width) * rows;

    // The header's sizes become an allocation only once the file holds them.
    const long start = ftell(file);
    if (start < 0 || fseek(file, 0, SEEK_END) != 0)
        return "cannot tell the file's size";
    const long end = ftell(file);
    if (end < start || fseek(file, start, SEEK_SET) != 0)
        return "cannot tell the file's size";
    const int64_t left_pixels = (end - start) / 4;
    if (left_pixels < pixels)
        return "pixel data ends after " + std::to_string(left_pixels) + " of " + std::to_string(pixels) +
               " pixels (" + std::to_string(width) + " x " + std::to_string(rows) + ")";
    if (pixels > INT32_MAX)
        return "image of " + std::to_string(width) + " x " + std::to_string(rows) + " pixels is too large";

    // Not cleared: every float is written by the decoder.
    image->data = allocate_floats(size_t(pixels) * 3);
    if (read_rgbe_pixels(file, image->data.get(), int32_t(pixels)) != 0)
        return "pixel data ends early";
    image->width = width;
    image->height = rows / depth;  // rows beyond the last whole slice stay in data
    image->depth = depth;
    return "";
}

void load_lighting_images()
{
    for (const ImageFile& entry : image_files) {
        std::cout << "Loading data/" << entry.name << "..." << std::endl;
        const std::string path = std::string("data/") + entry.name;
        auto image = std::make_unique<Image>();
        image->depth = entry.depth;
        FILE* file = fopen(path.c_str(), "rb");
        assert(file != NULL);
        const std::string error = read_image(file, entry.depth, image.get());
        fclose(file);
        if (!error.empty())
            stop_loading(path, error);
        if (image_cache.emplace(entry.name, image.get()).second)
            image_store->push_back(std::move(image));
    }
    for (const auto& alias : image_aliases)
        image_cache[alias.first] = image_cache[alias.second];

    auto ward = std::make_unique<Image>(zero_image(ward_width, ward_height, ward_depth));
    const size_t ward_floats = size_t(ward_width) * ward_height * ward_depth * 3;
    std::ifstream input_stream(ward_file, std::ios::binary);
    assert(input_stream.is_open());
    // A short file leaves the cells it lacks at zero; bytes beyond the table are ignored.
    input_stream.read(reinterpret_cast<char*>(ward->data.get()), std::streamsize(ward_floats * sizeof(float)));
    input_stream.close();
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t i = 0; i < ward_floats; ++i)
        ward->data[i] = load_f32_le(reinterpret_cast<const char*>(&ward->data[i]));
#endif
    if (image_cache.emplace("ward.hdr", ward.get()).second)
        image_store->push_back(std::move(ward));
}

// The images summed into one lighting texture for either light set: the first
// of each list gives the sum its size, the others must match it.
namespace {
const char* const summed_diffuse[] = {"direct", "direct-diffuse", "direct-diffuse-notexture", "indirect-diffuse",
                                      "indirect-diffuse-notexture"};
const char* const summed_scattering[] = {"direct-scattering", "indirect-scattering",
                                         "indirect-scattering-notexture"};
const char* const light_sets[] = {"-1.hdr", "-all.hdr"};
}  // namespace

void check_lighting_image_sizes()
{
    auto check = [](const char* const* names, size_t count, const char* suffix, const char* size_name) {
        const std::string first = names[0] + std::string(suffix);
        const Image& reference = cached_image(first);
        for (size_t i = 1; i < count; ++i) {
            const std::string name = names[i] + std::string(suffix);
            const Image& image = cached_image(name);
            if (image.width != reference.width || image.height != reference.height)
                stop_loading("data/" + name, std::string(size_name) + " " + std::to_string(image.width) + " x " +
                                                 std::to_string(image.height) + " does not match the " +
                                                 std::to_string(reference.width) + " x " +
                                                 std::to_string(reference.height) + " of data/" + first +
                                                 ", with which it is summed");
        }
    };
    for (const char* suffix : light_sets) {
        check(summed_diffuse, std::size(summed_diffuse), suffix, "image size");
        check(summed_scattering, std::size(summed_scattering), suffix, "slice size");
    }
}

void release_lighting_images()
{
    image_cache.clear();
    image_store->clear();
}

// ---------------------------------------------------------------------------
// Ground height

float ground_radius(float axis, float y, float z)
{
    float phi = std::atan2(z, y);
    if (phi < 0)
        phi += two_pi;
    const float s = phi / two_pi;
    const float q = (axis + world_half_length_km) / world_length_km;

    const Image& map = cached_image("collision.hdr");
    [[maybe_unused]] const int32_t depth = map.depth;
    assert(depth == 1);
    const int32_t width = map.width, height = map.height;

    // Beyond +-2^24 every float is whole, so the fractions below are 0 either
    // way; the bound only keeps the conversion to int defined for any argument.
    const float limit = 16777216.0f;
    const float u = std::fmin(std::fmax(width * s - 0.5f, -limit), limit);
    const float v = std::fmin(std::fmax(height * q - 0.5f, -limit), limit);
    const int32_t i0 = int32_t(std::floor(u)), j0 = int32_t(std::floor(v));
    const float fu = u - float(i0), fv = v - float(j0);
    const int32_t ia = std::clamp(i0, 0, width - 1), ib = std::clamp(i0 + 1, 0, width - 1);
    const int32_t ja = std::clamp(j0, 0, height - 1), jb = std::clamp(j0 + 1, 0, height - 1);
    auto p = [&](int32_t i, int32_t j) { return map.data[(size_t(j) * width + i) * 3 + 2]; };
    const float c = (1 - fv) * ((1 - fu) * p(ia, ja) + fu * p(ib, ja)) + fv * ((1 - fu) * p(ia, jb) + fu * p(ib, jb));
    return collision_base_radius_km - c;
}

// ---------------------------------------------------------------------------
// Options

bool LightingOptions::toggle_single_light()
{
    reload_textures = 1;
    return single_light ^= 1;
}
bool LightingOptions::toggle_textures()
{
    reload_textures = 1;
    return textures ^= 1;
}
bool LightingOptions::toggle_direct_paths()
{
    reload_textures = 1;
    return direct_paths ^= 1;
}
bool LightingOptions::toggle_direct_diffuse()
{
    reload_textures = 1;
    return direct_diffuse ^= 1;
}
// The two specular options reach the shader as uniforms: no texture changes.
bool LightingOptions::toggle_direct_specular() { return direct_specular ^= 1; }
bool LightingOptions::toggle_direct_scattering()
{
    reload_textures = 1;
    return direct_scattering ^= 1;
}
bool LightingOptions::toggle_indirect_diffuse()
{
    reload_textures = 1;
    return indirect_diffuse ^= 1;
}
bool LightingOptions::toggle_indirect_specular() { return indirect_specular ^= 1; }
bool LightingOptions::toggle_indirect_scattering()
{
    reload_textures = 1;
    return indirect_scattering ^= 1;
}

// ---------------------------------------------------------------------------
// Lighting textures

void add_texture(const Image& texture, float* sum, int32_t width, int32_t height, int32_t depth)
{
    assert(texture.width == width);
    assert(texture.height == height);
    assert(texture.depth == depth);
    add_floats(sum, texture.data.get(), size_t(width) * size_t(height) * size_t(depth) * 3);
}

LightingSums sum_lighting_images(const LightingOptions& options)
{
    std::string suffix = options.single_light ? "-1.hdr" : "-all.hdr";
    const Image& direct = cached_image("direct" + suffix);  // has no untextured variant
    if (!options.textures)
        suffix = "-notexture" + suffix;
    const Image& direct_diffuse = cached_image("direct-diffuse" + suffix);
    const Image& direct_scattering = cached_image("direct-scattering" + suffix);
    const Image& indirect_diffuse = cached_image("indirect-diffuse" + suffix);
    const Image& indirect_scattering = cached_image("indirect-scattering" + suffix);
    const Image& indirect_specular = cached_image("indirect-specular" + suffix);

    LightingSums sums;
    sums.diffuse = zero_image(direct.width, direct.height, 1);
    const int32_t width = direct.width, height = direct.height;
    float* diffuse = sums.diffuse.data.get();
    if (options.direct_paths)
        add_texture(direct, diffuse, width, height, 1);
    if (options.direct_diffuse)
        add_texture(direct_diffuse, diffuse, width, height, 1);
    if (options.indirect_diffuse)
        add_texture(indirect_diffuse, diffuse, width, height, 1);

    const Image& first = direct_scattering;
    sums.scattering = zero_image(first.width, first.height, first.depth);
    float* scattering = sums.scattering.data.get();
    if (options.direct_scattering)
        add_texture(direct_scattering, scattering, first.width, first.height, first.depth);
    if (options.indirect_scattering)
        add_texture(indirect_scattering, scattering, first.width, first.height, first.depth);

    sums.specular = &indirect_specular;
    sums.ward = &cached_image("ward.hdr");
    return sums;
}

void Scene::update_lighting_textures()
{
    const LightingSums sums = sum_lighting_images(lighting_options);
    upload_texture("diffuse lighting", &diffuse_texture, GL_TEXTURE0, GL_TEXTURE_2D, GL_RGB32F, GL_CLAMP_TO_EDGE,
                   sums.diffuse, sums.diffuse.data.get());
    upload_texture("scattering lighting", &scattering_texture, GL_TEXTURE1, GL_TEXTURE_3D, GL_RGBA32F,
                   GL_CLAMP_TO_EDGE, sums.scattering, sums.scattering.data.get());
    // The specular map goes once around the axis along T.
    upload_texture("specular lighting", &specular_texture, GL_TEXTURE2, GL_TEXTURE_2D, GL_RGB32F, GL_REPEAT,
                   *sums.specular, sums.specular->data.get());
    if (ward_texture == 0)
        upload_texture("ward table", &ward_texture, GL_TEXTURE3, GL_TEXTURE_3D, GL_RGBA32F, GL_CLAMP_TO_EDGE,
                       *sums.ward, sums.ward->data.get());
    lighting_options.reload_textures = 0;
}

// ---------------------------------------------------------------------------
// Mesh

std::string parse_mesh(const char* bytes, size_t size, MeshArrays* mesh)
{
    const char* p = bytes;
    const char* const end = bytes + size;

    int64_t triangles = 0;
    std::string error = read_count(p, end, "triangle", &triangles);
    if (!error.empty())
        return error;
    const int64_t whole_triangles = int64_t(size_t(end - p) / triangle_record_bytes);
    if (whole_triangles < triangles)
        return "triangle block ends after " + std::to_string(whole_triangles) + " of " + std::to_string(triangles) +
               " triangles";
    if (triangles > INT32_MAX / 3)
        return "triangle count " + std::to_string(triangles) + " is too large";
    mesh->indices.resize(size_t(triangles) * 3);
    for (size_t t = 0; t < size_t(triangles); ++t, p += triangle_record_bytes)
        for (size_t k = 0; k < 3; ++k)
            mesh->indices[3 * t + k] = load_u32_le(p + 4 * k);

    int64_t vertices = 0;
    error = read_count(p, end, "vertex", &vertices);
    if (!error.empty())
        return error;
    const int64_t whole_vertices = int64_t(size_t(end - p) / vertex_record_bytes);
    if (whole_vertices < vertices)
        return "vertex block ends after " + std::to_string(whole_vertices) + " of " + std::to_string(vertices) +
               " vertices";
    mesh->vertices.resize(size_t(vertices) * vertex_floats);
    static const size_t kept_floats[vertex_floats] = {0, 1, 2, 6, 7};  // x, y, z, u, v
    for (size_t v = 0; v < size_t(vertices); ++v, p += vertex_record_bytes)
        for (size_t k = 0; k < vertex_floats; ++k)
            mesh->vertices[vertex_floats * v + k] = load_f32_le(p + 4 * kept_floats[k]);

    // An index at or beyond the vertex count would make the draw read past the buffer.
    for (size_t i = 0; i < mesh->indices.size(); ++i)
        if (mesh->indices[i] >= uint64_t(vertices))
            return "triangle " + std::to_string(i / 3) + " refers to vertex " + std::to_string(mesh->indices[i]) +
                   " of only " + std::to_string(vertices);
    return "";
}

void Scene::load_mesh()
{
    std::cout << "Loading " << mesh_file << "..." << std::endl;
    std::string bytes;
    {
        std::ifstream input_stream(mesh_file, std::ios::binary);
        assert(input_stream.is_open());
        input_stream.seekg(0, std::ios::end);
        const std::streamoff size = input_stream.tellg();
        input_stream.seekg(0, std::ios::beg);
        if (size < 0)
            stop_loading(mesh_file, "cannot tell the file's size");
        bytes.resize(size_t(size));
        if (!input_stream.read(&bytes[0], std::streamsize(size)))
            stop_loading(mesh_file, "cannot be read");
    }
    MeshArrays mesh;
    const std::string error = parse_mesh(bytes.data(), bytes.size(), &mesh);
    if (!error.empty())
        stop_loading(mesh_file, error);
    std::string().swap(bytes);

    vertex_count = int32_t(mesh.vertices.size() / vertex_floats);
    index_count = int32_t(mesh.indices.size());
    glGenBuffers(1, &vertex_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertex_count) * vertex_stride_bytes, mesh.vertices.data(),
                 GL_STATIC_DRAW);
    // Bound as an element array only when drawing.
    glGenBuffers(1, &index_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, index_buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(index_count) * sizeof(uint32_t), mesh.indices.data(), GL_STATIC_DRAW);
}

// ---------------------------------------------------------------------------
// Construction, update, draw

Scene::Scene()
{
    load_mesh();
    load_lighting_images();
    // Images that come into use only after a key press are checked now, so that
    // a bad file stops start-up rather than a flight: first the sizes of the
    // summed ones, then every texture that can be uploaded against the GL's
    // limits (a sum has the size of its first image).
    check_lighting_image_sizes();
    for (const char* suffix : light_sets) {
        auto check = [&](const char* name, GLenum target) {
            const std::string file = name + std::string(suffix);
            check_texture_size("data/" + file, target, cached_image(file));
        };
        check(summed_diffuse[0], GL_TEXTURE_2D);
        check(summed_scattering[0], GL_TEXTURE_3D);
        check("indirect-specular", GL_TEXTURE_2D);
        check("indirect-specular-notexture", GL_TEXTURE_2D);
    }
    update_lighting_textures();
    ocean = std::make_unique<Ocean>();
    scene_program = std::make_unique<Program>("shaders/zarn.glsl", 0);
}

Scene::~Scene()
{
    // The program first, then the ocean; buffers and lighting textures are kept
    // until the process ends.
    scene_program.reset();
    ocean.reset();
}

void Scene::update(float t)
{
    waves_texture = ocean->update(t);
    if (lighting_options.reload_textures)
        update_lighting_textures();
}

void Scene::draw(float exposure, const float clip_from_world[16], const float world_camera[3])
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, diffuse_texture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_3D, scattering_texture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, specular_texture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_3D, ward_texture);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D_ARRAY, waves_texture);

    const GLuint program = scene_program->program_id;
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "exposure"), exposure);
    glUniformMatrix4fv(glGetUniformLocation(program, "clipFromWorld"), 1, GL_TRUE, clip_from_world);
    glUniform3f(glGetUniformLocation(program, "worldCamera"), world_camera[0], world_camera[1], world_camera[2]);
    glUniform1i(glGetUniformLocation(program, "diffuseSampler"), 0);
    glUniform1i(glGetUniformLocation(program, "scatteringSampler"), 1);
    glUniform1i(glGetUniformLocation(program, "specularSampler"), 2);
    glUniform1i(glGetUniformLocation(program, "wardSampler"), 3);
    glUniform1i(glGetUniformLocation(program, "wavesSampler"), 4);
    glUniform3f(glGetUniformLocation(program, "lightingOptions"), lighting_options.single_light ? 1.0f : 0.0f,
                lighting_options.direct_specular ? 1.0f : 0.0f, lighting_options.indirect_specular ? 1.0f : 0.0f);
    const std::array<float, 4> grid_sizes = ocean->grid_sizes();
    glUniform4f(glGetUniformLocation(program, "gridSizes"), grid_sizes[0], grid_sizes[1], grid_sizes[2],
                grid_sizes[3]);

    const GLuint vpos = GLuint(glGetAttribLocation(program, "vpos"));
    const GLuint vtex = GLuint(glGetAttribLocation(program, "vtex"));
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    glVertexAttribPointer(vpos, 3, GL_FLOAT, GL_FALSE, vertex_stride_bytes, reinterpret_cast<const void*>(0));
    glVertexAttribPointer(vtex, 2, GL_FLOAT, GL_FALSE, vertex_stride_bytes,
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(vpos);
    glEnableVertexAttribArray(vtex);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
    glDrawElements(GL_TRIANGLES, index_count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(0));
    glDisableVertexAttribArray(vpos);
    glDisableVertexAttribArray(vtex);
}
