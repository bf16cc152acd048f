// Rectangles and their division by constraints.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/layout.hpp"

namespace term {
namespace {

using C = Constraint;

// Pins down how a length is divided among constraints and how rectangles are measured and cut.
// SplitTest runs each table entry both vertically and horizontally, so the two directions have to
// divide a total in the same way. The parts lie end to end from the area's own start and keep its
// full extent in the other direction.
struct SplitCase {
    const char* name;
    std::uint16_t total;
    std::vector<Constraint> constraints;
    std::vector<std::uint16_t> sizes;
};

std::vector<SplitCase> split_cases() {
    // Space is handed out in order until it runs out, then what is left goes to the min entries in
    // equal shares. For 11 with min 1, length 2 and min 2, the first pass uses 5 and the remaining
    // 6 gives 3 to each min, hence 4, 2, 5. An uneven rest favours the earlier ones: 8 over three
    // min 0 entries gives 3, 3, 2.
    return {
        {"length_then_min_fills", 40, {C::length(6), C::min(0)}, {6, 34}},
        {"exactly_enough", 6, {C::length(6), C::min(0)}, {6, 0}},
        {"too_small_serves_first", 4, {C::length(6), C::min(0)}, {4, 0}},
        {"empty_area", 0, {C::length(6), C::min(0)}, {0, 0}},
        {"table_box_rows", 32, {C::length(1), C::length(1), C::min(0), C::length(1)}, {1, 1, 29, 1}},
        {"table_box_too_small", 2, {C::length(1), C::length(1), C::min(0), C::length(1)}, {1, 1, 0, 0}},
        {"min_takes_its_minimum_first", 10, {C::min(4), C::length(3)}, {7, 3}},
        {"min_shrinks_when_too_small", 5, {C::min(4), C::length(3)}, {4, 1}},
        {"two_mins_share_evenly", 11, {C::min(1), C::length(2), C::min(2)}, {4, 2, 5}},
        {"odd_rest_goes_to_the_first_min", 8, {C::min(0), C::min(1)}, {4, 4}},
        {"three_mins_rest_to_the_earliest", 8, {C::min(0), C::min(0), C::min(0)}, {3, 3, 2}},
        {"lengths_only_leave_rest_unused", 10, {C::length(2), C::length(3)}, {2, 3}},
        {"no_constraints", 10, {}, {}},
    };
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Vertical) {
    const SplitCase& c = GetParam();
    // The start is away from the origin, so parts placed from 0 would fail.
    const Rect area{3, 2, 17, c.total};
    const std::vector<Rect> parts = split_vertical(area, c.constraints);
    ASSERT_EQ(parts.size(), c.sizes.size());
    std::uint16_t y = area.y;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Parts of size 0 are compared too: they keep their place in the result, so indexes match
        // the constraints.
        EXPECT_EQ(parts[i], (Rect{3, y, 17, c.sizes[i]})) << "part " << i;
        y = static_cast<std::uint16_t>(y + c.sizes[i]);
    }
}

TEST_P(SplitTest, Horizontal) {
    const SplitCase& c = GetParam();
    const Rect area{4, 1, c.total, 9};
    const std::vector<Rect> parts = split_horizontal(area, c.constraints);
    ASSERT_EQ(parts.size(), c.sizes.size());
    std::uint16_t x = area.x;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i], (Rect{x, 1, c.sizes[i], 9})) << "part " << i;
        x = static_cast<std::uint16_t>(x + c.sizes[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SplitTest, ::testing::ValuesIn(split_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Split, BracedConstraints) {
    EXPECT_EQ(split_vertical(Rect{0, 0, 80, 24}, {C::length(6), C::min(0)}),
              (std::vector<Rect>{{0, 0, 80, 6}, {0, 6, 80, 18}}));
    EXPECT_EQ(split_horizontal(Rect{0, 0, 80, 24}, {C::min(0), C::length(10)}),
              (std::vector<Rect>{{0, 0, 70, 24}, {70, 0, 10, 24}}));
}

TEST(Rect, InnerEdgesAndIntersection) {
    EXPECT_EQ((Rect{0, 0, 10, 5}.inner()), (Rect{1, 1, 8, 3}));
    EXPECT_EQ((Rect{2, 3, 10, 5}.inner(2)), (Rect{4, 5, 6, 1}));
    EXPECT_EQ((Rect{0, 0, 2, 2}.inner()), (Rect{1, 1, 0, 0}));
    // A width of 1 cannot lose a column on both sides, so it stops at 0, while the height still
    // shrinks from 7 to 5.
    EXPECT_EQ((Rect{0, 0, 1, 7}.inner()), (Rect{1, 1, 0, 5}));
    EXPECT_EQ((Rect{5, 6, 10, 4}.right()), 15);
    EXPECT_EQ((Rect{5, 6, 10, 4}.bottom()), 10);
    EXPECT_EQ((Rect{65000, 0, 1000, 1}.right()), 65535);  // saturates instead of wrapping
    EXPECT_EQ((Rect{0, 0, 10, 10}.intersection(Rect{5, 5, 10, 10})), (Rect{5, 5, 5, 5}));
    // Right edges are exclusive: column 10 lies just outside the first rectangle, so the two touch
    // without overlapping.
    EXPECT_TRUE((Rect{0, 0, 10, 10}.intersection(Rect{10, 0, 5, 5})).empty());
}

}  // namespace
}  // namespace term
