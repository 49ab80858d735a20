// A scripted flight for zarnsnap: keyframes read from a small text file and
// the camera between them, smooth in time, so that a flight can be rendered
// frame by frame and watched. No GL here; drawing the frames is snapshot.h's.
//
// The file, one keyframe a line ('#' starts a comment, blank lines are skipped):
//   SECONDS  AXIS_KM  HEIGHT  AROUND_DEG  HEADING_DEG  PITCH_DEG  YAW_DEG
// in the viewer's navigation terms: the time of the keyframe (the first at 0,
// then increasing), the position along the axis (-18 .. 18 km), the height
// coordinate (8 on the ground .. 5, 5 km from the axis), the angle around the
// axis (-90 is the bottom, where the viewer starts), the direction of travel
// (0 towards +x, 90 towards a growing angle around), and the look's pitch
// (-90 .. 90, up positive) and yaw (left positive) from that direction;
// every angle within ten turns (-3600 .. 3600).
// A line "loop" makes the flight a closed loop: its last keyframe must then be
// at the first one's place and look (angles equal to a whole turn), and the
// path runs through the join as smoothly as anywhere else.
#pragma once

#include <array>
#include <string>
#include <vector>

// What each keyframe and each moment of the flight gives the camera, in the
// navigation globals' units (km, radians), in this order.
enum FlightChannel { AXIS, HEIGHT, AROUND, HEADING, PITCH, YAW, CHANNELS };

struct Keyframe {
    double time = 0.0;                   // seconds
    std::array<double, CHANNELS> value{};  // km, height coordinate, radians
};

struct Flight {
    std::vector<Keyframe> keys;  // at least two, times increasing from 0
    bool loop = false;

    double duration() const { return keys.empty() ? 0.0 : keys.back().time; }
};

// The camera at one moment, and the two rates the viewer's camera leans with
// (it banks with the turn rate and tilts down with speed), taken from the
// path's slope and held to the viewer's ranges (0 .. 100 m/s, -1 .. 1 rad/s).
struct FlightPose {
    std::array<double, CHANNELS> value{};
    double speed = 0.0;      // m/s over the ground
    double turn_rate = 0.0;  // rad/s, left positive
};

// Reads a flight from text; name is what its messages start with. Returns ""
// or "NAME:LINE: why" for the first thing wrong.
std::string parse_flight(const std::string& text, const std::string& name, Flight* flight);
// Reads a flight file (at most 64 kB).
std::string read_flight(const std::string& path, Flight* flight);

// The camera at time t (clamped to the flight): a Catmull-Rom curve through
// the keyframes, each key's slope taken from its two neighbours and their
// times, so that position and velocity are continuous at every key. Between
// two keys every angle turns the short way (less than half a turn): the keys
// may be given in any whole turn. Where the curve swings past a key at the
// edge of the viewer's ranges (on the ground, at an end, looking straight up
// or down), the camera is held at that edge.
FlightPose flight_pose(const Flight& flight, double t);

// How many frames a flight of that many frames a second has: one at each
// 1/fps from 0 to the end, the end included unless the flight loops (its
// last frame would repeat the first).
int flight_frame_count(const Flight& flight, double fps);
