// Key, special-key and mouse bindings: what each input does to the shared state.
// The GLUT-free parts are called directly: apply_key (behind keyboard), the held
// flags (special_down / special_up) and the look angles (passive_motion).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "main.h"

namespace {

// Inputs are fed straight to the handlers and the resulting state is compared with expected
// values. The Keys tests own their options, exposure and help flag and hand them to apply_key by
// way of press, so they touch no globals. The SpecialKeys and MouseLook tests work on the global
// held flags, window size and view angles, so they set these before a check and put the flags and
// the window size back at the end.
constexpr float START_EXPOSURE = 0.07f;

// Comparing raw bytes covers all options at once, the rebuild mark included, and picks up new
// members without a change here. It relies on the struct having no padding, since padding bytes
// would be compared too.
bool same_options(const LightingOptions& a, const LightingOptions& b)
{
    return std::memcmp(&a, &b, sizeof(LightingOptions)) == 0;
}

// GoogleTest builds a new fixture object for each test, so every TEST_F begins with default
// options, the start exposure and the help shown.
struct Keys : testing::Test {
    LightingOptions options;
    float exposure = START_EXPOSURE;
    uint8_t show_help = 1;
    // The result tells whether the key asks the program to end; of the keys tried here only code
    // 27 does.
    bool press(unsigned char key) { return apply_key(key, options, exposure, show_help); }
};

TEST_F(Keys, HelpKeyFlipsTheOverlayFlag)
{
    EXPECT_FALSE(press('h'));
    EXPECT_EQ(show_help, 0);
    press('h');
    EXPECT_EQ(show_help, 1);
    EXPECT_TRUE(same_options(options, LightingOptions()));
    EXPECT_EQ(exposure, START_EXPOSURE);
}

TEST_F(Keys, BrightnessStepsAreFivePercentRoundedOncePerKey)
{
    press('+');
    // The product is formed in double and rounded to float once, so exact equality holds. Later
    // checks follow several roundings and therefore allow the few units in the last place of
    // EXPECT_FLOAT_EQ.
    EXPECT_EQ(exposure, float(0.07f * 1.05));
    press('-');
    EXPECT_FLOAT_EQ(exposure, START_EXPOSURE);
    press('+');
    press('+');
    press('+');
    EXPECT_FLOAT_EQ(exposure, float(0.07 * 1.05 * 1.05 * 1.05));
    press('-');
    press('-');
    press('-');
    press('-');
    // Three steps up and four down leave one net step down, hence a single division by 1.05.
    EXPECT_FLOAT_EQ(exposure, float(0.07 / 1.05));
    EXPECT_EQ(show_help, 1);
}

TEST_F(Keys, SingleLightScalesExposureBySixEachWay)
{
    press('l');
    EXPECT_EQ(options.single_light, 1);
    EXPECT_FLOAT_EQ(exposure, 0.42f);
    press('l');
    EXPECT_EQ(options.single_light, 0);
    EXPECT_FLOAT_EQ(exposure, START_EXPOSURE);
    // Brightness changed in between stays changed through the round trip.
    press('+');
    // With one step up the exposure is 0.0735; the first press takes it to 0.441 and the second
    // divides it back, so the factor of six applies to the current value, not to a stored start
    // value.
    press('l');
    press('l');
    EXPECT_FLOAT_EQ(exposure, float(0.07 * 1.05));
}

// Which toggle each key calls. The toggles' own rule (every option but the two
// specular ones marks the textures for a rebuild) belongs to LightingOptions and
// is checked with it; here the key must have exactly the effect of its toggle.
struct Toggle {
    unsigned char key;
    // Member pointers let one loop call a different toggle for each key and look at the byte it
    // flips.
    bool (LightingOptions::*toggle)();
    uint8_t LightingOptions::*byte;
};

TEST_F(Keys, EachOptionKeyCallsItsOwnToggle)
{
    const Toggle toggles[] = {
        {'l', &LightingOptions::toggle_single_light, &LightingOptions::single_light},
        {'t', &LightingOptions::toggle_textures, &LightingOptions::textures},
        {'0', &LightingOptions::toggle_direct_paths, &LightingOptions::direct_paths},
        {'1', &LightingOptions::toggle_direct_diffuse, &LightingOptions::direct_diffuse},
        {'2', &LightingOptions::toggle_direct_specular, &LightingOptions::direct_specular},
        {'3', &LightingOptions::toggle_direct_scattering, &LightingOptions::direct_scattering},
        {'4', &LightingOptions::toggle_indirect_diffuse, &LightingOptions::indirect_diffuse},
        {'5', &LightingOptions::toggle_indirect_specular, &LightingOptions::indirect_specular},
        {'6', &LightingOptions::toggle_indirect_scattering, &LightingOptions::indirect_scattering},
    };
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(testing::Message() << "key '" << t.key << "'");
        LightingOptions before;
        // The mark is cleared first so that a key that sets it leaves a visible difference; with
        // the mark already set, a missing rebuild request would go unnoticed.
        before.reload_textures = 0;
        options = before;
        exposure = START_EXPOSURE;
        EXPECT_FALSE(press(t.key));
        // Running the toggle on a copy gives the full expected state, so a key that flips a second
        // option or misses the rebuild mark fails the comparison.
        LightingOptions expected = before;
        (expected.*t.toggle)();
        EXPECT_TRUE(same_options(options, expected));
        EXPECT_NE(options.*t.byte, before.*t.byte);
        press(t.key);
        // Only the option's own byte is compared here, because the rebuild mark may stay set after
        // the first press.
        EXPECT_EQ(options.*t.byte, before.*t.byte) << "a second press flips it back";
        EXPECT_FLOAT_EQ(exposure, START_EXPOSURE);
        EXPECT_EQ(show_help, 1);
    }
}

TEST_F(Keys, OtherKeysAndOtherCaseDoNothing)
{
    options.reload_textures = 0;
    // The list holds capitals of bound letters, digits past the last option and code 28, right
    // after Escape. Converting '\xff' to unsigned char gives 255, whether or not plain char is
    // signed.
    for (unsigned char key : {'L', 'H', 'T', '=', '7', '9', 'q', ' ', '\r', '\0', '\x7f', '\xff', '\x1c'}) {
        SCOPED_TRACE(testing::Message() << "key code " << int(key));
        EXPECT_FALSE(press(key));
        LightingOptions expected;
        expected.reload_textures = 0;
        EXPECT_TRUE(same_options(options, expected));
        EXPECT_EQ(exposure, START_EXPOSURE);
        EXPECT_EQ(show_help, 1);
    }
}

TEST_F(Keys, EscapeAsksToEndAndChangesNothing)
{
    EXPECT_TRUE(press(27));
    EXPECT_TRUE(same_options(options, LightingOptions()));
    EXPECT_EQ(exposure, START_EXPOSURE);
    EXPECT_EQ(show_help, 1);
}

struct Held {
    int code;
    uint8_t* flag;
};

// The order is of no importance: the tests find the flag under test by comparing addresses.
uint8_t* const all_flags[] = {&left_held, &up_held, &right_held, &down_held, &page_up_held, &page_down_held};

void release_all()
{
    for (uint8_t* flag : all_flags)
        *flag = 0;
}

TEST(SpecialKeys, EachArrowAndPageKeyDrivesItsOwnFlag)
{
    // These are GLUT's special-key codes written as numbers, so the bindings are checked against
    // the values that GLUT delivers.
    const Held keys[] = {{100, &left_held}, {101, &up_held},      {102, &right_held},
                         {103, &down_held}, {104, &page_up_held}, {105, &page_down_held}};
    for (const Held& key : keys) {
        SCOPED_TRACE(testing::Message() << "code " << key.code);
        release_all();
        special_down(key.code, 10, 10);
        special_down(key.code, 10, 10);  // a repeated down event
        for (uint8_t* flag : all_flags)
            EXPECT_EQ(*flag, flag == key.flag ? 1 : 0);
        // Raising all flags before the key is released shows that special_up clears its own flag
        // and leaves the other five set.
        for (uint8_t* flag : all_flags)
            *flag = 1;
        special_up(key.code, 0, 0);
        for (uint8_t* flag : all_flags)
            EXPECT_EQ(*flag, flag == key.flag ? 0 : 1);
    }
}

TEST(SpecialKeys, OtherCodesLeaveEveryFlag)
{
    // 99 and 106 lie just outside the bound range 100 to 105. 0x100 + 101 has the same low byte as
    // Up, so it would be taken for Up if the code were cut to eight bits.
    for (int code : {1, 12, 99, 106, 107, 108, 0x100 + 101, -101}) {
        release_all();
        special_down(code, 0, 0);
        for (uint8_t* flag : all_flags)
            EXPECT_EQ(*flag, 0) << "code " << code;
        for (uint8_t* flag : all_flags)
            *flag = 1;
        special_up(code, 0, 0);
        for (uint8_t* flag : all_flags)
            EXPECT_EQ(*flag, 1) << "code " << code;
    }
    // The flags are globals and would otherwise stay held for tests that run later in the same
    // process.
    release_all();
}

struct Mouse {
    int32_t width, height;
    int x, y;
    double yaw, pitch;
};

TEST(MouseLook, AnglesFollowThePositionWithinTheCurrentWindow)
{
    const double pi = M_PI;
    // The cases fit yaw = pi * (1 - 2x / width) and pitch = pi / 2 * (1 - 2y / height). For x =
    // 400 in a width of 1600 that is pi * (1 - 0.5) = pi / 2, while the same x in a width of 800
    // gives 0.
    const Mouse cases[] = {
        {800, 450, 400, 225, 0.0, 0.0},            // centre: straight ahead
        {800, 450, 0, 0, pi, pi / 2},               // top-left corner
        {800, 450, 800, 0, -pi, pi / 2},            // top-right
        {800, 450, 0, 450, pi, -pi / 2},            // bottom-left
        {800, 450, 800, 450, -pi, -pi / 2},         // bottom-right
        {800, 450, 200, 225, pi / 2, 0.0},          // a quarter from the left looks left
        {1600, 900, 400, 225, pi / 2, pi / 4},      // after a resize
        {1600, 900, 800, 450, 0.0, 0.0},
        {1, 1, 0, 0, pi, pi / 2},
    };
    for (const Mouse& m : cases) {
        SCOPED_TRACE(testing::Message() << m.width << " x " << m.height << " at " << m.x << ", " << m.y);
        window_width = m.width;
        window_height = m.height;
        passive_motion(m.x, m.y);
        EXPECT_EQ(view_yaw, float(m.yaw));
        EXPECT_EQ(view_pitch, float(m.pitch));
    }
    window_width = 800;
    window_height = 450;
}

TEST(MouseLook, AWindowWithoutAreaKeepsTheAngles)
{
    window_width = 800;
    window_height = 450;
    // This position gives angles other than zero, so keeping them can be told apart from resetting
    // them.
    passive_motion(100, 100);
    const float yaw = view_yaw, pitch = view_pitch;
    // Either side being zero would mean a division by zero, so each is tried alone and then both
    // together.
    for (auto size : {std::pair<int, int>{800, 0}, {0, 450}, {0, 0}}) {
        window_width = size.first;
        window_height = size.second;
        passive_motion(10, 10);
        EXPECT_EQ(view_yaw, yaw);
        EXPECT_EQ(view_pitch, pitch);
    }
    window_width = 800;
    window_height = 450;
}

}  // namespace
