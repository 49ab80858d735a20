// The navigation model: rates from the held keys, their limits and decay, and
// the move on the cylinder with its clamps, at several frame rates.
#include <gtest/gtest.h>

#include <cmath>

#include "main.h"
#include "world_format.h"

namespace {

// Every Navigation test puts the global camera state and held flags into a known start, advances
// it with navigate, once or through fly, and checks the resulting globals. Rates are in m/s and
// positions in km, so 100 m/s for one second is a move of 0.1. Values that end on a limit are
// compared exactly, while accumulated or decayed ones get a tolerance. The last test concerns
// elapsed_seconds alone and resets its start_count before and after.
constexpr float PI = float(world_format::PI);

struct Navigation : testing::Test {
    // Back to the start state: at rest on the ground, heading towards -x.
    void SetUp() override
    {
        heading = PI;
        // The two values of 8.0 are unrelated: this one is a place along the axis, which runs from
        // -18 to 18, while radial_position 8.0 is the ground. Climbing lowers radial_position,
        // down to 5.0.
        axis_position = 8.0f;
        radial_position = 8.0f;
        cylinder_angle = -PI / 2;
        speed = vertical_speed = turn_rate = 0.0f;
        left_held = up_held = right_held = down_held = page_up_held = page_down_held = 0;
    }
    // The state is global, so it is restored for whatever test runs next. Tests that loop over
    // several cases also call SetUp themselves to start each case afresh.
    void TearDown() override { SetUp(); }

    // Runs frames of dt for `seconds` (rounded to whole frames).
    static void fly(double seconds, float dt)
    {
        // Rounding matters because 0.1f is slightly above 0.1: 2.0 / dt comes out just under 20,
        // and truncation would run 19 frames.
        const long frames = std::lround(seconds / dt);
        for (long frame = 0; frame < frames; ++frame)
            navigate(dt);
    }
};

// A snapshot of the seven movement globals. A new one must be added to the members, now and
// operator== alike, or changes to it go unnoticed.
struct State {
    float heading, axis_position, radial_position, cylinder_angle, speed, vertical_speed, turn_rate;
    static State now()
    {
        // The :: is needed because the members have the same names and hide the globals inside the
        // struct.
        return {::heading, ::axis_position, ::radial_position, ::cylinder_angle,
                ::speed,   ::vertical_speed, ::turn_rate};
    }
    bool operator==(const State& o) const
    {
        return heading == o.heading && axis_position == o.axis_position && radial_position == o.radial_position &&
               cylinder_angle == o.cylinder_angle && speed == o.speed && vertical_speed == o.vertical_speed &&
               turn_rate == o.turn_rate;
    }
};

TEST_F(Navigation, ZeroTimeStepChangesNothingWhateverIsHeld)
{
    // All rates are non-zero and the radius lies between its limits, so any decay, move or clamp
    // applied at dt 0 would show.
    speed = 40.0f;
    vertical_speed = -12.0f;
    turn_rate = 0.5f;
    radial_position = 6.5f;
    // The six bits of keys cover all combinations of held keys; 10, for example, is binary 001010
    // and holds Up and Down.
    for (int keys = 0; keys < 64; ++keys) {
        left_held = keys & 1, up_held = (keys >> 1) & 1, right_held = (keys >> 2) & 1;
        down_held = (keys >> 3) & 1, page_up_held = (keys >> 4) & 1, page_down_held = (keys >> 5) & 1;
        const State before = State::now();
        navigate(0.0f);
        EXPECT_TRUE(State::now() == before) << "keys " << keys;
    }
}

TEST_F(Navigation, HoldingUpReachesExactlyTopSpeedAfterTenSecondsAndCoasts)
{
    for (float dt : {1.0f / 60, 1.0f / 30, 0.1f, 0.25f}) {
        SCOPED_TRACE(testing::Message() << "dt " << dt);
        SetUp();
        up_held = 1;
        fly(9.0, dt);
        // Speed grows by 10 m/s per second held, so nine seconds give 90 whatever the frame
        // length.
        EXPECT_NEAR(speed, 90.0f, 1e-3);
        fly(1.0 + dt, dt);  // one frame more than ten seconds, for float rounding
        EXPECT_EQ(speed, 100.0f);
        fly(5.0, dt);
        EXPECT_EQ(speed, 100.0f);
        up_held = 0;
        fly(20.0, dt);
        EXPECT_EQ(speed, 100.0f) << "no decay without Up";
    }
}

struct Pair {
    float start;
    float expected;  // after one frame of dt = 0.25 with both keys held
};

TEST_F(Navigation, UpAndDownTogetherApplyUpFirst)
{
    // A frame changes speed by 10 * 0.25 = 2.5. From 99, Up gives 101.5, cut to 100, and Down then
    // gives 97.5; Down first would end at 99. The values are exact in binary, so equality is safe
    // to ask for.
    const Pair cases[] = {{100.0f, 97.5f}, {0.0f, 0.0f}, {50.0f, 50.0f}, {99.0f, 97.5f}, {1.0f, 1.0f}};
    up_held = down_held = 1;
    for (const Pair& c : cases) {
        speed = c.start;
        navigate(0.25f);
        EXPECT_EQ(speed, c.expected) << "from " << c.start;
    }
}

TEST_F(Navigation, DownAtRestStaysAtRest)
{
    down_held = 1;
    fly(3.0, 1.0f / 60);
    EXPECT_EQ(speed, 0.0f);
    EXPECT_EQ(axis_position, 8.0f);
}

TEST_F(Navigation, LeftAndRightTogetherApplyLeftFirst)
{
    // The step is 0.25 and the limit 1. From 0.875, Left gives 1.125, cut to 1, and Right then
    // leaves 0.75. From -1 no limit is met, so the two cancel out.
    const Pair cases[] = {{1.0f, 0.75f}, {-1.0f, -1.0f}, {0.0f, 0.0f}, {0.875f, 0.75f}};
    left_held = right_held = 1;
    for (const Pair& c : cases) {
        turn_rate = c.start;
        navigate(0.25f);
        EXPECT_EQ(turn_rate, c.expected) << "from " << c.start;
    }
}

TEST_F(Navigation, ClimbAndTurnRatesStayWithinTheirLimits)
{
    page_up_held = left_held = 1;
    fly(30.0, 0.5f);
    EXPECT_EQ(vertical_speed, 50.0f);
    EXPECT_EQ(turn_rate, 1.0f);
    page_up_held = left_held = 0;
    page_down_held = right_held = 1;
    fly(30.0, 0.5f);
    EXPECT_EQ(vertical_speed, -50.0f);
    EXPECT_EQ(turn_rate, -1.0f);
}

TEST_F(Navigation, ReleasedRatesDecayIndependentlyOfFrameRate)
{
    // The rates follow exp(-t), so the product over all frames is exp(-2) for any split. A plain
    // factor of 1 - dt would turn 50 into -50 in the single frame of dt 2.
    for (float dt : {1.0f / 120, 1.0f / 60, 0.1f, 0.5f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "dt " << dt);
        SetUp();
        radial_position = 7.0f;  // room to climb in the air
        vertical_speed = 50.0f;
        turn_rate = -1.0f;
        fly(2.0, dt);
        EXPECT_NEAR(vertical_speed, 50.0 * std::exp(-2.0), 1e-4 * 50.0);
        EXPECT_NEAR(turn_rate, -std::exp(-2.0), 1e-4);
    }
}

TEST_F(Navigation, DescendingOnTheGroundKeepsTheRateUntilReleased)
{
    page_down_held = 1;
    fly(2.0, 0.1f);
    EXPECT_EQ(radial_position, 8.0f);
    // The ground stops the position but not the rate, which still builds up by 10 m/s per second
    // to -20. After release it decays from there as it would in the air.
    EXPECT_NEAR(vertical_speed, -20.0f, 1e-4);
    page_down_held = 0;
    fly(1.0, 0.1f);
    EXPECT_EQ(radial_position, 8.0f);
    EXPECT_NEAR(vertical_speed, -20.0 * std::exp(-1.0), 1e-3);
}

TEST_F(Navigation, ClimbingRaisesTheCameraUpToTheHighestPoint)
{
    vertical_speed = 50.0f;
    page_up_held = 1;
    navigate(1.0f);
    EXPECT_FLOAT_EQ(radial_position, 8.0f - 0.05f);  // 50 m/s for one second
    // The remaining climb of 2.95 km takes 59 seconds at 50 m/s, so 100 seconds are enough to run
    // into the limit.
    fly(100.0, 1.0f);
    EXPECT_EQ(radial_position, 5.0f);
}

struct End {
    float axis, heading;
    float expected_axis;
    // Tells whether the heading has a sideways part, in which case cylinder_angle must change even
    // though the axis position is clamped.
    bool angle_moves;
};

TEST_F(Navigation, AxisPositionIsClampedAtTheEnds)
{
    const End cases[] = {
        {18.0f, 0.0f, 18.0f, false},
        {-18.0f, PI, -18.0f, true},  // sin(pi as a float) is tiny but not 0
        {18.0f, PI / 4, 18.0f, true},
        {17.99f, 0.0f, 18.0f, false},
    };
    for (const End& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " heading " << c.heading);
        SetUp();
        axis_position = c.axis;
        heading = c.heading;
        speed = 100.0f;
        const float angle = cylinder_angle;
        navigate(1.0f);
        EXPECT_EQ(axis_position, c.expected_axis);
        // Being stopped at an end does not stop the sideways motion: at heading pi / 4 the angle
        // still grows by 0.0707 / 8, about 0.0088.
        if (c.angle_moves)
            EXPECT_NEAR(cylinder_angle - angle, std::sin(c.heading) * 0.1f / 8.0f, 1e-6);
        else
            EXPECT_EQ(cylinder_angle, angle);
    }
}

TEST_F(Navigation, FullTurnDoesNotWrapTheHeading)
{
    turn_rate = 1.0f;
    // Holding Left keeps the turn rate at its limit of 1, where it would otherwise decay, so the
    // heading grows by exactly the time flown.
    left_held = 1;
    const float start = heading;
    const float dt = float(2 * M_PI / 64);
    fly(2 * M_PI, dt);
    EXPECT_NEAR(heading, start + 2 * M_PI, 1e-4);
    fly(2 * M_PI, dt);
    EXPECT_NEAR(heading, start + 4 * M_PI, 1e-4);
}

TEST_F(Navigation, SidewaysTravelCirclesTheCylinderAtRadialPosition)
{
    // The same 0.1 km of travel is a larger angle on a smaller circle: 0.0125 at radius 8 and 0.02
    // at radius 5.
    for (float radial : {8.0f, 5.0f}) {
        SetUp();
        radial_position = radial;
        heading = PI / 2;
        speed = 100.0f;
        const float angle = cylinder_angle;
        fly(1.0, 0.01f);
        EXPECT_NEAR(cylinder_angle - angle, 0.1 / radial, 1e-5) << "radial " << radial;
        EXPECT_NEAR(axis_position, 8.0f, 1e-5);
    }
}

TEST_F(Navigation, TheMoveUsesTheNewSpeedAndTheHeadingBeforeTheTurn)
{
    heading = PI / 2;
    up_held = left_held = 1;
    speed = 90.0f;
    const float angle = cylinder_angle;
    navigate(1.0f);
    EXPECT_EQ(speed, 100.0f);
    EXPECT_EQ(turn_rate, 1.0f);
    // The old speed would give 0.09 / 8 = 0.01125, and the heading after the turn would scale the
    // move by sin(pi / 2 + 1), about 0.54; both lie well outside the tolerance.
    EXPECT_NEAR(cylinder_angle - angle, 0.1 / 8.0, 1e-6);  // sin(pi/2): the heading before the turn
    EXPECT_FLOAT_EQ(heading, PI / 2 + 1.0f);
}

TEST_F(Navigation, ALongPauseIsOneStepWithinTheLimits)
{
    up_held = page_up_held = 1;
    navigate(1000.0f);
    EXPECT_EQ(speed, 100.0f);
    EXPECT_EQ(vertical_speed, 50.0f);
    // At top speed the step would be 100 km towards -x, so the position ends at the clamp. The
    // angle has no such limit, hence the check that it is merely finite.
    EXPECT_EQ(axis_position, -18.0f);
    EXPECT_EQ(radial_position, 5.0f);
    EXPECT_TRUE(std::isfinite(cylinder_angle));
}

// The clock behind each frame's time step: its first reading is exactly 0, so
// the first frame has dt 0 and steps the ocean at time 0.
TEST(ElapsedSeconds, FirstCallIsExactlyZeroAndLaterOnesDoNotGoBack)
{
    // Zero marks a clock that has not started, so this makes the next call count as the first even
    // if an earlier test has used it.
    start_count = 0;
    EXPECT_EQ(elapsed_seconds(), 0.0);
    EXPECT_NE(start_count, 0) << "the first call starts the clock";
    double last = 0.0;
    for (int i = 0; i < 1000; ++i) {
        const double t = elapsed_seconds();
        // Equal readings are allowed, since two calls may fall within one tick of the counter.
        EXPECT_GE(t, last);
        last = t;
    }
    EXPECT_LT(last, 60.0) << "seconds, not counter ticks";
    start_count = 0;
}

}  // namespace
