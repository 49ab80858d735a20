// Stand-in for the FreeType font atlas renderer (font_atlas.cpp), built only
// while that file is absent from this tree: it writes a black 384 x 256 atlas of
// the right shape so that the viewer starts, without any glyphs.
#include "font_atlas.h"

#include <vector>

#include "rgbe_writer.h"

bool write_font_atlas(const std::string& path, std::string& error)
{
    const int width = FONT_ATLAS_COLUMNS * FONT_CELL_PIXELS, height = FONT_ATLAS_ROWS * FONT_CELL_PIXELS;
    std::vector<float> rgb(size_t(width) * height * 3, 0.0f);
    if (!write_rgbe(path, width, height, rgb.data())) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
