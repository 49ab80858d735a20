// The decoded images of the world (see image_cache.h): every lighting image,
// the collision map and the ward table read once at start-up into
// image_cache, each file's header checked against the GL's limits and against
// the files it is summed with before its pixels are decoded; and the world's
// stamp. Pixel decoding is rgbe.cpp's; what the images become is
// lighting_textures.cpp's and the ground height zarn.cpp's.
#include "image_cache.h"

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include <sys/mman.h>

#include "data_file.h"
#include "program.h"
#include "rgbe.h"
#include "world_format.h"

namespace {
using world_format::ImageFile;
using world_format::IMAGE_FILES;
const std::string ward_path = world_format::data_path(world_format::WARD_FILE);
const char* const ward_file = ward_path.c_str();
const int32_t ward_width = world_format::WARD_POSITIONS, ward_height = world_format::WARD_AZIMUTHS,
              ward_depth = world_format::WARD_ELEVATIONS;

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

}  // namespace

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


std::map<std::string, Image*> image_cache;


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

