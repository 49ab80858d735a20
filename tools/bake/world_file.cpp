// World files (see world_file.h): toml++ parses, a table of keys says what
// each may hold and where it goes in the WorldDesc; libpng decodes PNG maps
// and stb_image JPEG ones.
#include "world_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include <toml++/toml.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <png.h>

#include "default_world.h"
#include "output.h"

namespace bake {

// Bytes below 0x20 and the byte 0x7f become a four-character escape, so a line break in the text
// shows as \x0a and cannot start a new line. Bytes from 0x80 up pass unchanged, which keeps UTF-8
// readable. The limit longest counts bytes of the input, so escapes and the closing note can make
// the result longer than it.
std::string printable(const std::string& text, size_t longest)
{
    std::string out;
    size_t end = text.size();
    if (end > longest) {
        end = longest;
        // text[end] is the first byte to be dropped. While it is a UTF-8 continuation byte
        // (10xxxxxx) the cut moves back, so no character is split: with longest 64 and a two-byte
        // character at 63 and 64, end becomes 63 and the whole character goes.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
            --end;
    }
    for (size_t i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += char(c);
        }
    }
    return end < text.size() ? out + "... (" + std::to_string(text.size()) + " bytes)" : out;
}

namespace {

// What a key holds: a number, a whole number, a switch, a colour (three
// numbers from 0 to 1), a pair of numbers, a file name; the palette and the
// sources are lists of their own.
enum class Kind { number, whole, flag, colour, pair, file };

// How a pair's two numbers relate: a range [smallest, largest], the two
// levels of a blend (which must differ), or two sizes.
enum class PairRule { range, blend, sizes };

// One row of a key table. The pointer has no type, so kind alone tells read_key and
// world_keys_table what it points to; a row whose kind does not fit its field still compiles, but
// writes the wrong type into memory.
struct Key {
    const char* name;  // dotted path
    Kind kind;
    // Points to a float for number, int for whole (uint32_t for seed), bool for flag, Vec3 for
    // colour, Blend for pair and std::string for file. The row does not own it, so the field must
    // outlive the table.
    void* target;
    double lo, hi;     // allowed values (each of a pair's or colour's numbers)
    const char* unit;
    const char* meaning;
    // Read for pairs alone; the other kinds leave the default.
    PairRule rule = PairRule::range;
};

// The keys of a world file and where each goes in desc. The table also makes
// the documentation's, so every key's range and meaning is written once.
std::vector<Key> world_keys(WorldDesc& d, std::string& height_map, std::string& colour_map, Blend& height_range)
{
    // References, not copies: the rows below take addresses of these members, and those must lie
    // in the caller's desc after the function returns.
    WorldDesc::Land& l = d.land;
    WorldDesc::Surfaces& s = d.surfaces;
    using K = Kind;
    using R = PairRule;
    // The order of the rows is the order of the documentation's table. Limits hold for each number
    // of a pair or colour; flags and file names are not checked against theirs. A new setting
    // needs just a row here, as long as its field has the type its kind stands for.
    return {
        {"seed", K::whole, &d.seed, 0, 4294967295.0, "", "mixed into every noise field and random choice"},
        {"sea.half_width", K::number, &d.sea.half_width, 0.5, SEA_HALF_WIDTH, "km",
         "the sea covers x from -half_width to half_width (at most the 4.5 km the viewer's glint table spans)"},
        {"sea.colour", K::colour, &d.sea.colour, 0, 1, "albedo", "the water's own colour"},
        {"land.lowest", K::number, &l.lowest, 0.002, 0.5, "km", "no land lies lower above the sea"},
        {"land.inland_base", K::number, &l.inland_base, -1, 2, "km", "height the land gains inland of the coast"},
        {"land.inland_width", K::number, &l.inland_width, 0.05, 10, "km", "distance from the coast over which it gains it"},
        {"land.inland_rise", K::number, &l.inland_rise, -0.1, 0.2, "km/km", "further rise per km inland"},
        {"land.coast_low", K::number, &l.coast_low, 0, 0.5, "km", "height of the low coast (beaches)"},
        {"land.cliffs", K::number, &l.cliffs, 0, 1, "km", "extra height of the sea cliffs"},
        {"land.coast_frequency", K::number, &l.coast_frequency, 0.01, 5, "1/km", "how often cliffs and beaches alternate"},
        {"land.coast_edge", K::pair, &l.coast_edge, -1.5, 1.5, "noise", "noise levels from beach to full cliff", R::blend},
        {"land.hills.height", K::number, &l.hills.height, 0, 1.5, "km", "hills' amplitude"},
        {"land.hills.frequency", K::number, &l.hills.frequency, 0.01, 5, "1/km", "hills' noise frequency"},
        {"land.hills.octaves", K::whole, &l.hill_octaves, 1, 8, "", "hills' detail: noise octaves"},
        {"land.plateaus.height", K::number, &l.plateaus.height, 0, 1.5, "km", "plateaus' height"},
        {"land.plateaus.frequency", K::number, &l.plateaus.frequency, 0.01, 5, "1/km", "plateaus' noise frequency"},
        {"land.plateaus.edge", K::pair, &l.plateau_edge, -1.5, 1.5, "noise",
         "noise levels from plateau foot to top: closer levels, steeper cliffs", R::blend},
        {"land.valleys.depth", K::number, &l.valleys.height, 0, 1.5, "km", "valleys' (canyons') depth"},
        {"land.valleys.frequency", K::number, &l.valleys.frequency, 0.01, 5, "1/km", "valleys' noise frequency"},
        {"land.valleys.edge", K::pair, &l.valley_edge, 0, 1, "noise",
         "ridge-noise levels from valley rim to floor: the lower the first, the wider; the closer, the steeper",
         R::blend},
        {"land.mountains.height", K::number, &l.mountains.height, 0, 2.8, "km", "mountains' height at the ends"},
        {"land.mountains.frequency", K::number, &l.mountains.frequency, 0.01, 5, "1/km", "mountains' noise frequency"},
        {"land.mountains.rise", K::pair, &l.mountain_rise, 0, 18, "km",
         "distance from the middle where the mountains begin to rise and where they are full", R::blend},
        {"land.mountains.power", K::number, &l.mountain_power, 0.1, 8, "", "shape of the rise (1 straight, more: later)"},
        {"land.mountains.base", K::number, &l.mountain_base, 0, 2, "", "share of the height everywhere along a ridge"},
        {"land.mountains.roughness", K::number, &l.mountain_roughness, 0, 2, "", "share of the height from the noise"},
        {"land.mountains.octaves", K::whole, &l.mountain_octaves, 1, 8, "", "mountains' detail: noise octaves"},
        {"land.terraces", K::number, &l.terraces, 0, 0.5, "km", "land rises in steps this high (0: smoothly)"},
        {"land.beaches.reach", K::pair, &l.beach_reach, 0, 2, "km", "distance from the coast where sand fades out, and where it is full", R::blend},
        {"land.beaches.height", K::pair, &l.beach_height, 0, 0.5, "km", "height where sand fades out, and where it is full", R::blend},
        {"land.beaches.colour", K::colour, &l.sand, 0, 1, "albedo", "sand"},
        {"islands.count", K::whole, &d.islands.count, 0, 40, "", "islands in the sea band (fewer if they do not fit)"},
        {"islands.radius", K::pair, &d.islands.radius, 0.2, 3, "km", "smallest and largest island radius", R::range},
        {"islands.height", K::pair, &d.islands.height, 0.01, 1.5, "km", "lowest and highest summit", R::range},
        {"islands.margin", K::number, &d.islands.margin, 0, 2, "km", "kept free of the sea's shores"},
        {"surfaces.plot_size", K::pair, &s.plot_size, 0.02, 5, "km", "a field plot along the axis and around it", R::sizes},
        {"surfaces.plot_warp", K::number, &s.plot_warp, 0, 1, "km", "how far the plots' grid is bent"},
        {"surfaces.lowland", K::colour, &s.lowland, 0, 1, "albedo", "regional tint of low fields"},
        {"surfaces.upland", K::colour, &s.upland, 0, 1, "albedo", "regional tint of high fields"},
        {"surfaces.region_share", K::number, &s.region_share, 0, 1, "", "how much the fields lean to the tint"},
        {"surfaces.hedge", K::colour, &s.hedge, 0, 1, "albedo", "hedges between plots"},
        {"surfaces.hedge_width", K::number, &s.hedge_width, 0, 0.1, "km", "hedges' width inside a plot's edge"},
        {"surfaces.woods.colour", K::colour, &s.woods, 0, 1, "albedo", "woods"},
        {"surfaces.woods.cover", K::pair, &s.woods_cover, -1.5, 1.5, "noise",
         "noise levels where woods begin and where they cover all (lower: more woods)", R::blend},
        {"surfaces.woods.frequency", K::number, &s.woods_frequency, 0.01, 5, "1/km", "woods' noise frequency"},
        {"surfaces.rock.colour", K::colour, &s.rock, 0, 1, "albedo", "bare rock, sea cliffs"},
        {"surfaces.rock.slope", K::pair, &s.rock_slope, 0, 1, "slope", "slopes (0 flat, 1 vertical) where rock begins and where it is bare", R::blend},
        {"surfaces.rock.height", K::pair, &s.rock_height, 0, 3, "km", "heights where rock begins and where it is bare", R::blend},
        {"surfaces.snow.colour", K::colour, &s.snow, 0, 1, "albedo", "snow"},
        {"surfaces.snow.height", K::pair, &s.snow_height, 0, 3.5, "km", "heights where snow begins and covers all", R::blend},
        {"surfaces.snow.slope", K::pair, &s.snow_slope, 0, 1, "slope", "slopes where snow lies fully and where it is gone", R::blend},
        {"towns.count", K::whole, &d.towns.count, 0, 30, "", "towns (fewer if the land has no room)"},
        {"towns.inland", K::pair, &d.towns.inland, 0, 13.5, "km", "nearest and furthest town centre from the coast", R::range},
        {"towns.spacing", K::number, &d.towns.spacing, 0.5, 20, "km", "least distance between town centres"},
        {"towns.radius", K::pair, &d.towns.radius, 0.1, 0.6, "km", "smallest and largest town radius", R::range},
        {"towns.height", K::number, &d.towns.height, 0, 3, "", "scale of the buildings' heights"},
        {"towns.flatness", K::number, &d.towns.flatness, 0.001, 1, "km", "height change allowed across a town's site"},
        {"towns.first_at_start", K::flag, &d.towns.first_at_start, 0, 1, "", "a town in front of the viewer's start"},
        {"lights.single", K::whole, &d.lights.single, 0, 8, "", "index of the source the single-source set keeps"},
        {"lanterns.enabled", K::flag, &d.lanterns.enabled, 0, 1, "", "cages of panels around the sources"},
        {"lanterns.panels", K::whole, &d.lanterns.panels, 2, 32, "", "panels per lantern (as wide as the gaps)"},
        {"haze.extinction", K::number, &d.haze_extinction, 0, 0.2, "1/km", "haze's extinction (all scattering)"},
        {"caps.depth", K::number, &d.caps.depth, 0, 2.5, "km", "how far the end funnels recede beyond the ends"},
        {"caps.lobes", K::whole, &d.caps.lobes, 0, 32, "", "lobes of each funnel"},
        {"caps.lobe_depth", K::number, &d.caps.lobe_depth, 0, 1, "km", "lobes' depth"},
        {"caps.colour", K::colour, &d.caps.colour, 0, 1, "albedo", "end caps' rock"},
        {"maps.height", K::file, &height_map, 0, 0, "", "height map (PNG or JPEG, grey; 16-bit PNG welcome), replaces the relief"},
        {"maps.height_range", K::pair, &height_range, 0.002, LAND_MAX_HEIGHT, "km", "heights of black and of white", R::range},
        {"maps.colour", K::file, &colour_map, 0, 0, "", "colour map (PNG or JPEG, sRGB), replaces the land's surfaces"},
    };
}

// Tied to the range of lights.single in the key table, whose top of 8 is the index of a ninth
// source.
constexpr int MAX_SOURCES = 9;
constexpr float SOURCE_MAX_X = WORLD_HALF_LENGTH - 1.0f;  // km: a lantern stays inside the ends
constexpr int MAX_PALETTE = 32;

// One line about a node: "<file>:<line>:<column>: <key> <what>".
struct Complaint {
    // The readers below return an optional Complaint: no value means the node was read, a value
    // ends the whole reading and is passed up unchanged. A type of its own keeps such a line from
    // being mistaken for other strings.
    std::string line;
};

Complaint at(const std::string& file, const toml::source_region& where, const std::string& what)
{
    // toml++ counts lines and columns from 1, so a wrong value in the third line gives, for
    // instance, "w.toml:3:14: land.hills.height wants a number, not a string".
    return {file + ":" + std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column) + ": " + what};
}

constexpr size_t MAX_ECHOED = 64;  // bytes of a key a line shows

// A key as the file names it: a part whose name holds a dot is quoted, as it
// must be written.
std::string key_name(const std::string& prefix, const std::string& part)
{
    // Without the quotes a key written as "sea.half_width" in quotes would be reported as unknown
    // under the very name of a known one.
    const std::string shown = part.find('.') == std::string::npos ? part : '"' + part + '"';
    return "'" + printable(prefix + shown, MAX_ECHOED) + "'";
}

std::string number_text(double v)
{
    // Whole numbers in full (seeds), others to 6 digits: floats' noise is no news.
    char text[32];
    // A seed of 4294967295 prints in full, where %g alone would give 4.29497e+09; a float 0.3,
    // which is 0.300000012 as a double, prints as 0.3. Infinity and NaN fail one of the two tests
    // and go through %g, so the buffer is never overrun by a long row of digits.
    snprintf(text, sizeof text, v == std::floor(v) && std::fabs(v) < 1e12 ? "%.0f" : "%g", v);
    return text;
}

std::string range_text(double lo, double hi, const char* unit)
{
    // For land.lowest this gives "from 0.002 to 0.5 km". The unit "noise" is left out because it
    // names a kind of level, not a measure; an empty unit adds no trailing space. The unit may be
    // empty but not null.
    return "from " + number_text(lo) + " to " + number_text(hi) + (unit[0] && std::string(unit) != "noise" ? std::string(" ") + unit : "");
}

// A TOML number as a double; integers count as numbers.
std::optional<double> number_of(const toml::node& node)
{
    if (auto v = node.as_floating_point())
        return v->get();
    // A double holds integers up to 2^53 exactly. Larger ones are rounded, but that cannot bring
    // them into a range here, as the widest ends at 4294967295.
    if (auto v = node.as_integer())
        return double(v->get());
    // No value means the wrong type, not a wrong number; the caller words the complaint with
    // type_name.
    return std::nullopt;
}

const char* type_name(const toml::node& node)
{
    // The phrases are made to follow "not " in a complaint. The default takes in TOML's dates,
    // times and date-times.
    switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "a whole number";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "true or false";
    default: return "a date or time";
    }
}

// Reads count numbers of an array, each within [lo, hi].
std::optional<Complaint> read_numbers(const std::string& file, const std::string& key, const toml::node& node, int count,
                                      double lo, double hi, const char* unit, const char* wants, double* out)
{
    // Null when the node is no array, so the null test has to stay ahead of the use of size()
    // below.
    const toml::array* array = node.as_array();
    if (!array || int(array->size()) != count)
        return at(file, node.source(), key + " wants " + wants + ", not " +
                                           (array ? std::to_string(array->size()) + " values" : type_name(node)));
    for (int i = 0; i < count; ++i) {
        const toml::node& item = *array->get(size_t(i));
        const std::optional<double> v = number_of(item);
        if (!v)
            return at(file, item.source(), key + " wants " + wants + ", not " + type_name(item) + " among them");
        // Written as "not inside" rather than "below or above" because TOML allows nan:
        // comparisons with it are false, so this form refuses it, while *v < lo || *v > hi would
        // let it through.
        if (!(*v >= lo && *v <= hi))
            return at(file, item.source(), key + " value " + number_text(*v) + " is out of range: each goes " +
                                               range_text(lo, hi, unit));
        // Filled as the loop goes, so after a complaint the first numbers may already be set.
        // Callers therefore pass a local array and copy it to the world once all have passed.
        out[i] = *v;
    }
    return std::nullopt;
}

// Checks the node's type first, then its range, and writes through key.target last, so a refused
// value leaves the field as it was.
std::optional<Complaint> read_key(const std::string& file, const Key& key, const toml::node& node)
{
    const std::string name = key.name;
    switch (key.kind) {
    case Kind::number:
    case Kind::whole: {
        const std::optional<double> v = number_of(node);
        // A whole key asks for a TOML integer: 3.0 is refused even though it has no fraction. A
        // number key takes 3 as well as 3.0.
        if (!v || (key.kind == Kind::whole && !node.is_integer()))
            return at(file, node.source(),
                      name + " wants " + (key.kind == Kind::whole ? "a whole number" : "a number") + ", not " + type_name(node));
        // Tested in double, before the narrowing below, so a value too large for an int or a float
        // is caught while it is still exact. The negated form also refuses nan.
        if (!(*v >= key.lo && *v <= key.hi))
            return at(file, node.source(), name + " is " + number_text(*v) + ", out of range: it goes " + range_text(key.lo, key.hi, key.unit));
        // The cast must match the field's real type. The seed is told apart by name because its
        // range reaches 4294967295, past the 2147483647 an int can hold; another whole key with a
        // field that is no int would need a branch of its own, here and in world_keys_table.
        if (key.kind == Kind::number)
            *static_cast<float*>(key.target) = float(*v);
        else if (name == "seed")
            *static_cast<uint32_t*>(key.target) = uint32_t(*v);
        else
            *static_cast<int*>(key.target) = int(*v);
        return std::nullopt;
    }
    case Kind::flag:
        if (!node.is_boolean())
            return at(file, node.source(), name + " wants true or false, not " + type_name(node));
        *static_cast<bool*>(key.target) = node.as_boolean()->get();
        return std::nullopt;
    case Kind::file:
        if (!node.is_string())
            return at(file, node.source(), name + " wants a file name in quotes, not " + type_name(node));
        // An empty name is no choice of "none" (leave the key out for that),
        // and a NUL would cut the name the file system sees.
        if (node.as_string()->get().empty())
            return at(file, node.source(), name + " wants a file name, not an empty string");
        if (node.as_string()->get().find('\0') != std::string::npos)
            return at(file, node.source(), name + " holds a NUL character (\\u0000), which no file name may");
        *static_cast<std::string*>(key.target) = node.as_string()->get();
        return std::nullopt;
    case Kind::colour: {
        // A local array, so that a colour with a bad third number does not leave its first two in
        // the world.
        double c[3];
        if (auto bad = read_numbers(file, name, node, 3, key.lo, key.hi, key.unit, "three numbers [red, green, blue]", c))
            return bad;
        *static_cast<Vec3*>(key.target) = {float(c[0]), float(c[1]), float(c[2])};
        return std::nullopt;
    }
    case Kind::pair: {
        double v[2];
        if (auto bad = read_numbers(file, name, node, 2, key.lo, key.hi, key.unit, "two numbers", v))
            return bad;
        // Equal ends are allowed in a range: islands.radius = [1, 1] makes one fixed size, while
        // [2, 1] is refused.
        if (key.rule == PairRule::range && v[0] > v[1])
            return at(file, node.source(), name + " wants the smaller number first");
        // A blend may run either way, so [0.3, 0.1] passes. Equal levels are refused because they
        // leave no width to blend over. Pairs under the sizes rule meet neither test: a plot may
        // be longer along the axis, longer around it, or square.
        if (key.rule == PairRule::blend && v[0] == v[1])
            return at(file, node.source(), name + " wants two different levels to blend between");
        *static_cast<Blend*>(key.target) = {float(v[0]), float(v[1])};
        return std::nullopt;
    }
    }
    // Each kind returns from its own case; this line is for the compiler, which cannot tell that
    // an enum holds no other value.
    return std::nullopt;
}

std::optional<Complaint> read_palette(const std::string& file, const toml::node& node, std::vector<Vec3>& palette)
{
    const toml::array* array = node.as_array();
    if (!array || array->empty() || array->size() > MAX_PALETTE)
        return at(file, node.source(), "surfaces.palette wants from 1 to " + std::to_string(MAX_PALETTE) +
                                           " colours [[r, g, b], ...], not " +
                                           (array ? std::to_string(array->size()) + " of them" : type_name(node)));
    // The file's colours replace the default palette instead of being added to it. This comes
    // after the size check, and since an empty array is refused there, a palette that was read
    // holds at least one colour.
    palette.clear();
    for (const toml::node& item : *array) {
        double c[3];
        if (auto bad = read_numbers(file, "surfaces.palette", item, 3, 0, 1, "albedo", "colours of three numbers [r, g, b]", c))
            return bad;
        palette.push_back({float(c[0]), float(c[1]), float(c[2])});
    }
    return std::nullopt;
}

std::optional<Complaint> read_sources(const std::string& file, const toml::node& node, std::vector<SourceDesc>& sources)
{
    // Null for [lights.source] with single brackets, which is a plain table: the complaint then
    // ends in "not a table". The [[lights.source]] form yields an array of tables.
    const toml::array* array = node.as_array();
    if (!array || array->empty() || array->size() > MAX_SOURCES)
        return at(file, node.source(), "lights.source wants from 1 to " + std::to_string(MAX_SOURCES) +
                                           " [[lights.source]] tables, not " +
                                           (array ? std::to_string(array->size()) + " of them" : type_name(node)));
    // All elements are checked ahead of the main loop, which uses item.as_table() without a null
    // test. The message counts from 1, while lights.single counts sources from 0.
    for (size_t i = 0; i < array->size(); ++i)
        if (!array->get(i)->is_table())
            return at(file, array->get(i)->source(), "lights.source wants tables, but its element " +
                                                         std::to_string(i + 1) + " is " + type_name(*array->get(i)));
    // Sources in the file replace the default ones as a whole; naming one source gives a world
    // with one.
    sources.clear();
    for (const toml::node& item : *array) {
        // Each table starts again from these values, so a key left out takes its default here and
        // not the value of the source before it.
        SourceDesc source{0.0f, {1.0f, 0.93f, 0.82f}, 100000.0f, false};
        // Tracked apart from the value, because x = 0 is a valid place and a forgotten x would
        // otherwise pass as a source at the middle.
        bool has_x = false;
        // Built anew inside the loop, since the rows point into this round's source; a table made
        // once outside would need a source that outlives the rounds. The meanings are empty
        // because these rows are not part of the documentation's table.
        const std::vector<Key> keys = {
            {"lights.source.x", Kind::number, &source.x, -SOURCE_MAX_X, SOURCE_MAX_X, "km", ""},
            {"lights.source.colour", Kind::colour, &source.colour, 0, 1, "", ""},
            {"lights.source.power", Kind::number, &source.power, 0, 1e7, "", ""},
            {"lights.source.turned", Kind::flag, &source.turned, 0, 1, "", ""},
        };
        for (const auto& [name, value] : *item.as_table()) {
            const std::string full = "lights.source." + std::string(name.str());
            auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return full == k.name; });
            if (key == keys.end() || name.str().find('.') != std::string_view::npos)
                return at(file, name.source(), "unknown key " + key_name("lights.source.", std::string(name.str())));
            // Goes through the same read_key as the world's own keys, so types, ranges and wording
            // stay alike.
            if (auto bad = read_key(file, *key, value))
                return bad;
            has_x = has_x || full == "lights.source.x";
        }
        if (!has_x)
            return at(file, item.source(), "lights.source needs its x (km along the axis)");
        // A copy is stored, so the rows' pointers to the local source may die with this round.
        sources.push_back(source);
    }
    return std::nullopt;
}

// Walks a table, reading each leaf through the key table; every key must be known.
std::optional<Complaint> read_table(const std::string& file, const toml::table& table, const std::string& prefix,
                                    const std::vector<Key>& keys, WorldDesc& desc)
{
    // A sub-table that the key table knows is read by calling this function again. Unknown tables
    // are refused rather than entered, so the depth is bounded by the longest key: three levels,
    // as for land, hills, height.
    for (const auto& [name, value] : table) {
        // The prefix is empty or ends in a dot. In [land.hills], the name height arrives with the
        // prefix "land.hills." and gives "land.hills.height", the form in which the key table
        // holds it.
        const std::string full = prefix + std::string(name.str());
        // "sea.half_width" in quotes is one key whose name holds a dot, not the path.
        if (name.str().find('.') != std::string_view::npos)
            return at(file, name.source(), "unknown key " + key_name(prefix, std::string(name.str())));
        // The palette and the sources have no row in the key table, so they must be caught before
        // the search below, which would end in "unknown key".
        if (full == "surfaces.palette") {
            if (auto bad = read_palette(file, value, desc.surfaces.palette))
                return bad;
            continue;
        }
        if (full == "lights.source") {
            if (auto bad = read_sources(file, value, desc.lights.sources))
                return bad;
            continue;
        }
        auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return full == k.name; });
        if (key != keys.end()) {
            if (auto bad = read_key(file, *key, value))
                return bad;
            continue;
        }
        // A table is known when some key lies under it.
        const bool section = std::any_of(keys.begin(), keys.end(), [&](const Key& k) {
            // rfind with position 0 looks at the start alone, so this asks whether the name begins
            // with full. The added dot matters: "land.hill." begins no key, while "land.hill"
            // without it would match "land.hills.height" and turn a typing error into a known
            // section.
            return std::string(k.name).rfind(full + ".", 0) == 0;
        }) || full == "lights" || full == "surfaces";
        if (section && value.is_table()) {
            if (auto bad = read_table(file, *value.as_table(), full + ".", keys, desc))
                return bad;
            continue;
        }
        // A section's name given a plain value, as in land = 3, gets a message of its own: it is
        // not unknown, it has the wrong type.
        if (section)
            return at(file, value.source(), full + " wants a table [" + full + "], not " + type_name(value));
        return at(file, name.source(), "unknown key " + key_name(prefix, std::string(name.str())));
    }
    return std::nullopt;
}

// The regular file at path opened for reading, with its size; nullptr with
// why it cannot be read otherwise (a FIFO would block, a folder read empty).
FILE* open_regular(const std::string& path, uint64_t& size, std::string& why)
{
    // stat follows symbolic links, so a link to a regular file is accepted. The test has to come
    // before fopen, because opening a FIFO for reading can wait without end for a writer.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // errno is read at once, as a later library call may overwrite it.
        why = strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
        return nullptr;
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        why = strerror(errno);
        return nullptr;
    }
    size = uint64_t(st.st_size);
    // The caller now owns the file and must close it. On the failing paths above nothing stays
    // open.
    return file;
}

// The whole of a file of at most limit bytes, or false with why in why.
bool read_bytes(const std::string& path, uint64_t limit, std::string& bytes, std::string& why)
{
    uint64_t size = 0;
    FILE* file = open_regular(path, size, why);
    if (!file)
        return false;
    // Tested before the buffer is made, so a huge file costs neither memory nor reading time.
    if (size > limit) {
        fclose(file);
        why = "is " + std::to_string(size) + " bytes; a world file may hold at most " + std::to_string(limit);
        return false;
    }
    // Sized from the stat, then cut to what fread delivered, so no zero bytes are left at the end
    // if the file gave fewer. An empty file is fine: it reads as an empty string and so leaves the
    // world at its defaults.
    bytes.resize(size_t(size));
    const size_t got = fread(&bytes[0], 1, bytes.size(), file);
    // Must be asked before fclose, after which the stream may no longer be used.
    const bool failed = ferror(file);
    fclose(file);
    bytes.resize(got);
    if (failed) {
        why = "cannot be read";
        return false;
    }
    return true;
}

// FNV-1a: exclusive-or first, then multiply, wrapping at 64 bits. The hash so far goes in and
// comes out, so hashing "ab" gives the same as hashing "a" and then "b" from that result. This
// lets read_world chain the world file and its maps into one number.
uint64_t fnv1a(uint64_t hash, const char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        // The cast keeps bytes from 0x80 up between 128 and 255. Where char is signed they would
        // otherwise be extended with one bits, and the same file would hash differently from
        // platform to platform.
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t fnv1a(uint64_t hash, const std::string& bytes) { return fnv1a(hash, bytes.data(), bytes.size()); }

// The hash continued over a file's bytes, read a block at a time.
bool hash_file(const std::string& path, uint64_t& hash)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<char> block(1 << 20);
    size_t got;
    // fread returns 0 both at the end and on an error; ferror below tells the two apart. On an
    // error the hash already holds part of the file, so the caller must drop it.
    while ((got = fread(block.data(), 1, block.size(), file)) > 0)
        hash = fnv1a(hash, block.data(), got);
    const bool read = !ferror(file);
    fclose(file);
    return read;
}

// The sRGB curve: a straight piece near black, a power above it. For example 0.5 gives about
// 0.214, while 0 and 1 stay as they are.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

std::string size_complaint(int64_t width, int64_t height)
{
    return "is " + std::to_string(width) + " x " + std::to_string(height) + " pixels; a map may have from " +
           std::to_string(MAP_MIN_SIDE) + " to " + std::to_string(MAP_MAX_SIDE) + " pixels a side and " +
           std::to_string(MAP_MAX_PIXELS / (1 << 20)) + " M pixels in all";
}

bool size_allowed(int64_t width, int64_t height)
{
    // The sides are tested before the product is formed. A PNG header can claim sides up to 2^32 -
    // 1, whose product would not fit in int64_t; once both are within MAP_MAX_SIDE the
    // multiplication is done on small numbers.
    return width >= MAP_MIN_SIDE && height >= MAP_MIN_SIDE && width <= MAP_MAX_SIDE && height <= MAP_MAX_SIDE &&
           width * height <= MAP_MAX_PIXELS;
}

// What libpng says when it gives up, for the complaint.
struct PngFailure {
    std::string message;
};

// libpng requires that an error handler does not return. This one keeps the text in the PngFailure
// registered with the read struct and jumps to the setjmp in decode_png. The text is copied into a
// string, so it does not depend on how long libpng keeps its own.
[[noreturn]] void png_failed(png_structp png, png_const_charp message)
{
    static_cast<PngFailure*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

// Does nothing on purpose: without a handler libpng prints its warnings to stderr.
void png_warned(png_structp, png_const_charp) {}

void png_read(png_structp png, png_bytep out, size_t length)
{
    // libpng asks for exactly the bytes it needs and has no notion of a short read, so a missing
    // byte must become an error. png_error ends in png_failed and does not come back.
    if (fread(out, 1, length, static_cast<FILE*>(png_get_io_ptr(png))) != length)
        png_error(png, "the file ends inside the picture");
}

// The sizes in a PNG's header (IHDR, first after the signature) and the
// bytes of its pixels unpacked (a filter byte a row), or false.
bool png_header(FILE* file, int64_t& width, int64_t& height, uint64_t& pixel_bytes)
{
    // 8 bytes of signature, 4 of chunk length, the name IHDR at 12, width at 16, height at 20,
    // then bit depth at 24 and colour type at 25. The sizes are stored with the high byte first.
    // The caller uses the results when this returns true.
    unsigned char head[26];
    const bool read = fread(head, 1, sizeof head, file) == sizeof head && memcmp(head + 12, "IHDR", 4) == 0;
    // libpng reads the file from its signature on, so the position must go back to the start.
    rewind(file);
    width = png_get_uint_32(head + 16);
    height = png_get_uint_32(head + 20);
    const int depth = head[24], type = head[25];
    // Samples per pixel by PNG colour type: 2 is RGB, 4 grey with alpha, 6 RGB with alpha; grey
    // (0) and palette (3) have one.
    const int samples = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    // Each row is rounded up to whole bytes and gets one filter byte. A picture of 1000 x 500 in
    // 8-bit RGB has rows of 3000 bytes, so 1500000 + 500 = 1500500 in all. The 64-bit cast comes
    // first so that the product is not formed in 32 bits.
    pixel_bytes = (uint64_t(width) * samples * depth + 7) / 8 * height + height;
    return read;
}

// A map file may be at most twice the bytes of its pixels and this much more
// (ancillary chunks, EXIF): compressed pixels are never much larger than
// raw ones, so more is padding that would only cost time to read.
constexpr uint64_t MAP_FILE_SLACK = uint64_t(16) << 20;

std::string file_size_complaint(uint64_t size, int64_t width, int64_t height, uint64_t pixel_bytes)
{
    // For the 1500500 bytes of a 1000 x 500 RGB picture the limit is 3001000 + 16777216 = 19778216
    // bytes. The slack is what lets a small picture carry a large colour profile or EXIF block.
    if (size <= 2 * pixel_bytes + MAP_FILE_SLACK)
        return "";
    return "is " + std::to_string(size) + " bytes, more than the " + std::to_string(2 * pixel_bytes + MAP_FILE_SLACK) +
           " a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels may take";
}

// Decodes a PNG row by row straight into the map's levels: 8 bits a channel,
// or 16 for a grey 16-bit height map. The header is checked before any
// pixel is read, and the file must end with the picture. Palette indices
// past the palette are refused: they have no colour.
std::string decode_png(FILE* file, uint64_t size, bool colour, PaintedMap& map)
{
    // Registered with libpng by address, so it has to live as long as png does.
    PngFailure failure;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test for both steps: info stays null when png could not be made. png_destroy_read_struct
    // accepts a null png, so the clean-up serves both cases.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "cannot be decoded (out of memory)";
    }
    // These own memory, so they are declared before the setjmp: a longjmp back into this function
    // runs no destructors, and objects made after that point would leak. Declared here, they are
    // freed by the ordinary return.
    std::vector<png_bytep> rows;
    std::vector<uint8_t> indices;  // of a palette picture
    std::string wrong;
    // Only trivially destructible locals change between here and a longjmp.
    if (setjmp(png_jmpbuf(png))) {
        // Reached by a longjmp, either from png_failed, with the reason in failure, or from the
        // checks below, which set wrong first. That is why wrong, if set, is the text returned.
        png_destroy_read_struct(&png, &info, nullptr);
        return wrong.empty() ? "cannot be decoded (" + failure.message + ")" : wrong;
    }
    png_set_read_fn(png, file, png_read);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    const bool indexed = type == PNG_COLOR_TYPE_PALETTE;
    // Asks for the bit depth, not for grey: a 16-bit colour picture used as a height map also
    // keeps its 16 bits through the grey conversion. Colour maps are cut to 8 bits.
    const bool wide = !colour && !indexed && png_get_bit_depth(png, info) == 16;
    if (indexed) {
        png_set_packing(png);  // an index a byte, to be checked against the palette below
    } else {
        if (wide)
            png_set_swap(png);  // to the machine's byte order
        else
            png_set_strip_16(png);
        // Scales as well as unpacks: level 15 of a 4-bit picture becomes 255, so white stays white
        // whatever the depth of the file.
        png_set_expand_gray_1_2_4_to_8(png);
        // Alpha is dropped, not blended: a transparent pixel counts with the colour stored under
        // it.
        png_set_strip_alpha(png);
        if (colour && !(type & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        // The 1 makes libpng convert without a warning or error when a pixel is not grey, and the
        // negative weights ask for its own defaults.
        if (!colour && (type & PNG_COLOR_MASK_COLOR))
            png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    }
    // Lets png_read_image put the passes of an interlaced picture together in full rows. Like the
    // conversions above, it has to be asked for before png_read_update_info.
    png_set_interlace_handling(png);
    // From here on png_get_rowbytes tells the size after the conversions, which the check below
    // needs.
    png_read_update_info(png, info);
    map.width = int(width);
    map.height = int(height);
    map.channels = colour ? 3 : 1;
    // A colour map 1000 pixels wide has 3000 values a row, a height map or a row of palette
    // indices 1000.
    const size_t row_values = size_t(width) * (indexed ? 1 : map.channels);
    // libpng writes rows of its own size into the buffers made below. If the two sizes differed it
    // would write past the rows, so this has to be settled before any pixel is read.
    if (png_get_rowbytes(png, info) != row_values * (wide ? 2 : 1)) {
        wrong = "cannot be decoded (unexpected row size)";
        png_longjmp(png, 1);
    }
    if (indexed)
        indices.resize(row_values * height);
    else if (wide)
        map.levels16.resize(row_values * height);
    else
        map.levels8.resize(row_values * height);
    rows.resize(height);
    // The row pointers lead into one block and are taken after its resize, since growing a vector
    // moves its contents and would leave them pointing to freed memory.
    for (png_uint_32 r = 0; r < height; ++r)
        rows[r] = indexed ? &indices[r * row_values]
                  : wide  ? reinterpret_cast<png_bytep>(&map.levels16[r * row_values])
                          : &map.levels8[r * row_values];
    png_read_image(png, rows.data());
    // Reads the chunks after the pixels up to the closing one. Without it the position taken by
    // ftell below would not be the end of the picture.
    png_read_end(png, nullptr);
    if (indexed) {
        png_colorp palette = nullptr;
        int entries = 0;
        png_get_PLTE(png, info, &palette, &entries);
        // One pass over the whole picture finds the largest index; if that is inside the palette
        // they all are, and the loop below can look colours up without a test.
        const int largest = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
        if (largest >= entries) {
            wrong = "has pixels of palette index " + std::to_string(largest) + ", past its palette of " +
                    std::to_string(entries) + " colours";
            png_longjmp(png, 1);
        }
        // The indices become colours or greys here, so the callers see the same levels8 for a
        // palette picture as for the others. The palette belongs to libpng's structs, which are
        // therefore destroyed after this.
        map.levels8.resize(indices.size() * map.channels);
        for (size_t i = 0; i < indices.size(); ++i) {
            const png_color c = palette[indices[i]];
            if (colour) {
                map.levels8[3 * i] = c.red;
                map.levels8[3 * i + 1] = c.green;
                map.levels8[3 * i + 2] = c.blue;
            } else {
                // libpng's own weights for its grey conversion of the other pictures.
                map.levels8[i] = uint8_t((6968 * c.red + 23434 * c.green + 2366 * c.blue + 16384) >> 15);
            }
        }
    }
    // png_read takes exactly what libpng asks for, so the position is now just after the closing
    // chunk. It is compared with the size from open_regular; if ftell fails the comparison is
    // skipped.
    const long end = ftell(file);
    png_destroy_read_struct(&png, &info, nullptr);
    if (end >= 0 && uint64_t(end) != size)
        return "has " + std::to_string(size - uint64_t(end)) + " bytes after the end of its picture";
    return "";
}

// A JPEG through stb_image: 8 bits a channel, its header checked first.
std::string decode_jpeg(FILE* file, uint64_t size, bool colour, PaintedMap& map)
{
    unsigned char end[2] = {0, 0};
    // A file cut short and a file with bytes added after the picture both fail this one look at
    // the last two bytes, before any decoding. A size below 2 gives a negative offset, which fseek
    // refuses.
    if (fseek(file, long(size) - 2, SEEK_SET) != 0 || fread(end, 1, 2, file) != 2 || end[0] != 0xff ||
        end[1] != 0xd9)
        return "does not end with its picture (a JPEG's last bytes are its end-of-image marker)";
    rewind(file);
    int width = 0, height = 0, channels = 0;
    // Reads the header without decoding pixels and puts the file position back, so the load below
    // starts at the beginning again.
    if (!stbi_info_from_file(file, &width, &height, &channels))
        return std::string("cannot be decoded (") + stbi_failure_reason() + ")";
    if (!size_allowed(width, height))
        return size_complaint(width, height);
    // channels is the count the file itself holds, not the count wanted from the decoder, so the
    // limit follows what the file has to store.
    if (std::string big = file_size_complaint(size, width, height, uint64_t(width) * height * channels); !big.empty())
        return big;
    map.channels = colour ? 3 : 1;
    // The last argument has stb_image convert to the wanted number of channels, while channels
    // still reports the file's own. The copy below must therefore use map.channels.
    stbi_uc* pixels = stbi_load_from_file(file, &width, &height, &channels, map.channels);
    if (!pixels)
        return std::string("cannot be decoded (") + stbi_failure_reason() + ")";
    map.width = width;
    map.height = height;
    // The levels are copied, so stb_image's buffer can be freed right away.
    map.levels8.assign(pixels, pixels + size_t(width) * height * map.channels);
    stbi_image_free(pixels);
    return "";
}

// Decodes the map at path. Returns "" or why it cannot be used.
std::string decode_map(const std::string& path, bool colour, Blend range, PaintedMap& map)
{
    std::string why;
    uint64_t size = 0;
    FILE* file = open_regular(path, size, why);
    if (!file)
        return ": " + why;
    unsigned char magic[8] = {};
    const size_t got = fread(magic, 1, sizeof magic, file);
    rewind(file);
    int64_t width = 0, height = 0;
    uint64_t pixel_bytes = 0;
    // The type is told from the first bytes, not from the name's ending. Reading the magic moved
    // the position, hence the rewind above before either decoder starts.
    if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) {
        // A header libpng would refuse is left to libpng to name.
        if (png_header(file, width, height, pixel_bytes))
            why = !size_allowed(width, height) ? size_complaint(width, height)
                                               : file_size_complaint(size, width, height, pixel_bytes);
        // Runs if the sizes passed, or if the header could not be read at all; a complaint about
        // size ends here without a pixel decoded.
        if (why.empty())
            why = decode_png(file, size, colour, map);
    } else if (got >= 3 && magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff) {
        why = decode_jpeg(file, size, colour, map);
    } else {
        why = "is neither a PNG nor a JPEG picture";
    }
    // Closes the file for all the branches above; the decoders leave it open on success and
    // failure.
    fclose(file);
    // These reasons begin with a verb, so a space joins them to the file's name, as in "map.png is
    // neither a PNG nor a JPEG picture". The failure to open above brings its own colon.
    if (!why.empty())
        return " " + why;
    const bool wide = !map.levels16.empty();
    // One value for each possible level, so the curve or range is worked out 256 or 65536 times
    // and not once a pixel. Filled levels16 is the mark of a 16-bit map.
    map.value_of_level.resize(wide ? 65536 : 256);
    const float top = wide ? 65535.0f : 255.0f;
    // Colour levels are made linear and ignore range. Heights run straight from range.lo at black
    // to range.hi at white: with a range of 0.1 to 1.1 km, level 51 of 255 is 0.2 of the way and
    // gives 0.3 km.
    for (size_t level = 0; level < map.value_of_level.size(); ++level)
        map.value_of_level[level] =
            colour ? srgb_to_linear(level / top) : range.lo + (range.hi - range.lo) * (level / top);
    return "";
}

// What a world's values must satisfy together; "" or the complaint.
std::string check_together(const WorldDesc& d)
{
    const std::vector<SourceDesc>& sources = d.lights.sources;
    // The key's own range stops at 8, whatever the number of sources, so the real count is tested
    // here. An index left at its default is tested too: a world with one source passes only with
    // lights.single at 0.
    if (d.lights.single >= int(sources.size()))
        return "lights.single is " + std::to_string(d.lights.single) + ", but the sources are numbered from 0 to " +
               std::to_string(sources.size() - 1);
    std::vector<float> xs;
    for (const SourceDesc& s : sources)
        xs.push_back(s.x);
    // Once sorted, the closest pair is a pair of neighbours, so the loop below compares each
    // source with the one before it and need not try all pairs. The order of the sources in the
    // world itself is not changed.
    std::sort(xs.begin(), xs.end());
    // Lanterns must not overlap; bare spheres only must not touch.
    const float gap = d.lanterns.enabled ? LANTERN_LENGTH + 0.1f : 2 * LIGHT_RADIUS + 0.1f;
    // Positions are floats: sources exactly the documented gap apart may
    // differ from it by a few float steps (2e-6 km at x = 17 km), and 10 cm
    // is no overlap.
    constexpr float spacing_tolerance = 1e-4f;  // km
    for (size_t i = 1; i < xs.size(); ++i)
        if (xs[i] - xs[i - 1] < gap - spacing_tolerance)
            return "lights.source: sources at x = " + number_text(xs[i - 1]) + " and " + number_text(xs[i]) +
                   " km are closer than " + number_text(gap) + " km" + (d.lanterns.enabled ? " (their lanterns would overlap)" : "");
    // The furthest town centre must stay half a kilometre short of the world's end. With no towns
    // the setting has no effect and is not checked.
    if (d.sea.half_width + d.towns.inland.hi > WORLD_HALF_LENGTH - 0.5f && d.towns.count > 0)
        return "towns.inland reaches " + number_text(d.towns.inland.hi) + " km from the coast, beyond the land's " +
               number_text(WORLD_HALF_LENGTH - 0.5f - d.sea.half_width) + " km";
    // The smallest allowed island must fit between the axis and the margin. With half_width 2 and
    // margin 0.5 there is room for 1.5 km: a radius range of [1.6, 2] is refused, [1, 2] passes.
    if (d.islands.count > 0 && d.islands.radius.lo > d.sea.half_width - d.islands.margin)
        return "islands.radius starts at " + number_text(d.islands.radius.lo) + " km, wider than the room of " +
               number_text(d.sea.half_width - d.islands.margin) + " km that sea.half_width less islands.margin leaves";
    return "";
}

}  // namespace

namespace {

// toml++ recurses once per part of a dotted key, and a key of some 30,000
// parts overflows the stack. A key cannot span lines, so a bound on the dots
// of a line outside strings and comments bounds the depth; decimal points
// count too, and even a palette of 32 colours on one line has 96 of them.
constexpr int MAX_DOTS_PER_LINE = 1024;

// "" or the complaint about the first line with too many dots.
std::string check_dots(const std::string& path, const std::string& bytes)
{
    // Tells what the current byte belongs to, as dots count in plain text alone. The basic
    // strings, in double quotes, know escapes; the literal ones, in single quotes, do not; the
    // long ones, in three quotes, may span lines.
    enum { plain, basic, literal, basic_long, literal_long, comment } state = plain;
    int line = 1, dots = 0;
    size_t line_start = 0;
    // Near the end of the text fewer than three bytes are compared, which counts as unequal, so it
    // needs no bounds test of its own.
    auto opens = [&](size_t i, const char* three) { return bytes.compare(i, 3, three) == 0; };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Handled before the switch so that lines are counted in all states, long strings
        // included; the column in the complaint depends on line_start.
        if (c == '\n') {
            ++line;
            dots = 0;
            line_start = i + 1;
            if (state == comment || state == basic || state == literal)
                state = plain;  // a one-line string cannot go on: toml++ will say so
            continue;
        }
        switch (state) {
        case plain:
            if (c == '#') {
                state = comment;
            } else if (c == '"') {
                // Three quotes must be tried first. An empty string "" still works: its first
                // quote opens a short string and its second closes it.
                state = opens(i, "\"\"\"") ? basic_long : basic;
                // Skips the second and third quote; the loop's own step moves past the first.
                // Otherwise they would be taken for the string's contents or its end.
                i += state == basic_long ? 2 : 0;
            } else if (c == '\'') {
                state = opens(i, "'''") ? literal_long : literal;
                i += state == literal_long ? 2 : 0;
            } else if (c == '.' && ++dots > MAX_DOTS_PER_LINE) {
                // The column is counted in bytes from 1, like the line, to match the form of the
                // other complaints. A line with exactly 1024 dots still passes.
                return path + ":" + std::to_string(line) + ":" + std::to_string(i - line_start + 1) +
                       ": more than " + std::to_string(MAX_DOTS_PER_LINE) +
                       " dots on one line (a key has at most 3 dotted parts)";
            }
            break;
        case basic:
        case basic_long:
            if (c == '\\')
                ++i;  // an escaped quote or backslash; an escaped line break is counted by its own
            else if (state == basic && c == '"')
                state = plain;
            else if (state == basic_long && opens(i, "\"\"\""))
                state = plain, i += 2;
            // The skip may have landed on a line break, which the test at the top of the loop then
            // never sees. The bounds test is needed because a backslash may be the last byte of
            // the file.
            if (i < bytes.size() && bytes[i] == '\n')
                ++line, line_start = i + 1;
            break;
        case literal:
            // No escapes here, so a backslash before the quote is an ordinary character and the
            // string still ends.
            state = c == '\'' ? plain : literal;
            break;
        case literal_long:
            if (opens(i, "'''"))
                state = plain, i += 2;
            break;
        case comment:
            break;
        }
    }
    return "";
}

// The steps go from cheap to costly, and each relies on the ones before: size, dots, parsing,
// single keys, keys together, maps, relief. After a complaint world is partly filled, with its
// hash not set.
std::string read_world(const std::string& path, WorldFile& world)
{
    // Starts from the defaults, so keys the file leaves out do not keep values from an earlier use
    // of the same object.
    world = WorldFile{};
    WorldDesc& desc = world.desc;
    std::string bytes, why;
    if (!read_bytes(path, WORLD_FILE_MAX_BYTES, bytes, why))
        return path + ": " + why;
    // Must come before the parser: a stack overflow is no exception, and the catch below could not
    // turn it into a complaint.
    if (std::string bad = check_dots(path, bytes); !bad.empty())
        return bad;
    toml::table root;
    try {
        root = toml::parse(bytes, path);
    } catch (const toml::parse_error& error) {
        return at(path, error.source(), std::string(error.description())).line;
    }
    std::string height_name, colour_name;
    // Taken before the file is read, so black stands for the default land.lowest unless
    // maps.height_range is given, even if the file changes land.lowest. world_keys_table starts
    // from the same pair, so the documented default is the one used.
    Blend height_range{desc.land.lowest, 2.0f};
    // The rows point into desc and the three locals above, which therefore have to stay alive and
    // in place until read_table is done.
    const std::vector<Key> keys = world_keys(desc, height_name, colour_name, height_range);
    if (auto bad = read_table(path, root, "", keys, desc))
        return bad->line;
    // Needs all keys read, as the file may give them in any order and defaults count as much as
    // given values.
    if (const std::string bad = check_together(desc); !bad.empty())
        return path + ": " + bad;

    // Starts from FNV's usual 64-bit offset and takes the file's raw bytes, so even a changed
    // comment gives another hash.
    uint64_t hash = fnv1a(0xcbf29ce484222325ull, bytes);
    // Maps are named relative to the world file's folder.
    const size_t slash = path.find_last_of('/');
    // "worlds/a.toml" gives "worlds/", and a path without a slash gives an empty folder, so the
    // map is looked for in the current one.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    auto load = [&](const std::string& name, bool colour, std::shared_ptr<const PaintedMap>& out) -> std::string {
        // An empty name means the key was left out, since read_key refuses an empty string in the
        // file.
        if (name.empty())
            return "";
        const std::string map_path = !name.empty() && name[0] == '/' ? name : folder + name;
        const std::string key = colour ? "maps.colour" : "maps.height";
        auto map = std::make_shared<PaintedMap>();
        const std::string wrong = decode_map(map_path, colour, height_range, *map);
        if (!wrong.empty())
            return path + ": " + key + ": " + printable(map_path, 256) + wrong;
        // The key goes into the hash ahead of the picture's bytes, so the same picture used for
        // heights or for colours gives different hashes. The bytes themselves are hashed because a
        // picture can change while the world file that names it does not.
        hash = fnv1a(hash, key);
        if (!hash_file(map_path, hash))
            return path + ": " + key + ": " + printable(map_path, 256) + ": cannot be read";
        // Handed over last, so desc never holds a map that failed to decode or to be hashed.
        out = map;
        return "";
    };
    // Heights before colours, and the order counts: the hash is chained, so swapping the two calls
    // would change the stamp of a world that has both maps.
    if (std::string bad = load(height_name, false, desc.height_map); !bad.empty())
        return bad;
    if (std::string bad = load(colour_name, true, desc.colour_map); !bad.empty())
        return bad;

    // The relief is cheap to shape: find out now whether the camera can clear it.
    WorldDraft draft(AtlasDensity{}, desc);
    // Has to come after the maps are loaded, because a height map replaces the relief that is
    // measured here.
    shape_terrain(draft);
    float highest = 0.0f, where = 0.0f;
    for (int side = 0; side < 2; ++side)
        for (int r = 0; r <= TERRAIN_ROWS; ++r)
            for (int c = 0; c <= TERRAIN_COLUMNS; ++c)
                if (draft.terrain->at(side, r, c) > highest) {
                    highest = draft.terrain->at(side, r, c);
                    where = draft.terrain->x_of(side, r);
                }
    // The keys' ranges bound each height alone, but hills, plateaus and mountains add up, so the
    // sum can be known only from the shaped terrain.
    if (highest > LAND_MAX_HEIGHT)
        return path + ": the land rises to " + number_text(highest) + " km (at x = " + number_text(where) +
               " km), above the " + number_text(LAND_MAX_HEIGHT) +
               " km the viewer's camera can clear: lower land.mountains.height or the other heights";

    // 16 hex digits and the closing NUL. The zeros in front are kept, so the hash always has the
    // same length.
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", (unsigned long long)hash);
    world.hash = hex;
    return "";
}

}  // namespace

// Success comes back as an empty string, which printable leaves empty. The outer limit of 1024
// bytes applies after the shorter ones on keys and map names, so these cannot push the reason out
// of the line by themselves.
std::string read_world_file(const std::string& path, WorldFile& world)
{
    // Whatever the line echoes from the file (toml++'s messages quote keys
    // too), it reaches a terminal as one printable line of bounded length.
    return printable(read_world(path, world), 1024);
}

// Needs a world that read_world_file accepted: the hash is the last thing it sets. The stamp
// changes with the preset, the world file's bytes and those of its maps.
std::string world_stamp(const std::string& preset, const WorldFile& world)
{
    return version_stamp(preset) + " world " + world.hash;
}

std::string world_keys_table()
{
    // A world with nothing read into it: the table's pointers lead to its fields, so the defaults
    // printed are those a file starts from and need no second list.
    WorldDesc d;
    std::string height_map, colour_map;
    Blend height_range{d.land.lowest, 2.0f};
    std::string out = "| key | type | unit | default | range | what |\n|---|---|---|---|---|---|\n";
    auto colour_text = [](const Vec3& c) {
        return "[" + number_text(c.x) + ", " + number_text(c.y) + ", " + number_text(c.z) + "]";
    };
    for (const Key& k : world_keys(d, height_map, colour_map, height_range)) {
        // The unit is left empty here because it has a column of its own.
        std::string type, value, range = range_text(k.lo, k.hi, "");
        switch (k.kind) {
        case Kind::number: type = "number"; value = number_text(*static_cast<float*>(k.target)); break;
        case Kind::whole:
            type = "whole";
            // The same exception as in read_key: the seed's field is a uint32_t, and reading it as
            // an int would show large seeds as negative numbers.
            value = std::string(k.name) == "seed" ? number_text(*static_cast<uint32_t*>(k.target))
                                                  : std::to_string(*static_cast<int*>(k.target));
            break;
        case Kind::flag: type = "bool"; value = *static_cast<bool*>(k.target) ? "true" : "false"; range = ""; break;
        case Kind::file: type = "string"; value = "none"; range = ""; break;
        case Kind::colour: type = "colour"; value = colour_text(*static_cast<Vec3*>(k.target)); range = "each " + range; break;
        case Kind::pair: {
            const Blend b = *static_cast<Blend*>(k.target);
            // The heading shows what the order of the two numbers means, following the same rule
            // read_key applies to them.
            type = k.rule == PairRule::range ? "[min, max]" : (k.rule == PairRule::blend ? "[from, to]" : "[along, around]");
            value = "[" + number_text(b.lo) + ", " + number_text(b.hi) + "]";
            range = "each " + range;
            break;
        }
        }
        // A row comes out as key, type, unit, default, range and meaning, matching the header line
        // above. The texts are not escaped, so a vertical bar in a unit or meaning would split the
        // cell.
        out += std::string("| `") + k.name + "` | " + type + " | " + k.unit + " | " + value + " | " + range + " | " +
               k.meaning + " |\n";
    }
    return out;
}

}  // namespace bake
