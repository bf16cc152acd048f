// The picked sort on screen, in memory: the header's mark right after the sorted column's title, in its
// own width, the rows in the sort's order, pinned ones first; in a list's own order no mark at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/list_sort.hpp"
#include "model/views.hpp"
#include "screen_support.hpp"

namespace tw::testing {
namespace sort_screens {
namespace {

// The table's header line and the rows below it, inside the box's border, without trailing blanks.
std::vector<std::string> table_lines(const term::Buffer& buf, std::size_t rows) {
    std::vector<std::string> out;
    // Screen row 9 holds the header, so rows = 4 reads rows 9 to 13 and returns five lines. The
    // buffer must be taller than 9 + rows.
    for (std::uint16_t y = 9; y < 10 + rows; ++y) {
        std::string line = buf.line_text(y);
        // The border character takes several bytes in UTF-8, so its length is measured rather than
        // taken as 1. The border has to go before the blanks are trimmed, or the line would end in
        // it and no blank would be found.
        line = line.substr(std::string("│").size(), line.size() - 2 * std::string("│").size());
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // A row below the end of a short list comes out as an empty string, and the expected lines
        // must include it. The first blank stays, since that column holds the star of a pinned
        // row.
        out.push_back(line);
    }
    return out;
}

// The expected lines follow from the values in market_app, not from the text on screen. By rvol,
// LONGSYMB (2.0) stands above WXYZ (1.99) although both print 2.0x. By volume, the watchlist gives
// ABCD (1,234,567), QRS (50,000), then GONE, which has no row in the market, although GONE is
// pinned first. By vpm ascending, the rows run 50, 999, 1,000, 12,345; ZERO, with 0, would lead if
// it were listed. The mark takes the place of one blank after the title, so the titles to its
// right don't move.
TEST(SortScreens, TheMarkAndTheOrderOnEveryKindOfList) {
    const struct Case {
        const char* name;
        std::uint16_t width;
        std::size_t tab;
        bool watchlist;
        std::vector<std::string> pins;
        // Empty leaves the list in its own order, which is not the same as naming a column. In a
        // ListSort the second value is true for ascending.
        std::optional<ListSort> sort;
        std::vector<std::string> lines;
    } cases[] = {
        {"own order: no mark",
         120,
         0,
         false,
         {},
         std::nullopt,
         {" Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM",
          "LONGSY…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.10       1      $1K      1K",
          " ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M     12K",
          " QRS        5.00        -      50K       -        -     5.00       0     $95K     999",
          " WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M      50"}},
        {"rvol descending at 120: ties by symbol, the absent last",
         120,
         0,
         false,
         {},
         ListSort{"rvol", false},
         {" Sym     Last     Chg%     Vol      RVol▼   Gap%     HOD      HOD#    $Vol     VPM",
          " ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M     12K",
          "LONGSY…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.10       1      $1K      1K",
          " WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M      50",
          " QRS        5.00        -      50K       -        -     5.00       0     $95K     999"}},
        {"symbol ascending at 80, a pinned row first",
         80,
         0,
         false,
         {"WXYZ"},
         ListSort{"sym", true},
         {" Sym▲    Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol",
          "*WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M",
          " ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M",
          "LONGSY…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.10       1      $1K",
          " QRS        5.00        -      50K       -        -     5.00       0     $95K"}},
        {"the last column cut at 80 still carries its mark",
         80,
         0,
         false,
         {},
         ListSort{"vpm", true},
         {" Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol",
          " WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M",
          " QRS        5.00        -      50K       -        -     5.00       0     $95K",
          "LONGSY…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.10       1      $1K",
          " ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M"}},
        {"the after-hours list by change ascending",
         80,
         AH_TAB,
         false,
         {},
         ListSort{"chg", true},
         {" Sym     Last     Chg%▲    Prev     Vol      $Vol", "DOWNLO…   0.5000   -16.7%   0.6000     2.5M    $1.2M",
          " AFTR          -    +0.0%        -        0       $0",
          " AFTR       4.25    +6.2%     4.00     120K    $510K", ""}},
        {"the watchlist by volume: no data last",
         120,
         0,
         true,
         {"GONE", "QRS", "ABCD"},
         ListSort{"vol", false},
         {" Sym     Last     Chg%     Vol▼     RVol    Gap%     HOD      HOD#    $Vol     VPM",
          "*ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M     12K",
          "*QRS        5.00        -      50K       -        -     5.00       0     $95K     999", "*GONE    no data",
          ""}},
    };
    for (const Case& c : cases) {
        // A new market for each case, so no pins or sorts carry over from the one before.
        AppView app = market_app();
        app.tab = c.tab;
        app.list = c.watchlist ? ListKind::Watchlist : ListKind::Tab;
        app.pins = c.pins;
        // Sorts are kept per list under the list's name, so the tab and the list kind must be set
        // before this line; otherwise the sort could be stored for a list that isn't drawn.
        if (c.sort) app.sorts[list_name(app)] = *c.sort;
        // Height 20 leaves room for the five lines read, rows 9 to 13. The after-hours list has
        // three rows and the watchlist case three pins, so both end in one empty line.
        EXPECT_EQ(table_lines(draw(app, c.width, 20), 4), c.lines) << c.name;
    }
}

}  // namespace
}  // namespace sort_screens
}  // namespace tw::testing
