/*
 * Draws full frames, and in one case the table box alone, into in-memory buffers and compares text
 * and styles with expected lines. The Rows cases cover colours, stripes, scrolling and filtering,
 * the Fit cases the way a value shortens to its column, and the TabBar cases the way the tabs and
 * the search share a narrow bar. In a full frame the tab bar stands on row 7, the table header on
 * row 9 and the footer on the last row inside the border. The column arrays and row constants
 * below turn table positions into screen cells, so a layout change has to be made there as well.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "model/views.hpp"
#include "screen_support.hpp"

namespace tw::testing {
namespace {

// Starts count from the table's left edge, and one blank separates the columns, so each start is
// the previous start plus its width plus one: 0 + 7 + 1 = 8, then 8 + 8 + 1 = 17. The screen
// column is one more, for the border. A changed width moves all later starts.
constexpr std::array<std::uint16_t, 10> STARTS = {0, 8, 17, 26, 35, 43, 52, 61, 69, 78};
constexpr std::array<std::uint16_t, 10> WIDTHS = {7, 8, 8, 8, 7, 8, 8, 7, 8, 7};
constexpr std::array<std::uint16_t, 6> AH_STARTS = {0, 8, 17, 26, 35, 44};
constexpr std::array<std::uint16_t, 6> AH_WIDTHS = {7, 8, 8, 8, 8, 8};

// Background of the second, fourth and further even-numbered rows on the screen; the rows between
// them have DEFAULT.
const term::Color STRIPE = term::Color::rgb(20, 20, 28);
const term::Color DEFAULT = term::Color::default_color();

// Screen rows of a full frame: the table header on row 9, the first table row on 10.
constexpr std::uint16_t HEADER_ROW = 9;
constexpr std::uint16_t FIRST_ROW = 10;

// The cells of a table column in screen row y, the column starting `start` cells into the table.
std::string cells_of(const term::Buffer& buf, std::uint16_t y, std::uint16_t start, std::uint16_t width) {
    // Joins the symbols cell by cell, because byte offsets into the line's text shift as soon as a
    // character takes more than one byte. A wide character fills two cells but adds its text once,
    // so seven cells can give the four characters "株式会…".
    std::string out;
    for (std::uint16_t x = 0; x < width; ++x) out += buf.at(static_cast<std::uint16_t>(1 + start + x), y).symbol;
    return out;
}

// Works on a copy, so one expected look can serve rows on either background.
Look with_bg(Look l, term::Color bg) {
    l.bg = bg;
    return l;
}

TEST(TabBar, ActiveTabStandsOut) {
    const std::array<std::string, 9> labels = {"[1:Volume]", "[2:Gainers]", "[3:Losers]", "[4:Gaps]", "[5:Active]",
                                               "[6:HOD]",    "[7:Vol/Min]", "[8:All]",    "[9:AH]"};
    const Look inactive = fg(term::colors::dark_gray);
    const Look active{term::colors::black, term::colors::white, true, false};
    const Look active_ah{term::colors::black, term::colors::cyan, true, false};
    // Tries each tab as the active one against all nine labels, so a highlight left on a second
    // tab fails too. The after-hours tab has a highlight colour of its own.
    for (std::size_t tab = 0; tab < labels.size(); ++tab) {
        AppView app = market_app();
        app.tab = tab;
        const auto buf = draw(app, 100, 14);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const Look expected = i != tab ? inactive : (i == AH_TAB ? active_ah : active);
            expect_look(buf, 7, labels[i], expected);
            if (i > 0) {
                const auto x = column_of(buf, 7, labels[i]);
                EXPECT_EQ(look_at(buf, static_cast<std::uint16_t>(*x - 1), 7), PLAIN) << "blank before " << labels[i];
            }
        }
    }
}

TEST(TabBar, EveryTabInOrder) {
    const std::string bar = "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]";
    EXPECT_EQ(draw(market_app(), 120, 14).line_text(7), boxed(bar, 120));
    // The full bar needs 88 cells, so a frame needs 90 columns before it shows all names; the
    // narrow cases further down build on that figure.
    EXPECT_EQ(chars(bar), 88u);
}

TEST(Header, StyleCoversTheWholeTableAreaWidth) {
    const struct {
        std::size_t tab;
        std::string text;
        Look look;
    } cases[] = {
        {0, " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM   ",
         Look{term::colors::white, DEFAULT, true, true}},
        {5, " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM   ",
         Look{term::colors::white, DEFAULT, true, true}},
        {AH_TAB, " Sym     Last     Chg%     Prev     Vol      $Vol   ", Look{term::colors::cyan, DEFAULT, true, true}},
    };
    for (const auto& c : cases) {
        AppView app = market_app();
        app.tab = c.tab;
        const auto buf = draw(app, 110, 20);
        EXPECT_EQ(buf.line_text(HEADER_ROW), boxed(c.text, 110)) << c.tab;
        // Runs from border to border, past the last column, so the header style must also cover
        // the blanks that belong to no column.
        for (std::uint16_t x = 1; x < 109; ++x)
            EXPECT_EQ(look_at(buf, x, HEADER_ROW), c.look) << "tab " << c.tab << " x " << x;
        EXPECT_EQ(look_at(buf, 0, HEADER_ROW), PLAIN);
        EXPECT_EQ(look_at(buf, 109, HEADER_ROW), PLAIN);
    }
}

// A table drawn over stripes: per row, its text and the expected foreground (and attributes) of
// each column.
struct RowLooks {
    std::string text;
    std::vector<Look> columns;
};

TEST(Rows, CellColoursOverStripes) {
    const Look plain = PLAIN;
    const Look sym = fg(term::colors::white, true);
    const Look white = fg(term::colors::white);
    const Look green = fg(term::colors::green);
    const Look red = fg(term::colors::red);
    const Look cyan = fg(term::colors::cyan);
    const Look yellow = fg(term::colors::yellow);
    const Look gray = fg(term::colors::dark_gray);
    // Missing values show as a gray "-", and a HOD# of 0 is gray where other counts are yellow.
    // Two rows both read 2.0x in the RVol column, one in cyan and one in white, so the colour
    // cannot be worked out from the rounded text. In the after-hours table AFTR stands twice, as
    // its rows form a list in which a symbol may repeat.
    const struct {
        std::size_t tab;
        std::uint16_t width;
        std::vector<std::uint16_t> starts, widths;
        std::uint16_t table_end;  // the first cell right of the last column
        std::vector<RowLooks> rows;
    } cases[] = {
        {0,
         100,
         {STARTS.begin(), STARTS.end()},
         {WIDTHS.begin(), WIDTHS.end()},
         86,
         {
             {"LONGSY…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.10       1      $1K      1K",
              {sym, plain, white, plain, cyan, white, plain, yellow, plain, plain}},
             {" ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M     12K",
              {sym, plain, green, plain, cyan, green, plain, yellow, plain, plain}},
             {" QRS        5.00        -      50K       -        -     5.00       0     $95K     999",
              {sym, plain, gray, plain, gray, gray, plain, gray, plain, plain}},
             {" WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M      50",
              {sym, plain, red, plain, white, red, plain, yellow, plain, plain}},
         }},
        {AH_TAB,
         80,
         {AH_STARTS.begin(), AH_STARTS.end()},
         {AH_WIDTHS.begin(), AH_WIDTHS.end()},
         52,
         {
             {" AFTR       4.25    +6.2%     4.00     120K    $510K", {sym, plain, green, gray, plain, plain}},
             {"DOWNLO…   0.5000   -16.7%   0.6000     2.5M    $1.2M", {sym, plain, red, gray, plain, plain}},
             {" AFTR          -    +0.0%        -        0       $0", {sym, plain, white, gray, plain, plain}},
         }},
    };
    for (const auto& c : cases) {
        AppView app = market_app();
        app.tab = c.tab;
        const auto buf = draw(app, c.width, 20);
        const auto border = static_cast<std::uint16_t>(c.width - 1);
        for (std::uint16_t i = 0; i < c.rows.size(); ++i) {
            const auto y = static_cast<std::uint16_t>(FIRST_ROW + i);
            // The stripe follows the place on the screen, counted from the first visible row, and
            // not the row's place in the data.
            const term::Color bg = i % 2 == 0 ? DEFAULT : STRIPE;
            EXPECT_EQ(buf.line_text(y), boxed(c.rows[i].text, c.width)) << "tab " << c.tab;
            for (std::size_t col = 0; col < c.starts.size(); ++col) {
                // A column's look covers its full width, padding included, and not just the
                // characters of the value.
                for (std::uint16_t k = 0; k < c.widths[col]; ++k) {
                    const auto x = static_cast<std::uint16_t>(1 + c.starts[col] + k);
                    EXPECT_EQ(look_at(buf, x, y), with_bg(c.rows[i].columns[col], bg))
                        << "tab " << c.tab << " row " << i << " column " << col + 1;
                }
                // The blank separator after the column keeps the line style.
                const auto gap = static_cast<std::uint16_t>(1 + c.starts[col] + c.widths[col]);
                EXPECT_EQ(look_at(buf, gap, y), with_bg(PLAIN, bg))
                    << "tab " << c.tab << " row " << i << " after column " << col + 1;
            }
            for (auto x = static_cast<std::uint16_t>(1 + c.table_end); x < border; ++x)
                EXPECT_EQ(look_at(buf, x, y), with_bg(PLAIN, bg)) << "tab " << c.tab << ": right of the table";
            EXPECT_EQ(look_at(buf, border, y), PLAIN) << "the border keeps its own style";
        }
        const auto below = static_cast<std::uint16_t>(FIRST_ROW + c.rows.size());
        EXPECT_EQ(buf.line_text(below), boxed("", c.width)) << "tab " << c.tab;
        EXPECT_EQ(look_at(buf, 50, below), PLAIN) << "tab " << c.tab << ": no stripe below the last row";
    }
}

TEST(Rows, AfterHoursFooterCountsItsRows) {
    AppView app = market_app();
    app.tab = AH_TAB;
    // Row 18 is the last row inside a frame of 20. The position at the end is the first visible
    // row and the number of rows in this tab, here the three after-hours rows and not the four of
    // the regular table.
    EXPECT_EQ(draw(app, 80, 20).line_text(18),
              boxed("1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  1/3", 80));
}

// A buffer whose every cell carries colours of its own, as a previous frame may leave them.
term::Buffer painted(std::uint16_t width, std::uint16_t height) {
    term::Buffer buf(term::Rect{0, 0, width, height});
    buf.set_style(buf.area(), term::Style{term::colors::blue, term::Color::rgb(1, 2, 3), false, false});
    return buf;
}

TEST(Rows, EvenRowsSetTheDefaultBackgroundExplicitly) {
    AppView app = market_app();
    // Scrolling by one leaves three of the four rows visible, and the first visible row must again
    // have the default background.
    for (std::size_t scroll : {0u, 1u}) {
        app.scroll = scroll;
        term::Buffer buf = painted(100, 14);
        // Draws straight into the painted buffer. A row that merely left its background alone
        // would keep the old colour and fail, which a fresh buffer could not show.
        render_table(app, app, buf, buf.area());
        // Box rows: 0 border, 1 tab bar, 2 blank, 3 header, 4.. rows.
        const std::size_t shown = 4 - scroll;
        for (std::uint16_t i = 0; i < shown; ++i) {
            const term::Color bg = i % 2 == 0 ? DEFAULT : STRIPE;
            for (std::uint16_t x = 1; x < 99; ++x) {
                EXPECT_EQ(buf.at(x, static_cast<std::uint16_t>(4 + i)).bg, bg) << "scroll " << scroll << " row " << i;
            }
        }
        // The header row and the row below the last one keep the painted background: the table
        // sets a background for its data rows only.
        EXPECT_EQ(buf.at(30, 3).bg, term::Color::rgb(1, 2, 3)) << "the header leaves the background";
        EXPECT_EQ(buf.at(30, static_cast<std::uint16_t>(4 + shown)).bg, term::Color::rgb(1, 2, 3));
    }
}

TEST(Rows, ScrollingByOneSwapsTheStripes) {
    AppView app = market_app();
    const auto first = draw(app, 100, 20);
    app.scroll = 1;
    const auto second = draw(app, 100, 20);
    // The second row moves up to first place with its text unchanged. Its stripe stays behind, on
    // the second screen row.
    EXPECT_EQ(first.line_text(FIRST_ROW + 1), second.line_text(FIRST_ROW));
    EXPECT_EQ(first.at(50, FIRST_ROW + 1).bg, STRIPE);
    EXPECT_EQ(second.at(50, FIRST_ROW).bg, DEFAULT);
    EXPECT_EQ(second.at(50, FIRST_ROW + 1).bg, STRIPE);
}

AppView numbered(std::size_t n) {
    // The limit is far above the counts used here, so it never shortens the list. Numbers are
    // padded to two digits so that sorting by symbol also sorts by number up to 99; without the
    // padding S10 would come before S2.
    AppView app = AppView::create(1000);
    app.tab = 7;  // "8:All": by symbol
    for (std::size_t i = 1; i <= n; ++i) {
        char sym[8];
        std::snprintf(sym, sizeof sym, "S%02zu", i);
        app.rows.insert_or_assign(sym, symbol_row({sym, 1.0, NONE, 0, NONE, NONE, 1.0, 0, 0.0, NONE, 0}));
    }
    return app;
}

TEST(Rows, VisibleWindowClampsScrollForThisFrameOnly) {
    // A frame of height h has room for h - 12 rows, so 30 gives 18. A scroll past the end goes
    // back to the last row, not to the last full page: 10 rows scrolled by 50 show row 10 alone,
    // and 30 rows scrolled by 13 show rows 14 to 30, which are 17. The position is still given
    // when no row fits, as in "4/30" at height 12, and an empty list reads "0/0".
    const struct {
        std::size_t rows;
        std::uint16_t height;
        std::size_t scroll;
        std::size_t first;  // 1-based number of the first visible row, 0 for none
        std::size_t shown;
        std::string position;
    } cases[] = {
        {10, 30, 50, 10, 1, "10/10"},  {30, 30, 0, 1, 18, "1/30"},    {30, 30, 5, 6, 18, "6/30"},
        {30, 30, 12, 13, 18, "13/30"}, {30, 30, 13, 14, 17, "14/30"}, {30, 30, 29, 30, 1, "30/30"},
        {30, 12, 3, 0, 0, "4/30"},  // table area of one row: header alone
        {30, 13, 3, 4, 1, "4/30"},     {0, 30, 0, 0, 0, "0/0"},       {0, 30, 7, 0, 0, "0/0"},
    };
    for (const auto& c : cases) {
        AppView app = numbered(c.rows);
        app.scroll = c.scroll;
        const auto buf = draw(app, 90, c.height);
        const std::string label = std::to_string(c.rows) + " rows, height " + std::to_string(c.height) + ", scroll " +
                                  std::to_string(c.scroll);
        // Stops before the footer and the bottom border. Adding to y avoids subtracting from a
        // small height.
        for (std::uint16_t y = FIRST_ROW; y + 2 < c.height; ++y) {
            const std::size_t i = y - FIRST_ROW;
            if (i < c.shown) {
                char sym[8];
                std::snprintf(sym, sizeof sym, "S%02zu", c.first + i);
                // Ten bytes: three for the border character and seven for the symbol column, which
                // is plain ASCII here.
                EXPECT_EQ(buf.line_text(y).substr(0, 3 + 7), "│ " + std::string(sym) + "   ") << label << " row " << i;
            } else {
                EXPECT_EQ(buf.line_text(y), boxed("", 90)) << label << " row " << i;
            }
        }
        EXPECT_EQ(buf.line_text(static_cast<std::uint16_t>(c.height - 2)),
                  boxed("1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  " + c.position, 90))
            << label;
        EXPECT_EQ(app.scroll, c.scroll);
    }
}

TEST(Rows, SymbolsAreAlignedByCharactersAndCutByTheColumn) {
    // A symbol has a blank before it as long as it leaves a cell free; at seven cells the blank
    // goes, and beyond that the last cell becomes an ellipsis. The escape byte is drawn as one
    // replacement character, and the "[2J" after it stays as ordinary text.
    const struct {
        std::string sym;
        std::string shown;  // the first column, 7 cells
    } cases[] = {
        {"A", " A     "},        {"ABCDEF", " ABCDEF"},
        {"ABCDEFG", "ABCDEFG"},   // exactly as wide as the column: the blank goes
        {"ABCDEFGH", "ABCDEF…"},  // wider: a cut symbol ends in an ellipsis
        {"ÄÖÜ", " ÄÖÜ   "},      {"ÄÖÜÄÖÜÄ", "ÄÖÜÄÖÜÄ"},
        {"株式", " 株式  "},                               // wide characters: two fill four cells
        {"株式会社", "株式会…"}, {"A\x1b[2J", " A�[2J "},  // a control character never reaches the terminal
    };
    for (const auto& c : cases) {
        AppView app = AppView::create(50);
        app.rows.insert_or_assign(c.sym, symbol_row({c.sym, 2.0, 1.0, 10, NONE, NONE, 2.0, 0, 5.0, NONE, 1}));
        const auto buf = draw(app, 100, 14);
        std::string first;
        for (std::uint16_t x = 1; x <= 7; ++x) first += buf.at(x, FIRST_ROW).symbol;
        EXPECT_EQ(first, c.shown) << c.sym;
        // Here bytes are counted: the border's three and those of the symbol column are skipped,
        // then nine follow, the separator and the eight cells of the price. A wide symbol that
        // pushed the next column aside would fail.
        EXPECT_EQ(buf.line_text(FIRST_ROW).substr(first.size() + 3, 9), " " + std::string("    2.00")) << c.sym;
    }
}

TEST(Rows, MaxRowsAndSearchBoundTheCount) {
    AppView app = market_app();
    // The limit cuts the list before it is counted, so the footer reads "1/2" and not "1/4".
    app.max_rows = 2;
    auto buf = draw(app, 100, 20);
    EXPECT_EQ(buf.line_text(FIRST_ROW + 1).substr(0, 3 + 7), "│ ABCD  ");
    EXPECT_EQ(buf.line_text(FIRST_ROW + 2), boxed("", 100));
    EXPECT_NE(buf.line_text(18).find("1/2"), std::string::npos);

    // Lifts the limit again, so that the search alone narrows the next frame.
    app.max_rows = 50;
    app.search_query = "technolog";  // the name of ABCD, in any case
    buf = draw(app, 100, 20);
    EXPECT_EQ(buf.line_text(FIRST_ROW).substr(0, 3 + 7), "│ ABCD  ");
    EXPECT_EQ(buf.line_text(FIRST_ROW + 1), boxed("", 100));
    EXPECT_NE(buf.line_text(18).find("1/1"), std::string::npos);
}

TEST(Rows, EachTabShowsItsOwnRows) {
    // The order follows a different figure per tab. Tab 0 goes by volume: 7.0M, 1.2M, 50K, 999.
    // Tab 5 goes by HOD#: 5, 3, 1, and QRS with 0 is left out. Tabs 1 and 2 keep only the row that
    // rises or falls, so LONGSYMB at +0.0% is in neither.
    const struct {
        std::size_t tab;
        std::vector<std::string> syms;
    } cases[] = {
        {0, {"LONGSY…", " ABCD  ", " QRS   ", " WXYZ  "}},
        {1, {" ABCD  "}},
        {2, {" WXYZ  "}},
        {5, {" ABCD  ", " WXYZ  ", "LONGSY…"}},
        {7, {" ABCD  ", "LONGSY…", " QRS   ", " WXYZ  "}},
        {AH_TAB, {" AFTR  ", "DOWNLO…", " AFTR  "}},
    };
    for (const auto& c : cases) {
        AppView app = market_app();
        app.tab = c.tab;
        const auto buf = draw(app, 100, 20);
        // Goes one row past the expected list, where the line must be blank; otherwise a surplus
        // row would go unnoticed.
        for (std::size_t i = 0; i <= c.syms.size(); ++i) {
            const auto y = static_cast<std::uint16_t>(FIRST_ROW + i);
            const auto line = buf.line_text(y);
            if (i < c.syms.size()) {
                EXPECT_EQ(cells_of(buf, y, 0, 7), c.syms[i]) << "tab " << c.tab << " row " << i;
            } else {
                EXPECT_EQ(line, boxed("", 100)) << "tab " << c.tab;
            }
        }
    }
}

TEST(Paging, PageSizeIsTheNumberOfTableRowsDrawn) {
    const AppView app = numbered(99);
    // The heights include frames too small for a table and both sides of the first row, which
    // appears at 13. Even at 100 there is room for 88 rows only, so the 99 rows of data never
    // limit the count.
    for (std::uint16_t height : {0, 1, 6, 7, 11, 12, 13, 14, 24, 30, 40, 100}) {
        const auto buf = draw(app, 90, height);
        std::size_t drawn = 0;
        for (std::uint16_t y = 0; y < height; ++y) {
            const std::string line = buf.line_text(y);
            // Recognises a data row by the border, a blank, an S and a digit. Byte 5 comes after
            // the three bytes of the border, the blank and the S; the header line, which starts
            // with "Sym", has a letter there and is not counted. The cast is needed because
            // std::isdigit is undefined for negative values.
            if (line.rfind("│ S", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[5]))) ++drawn;
        }
        EXPECT_EQ(page_size(layout_frame(term::Rect{0, 0, 90, height}, app)), drawn) << "height " << height;
    }
    // Fixed figures in addition, as the loop alone would also pass if no row were drawn and the
    // page size were zero throughout.
    EXPECT_EQ(page_size(layout_frame(term::Rect{0, 0, 90, 12}, app)), 0u);
    EXPECT_EQ(page_size(layout_frame(term::Rect{0, 0, 90, 30}, app)), 18u);
}

constexpr double MAX_DOUBLE = std::numeric_limits<double>::max();
constexpr std::int64_t MAX_COUNT = std::numeric_limits<std::int64_t>::max();

// One value in one column: the field of that column is set, the others keep a short value.
struct FitCase {
    std::size_t column;  // 0-based
    double x;            // for the columns of doubles
    std::int64_t n;      // for counts and new highs
    std::string sym;     // for the symbol column
    std::string cell;    // the column's cells as drawn
};

// Three names instead of one overloaded helper: the call itself says whether the symbol, the
// double or the count is under test, and the other two stay empty or zero.
FitCase text(std::size_t column, std::string sym, std::string cell) {
    return {column, 0.0, 0, std::move(sym), std::move(cell)};
}
FitCase real(std::size_t column, double x, std::string cell) { return {column, x, 0, "", std::move(cell)}; }
FitCase whole(std::size_t column, std::int64_t n, std::string cell) { return {column, 0.0, n, "", std::move(cell)}; }

// In each column: a value that just fits after the blank, one a character wider (the blank goes), one
// that needs the shorter form, and the largest values the field can hold.
TEST(Fit, RegularColumnsNeverCutANumber) {
    // A number is written in the longest form that fits, then in a larger unit or with fewer
    // decimals, and at last as # signs. In the volume column of eight cells, 12'345'678'901 fills
    // all of them as "12345.7M"; 123'456'789'012 would need nine as "123456.8M" and becomes
    // "123.5B". Rounding does not move a value on to the next unit: 999'960'000'000 reads
    // "$1000.0B". A symbol, unlike a number, may lose its end to an ellipsis.
    const FitCase cases[] = {
        text(0, "ABCDEF", " ABCDEF"),
        text(0, "ABCDEFG", "ABCDEFG"),
        text(0, "LONGSYMB", "LONGSY…"),
        text(0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEF…"),
        text(0, "株式会社", "株式会…"),   // wide characters: the ellipsis takes the seventh cell
        text(0, "A株式会社", "A株式… "),  // a wide character that would cross it stays out

        real(1, 1234.56, " 1234.56"),
        real(1, 12345.67, "12345.67"),
        real(1, 123456.78, "123456.8"),
        real(1, 1234567.5, " 1234568"),  // no decimals; a tie goes to the even digit
        real(1, 99999999.0, "99999999"),
        real(1, 1e15, " #######"),
        real(1, MAX_DOUBLE, " #######"),

        real(2, 999.9, " +999.9%"),
        real(2, 1234.5, "+1234.5%"),
        real(2, 12345.6, " +12346%"),
        real(2, -12345.6, " -12346%"),
        real(2, 999999.0, "+999999%"),
        real(2, 1e7, " #######"),
        real(2, -MAX_DOUBLE, " #######"),

        whole(3, 9'999'900'000, " 9999.9M"),
        whole(3, 12'345'678'901, "12345.7M"),
        whole(3, 123'456'789'012, "  123.5B"),
        whole(3, 99'999'000'000'000, "99999.0B"),
        whole(3, -1'234'567, "-1234567"),
        whole(3, MAX_COUNT, " #######"),

        real(4, 999.9, " 999.9x"),
        real(4, 9999.9, "9999.9x"),
        real(4, 12345.6, " 12346x"),
        real(4, 999999.0, "999999x"),
        real(4, MAX_DOUBLE, " ######"),

        real(5, 999.9, " +999.9%"),
        real(5, -1234.5, "-1234.5%"),
        real(5, 12345.5, " +12346%"),  // 12345.5 is exact: the tie goes to the even 6
        real(5, MAX_DOUBLE, " #######"),

        real(6, 1234.56, " 1234.56"),
        real(6, 12345.67, "12345.67"),
        real(6, 1234567.89, " 1234568"),
        real(6, -123.45, "-123.450"),  // below 1.0: four decimals, then fewer
        real(6, 1e15, " #######"),

        whole(7, 999'999, " 999999"),
        whole(7, 1'234'567, "1234567"),
        whole(7, 12'345'678, "  12.3M"),
        whole(7, 4'294'967'295, "4295.0M"),

        real(8, 999'949'999.0, " $999.9M"),
        real(8, 9'002'000'000.0, "$9002.0M"),
        real(8, 30'000'000'000.0, "  $30.0B"),
        real(8, 999'960'000'000.0, "$1000.0B"),
        real(8, 1'500'000'000'000.0, "   $1.5T"),
        real(8, 9'999'900'000'000'000.0, "$9999.9T"),
        real(8, MAX_DOUBLE, " #######"),

        whole(9, 999'900'000, " 999.9M"),
        whole(9, 1'234'567'890, "1234.6M"),
        whole(9, 12'345'678'901, "  12.3B"),
        whole(9, 9'999'900'000'000, "9999.9B"),
        whole(9, MAX_COUNT, " ######"),
    };
    for (const auto& c : cases) {
        // Starts from short values in all columns, and the switch replaces just one, so a wrong
        // cell points to the value under test.
        RowSpec spec{"A", 2.0, 1.0, 10, 1.0, 1.0, 2.0, 1, 5.0, NONE, 1};
        switch (c.column) {
            case 0: spec.sym = c.sym; break;
            case 1: spec.last = c.x; break;
            case 2: spec.chg = c.x; break;
            case 3: spec.vol = c.n; break;
            case 4: spec.rvol = c.x; break;
            case 5: spec.gap = c.x; break;
            case 6: spec.hod = c.x; break;
            // The field has 32 bits, and 4'294'967'295, the largest count used for this column, is
            // also the largest it can hold.
            case 7: spec.hodc = static_cast<std::uint32_t>(c.n); break;
            case 8: spec.dvol = c.x; break;
            case 9: spec.vpm = c.n; break;
        }
        AppView app = AppView::create(50);
        app.tab = 7;  // every row with a price
        app.rows.insert_or_assign(spec.sym, symbol_row(spec));
        const auto buf = draw(app, 100, 14);
        EXPECT_EQ(cells_of(buf, FIRST_ROW, STARTS[c.column], WIDTHS[c.column]), c.cell)
            << "column " << c.column + 1 << ": " << c.sym << c.x << " " << c.n;
        const auto after = static_cast<std::uint16_t>(1 + STARTS[c.column] + WIDTHS[c.column]);
        // Even a value that fills its column must leave the next cell blank, or two numbers would
        // read as one.
        EXPECT_EQ(buf.at(after, FIRST_ROW).symbol, " ") << "the separator after column " << c.column + 1;
    }
}

TEST(Fit, AfterHoursColumnsNeverCutANumber) {
    const FitCase cases[] = {
        text(0, "ABCDEF", " ABCDEF"),
        text(0, "ABCDEFG", "ABCDEFG"),
        text(0, "DOWNLONG", "DOWNLO…"),

        real(1, 1234.56, " 1234.56"),
        real(1, 12345.67, "12345.67"),
        real(1, 123456.78, "123456.8"),
        real(1, 99999999.0, "99999999"),
        real(1, 1e15, " #######"),

        real(2, 999.9, " +999.9%"),
        real(2, -1234.5, "-1234.5%"),
        real(2, 12345.6, " +12346%"),
        real(2, 1e7, " #######"),

        real(3, 0.5, "  0.5000"),
        real(3, 12345.67, "12345.67"),
        real(3, 1234567.89, " 1234568"),
        real(3, 1e15, " #######"),

        whole(4, 9'999'900'000, " 9999.9M"),
        whole(4, 12'345'678'901, "12345.7M"),
        whole(4, 123'456'789'012, "  123.5B"),
        whole(4, MAX_COUNT, " #######"),

        real(5, 999'949'999.0, " $999.9M"),
        real(5, 9'002'000'000.0, "$9002.0M"),
        real(5, 30'000'000'000.0, "  $30.0B"),
        real(5, 2'000'000'000'000.0, "   $2.0T"),
        real(5, MAX_DOUBLE, " #######"),
    };
    for (const auto& c : cases) {
        // The row is changed field by field after it is built, so its change need not agree with
        // its last and previous price.
        AhRow row = ah_row("A", 2.0, 2.0, 1.0, 10, 5.0);
        switch (c.column) {
            case 0: row.sym = c.sym; break;
            case 1: row.last = c.x; break;
            case 2: row.chg = c.x; break;
            case 3: row.prev = c.x; break;
            case 4: row.vol = c.n; break;
            case 5: row.dvol = c.x; break;
        }
        AppView app = AppView::create(50);
        app.tab = AH_TAB;
        // After-hours rows live in a list of their own, apart from app.rows, which stays empty
        // here.
        app.ah_rows = {row};
        const auto buf = draw(app, 100, 14);
        EXPECT_EQ(cells_of(buf, FIRST_ROW, AH_STARTS[c.column], AH_WIDTHS[c.column]), c.cell)
            << "column " << c.column + 1 << ": " << c.sym << c.x << " " << c.n;
    }
}

// A cell that loses its blank still leaves the separator column blank and keeps its colour.
TEST(Fit, AWholeFieldKeepsTheSeparatorsAndColours) {
    AppView app = AppView::create(50);
    // Symbol, price, change, HOD# and dollar volume all fill their columns, so single blanks are
    // all that part the neighbours in the expected line.
    app.rows.insert_or_assign(
        "ABCDEFG", symbol_row({"ABCDEFG", 12345.67, -1234.5, 10, 2.5, 1.0, 2.0, 1'234'567, 9'002'000'000.0, NONE, 1}));
    const auto buf = draw(app, 100, 14);
    EXPECT_EQ(buf.line_text(FIRST_ROW),
              boxed("ABCDEFG 12345.67 -1234.5%       10    2.5x    +1.0%     2.00 1234567 $9002.0M       1", 100));
    expect_look(buf, FIRST_ROW, "ABCDEFG", fg(term::colors::white, true));
    expect_look(buf, FIRST_ROW, "-1234.5%", fg(term::colors::red));
    expect_look(buf, FIRST_ROW, "1234567", fg(term::colors::yellow));
}

// Where the whole bar (and the search) do not fit, the tab names give way, the inactive ones first, so
// that the active tab and the search stay in sight; what still does not fit is cut at the edge.
TEST(TabBar, ShortensTheTabsBeforeTheSearch) {
    // The shortest form of the bar: nine keys of three cells and eight blanks, 35 cells in all.
    const std::string KEYS = "[1] [2] [3] [4] [5] [6] [7] [8] [9]";
    // Names go from the right, skipping the active tab. At 103 columns one cell is missing, and
    // [9:AH] alone gives up its name. With tab 6 at 60 columns, 58 cells hold the keys (35), the
    // rest of the active name (8) and "  Search: abcd_" (15); one more letter costs the active tab
    // its name too. A query of 20 letters has 13 cells left after the keys and its label: an
    // ellipsis, the last 11 letters and the cursor, or 12 letters in a filter, which has no
    // cursor.
    const struct {
        std::uint16_t width;
        std::size_t tab;
        bool typing;
        std::string query;
        std::string line;
    } cases[] = {
        {104, 0, true, "abc",
         "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]  Search: abc_"},
        {103, 0, true, "abc",
         "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9]  Search: abc_"},
        {100, 2, true, "abc",
         "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8] [9]  Search: abc_"},
        {80, AH_TAB, false, "abc", "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9:AH]  Filter: abc"},
        {60, 6, true, "abcd", "[1] [2] [3] [4] [5] [6] [7:Vol/Min] [8] [9]  Search: abcd_"},
        {60, 6, true, "abcde", KEYS + "  Search: abcde_"},
        {60, 0, true, "abcdefghijkl", KEYS + "  Search: abcdefghijkl_"},
        // Too long even then: the end of the query, where the typing goes, stays.
        {60, 0, true, "abcdefghijklmnopqrst", KEYS + "  Search: …jklmnopqrst_"},
        {60, 0, false, "abcdefghijklmnopqrst", KEYS + "  Filter: …ijklmnopqrst"},
        {40, 0, true, "abc", KEYS + "  S"},
        {120, 0, false, "", "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]"},
        {60, 0, false, "", "[1:Volume] [2:Gainers] [3:Losers] [4] [5] [6] [7] [8] [9]"},
        {80, AH_TAB, false, "", "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7] [8] [9:AH]"},
        {30, 3, false, "", "[1] [2] [3] [4] [5] [6] [7] [8"},
    };
    for (const auto& c : cases) {
        AppView app = market_app();
        app.tab = c.tab;
        testing::set_over(app, Over::Search, c.typing);
        // Set after the search state, so nothing done on opening the search can replace the query.
        app.search_query = c.query;
        EXPECT_EQ(draw(app, c.width, 14).line_text(7), boxed(c.line, c.width)) << c.width << " columns, tab " << c.tab;
    }
}

// From 60 columns on, every tab shows itself and the whole of a short search, in their styles.
TEST(TabBar, ActiveTabAndSearchVisibleFrom60Columns) {
    for (std::uint16_t width = 60; width <= 130; ++width) {
        for (std::size_t tab = 0; tab <= AH_TAB; ++tab) {
            AppView app = market_app();
            app.tab = tab;
            open_layer(app, Layer{Over::Search, {}});
            app.search_query = "abc";
            const auto buf = draw(app, width, 14);
            // The after-hours label is written out here, and TABS is read only for the tabs before
            // it.
            const std::string label = tab == AH_TAB ? "9:AH" : std::string(TABS[tab].label);
            const std::string key = "[" + label.substr(0, 1) + "]";
            const Look active = tab == AH_TAB ? Look{term::colors::black, term::colors::cyan, true}
                                              : Look{term::colors::black, term::colors::white, true};
            // Takes whichever form of the active tab was drawn, the full name or the bare key, and
            // then requires the active style on it.
            const bool whole = column_of(buf, 7, "[" + label + "]").has_value();
            expect_look(buf, 7, whole ? "[" + label + "]" : key, active);
            expect_look(buf, 7, "Search: abc_", fg(term::colors::yellow));
        }
    }
}

}  // namespace
}  // namespace tw::testing
