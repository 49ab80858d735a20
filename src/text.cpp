// TextRenderer (see text.h). Not built yet.
#include "text.h"

TextRenderer::TextRenderer() {}
TextRenderer::~TextRenderer() {}
void TextRenderer::begin(int32_t w, int32_t h, int32_t c) { screen_width = w; screen_height = h; char_height = c; current_line = 0; }
void TextRenderer::draw_line(const std::string& text, float red, float green, float blue) { ++current_line; }
