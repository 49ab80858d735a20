// The scene (see zarn.h): reads the world mesh and every lighting image once at
// start-up, sums the enabled light paths into float textures whenever an option
// changes, answers the ground height under the camera and draws the world in
// one indexed draw. RGBE decoding is left to rgbe.cpp, the waves to the Ocean,
// the shading to shaders/zarn.glsl.
#include "zarn.h"

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>

#include <sys/mman.h>

#include "data_file.h"
#include "rgbe.h"
#include "world_format.h"

// The data files' names and layouts are world_format.h's; these are the
// Scene's own names for them.
namespace {
using world_format::ImageFile;
using world_format::IMAGE_FILES;
const std::string mesh_path = world_format::data_path(world_format::MESH_FILE);
const std::string ward_path = world_format::data_path(world_format::WARD_FILE);
const char* const mesh_file = mesh_path.c_str();
const char* const ward_file = ward_path.c_str();
const int32_t ward_width = world_format::WARD_POSITIONS, ward_height = world_format::WARD_AZIMUTHS,
              ward_depth = world_format::WARD_ELEVATIONS;
const float world_length_km = world_format::LENGTH_KM;
const float world_half_length_km = world_format::HALF_LENGTH_KM;
const float collision_base_radius_km = world_format::COLLISION_BASE_RADIUS_KM;
const float two_pi = 6.28318530718f;

// One vertex on the GPU: x, y, z, u, v.
const int32_t vertex_floats = MESH_VERTEX_FLOATS;
const GLsizei vertex_stride_bytes = vertex_floats * sizeof(float);

// Owner of every Image in image_cache. The Images must outlive the cache and
// every user, exit handlers included, and are never freed while the viewer
// runs; holding them through a global pointer that is never destroyed keeps
// them reachable to the very end, so a leak checker at exit does not count
// them as leaks and exit does not spend time freeing some hundred megabytes.
std::vector<std::unique_ptr<Image>>* const image_store = new std::vector<std::unique_ptr<Image>>;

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

// A sum saturates at the brightest value one RGBE pixel holds: every image at
// that value (1.7e38) would otherwise add up to infinity, which the textures'
// filtering and mip levels turn into NaN (infinity minus infinity) and the
// picture into black. One image at that value already draws white.
void add_floats(float* __restrict sum, const float* __restrict source, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        sum[i] = std::min(sum[i] + source[i], RGBE_LARGEST_VALUE);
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

// Why an image of these sizes cannot become a texture of target
// (GL_TEXTURE_2D or GL_TEXTURE_3D) on the current GL, or "": an upload beyond
// the GL's largest texture would fail and leave the lighting black. Without a
// current context (tests of the loaders) there is no limit to check.
std::string texture_size_problem(int32_t width, int32_t height, int32_t depth, GLenum target)
{
    if (!gl_context_current())
        return "";
    GLint largest = 0;
    glGetIntegerv(target == GL_TEXTURE_3D ? GL_MAX_3D_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE, &largest);
    if (width <= largest && height <= largest && (target != GL_TEXTURE_3D || depth <= largest))
        return "";
    return std::to_string(width) + " x " + std::to_string(height) +
           (target == GL_TEXTURE_3D ? " x " + std::to_string(depth) : "") +
           " texels exceed this GL's largest texture side of " + std::to_string(largest);
}

// Throws DataError naming what when image cannot become a texture of target.
void check_texture_size(const std::string& what, GLenum target, const Image& image)
{
    const std::string problem = texture_size_problem(image.width, image.height, image.depth, target);
    if (!problem.empty())
        throw DataError(what, problem);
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

std::string read_image_header(FILE* file, int32_t depth, ImageHeader* header)
{
    int32_t width = 0, rows = 0;
    std::string problem = rgbe_header_problem(file, &width, &rows);
    if (!problem.empty())
        return problem;
    if (width <= 0 || rows <= 0)
        return "image size " + std::to_string(width) + " x " + std::to_string(rows) + " is not positive";
    // The header's sizes become an allocation only once the file holds them.
    problem = world_format::flat_pixels_problem(file, width, rows);
    if (!problem.empty())
        return problem;
    // Slices are stacked rows; with a remainder nobody can tell where each
    // slice starts, and with fewer rows than slices there is no slice at all.
    if (depth > 1 && rows % depth != 0)
        return std::to_string(rows) + " rows do not make " + std::to_string(depth) + " slices of equal height";
    header->width = width;
    header->rows = rows;
    return "";
}

std::string read_image_pixels(FILE* file, const ImageHeader& header, int32_t depth, Image* image)
{
    // Not cleared: every float is written by the decoder.
    const int32_t pixels = header.width * header.rows;
    image->data = allocate_floats(size_t(pixels) * 3);
    const std::string problem = rgbe_pixels_problem(file, image->data.get(), pixels);
    if (!problem.empty())
        return problem;
    image->width = header.width;
    image->height = header.rows / depth;
    image->depth = depth;
    return "";
}

std::string read_image(FILE* file, int32_t depth, Image* image)
{
    ImageHeader header;
    const std::string problem = read_image_header(file, depth, &header);
    return problem.empty() ? read_image_pixels(file, header, depth, image) : problem;
}

int odd_size_out(const std::vector<std::optional<std::pair<int32_t, int32_t>>>& sizes, int32_t* partner)
{
    // The size most members share; on a tie the one that comes first.
    std::optional<std::pair<int32_t, int32_t>> common;
    size_t most = 0;
    for (const auto& size : sizes) {
        if (!size)
            continue;
        const size_t n = size_t(std::count(sizes.begin(), sizes.end(), size));
        if (n > most) {
            most = n;
            common = size;
        }
    }
    for (size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] && sizes[i] != common) {
            *partner = int32_t(std::find(sizes.begin(), sizes.end(), common) - sizes.begin());
            return int32_t(i);
        }
    return -1;
}

// Files whose sizes must agree: those summed into one lighting texture, for
// either light set (the first of each list gives the sum its size), and the
// four specular maps, which take turns as one texture: none of them may take
// more memory than the others of its group.
namespace {
const char* const summed_diffuse[] = {"direct", "direct-diffuse", "direct-diffuse-notexture", "indirect-diffuse",
                                      "indirect-diffuse-notexture"};
const char* const summed_scattering[] = {"direct-scattering", "indirect-scattering",
                                         "indirect-scattering-notexture"};
const auto& light_sets = world_format::LIGHT_SET_SUFFIXES;

using SliceSize = std::pair<int32_t, int32_t>;  // width, rows per slice

struct SizeGroup {
    std::vector<std::string> names;
    bool volumes = false;  // compared slice by slice
    bool summed = true;    // else alternatives for one texture
};

const std::vector<SizeGroup>& size_groups()
{
    static const std::vector<SizeGroup> groups = [] {
        std::vector<SizeGroup> list;
        for (const char* suffix : light_sets)
            for (bool volumes : {false, true}) {
                SizeGroup group;
                group.volumes = volumes;
                for (const char* base : volumes ? std::vector<const char*>(std::begin(summed_scattering),
                                                                           std::end(summed_scattering))
                                                : std::vector<const char*>(std::begin(summed_diffuse),
                                                                           std::end(summed_diffuse)))
                    group.names.push_back(base + std::string(suffix));
                list.push_back(group);
            }
        SizeGroup specular;
        specular.summed = false;
        for (const world_format::ImageFile& file : IMAGE_FILES)
            if (file.kind == world_format::ImageKind::specular)
                specular.names.push_back(file.name);
        list.push_back(specular);
        return list;
    }();
    return groups;
}

// The group that name belongs to, or none.
const SizeGroup* size_group_of(const std::string& name)
{
    for (const SizeGroup& group : size_groups())
        if (std::find(group.names.begin(), group.names.end(), name) != group.names.end())
            return &group;
    return nullptr;
}

// Throws DataError for the member of group whose slice size differs from what
// the others share (see odd_size_out), measured against one that has it.
void check_group_sizes(const SizeGroup& group, const std::vector<std::optional<SliceSize>>& sizes)
{
    int32_t partner = -1;
    const int32_t odd = odd_size_out(sizes, &partner);
    if (odd < 0)
        return;
    const SliceSize& a = *sizes[size_t(odd)];
    const SliceSize& b = *sizes[size_t(partner)];
    throw DataError("data/" + group.names[size_t(odd)],
                    std::string(group.volumes ? "slice size " : "image size ") + std::to_string(a.first) + " x " +
                        std::to_string(a.second) + " does not match the " + std::to_string(b.first) + " x " +
                        std::to_string(b.second) + " of data/" + group.names[size_t(partner)] +
                        (group.summed ? ", with which it is summed" : ", with which it takes turns as the texture"));
}

// The slice size in the header of data/name, for comparing partners before
// their turn comes; none if the file cannot be read that far (its own turn
// will say why).
std::optional<SliceSize> peek_slice_size(const std::string& name, int32_t depth)
{
    const std::string path = world_format::data_path(name);
    try {
        require_regular_file(path);
    } catch (const DataError&) {
        return std::nullopt;
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    ImageHeader header;
    const bool read = read_image_header(file, depth, &header).empty();
    fclose(file);
    if (!read)
        return std::nullopt;
    return SliceSize{header.width, header.rows / depth};
}

// Which texture an image file becomes once summed or uploaded; the collision
// map is only read on the CPU.
std::optional<GLenum> texture_target(const std::string& name)
{
    if (name == world_format::COLLISION_FILE)
        return std::nullopt;
    return world_format::image_depth(name) > 1 ? GL_TEXTURE_3D : GL_TEXTURE_2D;
}

// Opens path "rb" as the image fill and the font do: anything but a regular
// file is refused, and a file that does not open stops start-up at the
// assertion that the Part of each reader fixes, after one line saying why.
FILE* open_image_file(const std::string& path)
{
    require_regular_file(path);
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        report_unopened(path, errno);
    assert(file != NULL);
    return file;
}

// The ward table's values are radiances: a non-finite one would spread NaN over
// the sea's glints.
void check_ward_values(const Image& ward)
{
    const size_t floats = size_t(ward.width) * ward.height * ward.depth * 3;
    for (size_t i = 0; i < floats; ++i)
        if (!std::isfinite(ward.data[i])) {
            const size_t cell = i / 3;
            const size_t x = cell % size_t(ward.width), y = cell / size_t(ward.width) % size_t(ward.height),
                         z = cell / (size_t(ward.width) * ward.height);
            throw DataError(ward_file, "cell (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                           std::to_string(z) + ") channel " + std::to_string(i % 3) + " holds " +
                                           std::to_string(ward.data[i]) + ", not a finite value");
        }
}
}  // namespace

void load_lighting_images()
{
    // Slice sizes of the files read so far, for checking each header against
    // its partners before its pixels are decoded.
    std::map<std::string, SliceSize> read_sizes;
    for (const ImageFile& entry : IMAGE_FILES) {
        std::cout << "Loading data/" << entry.name << "..." << std::endl;
        const std::string path = world_format::data_path(entry.name);
        auto image = std::make_unique<Image>();
        image->depth = entry.depth;
        FILE* file = open_image_file(path);
        std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
        ImageHeader header;
        std::string error = read_image_header(file, entry.depth, &header);
        if (!error.empty())
            throw DataError(path, error);
        read_sizes[entry.name] = {header.width, header.rows / entry.depth};

        // A size no GL texture can take is this file's fault alone.
        if (const auto target = texture_target(entry.name)) {
            const std::string problem = texture_size_problem(header.width, header.rows / entry.depth, entry.depth, *target);
            if (!problem.empty())
                throw DataError(path, problem);
        }

        // Measured against every file it is summed (or takes turns) with,
        // those still to come by their headers, before its pixels are
        // decoded: the first of a sum has no partner read yet. An odd one
        // still to come is left to its own turn.
        const SizeGroup no_group;
        const SizeGroup* const found = size_group_of(entry.name);
        const SizeGroup& group = found ? *found : no_group;
        std::vector<std::optional<SliceSize>> sizes;
        for (const std::string& member : group.names) {
            const auto known = read_sizes.find(member);
            sizes.push_back(known != read_sizes.end() ? std::optional<SliceSize>(known->second)
                                                      : peek_slice_size(member, entry.depth));
        }
        int32_t partner = -1;
        const int32_t odd = odd_size_out(sizes, &partner);
        if (odd >= 0 && read_sizes.count(group.names[size_t(odd)]) != 0)
            check_group_sizes(group, sizes);

        error = read_image_pixels(file, header, entry.depth, image.get());
        if (!error.empty())
            throw DataError(path, error);
        if (image_cache.emplace(entry.name, image.get()).second)
            image_store->push_back(std::move(image));
    }
    for (const auto& alias : world_format::IMAGE_ALIASES)
        image_cache[alias[0]] = image_cache[alias[1]];

    auto ward = std::make_unique<Image>(zero_image(ward_width, ward_height, ward_depth));
    const size_t ward_floats = size_t(ward_width) * ward_height * ward_depth * 3;
    require_regular_file(ward_file);
    std::ifstream input_stream(ward_file, std::ios::binary);
    if (!input_stream.is_open())
        report_unopened(ward_file, errno);
    assert(input_stream.is_open());
    // A short file leaves the cells it lacks at zero; bytes beyond the table are ignored.
    input_stream.read(reinterpret_cast<char*>(ward->data.get()), std::streamsize(ward_floats * sizeof(float)));
    input_stream.close();
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t i = 0; i < ward_floats; ++i)
        ward->data[i] = world_format::load_f32_le(reinterpret_cast<const char*>(&ward->data[i]));
#endif
    check_ward_values(*ward);
    if (image_cache.emplace("ward.hdr", ward.get()).second)
        image_store->push_back(std::move(ward));
}

void check_lighting_image_sizes()
{
    for (const SizeGroup& group : size_groups()) {
        std::vector<std::optional<SliceSize>> sizes;
        for (const std::string& name : group.names) {
            const Image& image = cached_image(name);
            sizes.push_back(SliceSize{image.width, image.height});
        }
        check_group_sizes(group, sizes);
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

    const Image& map = cached_image(world_format::COLLISION_FILE);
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
    std::string suffix = world_format::LIGHT_SET_SUFFIXES[options.single_light ? 0 : 1];
    const Image& direct = cached_image("direct" + suffix);  // has no untextured variant
    if (!options.textures)
        suffix = world_format::UNTEXTURED_INFIX + suffix;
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
    // Coarser levels for pixels that span several texels, read only through
    // the lighting's own sampler (see fit_surface_target): one texel picked
    // out of many is what made distant land and the far side shimmer. The
    // texture's own filter stays GL_LINEAR, so other readers see level 0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, LIGHTMAP_TOP_LEVEL);
    glGenerateMipmap(GL_TEXTURE_2D);
    upload_texture("scattering lighting", &scattering_texture, GL_TEXTURE1, GL_TEXTURE_3D, GL_RGBA32F,
                   GL_CLAMP_TO_EDGE, sums.scattering, sums.scattering.data.get());
    // The specular map goes once around the axis along T.
    upload_texture("specular lighting", &specular_texture, GL_TEXTURE2, GL_TEXTURE_2D, GL_RGB32F, GL_REPEAT,
                   *sums.specular, sums.specular->data.get());
    // Coarser levels for the reflection in distant, rough water, read only
    // through the lighting's own sampler: there neighbouring pixels reflect
    // points of the map far apart, and one texel of each drew streaks along
    // the axis.
    glGenerateMipmap(GL_TEXTURE_2D);
    if (ward_texture == 0) {
        upload_texture("ward table", &ward_texture, GL_TEXTURE3, GL_TEXTURE_3D, GL_RGBA32F, GL_CLAMP_TO_EDGE,
                       *sums.ward, sums.ward->data.get());
        // Coarser levels of the glossy reflection, wider lobes: where a
        // pixel of sea holds waves too small to draw, the shader reads the
        // level as wide as the spread of their slopes, so the reflection of
        // a source is a wide, dim path (as a finer picture averages it) rather
        // than a tight, bright blob.
        glGenerateMipmap(GL_TEXTURE_3D);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    }
    lighting_options.reload_textures = 0;
}

// ---------------------------------------------------------------------------
// Mesh

void Scene::load_mesh()
{
    std::cout << "Loading " << mesh_file << "..." << std::endl;
    MeshArrays mesh;
    {
        require_regular_file(mesh_file);
        std::ifstream input_stream(mesh_file, std::ios::binary);
        if (!input_stream.is_open())
            report_unopened(mesh_file, errno);
        assert(input_stream.is_open());
        const std::string error = read_mesh(input_stream, regular_file_size(mesh_file), &mesh);
        if (!error.empty())
            throw DataError(mesh_file, error);
    }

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

void check_world_stamp()
{
    if (!folder_holds_files("data"))
        return;  // the mesh's open reports it, with the hint to make a world
    const std::string stamp_file = "data/VERSION";
    const char* const again = "bake it again with ./run.sh or zarnbake --output data";
    require_regular_file(stamp_file);
    std::ifstream input_stream(stamp_file, std::ios::binary);
    // Missing, it marks an unfinished world; there but unreadable, it says
    // nothing about the world.
    if (!input_stream.is_open() && errno == ENOENT)
        throw DataError(stamp_file, std::string(strerror(errno)) +
                                        ": the world in data/ is incomplete (an interrupted bake?); " + again);
    if (!input_stream.is_open())
        throw DataError(stamp_file, std::string("cannot be read: ") + strerror(errno));
    // Only the start of the first line matters, however long the file is.
    std::string line(256, '\0');
    errno = 0;
    input_stream.read(&line[0], std::streamsize(line.size()));
    if (input_stream.bad())
        throw DataError(stamp_file, std::string("cannot be read: ") + strerror(errno));
    line.resize(size_t(input_stream.gcount()));
    line = line.substr(0, line.find('\n'));
    if (line.find_first_not_of(std::string(" \t\r\0", 4)) == std::string::npos)
        throw DataError(stamp_file, std::string("holds no stamp line: the world in data/ may be incomplete; ") + again);
}

float load_haze_extinction()
{
    const std::string path = world_format::data_path(world_format::HAZE_FILE);
    require_regular_file(path);
    std::ifstream input_stream(path, std::ios::binary);
    if (!input_stream.is_open()) {
        // Worlds written without it keep the haze they were always shown with.
        if (errno == ENOENT)
            return world_format::HAZE_EXTINCTION_PER_KM;
        throw DataError(path, std::string("cannot be read: ") + strerror(errno));
    }
    std::string text(world_format::MAX_HAZE_FILE_BYTES + 1, '\0');
    errno = 0;
    input_stream.read(&text[0], std::streamsize(text.size()));
    if (input_stream.bad())
        throw DataError(path, std::string("cannot be read: ") + strerror(errno));
    text.resize(size_t(input_stream.gcount()));
    if (text.size() > world_format::MAX_HAZE_FILE_BYTES)
        throw DataError(path, "holds more than " + std::to_string(world_format::MAX_HAZE_FILE_BYTES) +
                                  " bytes: it is one number, the haze's extinction per km");
    float per_km = 0;
    const std::string problem = world_format::parse_haze_extinction(text, &per_km);
    if (!problem.empty())
        throw DataError(path, problem);
    return per_km;
}

namespace {

// Value noise on a lattice of `cells` x `cells` over the unit square,
// repeating with it; smoothstep between lattice values hashed from the
// seed and the lattice point.
float tiled_value_noise(float x, float y, int32_t cells, uint32_t seed)
{
    const auto lattice = [&](int32_t i, int32_t j) {
        uint32_t h = uint32_t((i % cells + cells) % cells) * 73856093u ^ uint32_t((j % cells + cells) % cells) * 19349663u ^
                     seed * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return float(h & 0xffffu) / 65535.0f * 2.0f - 1.0f;
    };
    const float u = x * float(cells), v = y * float(cells);
    const int32_t i = int32_t(std::floor(u)), j = int32_t(std::floor(v));
    float fu = u - float(i), fv = v - float(j);
    fu = fu * fu * (3.0f - 2.0f * fu);
    fv = fv * fv * (3.0f - 2.0f * fv);
    const float a = lattice(i, j), b = lattice(i + 1, j), c = lattice(i, j + 1), d = lattice(i + 1, j + 1);
    return (a + (b - a) * fu) * (1.0f - fv) + (c + (d - c) * fu) * fv;
}

// Octaves of tiled_value_noise on the given lattices. Lattices whose sizes
// share no factor keep their cells' corners from lining up into a visible
// grid, as octaves of twice the size each would.
float tiled_octaves(float x, float y, std::initializer_list<std::pair<int32_t, float>> octaves, uint32_t seed)
{
    float sum = 0.0f;
    for (const auto& [cells, amplitude] : octaves)
        sum += amplitude * tiled_value_noise(x, y, cells, seed++);
    return sum;
}

}  // namespace

std::vector<uint8_t> surface_detail_texels()
{
    constexpr int32_t n = DETAIL_TEXELS;
    std::vector<float> channels[3];
    for (std::vector<float>& channel : channels)
        channel.resize(size_t(n) * n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const float u = (float(x) + 0.5f) / n, v = (float(y) + 0.5f) / n;
            const size_t i = size_t(y) * n + size_t(x);
            // For a 64 m tile: cells of 4.9 m down to 0.25 m, the finer ones
            // nearly as strong (grass and soil are rough at every scale).
            channels[0][i] = tiled_octaves(u, v, {{13, 1.0f}, {29, 0.8f}, {61, 0.65f}, {127, 0.5f}, {251, 0.4f}}, 1);
            // Furrows 1 m apart, running along x, in patches about 20 m across.
            const float patches = std::clamp(0.5f + 1.5f * tiled_value_noise(u, v, 3, 7), 0.0f, 1.0f);
            channels[1][i] = patches * std::cos(2.0f * 3.14159265f * 64.0f * v);
            // Cells of 21 m down to 3.8 m.
            channels[2][i] = tiled_octaves(u, v, {{3, 1.0f}, {7, 0.7f}, {17, 0.5f}}, 11);
        }
    std::vector<uint8_t> texels(size_t(n) * n * 4, 255);
    for (int32_t c = 0; c < 3; ++c) {
        // Centred on its mean and scaled to fill -1..1, then stored as
        // 128 + 127 x; the rounding keeps the mean within half a step.
        std::vector<float>& channel = channels[c];
        double mean = 0.0;
        for (float value : channel)
            mean += value;
        mean /= double(channel.size());
        float largest = 1e-6f;
        for (float& value : channel) {
            value -= float(mean);
            largest = std::max(largest, std::fabs(value));
        }
        for (size_t i = 0; i < channel.size(); ++i)
            texels[4 * i + size_t(c)] = uint8_t(std::lround(128.0f + 127.0f * channel[i] / largest));
    }
    return texels;
}

std::array<float, 12> view_corner_directions(const float clip_from_world[16])
{
    // The ray through screen point (x, y) is where clip x - x w and clip y - y w
    // both vanish: the crossing of two planes through the camera, whose
    // direction is the cross product of their normals. Only the x, y and w
    // rows take part; the depth row, ill-conditioned with a near plane of a
    // metre and a far one of 50 km, would move a point 10 km out by a metre.
    // Each direction is scaled to one unit of w (one kilometre in front of the
    // camera), so that the four lie on one plane facing the camera and
    // interpolate across the screen to the exact rays between them.
    const float* row_x = clip_from_world;
    const float* row_y = clip_from_world + 4;
    const float* row_w = clip_from_world + 12;
    std::array<float, 12> directions{};
    for (int corner = 0; corner < 4; ++corner) {
        const double x = corner % 2 == 0 ? -1.0 : 1.0, y = corner < 2 ? -1.0 : 1.0;
        double a[3], b[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = double(row_x[i]) - x * double(row_w[i]);
            b[i] = double(row_y[i]) - y * double(row_w[i]);
        }
        const double d[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double w = d[0] * double(row_w[0]) + d[1] * double(row_w[1]) + d[2] * double(row_w[2]);
        if (w == 0.0 || !std::isfinite(w))
            return {};
        for (int i = 0; i < 3; ++i)
            directions[3 * size_t(corner) + size_t(i)] = float(d[i] / w);
    }
    return directions;
}

Scene::Scene()
{
    check_world_stamp();
    load_mesh();
    // Every image header has been checked against its partners and the GL's
    // limits as it was read, also those that come into use only after 'l' or
    // 't', so that a bad file stops start-up rather than a flight.
    load_lighting_images();
    check_lighting_image_sizes();
    haze_extinction = load_haze_extinction();
    update_lighting_textures();
    ocean = std::make_unique<Ocean>();
    load_scene_program("shaders/zarn.glsl");
    haze_program = std::make_unique<Program>("shaders/haze.glsl", Program::no_geometry, "", Program::Preamble::shared);
    classify_program = std::make_unique<Program>("shaders/classify.glsl", Program::no_geometry, "", Program::Preamble::shared);
    surface_program = std::make_unique<Program>("shaders/surface.glsl", Program::no_geometry, "", Program::Preamble::shared);
    resolve_program = std::make_unique<Program>("shaders/resolve.glsl", Program::no_geometry, "", Program::Preamble::shared);
}

Scene::~Scene()
{
    // The program first, then the ocean; buffers and lighting textures are kept
    // until the process ends.
    scene_program.reset();
    land_program.reset();
    haze_program.reset();
    classify_program.reset();
    surface_program.reset();
    resolve_program.reset();
    ocean.reset();
    if (surface_framebuffer != 0 && gl_context_current()) {
        glDeleteFramebuffers(1, &surface_framebuffer);
        glDeleteTextures(1, &surface_texture);
        glDeleteRenderbuffers(1, &surface_depth);
        glDeleteFramebuffers(1, &lit_framebuffer);
        glDeleteTextures(1, &lit_texture);
        glDeleteRenderbuffers(1, &lit_depth);
        glDeleteFramebuffers(1, &haze_framebuffer);
        glDeleteTextures(1, &haze_texture);
        glDeleteSamplers(1, &lightmap_sampler);
        glDeleteSamplers(1, &specular_sampler);
        glDeleteSamplers(1, &waves_sampler);
        glDeleteTextures(1, &detail_texture);
    }
}

void Scene::fit_surface_target(int32_t width, int32_t height, int32_t samples)
{
    if (surface_framebuffer != 0 && width == surface_width && height == surface_height &&
        samples == surface_samples)
        return;
    if (surface_framebuffer == 0) {
        glGenFramebuffers(1, &surface_framebuffer);
        glGenTextures(1, &surface_texture);
        glGenRenderbuffers(1, &surface_depth);
        glGenFramebuffers(1, &lit_framebuffer);
        glGenTextures(1, &lit_texture);
        glGenRenderbuffers(1, &lit_depth);
        glGenFramebuffers(1, &haze_framebuffer);
        glGenTextures(1, &haze_texture);
        // The lighting's own filters for the lightmap, the specular map and
        // the waves (see light_pixels), all without the anisotropic path:
        // trilinear between the two maps' levels, and bilinear in the waves'
        // nearest level, the shader choosing each level itself.
        glGenSamplers(1, &lightmap_sampler);
        glSamplerParameteri(lightmap_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glSamplerParameteri(lightmap_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(lightmap_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(lightmap_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenSamplers(1, &specular_sampler);
        glSamplerParameteri(specular_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glSamplerParameteri(specular_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(specular_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(specular_sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glGenSamplers(1, &waves_sampler);
        glSamplerParameteri(waves_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glSamplerParameteri(waves_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(waves_sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glSamplerParameteri(waves_sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
        // Ours alone, so its filters are set on it: bilinear in the nearest
        // level, half the reads of trilinear (the shader spreads four
        // lookups over a pixel's footprint, which hides the levels' steps).
        const std::vector<uint8_t> detail = surface_detail_texels();
        glGenTextures(1, &detail_texture);
        glBindTexture(GL_TEXTURE_2D, detail_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        // Sixteen bits a channel for 8-bit texels: the GL's chain of 8-bit
        // levels rounded each average up (llvmpipe), half a step a level,
        // and the distant ground, read from the small levels, came out 2%
        // brighter than the detail's neutral mean.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, DETAIL_TEXELS, DETAIL_TEXELS, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     detail.data());
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    surface_width = width;
    surface_height = height;
    surface_samples = samples;
    // Fixed sample locations: the lighting pass reads sample i of the surface
    // where the target has its own sample i.
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, surface_texture);
    // 16-bit normalised channels, encoded as shaders/surface.glsl says: half
    // the bytes of 32-bit floats, which the rasteriser writes much faster.
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_RGBA16, width, height, GL_TRUE);
    glBindRenderbuffer(GL_RENDERBUFFER, surface_depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, surface_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, surface_texture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, surface_depth);
    // Each sample's neighbour: the pixel across the nearer side of the
    // pixel's square from the sample's place.
    sample_neighbours.assign(2 * size_t(samples), 0);
    for (int32_t i = 0; i < samples && samples > 1; ++i) {
        GLfloat place[2] = {0.5f, 0.5f};
        glGetMultisamplefv(GL_SAMPLE_POSITION, GLuint(i), place);
        const float dx = place[0] - 0.5f, dy = place[1] - 0.5f;
        const bool across_x = std::fabs(dx) >= std::fabs(dy);
        sample_neighbours[2 * size_t(i)] = across_x ? (dx < 0 ? -1 : 1) : 0;
        sample_neighbours[2 * size_t(i) + 1] = across_x ? 0 : (dy < 0 ? -1 : 1);
    }
    // Eight bits a channel: the lit picture is already tone-mapped and
    // gamma-encoded, as the target will hold it.
    glBindTexture(GL_TEXTURE_2D, lit_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, lit_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, lit_texture, 0);
    // Sea and land marks for the lighting's two programs.
    glBindRenderbuffer(GL_RENDERBUFFER, lit_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, lit_depth);
    // The haze at every other pixel of every other row: radiance and the
    // distance code it was integrated to, in floats, so that a pixel the haze
    // pass integrated gets its own value back exactly.
    glBindTexture(GL_TEXTURE_2D, haze_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, haze_width(), haze_height(), 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, haze_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, haze_texture, 0);
}

void Scene::load_scene_program(const std::string& file_name)
{
    scene_program = std::make_unique<Program>(file_name, Program::no_geometry, "", Program::Preamble::shared);
    land_program = std::make_unique<Program>(file_name, Program::no_geometry, "_LAND_", Program::Preamble::shared);
}

void Scene::update(float t)
{
    waves_texture = ocean->update(t);
    if (lighting_options.reload_textures)
        update_lighting_textures();
}

void Scene::draw_surfaces(const float clip_from_world[16])
{
    const GLfloat no_surface[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, no_surface);
    glClear(GL_DEPTH_BUFFER_BIT);
    const GLuint program = surface_program->program_id;
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "clipFromWorld"), 1, GL_TRUE, clip_from_world);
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

void Scene::set_lighting_uniforms(GLuint program, float exposure, const std::array<float, 12>& view_corners,
                                  const float world_camera[3])
{
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "exposure"), exposure);
    glUniform3fv(glGetUniformLocation(program, "viewCorners"), 4, view_corners.data());
    glUniform3f(glGetUniformLocation(program, "worldCamera"), world_camera[0], world_camera[1], world_camera[2]);
    glUniform2f(glGetUniformLocation(program, "screenSize"), float(surface_width), float(surface_height));
    glUniform1f(glGetUniformLocation(program, "hazeExtinction"), haze_extinction);
    glUniform1i(glGetUniformLocation(program, "diffuseSampler"), 0);
    glUniform1i(glGetUniformLocation(program, "scatteringSampler"), 1);
    glUniform1i(glGetUniformLocation(program, "specularSampler"), 2);
    glUniform1i(glGetUniformLocation(program, "wardSampler"), 3);
    glUniform1i(glGetUniformLocation(program, "wavesSampler"), 4);
    glUniform1i(glGetUniformLocation(program, "surfaceSampler"), 5);
    glUniform1i(glGetUniformLocation(program, "hazeSampler"), 7);
    glUniform1i(glGetUniformLocation(program, "detailSampler"), 8);
    // The detail stands for the surfaces' textures, and goes with them.
    glUniform1f(glGetUniformLocation(program, "surfaceDetail"), lighting_options.textures ? 1.0f : 0.0f);
    glUniform3f(glGetUniformLocation(program, "lightingOptions"), lighting_options.single_light ? 1.0f : 0.0f,
                lighting_options.direct_specular ? 1.0f : 0.0f, lighting_options.indirect_specular ? 1.0f : 0.0f);
    const std::array<float, 4> grid_sizes = ocean->grid_sizes();
    glUniform4f(glGetUniformLocation(program, "gridSizes"), grid_sizes[0], grid_sizes[1], grid_sizes[2],
                grid_sizes[3]);
}

void Scene::light_pixels(float exposure, const float clip_from_world[16], const float world_camera[3])
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, diffuse_texture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_3D, scattering_texture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, specular_texture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_3D, ward_texture);
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, surface_texture);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D_ARRAY, waves_texture);

    // The rays through the screen's corners, for all three programs below.
    const std::array<float, 12> view_corners = view_corner_directions(clip_from_world);

    // The haze, at half resolution; the lighting reads it on unit 7.
    glBindFramebuffer(GL_FRAMEBUFFER, haze_framebuffer);
    glViewport(0, 0, haze_width(), haze_height());
    const GLuint haze = haze_program->program_id;
    glUseProgram(haze);
    glUniform3fv(glGetUniformLocation(haze, "viewCorners"), 4, view_corners.data());
    glUniform3f(glGetUniformLocation(haze, "worldCamera"), world_camera[0], world_camera[1], world_camera[2]);
    glUniform2f(glGetUniformLocation(haze, "screenSize"), float(surface_width), float(surface_height));
    glUniform1f(glGetUniformLocation(haze, "hazeExtinction"), haze_extinction);
    glUniform1i(glGetUniformLocation(haze, "scatteringSampler"), 1);
    glUniform1i(glGetUniformLocation(haze, "surfaceSampler"), 5);
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    end_pass(pass_times.haze);
    glBindFramebuffer(GL_FRAMEBUFFER, lit_framebuffer);
    glViewport(0, 0, surface_width, surface_height);
    glActiveTexture(GL_TEXTURE7);
    glBindTexture(GL_TEXTURE_2D, haze_texture);
    glActiveTexture(GL_TEXTURE8);
    glBindTexture(GL_TEXTURE_2D, detail_texture);
    glActiveTexture(GL_TEXTURE4);

    // The lightmap, the specular map and the waves through the lighting's
    // own samplers: their textures' anisotropic filtering takes llvmpipe's
    // slowest path (ten times the cost for the lightmap), and the shader
    // picks each level itself. Unbound again below, so the caller sees the
    // textures' own filters.
    glBindSampler(0, lightmap_sampler);
    glBindSampler(2, specular_sampler);
    glBindSampler(4, waves_sampler);

    // The marks: depth only, every pixel.
    GLboolean colour_writes[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, colour_writes);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_ALWAYS);
    glUseProgram(classify_program->program_id);
    glUniform1i(glGetUniformLocation(classify_program->program_id, "surfaceSampler"), 5);
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    end_pass(pass_times.marks);

    // The rectangles lie at depth 0.5, between the marks; each variant lights
    // only the pixels whose mark lets it through.
    glColorMask(colour_writes[0], colour_writes[1], colour_writes[2], colour_writes[3]);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LESS);
    set_lighting_uniforms(land_program->program_id, exposure, view_corners, world_camera);
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    end_pass(pass_times.land);
    glDepthFunc(GL_GREATER);
    set_lighting_uniforms(scene_program->program_id, exposure, view_corners, world_camera);
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    end_pass(pass_times.sea);
    glDepthFunc(GL_ALWAYS);
    glBindSampler(0, 0);
    glBindSampler(2, 0);
    glBindSampler(4, 0);
}

void Scene::resolve_edges()
{
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_2D, lit_texture);
    // The edges measure in lightmap texels; light_pixels left the lightmap on unit 0.
    GLint lightmap_width = 0, lightmap_height = 0;
    glActiveTexture(GL_TEXTURE0);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &lightmap_width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &lightmap_height);
    glActiveTexture(GL_TEXTURE4);
    const GLuint program = resolve_program->program_id;
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "surfaceSampler"), 5);
    glUniform1i(glGetUniformLocation(program, "colourSampler"), 6);
    glUniform1i(glGetUniformLocation(program, "surfaceSamples"), surface_samples);
    glUniform2f(glGetUniformLocation(program, "lightmapSize"), float(lightmap_width), float(lightmap_height));
    // The program looks at four samples at most (see shaders/resolve.glsl).
    glUniform2iv(glGetUniformLocation(program, "sampleNeighbours"), std::min(surface_samples, 4),
                 sample_neighbours.data());
    glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    end_pass(pass_times.resolve);
}

void Scene::end_pass(double& slot)
{
    if (!time_passes)
        return;
    glFinish();
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    slot = now - pass_start;
    pass_start = now;
}

void Scene::draw(float exposure, const float clip_from_world[16], const float world_camera[3])
{
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLint target = 0, target_samples = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    glGetIntegerv(GL_SAMPLES, &target_samples);

    // The surfaces, at the target's size and sample count.
    end_pass(pass_times.surfaces);  // starts the clock
    glActiveTexture(GL_TEXTURE5);
    fit_surface_target(viewport[2], viewport[3], std::max(target_samples, 1));
    glBindFramebuffer(GL_FRAMEBUFFER, surface_framebuffer);
    glViewport(0, 0, viewport[2], viewport[3]);
    draw_surfaces(clip_from_world);
    end_pass(pass_times.surfaces);

    // The rectangles over the screen cover every pixel whatever the depth
    // buffers hold, and leave the caller's depth as it was; the lighting
    // tests its own depth buffer, which needs the test on.
    GLint depth_function = GL_LESS;
    GLboolean depth_writes = GL_TRUE;
    const GLboolean depth_test = glIsEnabled(GL_DEPTH_TEST);
    glGetIntegerv(GL_DEPTH_FUNC, &depth_function);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_FALSE);

    // The lighting, once per pixel, into lit_texture: haze, marks, land, sea.
    glBindFramebuffer(GL_FRAMEBUFFER, lit_framebuffer);
    light_pixels(exposure, clip_from_world, world_camera);

    // Into the caller's target and viewport.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    resolve_edges();
    glDepthFunc(GLenum(depth_function));
    glDepthMask(depth_writes);
    if (!depth_test)
        glDisable(GL_DEPTH_TEST);
}
