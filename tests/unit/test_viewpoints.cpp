// zarnsnap's named viewpoints are places the viewer can stand: its move keeps
// the camera within the heights and the length it reaches, so a viewpoint
// outside them is drawn from somewhere else than it says, and zarnref, which
// places its camera as the viewer does, would trace that other place.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "main.h"
#include "snapshot.h"
#include "world_format.h"

void PrintTo(const Viewpoint& v, std::ostream* out) { *out << v.name; }

namespace {

struct Viewpoints : testing::TestWithParam<Viewpoint> {
    void TearDown() override
    {
        axis_position = 8.0f;
        radial_position = 8.0f;
        cylinder_angle = -float(world_format::PI) / 2;
    }
};

TEST_P(Viewpoints, StandStillWhereTheViewerPutsThem)
{
    const Viewpoint& v = GetParam();
    axis_position = v.axis_position;
    radial_position = v.radial_position;
    cylinder_angle = v.cylinder_angle;
    heading = v.heading;
    speed = vertical_speed = turn_rate = 0.0f;
    left_held = up_held = right_held = down_held = page_up_held = page_down_held = 0;
    navigate(0.0f);
    EXPECT_EQ(axis_position, v.axis_position) << v.what;
    EXPECT_EQ(radial_position, v.radial_position) << v.what;
    EXPECT_EQ(cylinder_angle, v.cylinder_angle) << v.what;
}

INSTANTIATE_TEST_SUITE_P(Every, Viewpoints, testing::ValuesIn(viewpoints()),
                         [](const testing::TestParamInfo<Viewpoint>& info) { return std::string(info.param.name); });

}  // namespace
