// Font atlas rendering (see font_atlas.h). FreeType does the rasterising; the
// RGBE writer (src/rgbe_writer.h, file_writer.h) writes the picture.
#include "font_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <vector>

#include "file_writer.h"
#include "rgbe_writer.h"

namespace {

// Chosen for the viewer's 12-pixel lines: at 28 pixels per em DejaVu Sans Mono
// advances 17 pixels (inside the 19 allowed) and its ascender and descender
// span almost the whole 32-pixel cell, so capitals are about 7.6 pixels tall
// once the cell is shrunk to 12 pixels.
constexpr int PIXELS_PER_EM = 28;
constexpr int BASELINE_FROM_TOP = 24;  // pixels; leaves 8 for descenders and "_"

// Owns the FreeType library and face for one rendering.
struct FreeType {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeType()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

// Copies one rendered glyph into its cell, clipped to the glyph area.
void place_glyph(const FT_GlyphSlot glyph, int cell_x, int cell_y, int pen_x, std::vector<float>& rgb, int width)
{
    const FT_Bitmap& bitmap = glyph->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const int y = BASELINE_FROM_TOP - glyph->bitmap_top + int(row);
        if (y < 0 || y >= FONT_CELL_PIXELS)
            continue;
        for (unsigned column = 0; column < bitmap.width; ++column) {
            const int x = pen_x + glyph->bitmap_left + int(column);
            if (x < 0 || x >= FONT_GLYPH_WIDTH)
                continue;
            const float coverage = bitmap.buffer[row * bitmap.pitch + int(column)] / 255.0f;
            float* pixel = &rgb[3 * ((cell_y + y) * size_t(width) + cell_x + x)];
            pixel[0] = pixel[1] = pixel[2] = coverage;
        }
    }
}

}  // namespace

bool render_font_atlas(std::string& bytes, std::string& error, const char* font_file)
{
    FreeType ft;
    if (FT_Init_FreeType(&ft.library) != 0) {
        error = "cannot initialise FreeType";
        return false;
    }
    if (FT_New_Face(ft.library, font_file, 0, &ft.face) != 0) {
        error = std::string("cannot load the font ") + font_file + " (package fonts-dejavu-core)";
        return false;
    }
    if (FT_Set_Pixel_Sizes(ft.face, 0, PIXELS_PER_EM) != 0) {
        error = "cannot set the font size";
        return false;
    }

    const int width = FONT_ATLAS_COLUMNS * FONT_CELL_PIXELS;
    const int height = FONT_ATLAS_ROWS * FONT_CELL_PIXELS;
    std::vector<float> rgb(size_t(width) * height * 3, 0.0f);
    for (int code = FONT_FIRST_CODE; code < FONT_FIRST_CODE + FONT_ATLAS_COLUMNS * FONT_ATLAS_ROWS; ++code) {
        // Code 127 is a control character: its cell stays empty rather than
        // showing the font's missing-glyph box.
        const FT_UInt index = FT_Get_Char_Index(ft.face, FT_ULong(code));
        if (index == 0)
            continue;
        if (FT_Load_Glyph(ft.face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) {
            error = "cannot render the glyph of code " + std::to_string(code);
            return false;
        }
        const int advance = int(ft.face->glyph->advance.x >> 6);
        const int pen_x = std::max(0, (FONT_GLYPH_WIDTH - advance) / 2);
        const int d = code - FONT_FIRST_CODE;
        place_glyph(ft.face->glyph, (d % FONT_ATLAS_COLUMNS) * FONT_CELL_PIXELS,
                    (d / FONT_ATLAS_COLUMNS) * FONT_CELL_PIXELS, pen_x, rgb, width);
    }

    bytes = encode_rgbe(width, height, rgb.data());
    return true;
}

bool write_font_atlas(const std::string& path, std::string& error)
{
    std::string bytes;
    return render_font_atlas(bytes, error) && replace_file(path, bytes, error);
}
