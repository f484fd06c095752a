/*
 * Tests where place_popup puts the pop-up for a pointer and a list of screens, and how
 * saturating_int32 turns doubles into integers. The placement cases share one parameterised body
 * that compares exact positions. Pointer and screen coordinates have y growing upwards, while the
 * expected y counts down from the top of the first listed screen.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/placement.h"

namespace lumeran {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The visible area shares the frame's bottom edge and is 25 lower, so the strip it leaves out is
// at the top.
const Screen laptop{{0, 0, 1440, 900}, {0, 0, 1440, 875}};

struct PlacementCase {
    // Ends up in the name of the test, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    Point pointer;
    std::vector<Screen> screens;
    PopupPosition expected;
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, PutsThePopupNextToThePointerInsideTheVisibleArea) {
    const auto& c = GetParam();
    auto placed = place_popup(c.pointer, c.screens);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(*placed, c.expected) << "got (" << placed->x << ", " << placed->y << ")";
}

// A second screen to the right of the first, with a menu bar strip of its own.
const Screen right_screen{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1055}};

// The pop-up is 460 by 300 and keeps 12 from the pointer. In the first case x is 100.7 + 12, cut
// to 112, and y is 900 - (800.2 - 12) = 111.8, cut to 111. At pointer y 311 only 299 remain below,
// so it goes above: 900 - (311 + 12 + 300) = 277. On the second screen y still uses the height of
// the first listed one: 900 - (500 - 12) = 412.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementTest,
    ::testing::Values(PlacementCase{"below_and_right", {100.7, 800.2}, {laptop}, {112, 111}},
                      PlacementCase{"above_against_right_edge", {1400, 50}, {laptop}, {980, 538}},
                      PlacementCase{"exact_fit_below_counts", {500, 312}, {laptop}, {512, 600}},
                      PlacementCase{"one_point_lower_goes_above", {500, 311}, {laptop}, {512, 277}},
                      PlacementCase{"pointer_on_right_edge_of_frame", {1440, 450}, {laptop}, {980, 462}},
                      // The shared edge x=1440 belongs to the screen listed first.
                      PlacementCase{"shared_edge_first_listed_wins", {1440, 500}, {laptop, right_screen}, {980, 412}},
                      PlacementCase{"shared_edge_other_order", {1440, 500}, {right_screen, laptop}, {1452, 592}},
                      PlacementCase{"second_screen_chosen", {2000, 500}, {laptop, right_screen}, {2012, 412}},
                      PlacementCase{"outside_every_screen_uses_first", {-500, -500}, {laptop, right_screen}, {0, 600}},
                      // NaN x counts as 0: 0 + 12 before the clamp.
                      PlacementCase{"nan_x", {NaN, 800}, {laptop}, {12, 112}},
                      PlacementCase{"nan_y_uses_first_screen", {100, NaN}, {right_screen, laptop}, {1440, 25}},
                      // A visible area narrower and lower than the pop-up: left and top edges win.
                      PlacementCase{
                          "tiny_visible_area", {50, 50}, {Screen{{0, 0, 400, 200}, {10, 20, 400, 150}}}, {10, 30}}),
    [](const auto& info) { return info.param.name; });

TEST(PlacementTest, NoScreensGivesNoPlacement) { EXPECT_FALSE(place_popup({10, 10}, {}).has_value()); }

TEST(SaturatingInt32, TruncatesTowardZeroAndSaturates) {
    EXPECT_EQ(saturating_int32(1.9), 1);
    EXPECT_EQ(saturating_int32(-1.9), -1);
    EXPECT_EQ(saturating_int32(NaN), 0);
    // 1e12 lies outside the 32-bit range, where a plain cast would be undefined behaviour.
    EXPECT_EQ(saturating_int32(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturating_int32(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturating_int32(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace lumeran
