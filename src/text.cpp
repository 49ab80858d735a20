// TextRenderer (see text.h): the glyph atlas texture and the font program, and
// the quads of each line sent in immediate mode. The HUD owns the blending and
// depth state around the calls; the window's face culling stays on, so every
// glyph quad is wound counter-clockwise on screen.
#include "text.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "data_file.h"
#include "rgbe.h"
#include "texture_units.h"
#include "world_format.h"

namespace {
// A glyph takes the left 19/32 of its atlas cell and advances the same fraction
// of the character height on screen (the atlas's layout is world_format.h's).
constexpr float GLYPH_WIDTH = world_format::FONT_GLYPH_WIDTH_FRACTION;
constexpr int32_t ATLAS_COLUMNS = world_format::FONT_COLUMNS;
constexpr int32_t ATLAS_ROWS = world_format::FONT_ROWS;
constexpr int32_t FIRST_CODE = world_format::FONT_FIRST_CODE;

// Decodes the glyph atlas from file into *pixels, checking its sizes against
// the bytes there are and the GL's largest texture first; "" or why it cannot
// serve as the atlas.
std::string read_font_atlas(FILE* file, int32_t* width, int32_t* height, std::unique_ptr<float[]>* pixels)
{
    std::string problem = rgbe_header_problem(file, width, height);
    if (!problem.empty())
        return problem;
    if (*width <= 0 || *height <= 0)
        return "atlas size " + std::to_string(*width) + " x " + std::to_string(*height) + " is not positive";
    // The glyphs are found by their place in the grid: any other size would
    // cut them across their cells.
    if (*width % ATLAS_COLUMNS != 0 || *height % ATLAS_ROWS != 0)
        return "atlas of " + std::to_string(*width) + " x " + std::to_string(*height) +
               " pixels does not divide into " + std::to_string(ATLAS_COLUMNS) + " x " +
               std::to_string(ATLAS_ROWS) + " equal cells";
    // The size comes from the file: it must fit the bytes that follow before it
    // becomes an allocation.
    problem = world_format::flat_pixels_problem(file, *width, *height);
    if (!problem.empty())
        return problem;
    const int64_t pixel_count = int64_t(*width) * *height;
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (*width > largest || *height > largest)
        return "atlas of " + std::to_string(*width) + " x " + std::to_string(*height) +
               " pixels exceeds this GL's largest texture side of " + std::to_string(largest);
    pixels->reset(new float[size_t(pixel_count) * 3]);
    return rgbe_pixels_problem(file, pixels->get(), int32_t(pixel_count));
}

}  // namespace

TextRenderer::TextRenderer()
{
    const std::string path = world_format::data_path(world_format::FONT_FILE);
    require_regular_file(path);
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        report_unopened(path, errno);
    assert(file != NULL);
    int32_t width = 0, height = 0;
    std::unique_ptr<float[]> pixels;
    const std::string problem = read_font_atlas(file, &width, &height, &pixels);
    fclose(file);
    if (!problem.empty())
        throw DataError(path, problem);

    glActiveTexture(active_unit(texture_unit::FONT));
    glGenTextures(1, &font_texture);
    glBindTexture(GL_TEXTURE_2D, font_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // The first scanline becomes texture row 0, so v grows downwards like the
    // screen rows of a line.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, width, height, 0, GL_RGB, GL_FLOAT, pixels.get());
    glGenerateMipmap(GL_TEXTURE_2D);

    font_program = std::make_unique<Program>("shaders/font.glsl", Program::no_geometry, "", Program::Preamble::shared);
}

// The program goes with its owner (and skips the GL when the context is already
// gone); the atlas texture lives as long as the context.
TextRenderer::~TextRenderer() = default;

void TextRenderer::begin(int32_t width, int32_t height, int32_t character_height)
{
    screen_width = width;
    screen_height = height;
    char_height = character_height;
    current_line = 0;
}

void TextRenderer::draw_line(const std::string& text, float red, float green, float blue)
{
    glActiveTexture(active_unit(texture_unit::FONT));
    glBindTexture(GL_TEXTURE_2D, font_texture);
    glUseProgram(font_program->program_id);
    glUniform1i(font_program->location("font"), texture_unit::FONT);
    glUniform3f(font_program->location("color"), red, green, blue);

    const float yT = float(char_height * current_line) / float(screen_height);
    const float yB = float(char_height * (current_line + 1)) / float(screen_height);
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < text.size(); ++i) {
        // Codes above 127 are negative as signed bytes and land outside the
        // atlas; the repeating texture then shows some other cell.
        const int32_t d = int32_t(static_cast<signed char>(text[i])) - FIRST_CODE;
        const int32_t column = d % ATLAS_COLUMNS;
        const int32_t row = d / ATLAS_COLUMNS;
        const float uL = float(column) / ATLAS_COLUMNS;
        const float uR = (float(column) + GLYPH_WIDTH) / ATLAS_COLUMNS;
        const float vT = float(row) / ATLAS_ROWS;
        const float vB = float(row + 1) / ATLAS_ROWS;
        const float xL = char_height * float(i) * GLYPH_WIDTH / float(screen_width);
        const float xR = char_height * float(i + 1) * GLYPH_WIDTH / float(screen_width);
        glVertex4f(xL, yT, uL, vT);
        glVertex4f(xL, yB, uL, vB);
        glVertex4f(xR, yB, uR, vB);
        glVertex4f(xR, yB, uR, vB);
        glVertex4f(xR, yT, uR, vT);
        glVertex4f(xL, yT, uL, vT);
    }
    glEnd();
    ++current_line;
}
