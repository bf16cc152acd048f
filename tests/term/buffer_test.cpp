// Writing text into a buffer: clipping, wide characters, grapheme clusters, control characters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/buffer.hpp"

namespace term {
namespace {

// Writes text and styles into small buffers and compares the resulting cells with the expected
// ones. A table of one-row writes goes through one parameterised test, which checks both the cells
// left behind and the column that set_string returns. The tests after it cover what a single write
// cannot show: hostile bytes, overwritten halves of wide characters, style and role patches, and
// an area that does not start at the origin. Each case builds its own Buffer, so nothing is shared
// between them. The last test holds display_width to the same layout rules as writing.
const std::string kRepl = "\xEF\xBF\xBD";  // U+FFFD

// Runs from the area's own left edge, so it also works for a buffer that does not start at column
// 0. The second cell of a wide character shows as "", while a blank cell is " ".
std::vector<std::string> symbols(const Buffer& buf, std::uint16_t y) {
    std::vector<std::string> out;
    for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) out.push_back(buf.at(x, y).symbol);
    return out;
}

struct WriteCase {
    const char* name;
    std::uint16_t width;  // of the one-row buffer
    std::uint16_t x;      // where writing starts
    std::uint16_t max_width;
    std::string text;
    // Needs one entry per column, since the whole row is compared: width 5 takes five entries,
    // with "" for the second half of a wide character.
    std::vector<std::string> cells;  // the row afterwards
    // A column in buffer coordinates, not a count: "abcdef" from x = 1 in a row of 4 fills columns
    // 1 to 3 and returns 4.
    std::uint16_t returned;
};

std::vector<WriteCase> write_cases() {
    // Some literals are split because a hex escape swallows every hex digit after it: "\x7f"
    // followed directly by "b" would be read as one escape. In "a漢字" at width 4, 漢 takes columns 1
    // and 2; 字 would need 3 and 4, so column 3 becomes a blank that still counts, and 4 is
    // returned. Invalid UTF-8 costs one replacement per byte: the five bytes of the surrogate and
    // overlong case give five cells. Zero-width clusters take no cell at all.
    return {
        {"fits", 6, 0, 6, "abc", {"a", "b", "c", " ", " ", " "}, 3},
        {"clipped_at_right_edge", 4, 1, 100, "abcdef", {" ", "a", "b", "c"}, 4},
        {"clipped_at_max_width", 6, 1, 2, "abcdef", {" ", "a", "b", " ", " ", " "}, 3},
        {"zero_max_width", 3, 0, 0, "abc", {" ", " ", " "}, 0},
        {"wide_characters", 5, 0, 5, "漢字", {"漢", "", "字", "", " "}, 4},
        {"wide_character_half_fitting_becomes_blank", 4, 0, 4, "a漢字", {"a", "漢", "", " "}, 4},
        {"wide_character_half_fitting_max_width", 6, 0, 3, "a漢字", {"a", "漢", "", " ", " ", " "}, 3},
        {"wide_character_one_cell_only", 3, 2, 5, "漢", {" ", " ", " "}, 3},
        {"combining_mark_stays_in_cell", 4, 0, 4, "e\xCC\x81x", {"e\xCC\x81", "x", " ", " "}, 2},
        {"emoji_zwj_sequence_one_cluster", 4, 0, 4, "👩‍💻!", {"👩‍💻", "", "!", " "}, 3},
        {"flag_pair_one_cluster", 4, 0, 4, "🇩🇪", {"🇩🇪", " ", " ", " "}, 1},
        {"box_drawing_is_narrow", 4, 0, 4, "┌─●▲", {"┌", "─", "●", "▲"}, 4},
        {"c0_controls_replaced", 5, 0, 5, "a\x1b[2Jb", {"a", kRepl, "[", "2", "J"}, 5},
        {"bell_tab_newline_replaced", 4, 0, 4, "\a\t\nz", {kRepl, kRepl, kRepl, "z"}, 4},
        {"del_replaced",
         3,
         0,
         3,
         "a\x7f"
         "b",
         {"a", kRepl, "b"},
         3},
        {"c1_controls_replaced",
         3,
         0,
         3,
         "\xC2\x9B\xC2\x85"
         "c",
         {kRepl, kRepl, "c"},
         3},
        {"invalid_utf8_replaced",
         4,
         0,
         4,
         "\xFF"
         "a\xC3",
         {kRepl, "a", kRepl, " "},
         3},
        {"surrogate_and_overlong_replaced",
         6,
         0,
         6,
         "\xED\xA0\x80\xC0\xAF",
         {kRepl, kRepl, kRepl, kRepl, kRepl, " "},
         5},
        {"zero_width_cluster_dropped",
         3,
         0,
         3,
         "\xE2\x80\x8B"
         "a\xE2\x80\xAE"
         "b",
         {"a", "b", " "},
         2},
        {"lone_combining_mark_dropped",
         3,
         0,
         3,
         "\xCC\x81"
         "a",
         {"a", " ", " "},
         1},
    };
}

class WriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteTest, CellsAndReturnedX) {
    const WriteCase& c = GetParam();
    Buffer buf(Rect{0, 0, c.width, 1});
    const std::uint16_t end = buf.set_string(c.x, 0, c.text, Style{}, c.max_width);
    EXPECT_EQ(symbols(buf, 0), c.cells);
    EXPECT_EQ(end, c.returned);
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, WriteTest, ::testing::ValuesIn(write_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Buffer, NoEscapeByteEverReachesACell) {
    // Whatever bytes come in, no cell holds a C0, DEL or C1 control, so the renderer can never send one.
    std::string all;
    // The counter is an int because an unsigned char would wrap before reaching 256 and the loop
    // would not end.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // The loop gives 0x80 to 0x9F only as stray bytes; these pairs are the same controls as
    // well-formed UTF-8, which a check for invalid bytes alone would let through.
    all += "\xC2\x80\xC2\x9F\xC2\x9B";
    Buffer buf(Rect{0, 0, 400, 1});
    buf.set_string(0, 0, all, Style{}, 400);
    for (std::uint16_t x = 0; x < 400; ++x) {
        const std::string& s = buf.at(x, 0).symbol;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto b = static_cast<unsigned char>(s[i]);
            // Every byte of a multi-byte UTF-8 character is 0x80 or above, so this test cannot
            // fail on part of a legitimate one.
            EXPECT_FALSE(b < 0x20 || b == 0x7F) << "cell " << x;
            // U+0080 to U+009F are encoded as 0xC2 and then 0x80 to 0x9F, so a C1 control shows
            // only when two bytes are looked at together.
            if (b == 0xC2 && i + 1 < s.size()) {
                const auto n = static_cast<unsigned char>(s[i + 1]);
                EXPECT_FALSE(n >= 0x80 && n <= 0x9F) << "C1 in cell " << x;
            }
        }
    }
}

// One letter with 1000 two-byte marks is a cluster of 2001 bytes. The cell may keep 48 at most,
// and the rest must not spill over: the cluster still takes one column, so "b" lands in column 1
// and 2 is returned.
TEST(Buffer, HugeClusterIsBounded) {
    std::string zalgo = "a";
    for (int i = 0; i < 1000; ++i) zalgo += "\xCC\x81";
    Buffer buf(Rect{0, 0, 3, 1});
    EXPECT_EQ(buf.set_string(0, 0, zalgo + "b", Style{}, 3), 2);
    EXPECT_LE(buf.at(0, 0).symbol.size(), 48u);
    EXPECT_EQ(buf.at(1, 0).symbol, "b");
}

// The three characters start at columns 0, 2 and 4. Writing "x" at 1 blanks column 0, and "y" at 2
// blanks column 3. The last write covers 3 and 4, which leaves column 5 without its head, so it is
// blanked too.
TEST(Buffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
    Buffer buf(Rect{0, 0, 6, 1});
    buf.set_string(0, 0, "漢字漢", Style{}, 6);
    buf.set_string(1, 0, "x", Style{}, 1);  // over the continuation of the first
    buf.set_string(2, 0, "y", Style{}, 1);  // over the head of the second
    EXPECT_EQ(symbols(buf, 0), (std::vector<std::string>{" ", "x", "y", " ", "漢", ""}));
    buf.set_string(3, 0, "字", Style{}, 2);  // a wide character over the head of the third
    EXPECT_EQ(symbols(buf, 0), (std::vector<std::string>{" ", "x", "y", "字", "", " "}));
}

TEST(Buffer, StylePatchesOnlyWhatItSets) {
    Buffer buf(Rect{0, 0, 3, 1});
    buf.set_style(Rect{0, 0, 3, 1}, Style{.fg = colors::red, .bg = Color::rgb(20, 20, 28), .bold = true});
    buf.set_string(1, 0, "漢", Style{.fg = colors::cyan, .underlined = true}, 2);
    const Cell& plain = buf.at(0, 0);
    EXPECT_EQ(plain.fg, colors::red);
    EXPECT_EQ(plain.bg, Color::rgb(20, 20, 28));
    EXPECT_TRUE(plain.bold);
    EXPECT_FALSE(plain.underlined);
    // Column 1 is the head of the wide character and column 2 its continuation; both must carry
    // the patch, or the two halves would differ in style.
    for (std::uint16_t x : {1, 2}) {
        const Cell& c = buf.at(x, 0);
        EXPECT_EQ(c.fg, colors::cyan) << x;
        EXPECT_EQ(c.bg, Color::rgb(20, 20, 28)) << x;  // left as the line style had it
        EXPECT_TRUE(c.bold) << x;
        EXPECT_TRUE(c.underlined) << x;
    }
    buf.reset();
    EXPECT_EQ(buf, Buffer(Rect{0, 0, 3, 1}));
}

// A colour carries its role tag: a patch that sets the colour sets the tag too (none when it names
// none), and one that leaves the colour leaves the tag.
TEST(Buffer, RoleTagGoesWithItsColour) {
    Buffer buf(Rect{0, 0, 4, 1});
    buf.set_style(buf.area(), Style{.bg = Color::rgb(20, 20, 28), .bg_role = 7});
    buf.set_string(0, 0, "ab", Style{.fg = colors::green, .fg_role = 3}, 2);
    buf.set_string(1, 0, "b", Style{.bold = true}, 1);       // no colour: both tags stay
    buf.set_string(2, 0, "c", Style{.fg = colors::red}, 1);  // a colour without a role clears the tag
    buf.set_string(3, 0, "d", Style{.bg = colors::blue, .bg_role = 9}, 1);
    // A role of 0 means no tag. Column 3 was never given a foreground, so it keeps the default
    // colour and role 0 while its background and tag are both replaced.
    const struct {
        std::uint16_t x;
        Color fg;
        RoleTag fg_role;
        Color bg;
        RoleTag bg_role;
    } cases[] = {
        {0, colors::green, 3, Color::rgb(20, 20, 28), 7},
        {1, colors::green, 3, Color::rgb(20, 20, 28), 7},
        {2, colors::red, 0, Color::rgb(20, 20, 28), 7},
        {3, Color{}, 0, colors::blue, 9},
    };
    for (const auto& c : cases) {
        const Cell& cell = buf.at(c.x, 0);
        EXPECT_EQ(cell.fg, c.fg) << c.x;
        EXPECT_EQ(cell.fg_role, c.fg_role) << c.x;
        EXPECT_EQ(cell.bg, c.bg) << c.x;
        EXPECT_EQ(cell.bg_role, c.bg_role) << c.x;
    }
    buf.reset();
    EXPECT_EQ(buf, Buffer(Rect{0, 0, 4, 1}));
}

TEST(Buffer, OffsetAreaAndOutOfRange) {
    Buffer buf(Rect{10, 5, 4, 2});
    // The area spans columns 10 to 13 and rows 5 and 6, and all coordinates are absolute: from
    // column 12 only "ab" fits, and 14, the right edge, is returned.
    EXPECT_EQ(buf.set_string(12, 6, "abcdef", Style{}, 10), 14);
    EXPECT_EQ(buf.line_text(6), "  ab");
    EXPECT_EQ(buf.set_string(9, 6, "zz", Style{}, 10), 9);    // left of the area: nothing
    EXPECT_EQ(buf.set_string(10, 7, "zz", Style{}, 10), 10);  // below the area: nothing
    EXPECT_EQ(buf.line_text(5), "    ");
    // The right edge is exclusive, so 14 is the first column outside; unlike writing, at() throws
    // instead of clipping.
    EXPECT_THROW(buf.at(14, 5), std::out_of_range);
    EXPECT_THROW(buf.at(10, 4), std::out_of_range);
    buf.set_style(Rect{0, 0, 100, 100}, Style{.bold = true});  // clipped to the buffer
    EXPECT_TRUE(buf.at(13, 6).bold);
}

// A control character counts as one column because it is drawn as a replacement, so "a", ESC, "b"
// is 3 wide; a zero-width space counts as 0 because it is dropped.
TEST(Buffer, DisplayWidthMatchesLayout) {
    struct Case {
        std::string text;
        std::uint16_t width;
    } cases[] = {{"", 0},
                 {"abc", 3},
                 {"漢字", 4},
                 {"e\xCC\x81", 1},
                 {"a\x1b"
                  "b",
                  3},
                 {"👩‍💻", 2},
                 {"\xE2\x80\x8B", 0}};
    for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

}  // namespace
}  // namespace term
