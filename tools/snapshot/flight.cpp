// Flight files and the camera between their keyframes (see flight.h).
#include "flight.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "world_format.h"

namespace {

constexpr double PI = world_format::PI;
constexpr double DEGREE = PI / 180.0;
constexpr double TURN = 2.0 * PI;

// The file's limits: a flight is written by hand, so a file this large is a
// mistake (a picture or a log given by error), and is refused before reading.
constexpr long long MAX_FILE_BYTES = 64 * 1024;

// The viewer's ranges (the navigation model's): positions the viewer could
// reach, and the rates its camera leans with.
constexpr double AXIS_HALF_LENGTH_KM = 18.0;
constexpr double HIGHEST_HEIGHT = 5.0, GROUND_HEIGHT = 8.0;
constexpr double TOP_SPEED = 100.0;     // m/s
constexpr double TOP_TURN_RATE = 1.0;   // rad/s
constexpr double METRES_PER_KM = 1000.0;

// Degrees: the largest angle a keyframe may give.
constexpr double MAX_ANGLE_DEGREES = 3600.0;

// The highest frame rate asked for, so that a frame count stays a sane int.
constexpr double MAX_FPS = 1000.0;

bool is_angle(int channel) { return channel == AROUND || channel == HEADING || channel == PITCH || channel == YAW; }

// The keys' values with every angle moved by whole turns to within half a
// turn of the key before, so that the curve between them turns the short way.
std::vector<std::array<double, CHANNELS>> unwrapped(const Flight& flight)
{
    std::vector<std::array<double, CHANNELS>> values;
    values.reserve(flight.keys.size());
    for (const Keyframe& key : flight.keys) {
        std::array<double, CHANNELS> v = key.value;
        if (!values.empty())
            for (int c = 0; c < CHANNELS; ++c)
                if (is_angle(c))
                    v[c] = values.back()[c] + std::remainder(v[c] - values.back()[c], TURN);
        values.push_back(v);
    }
    return values;
}

// Whole numbers in [0, 1e-9) of a turn away from each other.
bool same_angle(double a_degrees, double b_degrees)
{
    const double turns = (a_degrees - b_degrees) / 360.0;
    return std::fabs(turns - std::round(turns)) < 1e-9;
}

}  // namespace

std::string parse_flight(const std::string& text, const std::string& name, Flight* flight)
{
    *flight = Flight{};
    std::vector<std::array<double, CHANNELS>> degrees;  // as written, for the loop's check
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    int loop_line = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.empty())
            continue;
        if (fields.size() == 1 && fields[0] == "loop") {
            if (loop_line)
                return where + "\"loop\" given twice (first on line " + std::to_string(loop_line) + ")";
            flight->loop = true;
            loop_line = number;
            continue;
        }
        if (fields.size() != 1 + CHANNELS)
            return where + "a keyframe is 7 numbers (seconds, axis km, height, around, heading, pitch, yaw "
                           "degrees), not " + std::to_string(fields.size()) + " fields";
        double numbers[1 + CHANNELS];
        for (size_t i = 0; i < fields.size(); ++i) {
            const char* start = fields[i].c_str();
            char* end = nullptr;
            errno = 0;
            numbers[i] = std::strtod(start, &end);
            if (*end != '\0' || errno == ERANGE || !std::isfinite(numbers[i]))
                return where + "'" + fields[i].substr(0, 40) + "' is not a number";
        }
        Keyframe key;
        key.time = numbers[0];
        if (flight->keys.empty() ? key.time != 0.0 : !(key.time > flight->keys.back().time))
            return where + (flight->keys.empty() ? "the first keyframe is at 0 seconds"
                                                 : "a keyframe's time comes after the one before");
        if (key.time > 3600.0)
            return where + "a flight lasts at most an hour (3600 seconds)";
        const double axis = numbers[1 + AXIS], height = numbers[1 + HEIGHT], pitch = numbers[1 + PITCH];
        if (!(std::fabs(axis) <= AXIS_HALF_LENGTH_KM))
            return where + "the axis position is from -18 to 18 km";
        if (!(height >= HIGHEST_HEIGHT && height <= GROUND_HEIGHT))
            return where + "the height is from 5 (5 km from the axis) to 8 (on the ground)";
        if (!(std::fabs(pitch) <= 90.0))
            return where + "the pitch is from -90 to 90 degrees";
        // Any angle is some whole turns from one within a turn; far out, a
        // float's steps would be coarser than the picture's pixels.
        for (int c : {AROUND, HEADING, YAW})
            if (!(std::fabs(numbers[1 + c]) <= MAX_ANGLE_DEGREES))
                return where + "an angle is from -3600 to 3600 degrees (ten turns either way)";
        std::array<double, CHANNELS> written;
        for (int c = 0; c < CHANNELS; ++c) {
            written[c] = numbers[1 + c];
            key.value[c] = is_angle(c) ? numbers[1 + c] * DEGREE : numbers[1 + c];
        }
        flight->keys.push_back(key);
        degrees.push_back(written);
    }
    if (flight->keys.size() < (flight->loop ? 3u : 2u))
        return name + ": a " + (flight->loop ? "loop needs three keyframes" : "flight needs two keyframes") +
               ", not " + std::to_string(flight->keys.size());
    if (flight->loop) {
        const auto& first = degrees.front();
        const auto& last = degrees.back();
        for (int c = 0; c < CHANNELS; ++c)
            if (is_angle(c) ? !same_angle(first[c], last[c]) : first[c] != last[c])
                return name + ": a loop ends where it starts: the last keyframe's place and look must be the "
                              "first's (angles may differ by whole turns)";
    }
    return "";
}

std::string read_flight(const std::string& path, Flight* flight)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0)
        return "cannot read " + path + ": " + std::strerror(errno);
    if (!S_ISREG(info.st_mode))
        return "cannot read " + path + ": not a file";
    if (info.st_size > MAX_FILE_BYTES)
        return path + ": " + std::to_string(info.st_size) + " bytes, more than a flight file's 64 kB";
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file)
        return "cannot read " + path;
    return parse_flight(text.str(), path, flight);
}

FlightPose flight_pose(const Flight& flight, double t)
{
    FlightPose pose;
    const std::vector<Keyframe>& keys = flight.keys;
    if (keys.empty())
        return pose;
    const auto values = unwrapped(flight);
    const size_t n = keys.size();
    if (n == 1) {
        pose.value = values[0];
        return pose;
    }
    const double duration = flight.duration();
    t = flight.loop ? t - duration * std::floor(t / duration) : std::clamp(t, 0.0, duration);

    // Each key's slope (per second) from its neighbours; at the ends of a
    // loop the neighbours come round from the other end, moved by the turns
    // the loop makes, and at the ends of an open flight the key stands in
    // for its missing neighbour.
    const auto slope = [&](size_t k, int c) {
        double t0 = keys[k].time, p0 = values[k][c], t1 = t0, p1 = p0;
        const double wrap = values[n - 1][c] - values[0][c];
        if (k > 0) {
            t0 = keys[k - 1].time;
            p0 = values[k - 1][c];
        } else if (flight.loop) {
            t0 = keys[0].time - (keys[n - 1].time - keys[n - 2].time);
            p0 = values[n - 2][c] - wrap;
        }
        if (k + 1 < n) {
            t1 = keys[k + 1].time;
            p1 = values[k + 1][c];
        } else if (flight.loop) {
            t1 = keys[n - 1].time + (keys[1].time - keys[0].time);
            p1 = values[1][c] + wrap;
        }
        return (p1 - p0) / (t1 - t0);
    };

    size_t k = size_t(std::upper_bound(keys.begin(), keys.end(), t,
                                       [](double time, const Keyframe& key) { return time < key.time; }) -
                      keys.begin());
    k = std::clamp<size_t>(k, 1, n - 1) - 1;  // the segment [k, k + 1] holding t
    const double h = keys[k + 1].time - keys[k].time;
    const double s = (t - keys[k].time) / h;
    // Cubic Hermite basis and its derivative in s.
    const double h00 = 2 * s * s * s - 3 * s * s + 1, h10 = s * s * s - 2 * s * s + s;
    const double h01 = -2 * s * s * s + 3 * s * s, h11 = s * s * s - s * s;
    const double d00 = 6 * s * s - 6 * s, d10 = 3 * s * s - 4 * s + 1;
    const double d01 = -6 * s * s + 6 * s, d11 = 3 * s * s - 2 * s;
    std::array<double, CHANNELS> rate{};
    for (int c = 0; c < CHANNELS; ++c) {
        const double p0 = values[k][c], p1 = values[k + 1][c];
        const double m0 = slope(k, c) * h, m1 = slope(k + 1, c) * h;
        pose.value[c] = h00 * p0 + h10 * m0 + h01 * p1 + h11 * m1;
        rate[c] = (d00 * p0 + d10 * m0 + d01 * p1 + d11 * m1) / h;
    }
    // A curve through keys on the ground or at an end may swing past them:
    // the camera stays where the viewer's could be, above the ground, within
    // the ends and looking no further than straight up or down.
    pose.value[AXIS] = std::clamp(pose.value[AXIS], -AXIS_HALF_LENGTH_KM, AXIS_HALF_LENGTH_KM);
    pose.value[HEIGHT] = std::clamp(pose.value[HEIGHT], HIGHEST_HEIGHT, GROUND_HEIGHT);
    pose.value[PITCH] = std::clamp(pose.value[PITCH], -PI / 2, PI / 2);
    // The navigation model moves around the axis by distance / height
    // coordinate, so the distance is the angle's change times it.
    const double ground_speed = METRES_PER_KM * std::hypot(rate[AXIS], rate[AROUND] * pose.value[HEIGHT]);
    pose.speed = std::min(ground_speed, TOP_SPEED);
    pose.turn_rate = std::clamp(rate[HEADING], -TOP_TURN_RATE, TOP_TURN_RATE);
    return pose;
}

int flight_frame_count(const Flight& flight, double fps)
{
    if (!(fps > 0.0 && fps <= MAX_FPS) || flight.keys.size() < 2)
        return 0;
    // A frame time a rounding error short of the end still counts as the end.
    const int intervals = int(std::floor(flight.duration() * fps + 1e-9));
    if (!flight.loop)
        return intervals + 1;
    // The loop's last frame is its first again unless the end falls between frames.
    const bool end_on_frame = std::fabs(flight.duration() * fps - std::round(flight.duration() * fps)) < 1e-9;
    return end_on_frame ? intervals : intervals + 1;
}
