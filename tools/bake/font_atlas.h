// The glyph atlas "font.hdr" that the viewer's text renderer draws with: the 96
// character codes 32..127 rendered with FreeType into 12 x 8 square cells, white
// anti-aliased glyphs on black. This file owns only the rendering; the baker
// decides where the file goes, the viewer how it is sampled.
#pragma once

#include <string>

#include "world_format.h"

// Atlas geometry. The viewer shows the left 19/32 of each cell, scaled to a
// cell 12 pixels high, so glyphs must stay inside that part of the cell.
constexpr int FONT_ATLAS_COLUMNS = world_format::FONT_COLUMNS;
constexpr int FONT_ATLAS_ROWS = world_format::FONT_ROWS;
constexpr int FONT_CELL_PIXELS = 32;  // square cells: the picture is 384 x 256
constexpr int FONT_GLYPH_WIDTH = 19;  // pixels of a cell's width a glyph may use
static_assert(float(FONT_GLYPH_WIDTH) / FONT_CELL_PIXELS == world_format::FONT_GLYPH_WIDTH_FRACTION,
              "the viewer shows a glyph's part of the cell");
constexpr int FONT_FIRST_CODE = world_format::FONT_FIRST_CODE;
constexpr const char* FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Renders the atlas with the font at font_file (FONT_FILE unless a test says
// otherwise) as the bytes of a flat RGBE picture
// (first scanline = top row of cells). Returns false with a short reason in
// error when the font cannot be loaded.
bool render_font_atlas(std::string& bytes, std::string& error, const char* font_file = FONT_FILE);
// The same, written to path (through a temporary name, file_writer.h).
bool write_font_atlas(const std::string& path, std::string& error);
