// TextRenderer: lines of ASCII text in fixed-pitch cells from the top-left corner
// of the window, drawn with the glyph atlas "data/font.hdr" (12 x 8 cells, codes
// 32 to 127) and "shaders/font.glsl". Blending and depth state are the caller's.
#pragma once

#include <GL/glew.h>
#include <cstdint>
#include <memory>
#include <string>

#include "program.h"

class TextRenderer {
public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Starts a new block of lines at the top of a screen of the given size.
    void begin(int32_t screen_width, int32_t screen_height, int32_t char_height);
    // Draws text on the current line in the colour given, then moves one line down.
    // Leaves texture unit 0 active and the font program in use.
    void draw_line(const std::string& text, float red, float green, float blue);

    int32_t screen_width = 0;
    int32_t screen_height = 0;
    int32_t char_height = 0;
    int32_t current_line = 0;
    std::unique_ptr<Program> font_program;
    GLuint font_texture = 0;
};
