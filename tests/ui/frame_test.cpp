/*
 * Checks frames against lines built from a few constants, at sizes on both sides of the layout's
 * limits. summary_box gives the first six rows for a width, and the whole-screen tests append the
 * table box to it, so a change to the summary text is made in one place. Rows count from 0 at the
 * top: 0 to 5 are the summary box, 6 is the top of the table box, 7 the tabs, 9 the header and 10
 * the first data row. The last two tests cover an empty state and the release of the lock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_support.hpp"

namespace tw::testing {
namespace {

// This takes 88 cells, so without a search the bar is whole from a frame width of 90.
const std::string TABS_LINE =
    "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]";
const std::string HEADER = " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM   ";
const std::string ROW_LONGSYMB =
    "LONGSY…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.10       1      $1K      1K";
const std::string ROW_ABCD = " ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M     12K";
const std::string ROW_QRS = " QRS        5.00        -      50K       -        -     5.00       0     $95K     999";
const std::string ROW_WXYZ = " WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M      50";
const std::string STATUS = "● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1";
const std::string SECTORS = "Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%";
const std::string LEADERS = "$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K";
const std::string HODS = "HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x";
const std::string KEYS = "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";

// Needs w of at least 2, as w - 2 is unsigned and would wrap. The title row gets more rule than it
// needs and is cut to the inner width. The version sits at the right end behind a rule that fills
// the rest; if it is wider than the box, the second branch avoids the same wrap and cuts it.
std::vector<std::string> summary_box(std::size_t w) {
    return {
        "┌" + fit(" quorvalen Scanner " + rule(w), w - 2) + "┐",
        boxed(STATUS, w),
        boxed(SECTORS, w),
        boxed(LEADERS, w),
        boxed(HODS, w),
        "└" +
            (w - 2 >= chars(version_title()) ? rule(w - 2 - chars(version_title())) + version_title()
                                             : fit(version_title(), w - 2)) +
            "┘",
    };
}

TEST(Frame, WholeScreenAt120x40) {
    const auto buf = draw(market_app(), 120, 40);
    std::vector<std::string> expected = summary_box(120);
    expected.push_back("┌" + rule(118) + "┐");
    expected.push_back(boxed(TABS_LINE, 120));
    expected.push_back(boxed("", 120));
    expected.push_back(boxed(HEADER, 120));
    for (const auto* row : {&ROW_LONGSYMB, &ROW_ABCD, &ROW_QRS, &ROW_WXYZ}) expected.push_back(boxed(*row, 120));
    while (expected.size() < 38) expected.push_back(boxed("", 120));
    // This is index 38, the last row inside the box, which the padding above reaches whatever the
    // number of data rows.
    expected.push_back(boxed(KEYS + "1/4", 120));
    expected.push_back("└" + rule(118) + "┘");
    EXPECT_EQ(screen_lines(buf), expected);
}

TEST(Frame, WholeScreenAt80x24CutsAtTheRightBorder) {
    const auto buf = draw(market_app(), 80, 24);
    std::vector<std::string> expected = summary_box(80);
    expected.push_back("┌" + rule(78) + "┐");
    // The whole bar takes 88 columns: the last three tabs show their keys alone.
    expected.push_back(boxed("[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7] [8] [9]", 80));
    expected.push_back(boxed("", 80));
    // Column 10 starts at cell 78 of the table area, past its edge.
    expected.push_back(boxed(HEADER.substr(0, 78), 80));
    // The ninth column ends at 77 cells, so the rows are cut there and the last inner cell stays
    // blank.
    for (const auto* row : {&ROW_LONGSYMB, &ROW_ABCD, &ROW_QRS, &ROW_WXYZ})
        expected.push_back(boxed(fit(*row, 77), 80));
    while (expected.size() < 22) expected.push_back(boxed("", 80));
    expected.push_back(boxed(KEYS + "1/4", 80));
    expected.push_back("└" + rule(78) + "┘");
    EXPECT_EQ(screen_lines(buf), expected);
}

TEST(Frame, TwelveRowsShowTheHeaderAloneAndTheWholeTabBarFrom90Columns) {
    const auto buf = draw(market_app(), 90, 12);
    std::vector<std::string> expected = summary_box(90);
    expected.push_back("┌" + rule(88) + "┐");
    expected.push_back(boxed(TABS_LINE, 90));
    expected.push_back(boxed("", 90));
    expected.push_back(boxed(HEADER, 90));
    // No data row fits, yet the count is still 1/4: it tells how many rows there are, not how many
    // are in view.
    expected.push_back(boxed(KEYS + "1/4", 90));
    expected.push_back("└" + rule(88) + "┘");
    EXPECT_EQ(screen_lines(buf), expected);
}

// A summary line that does not fit keeps its label, cut and marked with "…", and no number.
TEST(Frame, NarrowTerminalCutsTitleLinesAndVersion) {
    // The version is cut by bytes, which equals cells only as long as its text is ASCII.
    const std::vector<std::string> expected = {
        "┌ quorvalen┐", "│● Connect…│", "│Sectors: …│",
        "│$ Leaders…│", "│HOD Break…│", "└" + version_title().substr(0, 10) + "┘",
    };
    EXPECT_EQ(screen_lines(draw(market_app(), 12, 6)), expected);
}

TEST(Frame, SixRowsOrFewerShowOnlyTheSummaryBoxCutFromTheBottom) {
    // At width 70 the longest summary line, 66 cells, fits in the 68 inner cells, so only the
    // height affects the result.
    const std::vector<std::string> full = summary_box(70);
    for (std::uint16_t h = 0; h <= 6; ++h) {
        const auto lines = screen_lines(draw(market_app(), 70, h));
        ASSERT_EQ(lines.size(), h);
        if (h < 2) continue;  // a box of one row has no room for its contents
        for (std::uint16_t y = 0; y + 1 < h; ++y) EXPECT_EQ(lines[y], full[y]) << "height " << h << " row " << y;
        // A lower height drops content lines, not the border: at height 4 the rows are full[0],
        // full[1], full[2] and then full[5].
        EXPECT_EQ(lines[h - 1], full[5]) << "height " << h << ": the bottom border keeps the version";
    }
}

// Walks the UTF-8 text by hand: the six border characters take three bytes each and a space takes
// one. Near the end of the line substr returns what is left, so it does not read past it.
bool only_border(const std::string& line) {
    for (std::size_t i = 0; i < line.size();) {
        const std::string ch = line.substr(i, 3);
        if (ch != "─" && ch != "│" && ch != "┌" && ch != "┐" && ch != "└" && ch != "┘" && line.substr(i, 1) != " ")
            return false;
        i += line[i] == ' ' ? 1 : 3;
    }
    return true;
}

TEST(Frame, SevenToElevenRowsLeaveTheTableBoxEmpty) {
    for (std::uint16_t h = 7; h <= 11; ++h) {
        const auto lines = screen_lines(draw(market_app(), 100, h));
        ASSERT_EQ(lines.size(), h);
        const auto summary = summary_box(100);
        for (std::size_t y = 0; y < 6; ++y) EXPECT_EQ(lines[y], summary[y]) << "height " << h;
        for (std::size_t y = 6; y < h; ++y) EXPECT_TRUE(only_border(lines[y])) << "height " << h << ": " << lines[y];
        // At height 7 the table box is a single row, with no room for two borders, so only the
        // looser check above applies.
        if (h >= 8) {
            EXPECT_EQ(lines[6], "┌" + rule(98) + "┐");
            EXPECT_EQ(lines[h - 1], "└" + rule(98) + "┘");
            for (std::size_t y = 7; y + 1 < h; ++y) EXPECT_EQ(lines[y], boxed("", 100));
        }
    }
}

TEST(Frame, TwelveRowsAreTheFirstWithATable) {
    const auto lines = screen_lines(draw(market_app(), 100, 12));
    EXPECT_EQ(lines[7], boxed(TABS_LINE, 100));
    EXPECT_EQ(lines[9], boxed(HEADER, 100));
    EXPECT_EQ(lines[10], boxed(KEYS + "1/4", 100));
}

TEST(Frame, EmptyAppDisconnected) {
    const auto buf = draw(AppView::create(50), 100, 14);
    const auto lines = screen_lines(buf);
    EXPECT_EQ(lines[1], boxed("● Disconnected  │  0 symbols  │  ▲ 0  ▼ 0  ─ 0", 100));
    EXPECT_EQ(lines[2], boxed("Sectors:  no data", 100));
    EXPECT_EQ(lines[3], boxed("$ Leaders:  no data", 100));
    EXPECT_EQ(lines[4], boxed("HOD Breaks:  0 symbols", 100));
    EXPECT_EQ(lines[9], boxed(HEADER, 100));
    EXPECT_EQ(lines[10], boxed("", 100));  // no placeholder text
    EXPECT_EQ(lines[11], boxed("", 100));
    // With no rows both figures are 0, so the position does not start at 1 as it does elsewhere.
    EXPECT_EQ(lines[12], boxed(KEYS + "0/0", 100));
    expect_look(buf, 1, "●", fg(term::colors::red));
}

TEST(Frame, ReleasesTheLock) {
    auto handle = make_shared_app(50);
    handle->app = market_app();
    term::Buffer buf(term::Rect{0, 0, 100, 30});
    View view;
    draw_frame(buf, handle, view);
    // Asserted rather than expected, because the unlock that follows is valid only if try_lock
    // took the mutex.
    ASSERT_TRUE(handle->mutex.try_lock());
    handle->mutex.unlock();
}

}  // namespace
}  // namespace tw::testing
