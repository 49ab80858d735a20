// The overlay's 18 lines: texts, colours and the one-decimal readouts, for the
// start state and after option keys.
#include <gtest/gtest.h>

#include <cmath>

#include "main.h"

namespace {

// Each test calls hud_lines with options, a speed in km/h and an altitude in m, then compares the
// returned lines with strings written out here. START_LINES is the base case and expect_lines
// checks a whole overlay against such a table. The key tests first pass a LightingOptions through
// apply_key, so they cover the path from key to overlay text. The readout tests feed hud_lines
// through speed_kmh_for, altitude_m_for and camera_radius_for, so conversion and rounding are
// checked together.
struct Expected {
    const char* text;
    bool red;
};

// Position in this table is the line number, and the tests below index it with fixed numbers (7,
// 8, 11 to 17), so inserting or moving a line means changing those too. An option's text names
// what the next press will do, which is why enabled options read "disable".
const Expected START_LINES[18] = {
    {"Speed: 0.0 km/h", false},
    {"Altitude: 10.0 m", false},
    {"Use the arrow keys and Page Up & Down keys to navigate", false},
    {"", false},
    {"h - show / hide this help", false},
    {"+ - increase brightness", false},
    {"- - decrease brightness", false},
    {"l - turn five light sources off", false},
    {"t - disable textures", false},
    {"", false},
    {"Light paths:", false},
    {"0 - disable direct paths", false},
    {"1 - disable direct diffuse", false},
    {"2 - disable direct specular", false},
    {"3 - disable direct scattering", false},
    {"4 - disable indirect diffuse", false},
    {"5 - disable indirect specular", false},
    {"6 - disable indirect scattering", false},
};

void expect_lines(const std::vector<HudLine>& lines, const Expected (&expected)[18])
{
    // The size check is fatal because the loop indexes up to 17. It leaves only this helper, so
    // the calling test carries on.
    ASSERT_EQ(lines.size(), 18u);
    for (size_t n = 0; n < 18; ++n) {
        SCOPED_TRACE(testing::Message() << "line " << n);
        EXPECT_EQ(lines[n].text, expected[n].text);
        EXPECT_EQ(lines[n].red, expected[n].red ? 1.0f : 0.0f);
        EXPECT_EQ(lines[n].green, expected[n].red ? 0.0f : 1.0f);
        EXPECT_EQ(lines[n].blue, 0.0f);
    }
}

TEST(HudLines, StartStateIsAllGreen)
{
    expect_lines(hud_lines(LightingOptions(), 0.0f, 10.0f), START_LINES);
}

struct OptionKey {
    unsigned char key;
    size_t line;
    const char* text;
};

TEST(HudLines, AnOptionKeyTurnsExactlyItsLineRedWithTheOppositeAction)
{
    const OptionKey keys[] = {
        {'l', 7, "l - turn five light sources on"},    {'t', 8, "t - enable textures"},
        {'0', 11, "0 - enable direct paths"},          {'1', 12, "1 - enable direct diffuse"},
        {'2', 13, "2 - enable direct specular"},       {'3', 14, "3 - enable direct scattering"},
        {'4', 15, "4 - enable indirect diffuse"},      {'5', 16, "5 - enable indirect specular"},
        {'6', 17, "6 - enable indirect scattering"},
    };
    for (const OptionKey& k : keys) {
        SCOPED_TRACE(testing::Message() << "key '" << k.key << "'");
        LightingOptions options;
        float exposure = 0.07f;
        uint8_t show_help = 1;
        apply_key(k.key, options, exposure, show_help);
        Expected expected[18];
        // Starting from a full copy of the start lines and replacing one entry makes the test fail
        // if a key alters any other line as well.
        std::copy(std::begin(START_LINES), std::end(START_LINES), expected);
        expected[k.line] = {k.text, true};
        expect_lines(hud_lines(options, 0.0f, 10.0f), expected);
        // The second press must bring back the start text and colour, so the option is flipped,
        // not just set.
        apply_key(k.key, options, exposure, show_help);
        expect_lines(hud_lines(options, 0.0f, 10.0f), START_LINES);
    }
}

TEST(HudLines, EveryOptionChangedAtOnce)
{
    LightingOptions options;
    float exposure = 0.07f;
    uint8_t show_help = 1;
    // The presses accumulate in one options object. Each key flips a different option, so their
    // order does not matter for the colours.
    for (unsigned char key : {'l', 't', '0', '1', '2', '3', '4', '5', '6'})
        apply_key(key, options, exposure, show_help);
    const std::vector<HudLine> lines = hud_lines(options, 0.0f, 10.0f);
    for (size_t n : {7, 8, 11, 12, 13, 14, 15, 16, 17})
        EXPECT_EQ(lines[n].red, 1.0f) << "line " << n;
    for (size_t n : {0, 1, 2, 3, 4, 5, 6, 9, 10})
        EXPECT_EQ(lines[n].green, 1.0f) << "line " << n;
    EXPECT_EQ(lines[10].text, "Light paths:");
}

struct Readout {
    float speed;          // m/s
    double camera_radius; // km
    const char* speed_line;
    const char* altitude_line;
};

TEST(HudLines, ReadoutsHaveExactlyOneDecimal)
{
    // Altitude falls as the radius grows: 5.0 gives (8.01 - 5.0) * 1000 = 3010 m, and 8.0101 gives
    // -0.1 m. Speed is m/s times 3.6, so 33.3 becomes 119.88 and prints as 119.9.
    const Readout cases[] = {
        {100.0f, 8.01, "Speed: 360.0 km/h", "Altitude: 0.0 m"},
        {10.0f, 5.0, "Speed: 36.0 km/h", "Altitude: 3010.0 m"},
        {0.5f, 8.00274, "Speed: 1.8 km/h", "Altitude: 7.3 m"},         // 7.26 m
        {33.3f, 8.0001, "Speed: 119.9 km/h", "Altitude: 9.9 m"},
        {0.0f, 8.0100002, "Speed: 0.0 km/h", "Altitude: 0.0 m"},      // the float 8.01 on the ground
        {0.0f, 8.0100400, "Speed: 0.0 km/h", "Altitude: 0.0 m"},      // -0.0382 m rounds to 0, unsigned
        {0.0f, 8.0101, "Speed: 0.0 km/h", "Altitude: -0.1 m"},
    };
    for (const Readout& r : cases) {
        const std::vector<HudLine> lines =
            hud_lines(LightingOptions(), speed_kmh_for(r.speed), altitude_m_for(r.camera_radius));
        EXPECT_EQ(lines[0].text, r.speed_line);
        EXPECT_EQ(lines[1].text, r.altitude_line);
    }
    // Passing 7.26 directly shows that the rounding to one decimal happens in hud_lines, whatever
    // altitude_m_for returns.
    EXPECT_EQ(hud_lines(LightingOptions(), 0.0f, 7.26f)[1].text, "Altitude: 7.3 m");
}

TEST(HudLines, StandingWhereTheCollisionMapReadsFiftyMetres)
{
    const float ground = 8.01f - 0.05f;  // ground_radius of a map value of 0.05 km
    // The requested radius 8.0 lies beyond the ground at about 7.96, so the camera is held at the
    // ground: (8.01 - 7.96) * 1000 = 50 m. A radius of 5.0 is already above that ground and stays
    // as it is.
    const double radius = camera_radius_for(8.0f, ground);
    EXPECT_EQ(hud_lines(LightingOptions(), 0.0f, altitude_m_for(radius))[1].text, "Altitude: 50.0 m");
    EXPECT_EQ(hud_lines(LightingOptions(), 0.0f, altitude_m_for(camera_radius_for(5.0f, ground)))[1].text,
              "Altitude: 3010.0 m");
}

}  // namespace
