// The shader prelude: every number it gives the passes reads back as exactly
// the C++ constant it comes from, it holds nothing but #define and comment
// lines (shaders/common.glsl's #extension lines must be able to follow it),
// and no GLSL file declares one of its numbers again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ocean.h"
#include "shader_prelude.h"
#include "world_format.h"

namespace {

uint32_t bits_of(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(ShaderPrelude, FloatLiteralsReadBackAsTheSameFloat)
{
    const struct {
        float value;
        const char* shortest;  // "" where any exact spelling will do
    } cases[] = {
        {18.0f, "18.0"},
        {8.1f, "8.1"},
        {7.9995f, "7.9995"},
        {0.0005f, "0.0005"},
        {8388608.0f, "8388608.0"},
        {float(world_format::PI), "3.1415927"},
        {0.1f, "0.1"},
        {-2.5f, "-2.5"},
        {1e-30f, ""},
        {3.0e20f, ""},
        {1.17549435e-38f, ""},
        {16777217.0f, ""},  // not a float: rounds to 2^24
    };
    for (const auto& c : cases) {
        const std::string literal = glsl_float(c.value);
        SCOPED_TRACE(literal);
        // Read as the GL's compilers read it: as a float, or as a double
        // rounded to float.
        EXPECT_EQ(bits_of(std::strtof(literal.c_str(), nullptr)), bits_of(c.value));
        EXPECT_EQ(bits_of(float(std::strtod(literal.c_str(), nullptr))), bits_of(c.value));
        EXPECT_NE(literal.find_first_of(".eE"), std::string::npos) << "would read as an integer";
        if (*c.shortest) {
            EXPECT_EQ(literal, c.shortest);
        }
    }
}

// The prelude's lines as name -> value text; fails on any other kind of line.
std::map<std::string, std::string> prelude_defines()
{
    std::map<std::string, std::string> defines;
    std::istringstream lines(shader_prelude());
    std::string line;
    const std::regex define("#define ([A-Z_0-9]+) (\\S+)");
    while (std::getline(lines, line)) {
        std::smatch match;
        if (line.rfind("//", 0) == 0)
            continue;
        EXPECT_TRUE(std::regex_match(line, match, define)) << "not a #define or a comment: " << line;
        if (match.empty())
            continue;
        EXPECT_EQ(defines.count(match[1]), 0u) << match[1] << " defined twice";
        defines[match[1]] = match[2];
    }
    return defines;
}

struct Number {
    const char* name;
    double value;
    bool integer;
};
const Number NUMBERS[] = {
    {"PI", float(world_format::PI), false},
    {"TWO_PI", float(world_format::TWO_PI), false},
    {"HALF_LENGTH_KM", world_format::HALF_LENGTH_KM, false},
    {"VOLUME_HALF_SIZE_KM", world_format::VOLUME_HALF_SIZE_KM, false},
    {"SEA_MIN_RADIUS_KM", world_format::SEA_MIN_RADIUS_KM, false},
    {"SEA_HALF_WIDTH_KM", world_format::SEA_HALF_WIDTH_KM, false},
    {"SPECULAR_LOOKUP_RADIUS_KM", world_format::SPECULAR_LOOKUP_RADIUS_KM, false},
    {"WARD_POSITIONS", world_format::WARD_POSITIONS, true},
    {"WARD_AZIMUTHS", world_format::WARD_AZIMUTHS, true},
    {"WARD_ELEVATIONS", world_format::WARD_ELEVATIONS, true},
    {"WAVES_TEXELS", ocean::FFT_SIZE, true},
    {"WAVES_TOP_LEVEL", ocean::FFT_PASSES, false},
    {"SEA_PERIODS_AROUND", ocean::SEA_PERIODS_AROUND, false},
    {"SURFACE_NEAREST_KM", shader_constants::SURFACE_NEAREST_KM, false},
    {"SURFACE_LOG_RANGE", shader_constants::SURFACE_LOG_RANGE, false},
    {"FLOAT_OCTAVE_BITS", shader_constants::FLOAT_OCTAVE_BITS, false},
    {"RESOLVED_SAMPLES", shader_constants::RESOLVED_SAMPLES, true},
    {"WARD_BLURS", shader_constants::WARD_BLURS, true},
    {"WARD_BLUR_WIDEST", shader_constants::WARD_BLUR_WIDEST, false},
};

TEST(ShaderPrelude, DefinesEachNumberOnceAsItsCppValue)
{
    std::map<std::string, std::string> defines = prelude_defines();
    for (const Number& n : NUMBERS) {
        SCOPED_TRACE(n.name);
        ASSERT_EQ(defines.count(n.name), 1u);
        const std::string& text = defines.at(n.name);
        if (n.integer) {
            EXPECT_EQ(text, std::to_string(int64_t(n.value)));
        } else {
            EXPECT_NE(text.find_first_of(".eE"), std::string::npos) << text << " would read as an integer";
            EXPECT_EQ(bits_of(std::strtof(text.c_str(), nullptr)), bits_of(float(n.value))) << text;
        }
        defines.erase(n.name);
    }
    // A number added to the prelude is added to the table above.
    for (const auto& [name, text] : defines)
        ADD_FAILURE() << name << " = " << text << " is not checked here";
}

// The text of every GLSL file under shaders/, by file name, comments left out.
std::map<std::string, std::string> shader_code()
{
    std::map<std::string, std::string> code;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZARN_SOURCE_DIR) + "/shaders")) {
        if (entry.path().extension() != ".glsl")
            continue;
        std::ifstream in(entry.path());
        std::string line, text;
        while (std::getline(in, line))
            text += line.substr(0, line.find("//")) + "\n";
        code[entry.path().filename().string()] = text;
    }
    return code;
}

// The float literals of a text, as floats.
std::vector<float> float_literals(const std::string& text)
{
    static const std::regex literal("(^|[^A-Za-z_0-9.])([0-9]+\\.[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?");
    std::vector<float> values;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it)
        values.push_back(std::strtof((it->str(2) + it->str(3)).c_str(), nullptr));
    return values;
}

// A change of one of the prelude's numbers reaches every pass: no shader
// declares it again under its name, nor writes its value as a literal (those
// that are small whole numbers aside, which stand for other things too).
TEST(ShaderPrelude, NoShaderFileDeclaresAPreludeNumberAgain)
{
    const std::map<std::string, std::string> code = shader_code();
    ASSERT_TRUE(code.count("zarn.glsl") && code.count("common.glsl")) << "shaders/ not read";
    for (const auto& [file, text] : code) {
        const std::vector<float> literals = float_literals(text);
        for (const Number& n : NUMBERS) {
            const std::regex declaration("(#define|const\\s+(float|int))\\s+" + std::string(n.name) + "\\b");
            EXPECT_FALSE(std::regex_search(text, declaration)) << n.name << " declared in shaders/" << file;
            const float value = float(n.value);
            if (value == std::floor(value) && value < 1000.0f)
                continue;
            for (float literal : literals)
                EXPECT_NE(bits_of(literal), bits_of(value)) << n.name << " written as a number in shaders/" << file;
        }
    }
    // And each number is read by some pass: none is left to drift unused.
    for (const Number& n : NUMBERS) {
        const std::regex use("\\b" + std::string(n.name) + "\\b");
        bool used = false;
        for (const auto& [file, text] : code)
            used = used || std::regex_search(text, use);
        EXPECT_TRUE(used) << n.name << " is read by no shader";
    }
}

}  // namespace
