// A tiny world in the viewer's data format (world_format.h), for tests and
// benchmarks that need a whole data set without the baker's (slow, large)
// output: a strip
// of sea at radius 8 km under the start position, the end cap at x = -18 km and
// one large triangle of land ahead of the start camera, with small grey lighting
// images of consistent sizes, a flat collision map, a ward table and a font
// atlas of blocky glyphs. Grey everywhere, so that coloured text stands out.
#pragma once

#include <string>

// Writes directory/data/ with zarn.dat, the 21 lighting and collision images,
// ward.dat, font.hdr and, last, the stamp VERSION ("fixture world"). Returns false (and says why on stderr) on failure.
bool write_fixture_world(const std::string& directory);

// Writes directory/data/font.hdr alone: 12 x 8 cells of 16 x 16 texels. Each
// glyph (codes 33 to 127) lies within rows 3 to 12 and columns 1 to 8 of its
// cell, a box of eight parts lit after the bits of its code, so that different
// texts look different; the blank (32) is empty.
bool write_fixture_font(const std::string& directory);

