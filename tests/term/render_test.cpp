// The renderer's exact bytes for small changes, and, for random frames, the screen that results
// when its bytes are played on a model terminal.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "term/render.hpp"
#include "vt_screen.hpp"

namespace term {
namespace {

// Checks the strings that render_diff and render_full return, first against expected bytes and
// then by their effect on a VtScreen. A RenderState passes from call to call and holds what is
// known of the terminal: cursor position, attributes and whether the cursor is hidden. In a
// sequence of frames, prev therefore has to be the frame drawn last, and each returned string has
// to be fed to the screen in order. The table cases start instead from steady() and a blank 10x3
// buffer, so that each stands alone.
const std::string kBegin = "\x1b[?2026h";
// Private mode 2026 is synchronized output: a terminal that supports it shows nothing of the frame
// until this end marker.
const std::string kEnd = "\x1b[?2026l";

// The state after a first frame: cursor hidden, default colours, cursor position unknown.
RenderState steady() {
    // The cursor stays unset, so a case's first move has to be absolute. StyleOnlyChange sets it
    // to get a relative one.
    RenderState s;
    s.cursor_hidden = true;
    // Without this the first drawn cell would be preceded by a full reset, as in
    // UnknownAttributesAreSentInFull.
    s.sgr = Sgr{};
    return s;
}

struct ExactCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(Buffer&);  // applied to a blank 10x3 frame
    std::string bytes;        // between the frame markers
};

// Buffer positions are x, y from 0, while the escape sequence takes row, then column, from 1:
// at(4, 1) becomes 2;5. A coordinate of 1 is left out where possible, so (0, 0) is a bare H and
// (0, 2) is 3H.
std::vector<ExactCase> exact_cases() {
    return {
        {"unchanged_frame_writes_only_markers", [](Buffer&) {}, ""},
        {"one_cell", [](Buffer& b) { b.at(4, 1).symbol = "x"; }, "\x1b[2;5Hx"},
        {"home_cell", [](Buffer& b) { b.at(0, 0).symbol = "x"; }, "\x1b[Hx"},
        {"first_column", [](Buffer& b) { b.at(0, 2).symbol = "x"; }, "\x1b[3Hx"},
        {"adjacent_cells_need_one_move", [](Buffer& b) { b.set_string(2, 1, "abc", Style{}, 3); }, "\x1b[2;3Habc"},
        {"short_gap_rewritten",
         [](Buffer& b) {
             // After a the cursor is in column 3. Writing the unchanged blank there costs one
             // byte, a move over it three.
             b.at(2, 1).symbol = "a";
             b.at(4, 1).symbol = "b";
         },
         "\x1b[2;3Ha b"},
        {"long_gap_moved_over",
         [](Buffer& b) {
             // From column 1 to column 8 is seven to the right: four bytes as a move, seven as
             // blanks.
             b.at(0, 1).symbol = "a";
             b.at(8, 1).symbol = "b";
         },
         "\x1b[2Ha\x1b[7Cb"},
        {"next_row_same_column",
         [](Buffer& b) {
             // Writing a has already advanced the cursor to column 4, so one step down is enough.
             b.at(3, 0).symbol = "a";
             b.at(4, 1).symbol = "b";
         },
         "\x1b[1;4Ha\x1b[Bb"},
        {"down_and_left_ties_go_absolute",
         [](Buffer& b) {
             // Rows are drawn from the top, so b comes first although it is set second. The cursor
             // is then at (5, 0); one down and two left would take seven bytes, the absolute move
             // takes six.
             b.at(3, 1).symbol = "a";
             b.at(4, 0).symbol = "b";
         },
         "\x1b[1;5Hb\x1b[2;4Ha"},
        {"palette_colours", [](Buffer& b) { b.set_string(1, 0, "r", Style{.fg = colors::red, .bg = colors::cyan}, 1); },
         "\x1b[1;2H\x1b[38;5;1;48;5;6mr\x1b[0m"},
        {"rgb_bold_underlined",
         [](Buffer& b) {
             b.set_string(1, 0, "s", Style{.bg = Color::rgb(20, 20, 28), .bold = true, .underlined = true}, 1);
         },
         "\x1b[1;2H\x1b[1;4;48;2;20;20;28ms\x1b[0m"},
        {"attribute_changes_are_incremental",
         [](Buffer& b) {
             // Only bold differs between the cells, so 22 switches it off and the yellow is not
             // sent again.
             b.set_string(0, 0, "a", Style{.fg = colors::yellow, .bold = true}, 1);
             b.set_string(1, 0, "b", Style{.fg = colors::yellow}, 1);
         },
         "\x1b[H\x1b[1;38;5;3ma\x1b[22mb\x1b[0m"},
        {"reverse_video_without_colours",
         [](Buffer& b) {
             // The step from b to c ends in the default state, where a full reset is shorter than
             // 27. It also serves as the frame's closing reset, so none follows c.
             b.set_string(0, 0, "a", Style{.bold = true, .reversed = true}, 1);
             b.set_string(1, 0, "b", Style{.reversed = true}, 1);
             b.set_string(2, 0, "c", Style{}, 1);
         },
         "\x1b[H\x1b[1;7ma\x1b[22mb\x1b[0mc"},
        {"reverse_video_off_alone",
         [](Buffer& b) {
             // Here the red has to survive, so 27 is sent and not a reset.
             b.set_string(0, 0, "a", Style{.fg = colors::red, .reversed = true}, 1);
             b.set_string(1, 0, "b", Style{.fg = colors::red}, 1);
         },
         "\x1b[H\x1b[7;38;5;1ma\x1b[27mb\x1b[0m"},
        {"wide_character_written_once", [](Buffer& b) { b.set_string(8, 2, "漢", Style{}, 2); }, "\x1b[3;9H漢"},
        {"last_column_forgets_cursor",
         [](Buffer& b) {
             // After a write in the last column a terminal may hold the cursor there until the
             // next character wraps it, so no relative move can start from it.
             b.at(9, 0).symbol = "a";
             b.at(0, 1).symbol = "b";
         },
         "\x1b[1;10Ha\x1b[2Hb"},
    };
}

class ExactTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactTest, Bytes) {
    const ExactCase& c = GetParam();
    const Buffer prev(Rect{0, 0, 10, 3});
    Buffer cur(Rect{0, 0, 10, 3});
    c.change(cur);
    RenderState state = steady();
    EXPECT_EQ(render_diff(prev, cur, state), kBegin + c.bytes + kEnd);
    EXPECT_EQ(state.sgr, Sgr{});  // every frame leaves the default colours behind
}

// The case name becomes part of the test name, as in Table/ExactTest.Bytes/one_cell, so it has to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ExactTest, ::testing::ValuesIn(exact_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Render, StyleOnlyChange) {
    Buffer prev(Rect{0, 0, 10, 3});
    prev.at(4, 1).symbol = "x";
    Buffer cur = prev;
    cur.at(4, 1).fg = colors::green;
    RenderState state = steady();
    // One column right of the changed cell, so a single step left reaches it. Writing x again
    // brings the cursor back to (5, 1).
    state.cursor = Position{5, 1};
    EXPECT_EQ(render_diff(prev, cur, state), kBegin + "\x1b[D\x1b[38;5;2mx\x1b[0m" + kEnd);
    EXPECT_EQ(state.cursor, (Position{5, 1}));
}

TEST(Render, FirstFrameHidesTheCursorOnce) {
    const Buffer blank(Rect{0, 0, 4, 2});
    RenderState state;
    // The attributes are unknown too, but no cell is drawn, so no reset is due.
    EXPECT_EQ(render_diff(blank, blank, state), kBegin + "\x1b[?25l" + kEnd);
    EXPECT_TRUE(state.cursor_hidden);
    EXPECT_EQ(render_diff(blank, blank, state), kBegin + kEnd);
}

TEST(Render, ResizeClearsAndDrawsWhole) {
    const Buffer prev(Rect{0, 0, 10, 3});
    Buffer cur(Rect{0, 0, 6, 2});
    cur.at(1, 0).symbol = "a";
    cur.set_style(Rect{0, 1, 6, 1}, Style{.bg = colors::black});
    RenderState state = steady();
    // This is where a goes, yet an absolute move is expected: the old position does not count
    // after a change of size. The reset comes before the clear because many terminals erase with
    // the current background.
    state.cursor = Position{1, 0};
    EXPECT_EQ(render_diff(prev, cur, state),
              kBegin + "\x1b[0m\x1b[2J\x1b[1;2Ha\x1b[2H\x1b[48;5;0m      \x1b[0m" + kEnd);
    // The two calls share the state and C++ does not fix which runs first, so the bytes have to
    // match in either order.
    EXPECT_EQ(render_full(cur, state), render_diff(prev, cur, state));
}

// The terminal shows looks, not roles: a frame whose cells differ from the last only in their role
// tags writes nothing between the markers.
TEST(Render, RoleTagsAloneNeedNoBytes) {
    Buffer prev(Rect{0, 0, 6, 2});
    prev.set_string(0, 0, "abc", Style{.fg = colors::green, .fg_role = 1}, 3);
    prev.set_style(Rect{0, 1, 6, 1}, Style{.bg = colors::blue, .bg_role = 2});
    Buffer cur(Rect{0, 0, 6, 2});
    cur.set_string(0, 0, "abc", Style{.fg = colors::green, .fg_role = 4}, 3);
    cur.set_style(Rect{0, 1, 6, 1}, Style{.bg = colors::blue});
    // Equality does see the roles; without this check the test could pass on two identical frames.
    ASSERT_NE(prev, cur);
    EXPECT_TRUE(prev.looks_like(cur));
    RenderState state = steady();
    EXPECT_EQ(render_diff(prev, cur, state), kBegin + kEnd);
    // Bold on a blank cell still counts as a different look.
    cur.at(5, 0).bold = true;
    EXPECT_FALSE(prev.looks_like(cur));
}

TEST(Render, UnknownAttributesAreSentInFull) {
    const Buffer prev(Rect{0, 0, 3, 1});
    Buffer cur(Rect{0, 0, 3, 1});
    cur.at(0, 0).symbol = "a";
    RenderState state;
    state.cursor_hidden = true;
    EXPECT_EQ(render_diff(prev, cur, state), kBegin + "\x1b[H\x1b[0ma" + kEnd);
}

// Random frames played on the model terminal must leave exactly the frame on screen.
struct Generator {
    // A failing seed can be replayed, but only with the same standard library: the engine's
    // numbers are fixed by the standard, the distribution's are not.
    std::mt19937 rng;
    explicit Generator(unsigned seed) : rng(seed) {}
    // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }

    Style style() {
        static const Color palette[] = {
            Color{}, colors::red, colors::green, colors::white, Color::rgb(20, 20, 28), Color::indexed(200)};
        Style s;
        if (pick(2)) s.fg = palette[pick(6)];
        if (pick(3) == 0) s.bg = palette[pick(6)];
        s.bold = pick(4) == 0;
        s.underlined = pick(6) == 0;
        s.reversed = pick(7) == 0;
        return s;
    }
    std::string text() {
        // Mixes single and double width, a combining accent, an emoji joined from three code
        // points, and control characters that must not act on the screen. The 13 below is the
        // number of pieces.
        static const char* pieces[] = {"a",         "Z",           "7", " ", "漢",   "字", "é",
                                       "e\xCC\x81", "👩‍💻", "─", "●", "\x1b", "\t"};
        std::string t;
        for (unsigned n = 1 + pick(6); n > 0; --n) t += pieces[pick(13)];
        return t;
    }
    void edit(Buffer& b, unsigned edits) {
        const Rect a = b.area();
        for (unsigned i = 0; i < edits; ++i) {
            // Only the start is sure to lie inside the area. Runs may pass the right edge, so
            // cutting off there is tested as well, even through a wide character.
            const auto x = static_cast<std::uint16_t>(pick(a.width)), y = static_cast<std::uint16_t>(pick(a.height));
            if (pick(5) == 0)
                b.set_style(Rect{x, y, static_cast<std::uint16_t>(1 + pick(5)), 1}, style());
            else
                b.set_string(x, y, text(), style(), static_cast<std::uint16_t>(1 + pick(8)));
        }
    }
};

TEST(Render, RandomFramesReachTheScreenExactly) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Generator gen(seed);
        std::uint16_t w = static_cast<std::uint16_t>(5 + gen.pick(30)), h = static_cast<std::uint16_t>(1 + gen.pick(8));
        auto screen = std::make_unique<testing::VtScreen>(w, h);
        RenderState state;
        Buffer prev(Rect{0, 0, w, h});
        Buffer cur = prev;
        gen.edit(cur, 10);
        screen->feed(render_full(cur, state));
        // The checks open the round and judge what was fed before it: the full render in round 0,
        // later the previous round's diff.
        for (int frame = 0; frame < 25; ++frame) {
            ASSERT_TRUE(screen->errors.empty()) << "seed " << seed << " frame " << frame << ": " << screen->errors[0];
            ASSERT_EQ(screen->differences(cur), std::vector<std::string>{}) << "seed " << seed << " frame " << frame;
            ASSERT_EQ(screen->open_frames, 0);
            ASSERT_FALSE(screen->cursor_visible);
            // Copied before a resize replaces cur, so prev keeps the old size and render_diff can
            // notice the change.
            prev = cur;
            if (frame == 12) {  // a resize in the middle
                w = static_cast<std::uint16_t>(5 + gen.pick(30)), h = static_cast<std::uint16_t>(1 + gen.pick(8));
                screen = std::make_unique<testing::VtScreen>(w, h);
                cur = Buffer(Rect{0, 0, w, h});
                // The new screen starts with its cursor visible, but state already records it as
                // hidden and the renderer will not send this again.
                screen->feed("\x1b[?25l");
            }
            if (frame % 4 != 3) gen.edit(cur, 1 + gen.pick(12));  // every fourth frame is unchanged
            const std::string bytes = render_diff(prev, cur, state);
            // Asks the buffers and not the frame number, because a random edit may also leave
            // everything as it was.
            if (prev == cur) {
                EXPECT_EQ(bytes, kBegin + kEnd);
            }
            screen->feed(bytes);
        }
    }
}

}  // namespace
}  // namespace term
