// Picture files through stb (PNG and JPEG out, anything stb reads in) and the
// "WxH" size argument.
#include "picture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {
// Small enough to commit (about 40 KB an 800 x 450 picture), with no visible blocks.
constexpr int JPEG_QUALITY = 85;
}  // namespace

std::string write_picture(const std::string& path, const Picture& picture, bool png)
{
    // The stb writers get a bare pointer and no length, so a vector shorter than width * height *
    // 3 would be read past its end.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != size_t(picture.width) * size_t(picture.height) * 3)
        return "cannot write " + path + ": the picture's pixels do not match its size";
    // The flip setting is global to stb, so it is set before each write to keep the first row in
    // rgb at the top.
    stbi_flip_vertically_on_write(0);
    const int written = png ? stbi_write_png(path.c_str(), picture.width, picture.height, 3, picture.rgb.data(),
                                             picture.width * 3)
                            : stbi_write_jpg(path.c_str(), picture.width, picture.height, 3, picture.rgb.data(),
                                             JPEG_QUALITY);
    return written ? "" : "cannot write " + path;
}

std::string read_picture(const std::string& path, Picture* picture)
{
    int width = 0, height = 0, channels = 0;
    // The last argument makes stb deliver three bytes a pixel whatever the file holds; channels
    // gets the file's own count, so the copy below multiplies by 3 instead.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (!pixels)
        return "cannot read " + path + ": " + stbi_failure_reason();
    picture->width = width;
    picture->height = height;
    picture->rgb.assign(pixels, pixels + size_t(width) * size_t(height) * 3);
    stbi_image_free(pixels);
    return "";
}

std::string parse_size(const std::string& text, int32_t limit, int32_t* width, int32_t* height)
{
    const std::string reason = "size '" + text + "' is not WxH with both from 1 to " + std::to_string(limit);
    const size_t x = text.find('x');
    // With no 'x', npos + 1 wraps to 0 and both halves would be the whole text: "800" would pass
    // as 800x800.
    if (x == std::string::npos || x == 0 || x + 1 == text.size())
        return reason;
    long parts[2] = {0, 0};
    const std::string halves[2] = {text.substr(0, x), text.substr(x + 1)};
    for (int i = 0; i < 2; ++i) {
        // Digits only, as strtol would also take signs and leading spaces; a second 'x' fails here
        // too. Nine digits reach at most 999999999, which fits a 32-bit long.
        if (halves[i].find_first_not_of("0123456789") != std::string::npos || halves[i].size() > 9)
            return reason;
        parts[i] = std::strtol(halves[i].c_str(), nullptr, 10);
        if (parts[i] < 1 || parts[i] > limit)
            return reason;
    }
    *width = int32_t(parts[0]);
    *height = int32_t(parts[1]);
    return "";
}
