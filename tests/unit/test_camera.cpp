// The camera of a frame: radius from the ground, the view rotation built from
// the navigation and look angles, the perspective, and their product.
#include <gtest/gtest.h>

#include <cmath>

#include "main.h"
#include "world_format.h"

namespace {

constexpr float PI = float(world_format::PI);
using Vec3 = std::array<double, 3>;

// Row i of the view's rotation: the world direction of the eye's x (right),
// y (up) or z (backwards) axis.
Vec3 row(const Matrix4& m, int i) { return {m[4 * i], m[4 * i + 1], m[4 * i + 2]}; }
Vec3 forward(const Matrix4& m) { return {-m[8], -m[9], -m[10]}; }

void expect_near(const Vec3& got, const Vec3& want, double tolerance, const char* what)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], want[k], tolerance) << what << " component " << k;
}

Vec3 add(const Vec3& a, double s, const Vec3& b) { return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]}; }
Vec3 scale(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }

// The frame of a camera on the cylinder: travel direction, left and up (towards
// the axis), for its angle around the axis and its heading.
struct Frame {
    Vec3 travel, left, up;
};
Frame ground_frame(double angle, double heading)
{
    const Vec3 along = {1, 0, 0}, around = {0, -std::sin(angle), std::cos(angle)};
    const Vec3 up = {0, -std::cos(angle), -std::sin(angle)};
    return {add(scale(std::cos(heading), along), std::sin(heading), around),
            add(scale(-std::sin(heading), along), std::cos(heading), around), up};
}

TEST(CameraRadius, MapsTheHeightCoordinateOntoFiveKilometresToTheGround)
{
    for (float ground : {8.01f, 7.96f, 7.5f, 5.0f, 8.0100002f}) {
        SCOPED_TRACE(testing::Message() << "ground " << ground);
        EXPECT_EQ(camera_radius_for(8.0f, ground), double(ground));
        EXPECT_EQ(camera_radius_for(5.0f, ground), 5.0);
        EXPECT_DOUBLE_EQ(camera_radius_for(6.5f, ground), (5.0 + double(ground)) / 2);
    }
}

// A collision map may hold any height an RGBE pixel can (up to 1.7e38 km), or
// one below the altitude's zero: the camera's ground stays between the
// highest point (5 km) and 8.01 km, so the picture stays inside the world and
// the altitude readout finite.
TEST(FrameCamera, GroundBeyondTheCamerasRangeIsClampedToIt)
{
    struct Case {
        float ground;
        double radius;
    } cases[] = {
        {8.01f - 1.69e38f, 5.0},        // the brightest RGBE height
        {4.0f, 5.0},                    // above the highest point
        {12.0f, double(8.01f)},         // a negative height: below the zero
        {7.99f, double(7.99f)},         // within the range: as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ground);
        const FrameCamera camera = frame_camera(c.ground);  // on the ground at start
        EXPECT_EQ(camera.camera_radius, c.radius);
        EXPECT_TRUE(std::isfinite(altitude_m_for(camera.camera_radius)));
        EXPECT_NE(hud_lines(LightingOptions(), 0.0f, altitude_m_for(camera.camera_radius))[1].text,
                  "Altitude: inf m");
    }
}

TEST(ViewMatrix, StartStateStandsOnTheGroundLookingAlongTravelAndUp)
{
    const float ground = 7.99f;
    const FrameCamera camera = frame_camera(ground);  // globals at their start values
    EXPECT_EQ(camera.camera_radius, double(ground));
    EXPECT_EQ(camera.position[0], 8.0f);
    EXPECT_NEAR(camera.position[1], 0.0, 1e-6);
    EXPECT_NEAR(camera.position[2], -ground, 1e-6);
    // Travelling towards -x at the bottom of the cylinder, where up is +z, and
    // looking 2 - pi/2 radians (24.6 degrees) above the travel direction.
    const double pitch = 2.0 - M_PI / 2;
    expect_near(forward(camera.view), {-std::cos(pitch), 0, std::sin(pitch)}, 1e-6, "forward");
    expect_near(row(camera.view, 1), {std::sin(pitch), 0, std::cos(pitch)}, 1e-6, "up");
    expect_near(row(camera.view, 0), {0, 1, 0}, 1e-6, "right");
    const Vec3 f = forward(camera.view);
    EXPECT_NEAR(std::atan2(f[2], -f[0]) * 180 / M_PI, 24.59, 0.01) << "degrees above the travel direction";
}

TEST(ViewMatrix, MovesTheCameraToTheOriginWithALastRowOfZeroZeroZeroOne)
{
    const std::array<float, 3> c = {-3.5f, 2.0f, 7.0f};
    const Matrix4 v = view_matrix(c, 1.1f, -0.4f, 0.6f, 55.0f, 0.3f, -0.2f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(v[4 * i] * c[0] + v[4 * i + 1] * c[1] + v[4 * i + 2] * c[2] + v[4 * i + 3], 0.0, 1e-5);
    EXPECT_EQ(v[12], 0.0f);
    EXPECT_EQ(v[13], 0.0f);
    EXPECT_EQ(v[14], 0.0f);
    EXPECT_EQ(v[15], 1.0f);
}

struct Pose {
    float angle, heading;
};

TEST(ViewMatrix, WithoutLookBankOrTiltTheCameraLooksAlongTravelWithTheAxisUp)
{
    const Pose poses[] = {{-PI / 2, PI}, {-PI / 2, 0}, {0, 0}, {1.0f, 0.5f}, {PI, -2.0f}, {7.5f, 10.0f}};
    for (const Pose& p : poses) {
        SCOPED_TRACE(testing::Message() << "angle " << p.angle << " heading " << p.heading);
        const Matrix4 v = view_matrix({0, 0, 0}, p.angle, p.heading, 0, 0, 0, 0);
        const Frame f = ground_frame(p.angle, p.heading);
        expect_near(forward(v), f.travel, 1e-6, "forward");
        expect_near(row(v, 1), f.up, 1e-6, "up");
        expect_near(row(v, 0), scale(-1, f.left), 1e-6, "right");
    }
}

TEST(ViewMatrix, LookBankAndTiltTurnTheViewTheWayTheyShould)
{
    const float angle = 0.7f, heading = -1.2f;
    const Frame f = ground_frame(angle, heading);
    // A positive yaw looks to the left.
    expect_near(forward(view_matrix({0, 0, 0}, angle, heading, 0, 0, PI / 2, 0)), f.left, 1e-6, "yaw");
    // A positive pitch looks up; pi/2 looks straight at the axis.
    expect_near(forward(view_matrix({0, 0, 0}, angle, heading, 0, 0, 0, PI / 2)), f.up, 1e-6, "pitch");
    // Turning left at full rate leans the view's up direction 0.3 rad to the left.
    expect_near(row(view_matrix({0, 0, 0}, angle, heading, 1.0f, 0, 0, 0), 1),
                add(scale(std::cos(0.3), f.up), std::sin(0.3), f.left), 1e-6, "bank");
    // Top speed tilts the view 0.2 rad down.
    expect_near(forward(view_matrix({0, 0, 0}, angle, heading, 0, 100.0f, 0, 0)),
                add(scale(std::cos(0.2), f.travel), -std::sin(0.2), f.up), 1e-6, "tilt");
}

TEST(Projection, HorizontalFieldIsOneHundredDegreesAtEveryShape)
{
    const double inverse_tan50 = 1.0 / std::tan(50 * M_PI / 180);
    struct Size {
        int32_t width, height;
    };
    for (const Size s : {Size{800, 450}, Size{1600, 900}, Size{500, 500}, Size{300, 900}, Size{1920, 200}}) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        const Matrix4 p = projection_matrix(s.width, s.height);
        EXPECT_NEAR(p[0], inverse_tan50, 1e-6);
        EXPECT_NEAR(p[5] / (double(s.width) / s.height), inverse_tan50, 1e-5);
        EXPECT_EQ(p[10], -1.0000399f);
        EXPECT_EQ(p[11], -0.00200004f);
        EXPECT_EQ(p[14], -1.0f);
        for (int k : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15})
            EXPECT_EQ(p[k], 0.0f) << "element " << k;
    }
    const Matrix4 square = projection_matrix(500, 500);
    EXPECT_FLOAT_EQ(square[0], square[5]);
}

TEST(Projection, DepthRunsFromOneMetreToFiftyKilometres)
{
    const Matrix4 p = projection_matrix(800, 450);
    auto ndc_depth = [&](double distance_km) { return (p[10] * -distance_km + p[11]) / distance_km; };
    EXPECT_NEAR(ndc_depth(0.001), -1.0, 1e-4);
    EXPECT_NEAR(ndc_depth(50.0), 1.0, 1e-4);
}

TEST(ClipFromWorld, IsProjectionTimesViewAndFollowsTheWindow)
{
    window_width = 1600;
    window_height = 900;
    const FrameCamera wide = frame_camera(8.0f);
    window_width = 800;
    window_height = 450;
    const FrameCamera camera = frame_camera(8.0f);
    EXPECT_EQ(wide.projection, camera.projection) << "same shape, same projection";
    window_width = window_height = 600;
    const FrameCamera square = frame_camera(8.0f);
    window_width = 800;
    window_height = 450;
    EXPECT_NE(square.projection[5], camera.projection[5]);

    // The fourth row is the negated third row of the view.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(camera.clip_from_world[12 + k], -camera.view[8 + k]) << "column " << k;
    // A world point ahead of the camera lands inside the clip volume.
    const Vec3 ahead = add({camera.position[0], camera.position[1], camera.position[2]}, 2.0, forward(camera.view));
    double clip[4];
    for (int i = 0; i < 4; ++i)
        clip[i] = camera.clip_from_world[4 * i] * ahead[0] + camera.clip_from_world[4 * i + 1] * ahead[1] +
                  camera.clip_from_world[4 * i + 2] * ahead[2] + camera.clip_from_world[4 * i + 3];
    EXPECT_NEAR(clip[3], 2.0, 1e-5);
    EXPECT_NEAR(clip[0] / clip[3], 0.0, 1e-5);
    EXPECT_NEAR(clip[1] / clip[3], 0.0, 1e-5);
    EXPECT_GT(clip[2] / clip[3], -1.0);
    EXPECT_LT(clip[2] / clip[3], 1.0);
}

TEST(Multiply, IsTheRowMajorProduct)
{
    Matrix4 a{}, b{};
    for (int k = 0; k < 16; ++k) {
        a[k] = float(k + 1);
        b[k] = float(k % 5) - 2.0f;
    }
    const Matrix4 r = multiply(a, b);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * i + k] * b[4 * k + j];
            EXPECT_EQ(r[4 * i + j], sum) << i << ", " << j;
        }
}

}  // namespace
