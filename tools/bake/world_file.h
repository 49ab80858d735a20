// World files: a TOML description of a cylinder world (see docs/worlds.md)
// read into a WorldDesc (world_desc.h), with its painted maps decoded. Every
// key is checked: unknown keys, wrong types and values out of range are
// refused with one line naming the file, the line and column and the key, so
// a typo never passes silently; nothing is baked from a file that has one.
// Building the world is default_world.h's; the command line is main.cpp's.
#pragma once

#include <cstdint>
#include <string>

#include "world_desc.h"

namespace bake {

// A world file is read whole before it is parsed: a few kB in practice.
constexpr uint64_t WORLD_FILE_MAX_BYTES = uint64_t(1) << 20;

// Painted maps may be at most this many pixels along each side, and this many
// in all: a map is kept decoded (1 or 2 bytes a channel) while it is sampled.
constexpr int MAP_MAX_SIDE = 8192;
constexpr int64_t MAP_MAX_PIXELS = int64_t(4096) * 4096;
constexpr int MAP_MIN_SIDE = 2;

// The highest land (km above the sea) a world may have: the viewer keeps its
// camera within 3 km of the sea's radius, and it must clear the summits.
constexpr float LAND_MAX_HEIGHT = 2.9f;

struct WorldFile {
    WorldDesc desc;
    // 16 hex digits: a hash of the file's bytes and of its maps' bytes, so a
    // bake's stamp changes when either does.
    std::string hash;
};

// Reads and checks the world file at path, starting from the default world.
// Returns "" or one line: "<path>:<line>:<column>: <what is wrong>" (or
// "<path>: ..." when the whole file is at fault, as when it does not open).
std::string read_world_file(const std::string& path, WorldFile& world);

// Text from a file or the command line as a line may show it: control
// characters escaped (ESC as \x1b), and cut after longest bytes (at a
// character's start) with the whole length said.
std::string printable(const std::string& text, size_t longest = std::string::npos);

// Every key a world file may hold, as a Markdown table: key, type, unit,
// default (the default world's), range and meaning; docs/worlds.md shows it.
std::string world_keys_table();

// The stamp a bake of this world at this preset writes to VERSION.
std::string world_stamp(const std::string& preset, const WorldFile& world);

}  // namespace bake
