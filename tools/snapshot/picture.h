// A picture as zarnsnap reads it back from the GL and writes it out: 8-bit RGB,
// rows top to bottom, no GL here. Also reading and writing picture files and
// the "WxH" size argument, for zarnsnap, zarnalias and their tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, top row first
};

// Writes a PNG (lossless) or a JPEG; returns "" or why it failed.
std::string write_picture(const std::string& path, const Picture& picture, bool png);
// Reads any picture stb_image reads as 8-bit RGB; returns "" or why it failed.
std::string read_picture(const std::string& path, Picture* picture);

// Parses "WxH" (both whole numbers from 1 to limit) into width and height;
// returns "" or why the text is not a size.
std::string parse_size(const std::string& text, int32_t limit, int32_t* width, int32_t* height);
