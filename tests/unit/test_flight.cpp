// zarnsnap's scripted flights: the camera between keyframes passes through
// every key, moves and turns without a jump in place or velocity (through the
// join of a loop too), turns the short way round, leans as the viewer's camera
// would, and flight files that cannot be flown are refused with their line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flight.h"
#include "test_support.h"
#include "world_format.h"

namespace {

// Flight files give angles in degrees, while poses and turn rates are in radians, so expected
// values written in degrees are multiplied by PI / 180 before they are compared.
constexpr double PI = world_format::PI;

// Parses a flight that is expected to be valid. A function that returns a value cannot use
// ASSERT_EQ, so after a parse error the test is marked failed, with the text shown, but goes on
// with whatever the flight holds.
Flight parsed(const std::string& text)
{
    Flight flight;
    const std::string error = parse_flight(text, "test.flight", &flight);
    EXPECT_EQ(error, "") << text;
    return flight;
}

// The difference of two angles, brought within half a turn.
double angle_gap(double a, double b) { return std::remainder(a - b, 2 * PI); }

// Axis and height are lengths in km and are subtracted as they are. The other channels are angles,
// where a difference of whole turns counts as none: 370 against 10 degrees gives 0.
double channel_gap(int c, double a, double b)
{
    return c == AXIS || c == HEIGHT ? a - b : angle_gap(a, b);
}

// Flights to check each property on: open and closed, with keys across the
// wrap of every angle, unevenly spaced in time.
const struct {
    // The order of the entries matters: the test of times outside a flight takes the open one as
    // FLIGHTS[0] and the loop as FLIGHTS[2].
    const char* name;
    const char* text;
} FLIGHTS[] = {
    {"open", "0 8 7.9 -90 180 10 0\n"
             "2 7.8 7.7 -89 170 5 10\n"
             "5 7.5 7.2 -88 150 -20 -15\n"
             "6 7.4 7.2 -88 150 -20 -15\n"},
    {"wrapping", "# every angle crosses its wrap\n"
                 "0   0 7 170 350 80 170\n"
                 "1.5 1 7 -170 10 60 -170   # 20 degrees on, the short way\n"
                 "4   2 7 -150 30 40 -150\n"},
    {"loop", "loop\n"
             "0  8.0 7.5 -90   0  0 0\n"
             "3  8.3 7.5 -88  90  0 0\n"
             "5  8.0 7.5 -86 180 -5 0\n"
             "9  7.7 7.5 -88 270  0 0\n"
             "12 8.0 7.5 -90 360  0 0\n"},
};

TEST(Flight, PassesThroughEveryKeyframe)
{
    for (const auto& f : FLIGHTS) {
        SCOPED_TRACE(f.name);
        const Flight flight = parsed(f.text);
        for (const Keyframe& key : flight.keys) {
            // Poses are compared through channel_gap because an angle may come back whole turns
            // away from the key as written: after 350, a key at 10 degrees may be reached as 370.
            const FlightPose pose = flight_pose(flight, key.time);
            for (int c = 0; c < CHANNELS; ++c)
                EXPECT_NEAR(channel_gap(c, pose.value[c], key.value[c]), 0.0, 1e-12)
                    << "channel " << c << " at " << key.time << " s";
        }
    }
}

TEST(Flight, PlaceAndVelocityAreContinuousAtEveryKeyAndThroughTheLoopsJoin)
{
    // Seconds to either side of a key. It is tiny beside the second or more between keys, so both
    // samples lie on the segments that meet there.
    const double e = 1e-5;
    for (const auto& f : FLIGHTS) {
        SCOPED_TRACE(f.name);
        const Flight flight = parsed(f.text);
        std::vector<double> joins;
        // The first and last keys are left out: an open flight holds still beyond them, so its
        // velocity may rightly break there.
        for (size_t k = 1; k + 1 < flight.keys.size(); ++k)
            joins.push_back(flight.keys[k].time);
        // Just after this time a loop is already back at its start, so the samples straddle the
        // join. Its angles may differ there by a whole turn, which channel_gap ignores.
        if (flight.loop)
            joins.push_back(flight.duration());  // a loop goes on through its end
        for (double t : joins) {
            const FlightPose before = flight_pose(flight, t - e), at = flight_pose(flight, t),
                             after = flight_pose(flight, t + e);
            for (int c = 0; c < CHANNELS; ++c) {
                // Slopes from one side each, in km or radians a second. They are taken through the
                // pose at the key itself, so a key that is off the curve would upset them too.
                const double left = channel_gap(c, at.value[c], before.value[c]) / e;
                const double right = channel_gap(c, after.value[c], at.value[c]) / e;
                // The two samples are 2e-5 s apart, so even a turn of one radian a second moves an
                // angle by 2e-5, well inside the 1e-3 allowed. A real jump is larger.
                EXPECT_NEAR(channel_gap(c, after.value[c], before.value[c]), 0.0, 1e-3)
                    << "channel " << c << " jumps at " << t << " s";
                // A kink would show as two different one-sided slopes;
                // a smooth curve's differ by its curvature times e.
                EXPECT_NEAR(left, right, 1e-3 + 1e-3 * std::fabs(left)) << "channel " << c << " kinks at " << t << " s";
            }
            // Speed is in metres a second while the channels are in kilometres, hence the wider
            // tolerance: 0.05 m/s is 5e-5 km/s.
            EXPECT_NEAR(before.speed, after.speed, 0.05) << t;
            EXPECT_NEAR(before.turn_rate, after.turn_rate, 1e-3) << t;
        }
    }
}

TEST(Flight, AnglesTurnTheShortWayRound)
{
    const struct {
        const char* name;
        // The two may be more than a turn apart. From -700 to 30, the start is the same direction
        // as 20 degrees, so the short way is 10 degrees and the middle is 25.
        double from, to;  // degrees, as written
        double middle;    // degrees, where the turn is halfway
    } cases[] = {
        {"across 0 upwards", 350, 10, 0},
        {"across 0 downwards", 10, 350, 0},
        {"across 180", 170, -170, 180},
        {"given a turn apart", 10, 370 + 20, 20},
        {"given two turns apart", -700, 30, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Heading, yaw and the angle around the axis turn alike; the pitch stays within its range.
        const std::string from = std::to_string(c.from), to = std::to_string(c.to);
        // The same pair of angles fills the around, heading and yaw fields, with pitch at 0. Two
        // keys ten seconds apart give a steady turn, so the middle of the arc falls at 5 s.
        const Flight flight =
            parsed("0 0 7 " + from + " " + from + " 0 " + from + "\n10 0 7 " + to + " " + to + " 0 " + to + "\n");
        for (int channel : {AROUND, HEADING, YAW}) {
            const double middle = flight_pose(flight, 5).value[channel];
            // The gap is taken modulo a turn, since the middle of 350 to 10 may come out as 360
            // instead of 0.
            EXPECT_NEAR(angle_gap(middle, c.middle * PI / 180), 0.0, 1e-9) << "channel " << channel;
            // On the way the angle never leaves the short arc between the two keys.
            const double start = c.from * PI / 180, span = angle_gap(c.to * PI / 180, start);
            for (double t = 0; t <= 10; t += 0.5) {
                // A plain difference, not angle_gap, which would hide a detour. From 350 to 10 the
                // span is 20 degrees; going the long way would show up as 340.
                const double travelled = flight_pose(flight, t).value[channel] - flight_pose(flight, 0).value[channel];
                EXPECT_LE(std::fabs(travelled), std::fabs(span) + 1e-9) << "channel " << channel << " at " << t;
            }
        }
        // The turn rate follows the heading with its sign: 350 to 10 is +20 degrees in ten
        // seconds, about 0.035 rad/s, and 10 to 350 is the same with a minus.
        const double turn = flight_pose(flight, 5).turn_rate;
        EXPECT_NEAR(turn, angle_gap(c.to * PI / 180, c.from * PI / 180) / 10, 1e-9);
    }
}

TEST(Flight, OutsideItsTimeAnOpenFlightHoldsItsEndsAndALoopGoesRound)
{
    const Flight open = parsed(FLIGHTS[0].text);
    // Exact equality: before the start and after the end the pose is the end pose itself, not a
    // curve carried on past its keys.
    EXPECT_EQ(flight_pose(open, -3).value, flight_pose(open, 0).value);
    EXPECT_EQ(flight_pose(open, 60).value, flight_pose(open, open.duration()).value);
    const Flight loop = parsed(FLIGHTS[2].text);
    // The times fall in three different segments of the 12 second loop. A lap later the heading
    // may be 360 degrees further on, so the poses are compared through channel_gap.
    for (double t : {1.0, 4.5, 10.0})
        for (int c = 0; c < CHANNELS; ++c)
            EXPECT_NEAR(channel_gap(c, flight_pose(loop, t + loop.duration()).value[c], flight_pose(loop, t).value[c]),
                        0.0, 1e-9)
                << t;
}

TEST(Flight, WhereTheCurveSwingsPastTheViewersRangesTheCameraStaysAtTheirEdge)
{
    // Each key's slope comes from its neighbours: landing and then standing,
    // the curve would rise and dip below the ground after the landing; likewise
    // past an end of the axis and past straight down.
    const struct {
        const char* name;
        const char* text;
        int channel;
        // In the units of the pose: km for the axis, radians for the pitch, and the file's height
        // coordinate, where 8 is the ground and 5 is the highest point.
        double low, high;
    } cases[] = {
        {"below the ground", "0 0 7 -90 0 0 0\n1 0 8 -90 0 0 0\n10 0 8 -90 0 0 0\n", HEIGHT, 5, 8},
        {"past the end", "0 17 7 -90 0 0 0\n1 18 7 -90 0 0 0\n10 18 7 -90 0 0 0\n", AXIS, -18, 18},
        {"past straight down", "0 0 7 -90 0 0 0\n1 0 7 -90 0 -90 0\n10 0 7 -90 0 -90 0\n", PITCH, -PI / 2, PI / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Flight flight = parsed(c.text);
        // Steps of 0.25 are exact in binary, so the last sample is at 10 s itself. Most samples
        // fall after the key at 1 s, where the curve would swing past the range.
        for (double t = 0; t <= 10; t += 0.25) {
            const double value = flight_pose(flight, t).value[c.channel];
            // There is no tolerance, because the value must be held at the edge and not merely
            // near it.
            EXPECT_GE(value, c.low) << t;
            EXPECT_LE(value, c.high) << t;
        }
    }
}

TEST(Flight, TheCameraLeansWithTheFlightsSpeedAndTurnWithinTheViewersRanges)
{
    const struct {
        const char* name;
        const char* text;
        // Half a kilometre in 10 s is 50 m/s, and one degree at a radius of 8 km is about 139.6 m,
        // or 14 m/s. Two kilometres in 10 s would be 200 m/s but is capped at 100, and a right
        // turn of 1.57 rad/s is capped at -1. Climbing adds no speed.
        double speed, turn_rate;  // m/s, rad/s at 5 s
    } cases[] = {
        // Two keys: a straight line at constant rates.
        {"along the axis", "0 0 7 -90 0 0 0\n10 0.5 7 -90 0 0 0\n", 50, 0},
        {"around the axis", "0 0 8 -90 90 0 0\n10 0 8 -89 90 0 0\n", 8000 * PI / 180 / 10, 0},
        {"faster than the viewer flies", "0 0 7 -90 0 0 0\n10 2 7 -90 0 0 0\n", 100, 0},
        {"turning left", "0 0 7 -90 0 0 0\n10 0 7 -90 90 0 0\n", 0, PI / 20},
        {"turning right faster than the viewer", "0 0 7 -90 0 0 0\n1 0 7 -90 -90 0 0\n", 0, -1},
        {"climbing on the spot", "0 0 8 -90 0 0 0\n10 0 5 -90 0 0 0\n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Flight flight = parsed(c.text);
        // The flight that lasts one second is sampled at 0.5 s, because 5 s would lie past its
        // end.
        const FlightPose pose = flight_pose(flight, std::min(5.0, flight.duration() / 2));
        EXPECT_NEAR(pose.speed, c.speed, 1e-9);
        EXPECT_NEAR(pose.turn_rate, c.turn_rate, 1e-9);
    }
}

TEST(Flight, FramesRunFromTheStartToTheEndAndALoopDoesNotRepeatItsFirst)
{
    const struct {
        const char* name;
        double duration;
        bool loop;
        double fps;
        // Frame times start at 0. At 12 a second, 5 s holds 60 steps, so an open flight has 61
        // frames, while a loop drops the last, which would repeat the first. When the end is at
        // 5.05 s, frame 60 comes before it and a loop keeps it as well.
        int frames;
    } cases[] = {
        {"open, the end on a frame", 5, false, 12, 61},
        {"loop, the end on a frame", 5, true, 12, 60},
        {"open, the end between frames", 5.05, false, 12, 61},
        {"loop, the end between frames", 5.05, true, 12, 61},
        {"a third of a second at 30", 1.0 / 3, false, 30, 11},
        {"no frame rate", 5, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flight flight;
        flight.loop = c.loop;
        // The keys are built by hand, without parse_flight and its checks. Three are used because
        // that is the fewest a loop may have.
        flight.keys.resize(3);
        flight.keys[1].time = c.duration / 2;
        flight.keys[2].time = c.duration;
        EXPECT_EQ(flight_frame_count(flight, c.fps), c.frames);
    }
}

TEST(Flight, FilesThatCannotBeFlownAreRefusedWithTheirLine)
{
    const struct {
        const char* text;
        // A fault in one line is reported with the file name and line number, and a fault of the
        // flight as a whole with the name alone. Numbers that are not finite, such as nan or the
        // overflowing 1e999, are refused as not being numbers.
        const char* error;
    } cases[] = {
        {"0 8 8 -90 180 0 0\n", "test.flight: a flight needs two keyframes, not 1"},
        {"# nothing\n\n", "test.flight: a flight needs two keyframes, not 0"},
        {"loop\n0 8 8 -90 180 0 0\n1 8 8 -90 180 0 0\n", "test.flight: a loop needs three keyframes, not 2"},
        {"1 8 8 -90 180 0 0\n2 8 8 -90 180 0 0\n", "test.flight:1: the first keyframe is at 0 seconds"},
        {"0 8 8 -90 180 0 0\n0 8 8 -90 180 0 0\n", "test.flight:2: a keyframe's time comes after the one before"},
        {"0 8 8 -90 180 0\n",
         "test.flight:1: a keyframe is 7 numbers (seconds, axis km, height, around, heading, pitch, yaw degrees), "
         "not 6 fields"},
        {"0 8 8 -90 180 0 zero\n", "test.flight:1: 'zero' is not a number"},
        {"0 8 8 -90 180 0 nan\n", "test.flight:1: 'nan' is not a number"},
        {"0 8 8 -90 180 0 1e999\n", "test.flight:1: '1e999' is not a number"},
        {"0 18.5 8 -90 180 0 0\n", "test.flight:1: the axis position is from -18 to 18 km"},
        {"0 8 4.9 -90 180 0 0\n", "test.flight:1: the height is from 5 (5 km from the axis) to 8 (on the ground)"},
        {"0 8 8 -90 180 91 0\n", "test.flight:1: the pitch is from -90 to 90 degrees"},
        {"0 8 8 -90 180 0 1e300\n", "test.flight:1: an angle is from -3600 to 3600 degrees (ten turns either way)"},
        {"0 8 8 -3601 180 0 0\n", "test.flight:1: an angle is from -3600 to 3600 degrees (ten turns either way)"},
        {"0 8 8 -90 180 0 0\n7200 8 8 -90 180 0 0\n", "test.flight:2: a flight lasts at most an hour (3600 seconds)"},
        {"loop\nloop\n", "test.flight:2: \"loop\" given twice (first on line 1)"},
        {"loop\n0 8 8 -90 0 0 0\n1 7 8 -90 0 0 0\n2 7.5 8 -90 0 0 0\n",
         "test.flight: a loop ends where it starts: the last keyframe's place and look must be the first's (angles "
         "may differ by whole turns)"},
        {"loop\n0 8 8 -90 0 0 0\n1 7 8 -90 0 0 0\n2 8 8 -90 10 0 0\n",
         "test.flight: a loop ends where it starts: the last keyframe's place and look must be the first's (angles "
         "may differ by whole turns)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Flight flight;
        EXPECT_EQ(parse_flight(c.text, "test.flight", &flight), c.error);
    }
    // A loop may end a whole turn round from where it started.
    Flight circle;
    // Around ends at 270 against -90 and heading at 360 against 0, each exactly one turn on. The
    // heading goes in steps of 120 degrees, under half a turn, so the short way keeps turning in
    // the same direction.
    EXPECT_EQ(parse_flight("loop\n0 8 8 -90 0 0 0\n1 7 8 -90 120 0 0\n2 7.5 8 -90 240 0 0\n3 8 8 270 360 0 0\n",
                           "test.flight", &circle),
              "");
}

TEST(Flight, AFileIsReadWholeOrRefusedBeforeReading)
{
    ScratchDir scratch;
    write_file("two.flight", "0 8 8 -90 180 0 0\n1 7.9 8 -90 180 0 0");  // no final line break
    Flight flight;
    EXPECT_EQ(read_flight("two.flight", &flight), "");
    // The second key stands on the line without a break, so a count of two shows that this line
    // was not dropped.
    EXPECT_EQ(flight.keys.size(), 2u);
    // One byte over the limit of 65536. The content is a single comment line, which would
    // otherwise be refused for having no keyframes, so the message shows that the size was checked
    // first.
    write_file("large.flight", std::string(64 * 1024 + 1, '#'));
    EXPECT_EQ(read_flight("large.flight", &flight), "large.flight: 65537 bytes, more than a flight file's 64 kB");
    EXPECT_EQ(read_flight("missing.flight", &flight), "cannot read missing.flight: No such file or directory");
    make_dirs("folder.flight");
    EXPECT_EQ(read_flight("folder.flight", &flight), "cannot read folder.flight: not a file");
}

}  // namespace
