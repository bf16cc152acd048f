// Lines, blocks and tables drawn into a buffer, compared line by line and cell by cell.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/widgets.hpp"

namespace term {
namespace {

// One string per row, top to bottom, blank rows included, so a comparison also catches stray
// drawing outside the widget.
std::vector<std::string> lines(const Buffer& buf) {
    std::vector<std::string> out;
    for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y) out.push_back(buf.line_text(y));
    return out;
}

// Differs from both black and the default colour, so a striped row cannot be mistaken for an
// untouched or a plain one.
const Color kStripe = Color::rgb(20, 20, 28);

TEST(DrawLine, SpansLeftAlignedAndCut) {
    Buffer buf(Rect{0, 0, 12, 2});
    const Line line = {
        {"● ", Style{.fg = colors::green}}, {"Connected", Style{}}, {" ▲ 5", Style{.fg = colors::green}}};
    // 2 + 9 + 4 cells: the full width, before any cutting.
    EXPECT_EQ(line_width(line), 15);
    // The result is the column after the last cell drawn: 1 + 10 = 11.
    EXPECT_EQ(draw_line(buf, Rect{1, 0, 10, 2}, line), 11);
    // The first span takes 2 of the 10 cells and leaves 8 for "Connecte", so the third is not
    // reached. Only the area's first row is used.
    EXPECT_EQ(lines(buf), (std::vector<std::string>{" ● Connecte ", "            "}));
    EXPECT_EQ(buf.at(1, 0).fg, colors::green);
    EXPECT_EQ(buf.at(2, 0).fg, colors::green);
    EXPECT_EQ(buf.at(3, 0).fg, Color{});
    EXPECT_EQ(buf.at(11, 0).symbol, " ");  // the area's right edge, not the buffer's
}

TEST(DrawLine, EmptyAreaDrawsNothing) {
    Buffer buf(Rect{0, 0, 4, 1});
    // With no width or no height the result is the area's left column, as nothing moved it on.
    EXPECT_EQ(draw_line(buf, Rect{1, 0, 0, 1}, Line{{"abc", Style{}}}), 1);
    EXPECT_EQ(draw_line(buf, Rect{1, 0, 3, 0}, Line{{"abc", Style{}}}), 1);
    EXPECT_EQ(buf, Buffer(Rect{0, 0, 4, 1}));
}

TEST(DrawBlock, BordersAndTitles) {
    Buffer buf(Rect{0, 0, 24, 4});
    // The first title starts right after the top left corner; the second is set against the bottom
    // right one. Its 6 cells end at column 22, so they start at 17.
    const Block block{{{" quorum Scanner ", Style{}}}, {{" v1.2 ", Style{.fg = colors::dark_gray}}}, Style{}};
    const Rect inner = draw_block(buf, buf.area(), block);
    // One cell is taken off each side: 24 - 2 by 4 - 2, starting at (1,1).
    EXPECT_EQ(inner, (Rect{1, 1, 22, 2}));
    EXPECT_EQ(lines(buf), (std::vector<std::string>{
                              "┌ quorum Scanner ──────┐",
                              "│                      │",
                              "│                      │",
                              "└──────────────── v1.2 ┘",
                          }));
    EXPECT_EQ(buf.at(17, 3).fg, colors::dark_gray);  // the title's first blank
    EXPECT_EQ(buf.at(22, 3).fg, colors::dark_gray);  // its last, right before the corner
    EXPECT_EQ(buf.at(16, 3).fg, Color{});
    EXPECT_EQ(buf.at(23, 3).fg, Color{});
}

TEST(DrawBlock, NarrowBoxCutsTitlesAtTheBorder) {
    Buffer buf(Rect{0, 0, 8, 3});
    // Eight columns leave six between the corners. Both titles keep their beginning, so the
    // right-hand one also loses its end: " v1.2.3 " becomes " v1.2.".
    const Block block{{{" long title ", Style{}}}, {{" v1.2.3 ", Style{}}}, Style{.fg = colors::cyan}};
    draw_block(buf, buf.area(), block);
    EXPECT_EQ(lines(buf), (std::vector<std::string>{"┌ long ┐", "│      │", "└ v1.2.┘"}));
    // Corners keep the border style even with a title right beside them.
    EXPECT_EQ(buf.at(0, 0).fg, colors::cyan);
    EXPECT_EQ(buf.at(7, 2).fg, colors::cyan);
}

// A box of 2 by 2 is corners alone. One that runs past the buffer is clipped, not squeezed: with 5
// rows from row 1, only the top edge and one side row show. Without width nothing is drawn.
TEST(DrawBlock, DegenerateSizes) {
    struct Case {
        Rect area;
        std::vector<std::string> expected;
    } cases[] = {
        {Rect{0, 0, 2, 2}, {"┌┐  ", "└┘  ", "    "}},
        {Rect{1, 0, 3, 3}, {" ┌─┐", " │ │", " └─┘"}},
        {Rect{0, 1, 4, 5}, {"    ", "┌──┐", "│  │"}},  // cut at the buffer's bottom
        {Rect{0, 0, 0, 3}, {"    ", "    ", "    "}},
    };
    for (const Case& c : cases) {
        Buffer buf(Rect{0, 0, 4, 3});
        draw_block(buf, c.area, Block{});
        EXPECT_EQ(lines(buf), c.expected) << c.area.x << "," << c.area.y << " " << c.area.width << "x" << c.area.height;
    }
}

// Columns of 4, 3 and 5 cells with single blanks between them need 14 cells. "ABCDE" and "10.25"
// are too long for theirs, the "Q" row has fewer cells than columns, and the "never" row lies
// below each area the tests draw into.
Table sample_table() {
    Table t;
    t.widths = {4, 3, 5};
    t.header = {{{"Sym", Style{}}, {"Px", Style{}}, {"Chg%", Style{}}},
                Style{.fg = colors::white, .bold = true, .underlined = true}};
    t.rows = {
        {{{"ABCDE", Style{.fg = colors::white, .bold = true}}, {"1.5", Style{}}, {"+2.0%", Style{.fg = colors::green}}},
         Style{.bg = Color::default_color()}},
        {{{"XY", Style{}}, {"10.25", Style{}}, {"-", Style{.fg = colors::dark_gray}}}, Style{.bg = kStripe}},
        {{{"Q", Style{}}}, Style{.bg = Color::default_color()}},
        {{{"never", Style{}}}, Style{.bg = kStripe}},
    };
    return t;
}

TEST(DrawTable, HeaderRowsColumnsAndLineStyles) {
    Buffer buf(Rect{0, 0, 17, 5});
    buf.set_style(buf.area(), Style{.bg = colors::black});  // so that "set explicitly" is visible
    // Columns start at x = 1, 6 and 10, with separators at 5 and 9. Three rows hold the header and
    // two data rows, so "Q" is left out.
    draw_table(buf, Rect{1, 1, 16, 3}, sample_table());
    EXPECT_EQ(lines(buf), (std::vector<std::string>{
                              "                 ",
                              " Sym  Px  Chg%   ",
                              " ABCD 1.5 +2.0%  ",
                              " XY   10. -      ",
                              "                 ",
                          }));
    // Header: line style over the whole width, separators included.
    for (std::uint16_t x = 1; x < 17; ++x) {
        const Cell& c = buf.at(x, 1);
        EXPECT_EQ(c.fg, colors::white) << x;
        EXPECT_TRUE(c.bold && c.underlined) << x;
        EXPECT_EQ(c.bg, colors::black) << x;  // the header leaves the background alone
    }
    // Rows: background by line style over the whole width, cell colours on top.
    for (std::uint16_t x = 1; x < 17; ++x) {
        // The default colour given explicitly replaces the black set before; an unset background
        // would have left it.
        EXPECT_EQ(buf.at(x, 2).bg, Color{}) << x;
        EXPECT_EQ(buf.at(x, 3).bg, kStripe) << x;
    }
    EXPECT_EQ(buf.at(0, 2).bg, colors::black);  // outside the table area
    EXPECT_EQ(buf.at(1, 2).fg, colors::white);
    EXPECT_TRUE(buf.at(4, 2).bold);
    EXPECT_FALSE(buf.at(5, 2).bold);  // the separator keeps the line style
    EXPECT_EQ(buf.at(10, 2).fg, colors::green);
    // "+2.0%" fills columns 10 to 14; from 15 on only the line style applies.
    EXPECT_EQ(buf.at(14, 2).fg, colors::green);
    EXPECT_EQ(buf.at(15, 2).fg, Color{});
    EXPECT_EQ(buf.at(10, 3).fg, colors::dark_gray);
}

TEST(DrawTable, ColumnsThatDoNotFitAreCut) {
    struct Case {
        std::uint16_t width;
        std::vector<std::string> expected;
    } cases[] = {
        {11, {"Sym  Px  Ch", "ABCD 1.5 +2", "XY   10. - ", "Q          "}},
        {8, {"Sym  Px ", "ABCD 1.5", "XY   10.", "Q       "}},
        {6, {"Sym  P", "ABCD 1", "XY   1", "Q     "}},
        {2, {"Sy", "AB", "XY", "Q "}},
    };
    for (const Case& c : cases) {
        Buffer buf(Rect{0, 0, c.width, 4});
        draw_table(buf, buf.area(), sample_table());
        EXPECT_EQ(lines(buf), c.expected) << "width " << c.width;
        // Row 2 is the first striped one; its background must reach the last cell even where a
        // column is cut.
        EXPECT_EQ(buf.at(c.width - 1, 2).bg, kStripe) << "width " << c.width;
    }
}

TEST(DrawTable, HeaderAloneAndEmptyArea) {
    Buffer buf(Rect{0, 0, 12, 2});
    // A single row goes to the header, whose third column has 12 - 9 = 3 cells left.
    draw_table(buf, Rect{0, 0, 12, 1}, sample_table());
    EXPECT_EQ(lines(buf), (std::vector<std::string>{"Sym  Px  Chg", "            "}));
    Buffer untouched(Rect{0, 0, 12, 2});
    draw_table(untouched, Rect{0, 0, 12, 0}, sample_table());
    EXPECT_EQ(untouched, Buffer(Rect{0, 0, 12, 2}));
}

}  // namespace
}  // namespace term
