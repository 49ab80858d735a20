// Writes the shader prelude (see shader_prelude.h) from world_format.h,
// ocean.h and the passes' own constants.
#include "shader_prelude.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ocean.h"
#include "world_format.h"

// Builds the GLSL text that hands C++ constants to the shaders. shader_prelude appends one line
// per constant through the define overloads, and the argument's C++ type decides whether GLSL sees
// a float or an integer. Floats pass through glsl_float, which keeps their exact value. Nothing is
// cached, so each call builds the string afresh.
std::string glsl_float(float value)
{
    char text[32] = "";
    // Nine significant digits are enough to tell any two floats apart, so a finite value always
    // leaves the loop with an exact text. For 17.0f, one digit gives "2e+01", which reads back as
    // 20, and two give "17".
    for (int digits = 1; digits <= 9; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, double(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    std::string literal = text;
    // A whole number such as "17" becomes "17.0"; "1e+10" is already a float literal. The n leaves
    // "inf" and "nan" without a suffix, though neither is a GLSL literal.
    if (literal.find_first_of(".eEn") == std::string::npos)
        literal += ".0";
    return literal;
}

namespace {

// A double argument is ambiguous between the two overloads and won't compile, so doubles are cast
// to float first.
std::string define(const char* name, float value) { return std::string("#define ") + name + " " + glsl_float(value) + "\n"; }
std::string define(const char* name, int32_t value) { return std::string("#define ") + name + " " + std::to_string(value) + "\n"; }

}  // namespace

std::string shader_prelude()
{
    namespace wf = world_format;
    namespace sc = shader_constants;
    std::string text = "// The prelude: the numbers that these passes share with the viewer's C++ side.\n";
    text += define("PI", float(wf::PI));
    text += define("TWO_PI", float(wf::TWO_PI));
    text += "// The world (km): its half-length along the axis, the scattering volumes'\n"
            "// half-side, the sea and the cylinder of the specular map.\n";
    text += define("HALF_LENGTH_KM", wf::HALF_LENGTH_KM);
    text += define("VOLUME_HALF_SIZE_KM", wf::VOLUME_HALF_SIZE_KM);
    text += define("SEA_MIN_RADIUS_KM", wf::SEA_MIN_RADIUS_KM);
    text += define("SEA_HALF_WIDTH_KM", wf::SEA_HALF_WIDTH_KM);
    text += define("SPECULAR_LOOKUP_RADIUS_KM", wf::SPECULAR_LOOKUP_RADIUS_KM);
    text += "// The ward table's cells: positions across the sea band, azimuths, elevations.\n";
    text += define("WARD_POSITIONS", wf::WARD_POSITIONS);
    text += define("WARD_AZIMUTHS", wf::WARD_AZIMUTHS);
    text += define("WARD_ELEVATIONS", wf::WARD_ELEVATIONS);
    text += "// The waves: texels per grid period, the coarsest mip level, periods of the\n"
            "// coarsest grid once around the axis.\n";
    text += define("WAVES_TEXELS", ocean::FFT_SIZE);
    // The cast selects the float overload, so shaders get this level as a float.
    text += define("WAVES_TOP_LEVEL", float(ocean::FFT_PASSES));
    text += define("SEA_PERIODS_AROUND", ocean::SEA_PERIODS_AROUND);
    text += "// The surface pass's depth code, and the samples the edge resolve reads.\n";
    text += define("SURFACE_NEAREST_KM", sc::SURFACE_NEAREST_KM);
    text += define("SURFACE_LOG_RANGE", sc::SURFACE_LOG_RANGE);
    text += define("FLOAT_OCTAVE_BITS", sc::FLOAT_OCTAVE_BITS);
    text += define("RESOLVED_SAMPLES", sc::RESOLVED_SAMPLES);
    text += "// The ward table's blurs over elevation per position, and the widest (radians).\n";
    text += define("WARD_BLURS", sc::WARD_BLURS);
    text += define("WARD_BLUR_WIDEST", sc::WARD_BLUR_WIDEST);
    return text;
}
