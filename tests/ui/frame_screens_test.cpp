// Whole frames compared with the screen a user sees, written out cell by cell. The version and its
// revision depend on the build: "vX.Y.Z" and "REVISION" in a screen stand for them.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "model/views.hpp"
#include "screen_support.hpp"

namespace tw::testing {
namespace {

// The market holds four symbols, and the summary counts them as 2 up, 1 down and 1 neither, which
// add up to 4. The rows run from the largest volume to the smallest: 7.0M, 1.2M, 50K, 999. A name
// too long for its column is cut with "…" in the table, while the HOD line prints LONGSYMB whole.
// A value a row doesn't have shows as "-", as in the Chg%, RVol and Gap% of QRS.
TEST(Screens, VolumeTabAt120x40) {
    // The whole list of rows is compared, so a row too many or a shifted cell fails the test as
    // surely as a wrong number. Of the 40 rows the summary box takes 6 and the table box 34. The
    // borders, tab line, blank line, header and footer use 6 of those, which leaves 28 for
    // symbols: 4 filled and 24 blank.
    EXPECT_EQ(screen_lines(draw(market_app(), 120, 40)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                                                           │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%                                                    │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                                                                │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                                                         │
└─────────────────────────────────────────────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]                              │
│                                                                                                                      │
│ Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM                                    │
│LONGSY…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.10       1      $1K      1K                                 │
│ ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M     12K                                 │
│ QRS        5.00        -      50K       -        -     5.00       0     $95K     999                                 │
│ WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M      50                                 │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  1/4                                               │
└──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┘)"));
}

// The after-hours tab has its own rows and columns, with Prev in place of the columns from RVol to
// HOD#. AFTR stands there twice, so rows with the same symbol are not merged. The row without
// prices is still drawn, with dashes for Last and Prev but zeros for its volumes. The footer
// counts these 3 rows, while the summary goes on counting the market's 4 symbols.
TEST(Screens, AfterHoursTab) {
    AppView app = market_app();
    app.tab = AH_TAB;
    // The nine full tab names take 80 columns and the 8 spaces between them bring the line to 88,
    // exactly the inside of a box 90 wide. One column less and a name would have to be shortened.
    EXPECT_EQ(screen_lines(draw(app, 90, 16)), screen(R"(
┌ quorvalen Scanner ─────────────────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                             │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%                      │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                                  │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                           │
└───────────────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌────────────────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]│
│                                                                                        │
│ Sym     Last     Chg%     Prev     Vol      $Vol                                       │
│ AFTR       4.25    +6.2%     4.00     120K    $510K                                    │
│DOWNLO…   0.5000   -16.7%   0.6000     2.5M    $1.2M                                    │
│ AFTR          -    +0.0%        -        0       $0                                    │
│                                                                                        │
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  1/3                 │
└────────────────────────────────────────────────────────────────────────────────────────┘)"));
}

// A search narrows the table and the footer's count, here to 1/1, but not the summary, which still
// describes all 4 symbols. The query is echoed after the tabs with "_" at its end.
TEST(Screens, SearchMode) {
    AppView app = market_app();
    open_layer(app, Layer{Over::Search, {}});
    // The query is lower case and the symbol it finds is upper case, so this also checks that the
    // search ignores case. WXYZ is the only one of the four symbols with a W in it.
    app.search_query = "w";
    EXPECT_EQ(screen_lines(draw(app, 120, 14)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                                                           │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%                                                    │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                                                                │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                                                         │
└─────────────────────────────────────────────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]  Search: w_                  │
│                                                                                                                      │
│ Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM                                    │
│ WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M      50                                 │
│                                                                                                                      │
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  1/1                                               │
└──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┘)"));
}

// Typing "/abc" on the most common terminal size: the inactive tabs give up their names so that the
// search stays in view.
TEST(Screens, SearchAt80x24) {
    // The Volume tab stays active under the search layer, so the table keeps that tab's columns
    // and only its rows are filtered.
    AppView app = market_app();
    open_layer(app, Layer{Over::Search, {}});
    app.search_query = "abc";
    // Inside the box there are 78 columns. The full tab line (88), two spaces and "Search: abc_"
    // (12) need 102. Names go from the right: without those of tabs 9, 8, 7 and 6 the line still
    // needs 83, and without that of tab 5 it needs 76, which fits.
    EXPECT_EQ(screen_lines(draw(app, 80, 24)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                   │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%            │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                        │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                 │
└─────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9]  Search: abc_  │
│                                                                              │
│ Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol    │
│ ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  1/1       │
└──────────────────────────────────────────────────────────────────────────────┘)"));
}

// The same search on a wider terminal, where only two tabs lose their names and the VPM column is
// back in view.
TEST(Screens, SearchAt100x30) {
    AppView app = market_app();
    open_layer(app, Layer{Over::Search, {}});
    app.search_query = "abc";
    // The line needs 102 columns and has 98. Dropping the name of tab 9 brings it to 99, one too
    // many, so tab 8 gives up its name as well and the line ends at 95. Tab 9 stays short although
    // its name alone would now fit again, because the names go strictly from the right.
    EXPECT_EQ(screen_lines(draw(app, 100, 30)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                                       │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%                                │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                                            │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                                     │
└─────────────────────────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8] [9]  Search: abc_   │
│                                                                                                  │
│ Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM                │
│ ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M     12K             │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  1/1                           │
└──────────────────────────────────────────────────────────────────────────────────────────────────┘)"));
}

// Ten rows leave the table box 2 inner rows, fewer than the 4 that the tab line, blank line,
// header and footer take, and 24 columns leave 22, fewer than the 35 that even the bare tab
// numbers need. The box is then drawn with nothing in it rather than with pieces of a table.
TEST(Screens, TinyTerminalLeavesTheTableBoxEmpty) {
    // A summary line whose first item doesn't fit keeps its label and ends in "…". The HOD line
    // shows the limit: "HOD Breaks:  3 symbols" is exactly 22 columns wide, but more items follow,
    // and with " …" after it the line would need 24, so the item goes too.
    EXPECT_EQ(screen_lines(draw(market_app(), 24, 10)), screen(R"(
┌ quorvalen Scanner ───┐
│● Connected …         │
│Sectors:  …           │
│$ Leaders:  …         │
│HOD Breaks:  …        │
└─── vX.Y.Z (REVISION) ┘
┌──────────────────────┐
│                      │
│                      │
└──────────────────────┘)"));
}

// The summary at the widths where its lines no longer fit: whole items dropped from the end, "…" after
// the last one kept, and no number cut.
TEST(Screens, NarrowSummaryAt40x16) {
    EXPECT_EQ(screen_lines(draw(market_app(), 40, 16)), screen(R"(
┌ quorvalen Scanner ───────────────────┐
│● Connected  │  4 symbols  │  ▲ 2 …   │
│Sectors:  Technology +2.6% …          │
│$ Leaders:  ABCD $812.4M …            │
│HOD Breaks:  3 symbols …              │
└─────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────┐
│[1] [2] [3] [4] [5] [6] [7] [8] [9]   │
│                                      │
│ Sym     Last     Chg%     Vol      RV│
│LONGSY…     3.00    +0.0%     7.0M    │
│ ABCD      12.50    +3.2%     1.2M    │
│ QRS        5.00        -      50K    │
│ WXYZ     0.7500    -1.2%      999    │
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page │
└──────────────────────────────────────┘)"));
}

TEST(Screens, NarrowSummaryAt60x16) {
    // Three tab names fit: the line is 57 wide, and "[4:Gaps]" would make it 62. The table's last
    // visible column is cut in the middle of its numbers (3.10 shows as "3."), which the summary
    // never does.
    EXPECT_EQ(screen_lines(draw(market_app(), 60, 16)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1               │
│Sectors:  Technology +2.6%  ·  Energy -1.2% …             │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K    │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x …        │
└─────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4] [5] [6] [7] [8] [9] │
│                                                          │
│ Sym     Last     Chg%     Vol      RVol    Gap%     HOD  │
│LONGSY…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.│
│ ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.│
│ QRS        5.00        -      50K       -        -     5.│
│ WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.80│
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear│
└──────────────────────────────────────────────────────────┘)"));
}

// From this width on, the summary of this market is whole: its longest line, the sectors, takes 66
// of 78 columns. The VPM column lies beyond the border and is not seen.
TEST(Screens, NarrowSummaryAt80x16) {
    // With no search after the tabs, six names fit in 73 columns, and "[7:Vol/Min]" would make it
    // 81. Sixteen rows leave exactly four lines for symbols, so the four rows fill the table and
    // one more line above them would push a symbol out.
    EXPECT_EQ(screen_lines(draw(market_app(), 80, 16)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                   │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%            │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                        │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                 │
└─────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7] [8] [9]     │
│                                                                              │
│ Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol    │
│LONGSY…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.10       1      $1K │
│ ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M │
│ QRS        5.00        -      50K       -        -     5.00       0     $95K │
│ WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M │
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  1/4       │
└──────────────────────────────────────────────────────────────────────────────┘)"));
}

// The views over the list, whole screens at the most common terminal size.
AlertsShown shown_alerts(bool has_rules) {
    // The alerts are fixed text rather than the result of running rules, so the screens depend
    // only on how the view lays them out.
    AlertsShown a;
    a.has_rules = has_rules;
    // Without rules the rows stay as they were made. The view must tell this case from rules that
    // have not fired yet, since it answers it with advice on how to add a rule.
    if (!has_rules) return a;
    // The fields are in the order of the view's columns: time, symbol, rule, alert. The newest
    // comes first, and the view shows them in the order given here. WXYZ has to stay at index 1,
    // where the cases below put the cursor.
    a.rows = {{"14:03:27", "ABCD", "new high", "new high 13.10 (HOD# 6)"},
              {"14:02:59", "WXYZ", "move 5% in 5m", "up 6.2% from 0.70 to 0.74"},
              {"14:01:00", "QRS", "rvol over 5", "relative volume 5.4x, over 5x"}};
    return a;
}

// Draws one frame of `app` with `alerts` handed to it. The AppView is taken apart into what the
// frame function wants: the feed's state goes behind the shared handle and the user's state into a
// View of its own, so `app` itself is left unchanged.
term::Buffer draw_over(const AppView& app, const AlertsShown& alerts, std::uint16_t width, std::uint16_t height) {
    auto handle = make_shared_app(app.max_rows);
    handle->app = app.feed();
    View view = app.view();
    term::Buffer buf(term::Rect{0, 0, width, height});
    // The handle's mutex must not be held here, because draw_frame takes it to read the state and
    // would wait for itself. No other thread knows this handle, so filling it above needs no lock.
    // The alerts go in by pointer and outlive the call.
    draw_frame(buf, handle, view, {}, &alerts);
    return buf;
}

// The summary box of the market at 80 columns, above each view's table box.
constexpr std::string_view SUMMARY_AT_80 = R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                   │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%            │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                        │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                 │
└─────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘)";

// One case of the test below: how to bring the app into the view, and the screen expected then.
struct ViewScreen {
    const char* name;
    // A plain function pointer, so the set-up lambdas can't capture anything; whatever a case
    // needs must come from the AppView it is given or be written in its body.
    void (*set_up)(AppView&);
    bool has_rules;
    // It must open with a line break and hold 18 rows, which with the 6 of the summary make the 24
    // of the terminal.
    const char* box;  // the table box below the summary box (the price line's time row masked)
};

// Runs each view through the same steps: a fresh market, the case's set-up, one frame at 80 by 24,
// and a comparison with the shared summary box followed by the case's own box. The summary is the
// same in all of them, so a view that disturbed it would fail here too.
TEST(Screens, TheViewsOverTheListAt80x24) {
    // The view's tag after the tabs takes its room from the tab names, as a search does: with
    // "[w:Watchlist]" the line is 77 of 78 columns wide. The watchlist keeps the list's header and
    // keys, and being empty it shows 0/0 in the footer.
    const ViewScreen cases[] = {
        {"an empty watchlist says how to pin", [](AppView& app) { app.list = ListKind::Watchlist; }, true, R"(
┌──────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9]  [w:Watchlist] │
│                                                                              │
│ Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol    │
│No pinned symbols: p pins the symbol under the row cursor (Enter shows it)    │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  0/0       │
└──────────────────────────────────────────────────────────────────────────────┘)"},
        {"the alerts view names its own keys, its cursor on the second alert",
         [](AppView& app) {
             open_layer(app, Layer{Over::Alerts, {}});
             // The cursor counts from 0, so this is the WXYZ alert. The footer still reads 1/3, so
             // its first number doesn't follow the cursor, and the expected text carries no mark
             // on the chosen row.
             app.alerts_cursor = 1;
         },
         true, R"(
┌──────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9]  [a:Alerts]    │
│                                                                              │
│Time     Sym      Rule               Alert                                    │
│14:03:27 ABCD     new high           new high 13.10 (HOD# 6)                  │
│14:02:59 WXYZ     move 5% in 5m      up 6.2% from 0.70 to 0.74                │
│14:01:00 QRS      rvol over 5        relative volume 5.4x, over 5x            │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│↑↓jk:scroll  PgUp/PgDn:page  Enter:detail  a/Esc:back  q:quit  1/3            │
└──────────────────────────────────────────────────────────────────────────────┘)"},
        {"the alerts view without any rule says how to add one",
         [](AppView& app) {
             // The case's `false` makes shown_alerts return no rules and no rows. The header and
             // the view's own keys stay, and the advice takes the place of the first alert.
             open_layer(app, Layer{Over::Alerts, {}});
         },
         false, R"(
┌──────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9]  [a:Alerts]    │
│                                                                              │
│Time     Sym      Rule               Alert                                    │
│No alert rules: add [[alert]] tables to the config file (see man tapewatcher) │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│↑↓jk:scroll  PgUp/PgDn:page  Enter:detail  a/Esc:back  q:quit  0/0            │
└──────────────────────────────────────────────────────────────────────────────┘)"},
        {"an alert's detail pane over the alerts view",
         [](AppView& app) {
             open_layer(app, Layer{Over::Alerts, {}});
             // The second layer goes on top of the first, and the frame shows the pane in place of
             // the alerts table, tabs included. The layer names its symbol itself, and the pane's
             // figures are those of the WXYZ row in the list (0.7500, volume 999, VPM 50), not the
             // prices in the alert's text.
             open_layer(app, Layer{Over::Detail, "WXYZ"});
             // Index 1 is the WXYZ alert, so the cursor beneath the pane agrees with the symbol
             // the pane shows.
             app.alerts_cursor = 1;
         },
         true, R"(
┌ WXYZ ────────────────────────────────────────────────────────────────────────┐
│-  ·  Energy                                                                  │
│ Last       0.7500   Chg%        -1.2%   Gap%        -7.5%                    │
│ RVol         2.0x   Vol           999   $Vol      $640.0M                    │
│ Trades          0   VPM            50   HOD        0.8000                    │
│ HOD#            3   Float           -   MCap            -                    │
│ High            -   Low             -                                        │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│          no price seen yet                                                   │
│                                                                              │
│                                                                              │
│                                                                              │
TIME LINE
└──────────────────────────────────────────── Esc:close  ↑↓:next symbol  p:pin ┘)"},
    };
    for (const ViewScreen& c : cases) {
        // All the cases share one TEST, so a failure would not say which view it was about without
        // the name in the trace.
        SCOPED_TRACE(c.name);
        // A new app for each case, so that no layer or cursor of one view is carried into the
        // next.
        AppView app = market_app();
        c.set_up(app);
        // The size is fixed because the expected boxes and the summary are written for 80 by 24.
        std::vector<std::string> lines = screen_lines(draw_over(app, shown_alerts(c.has_rules), 80, 24));
        // The price line's time row counts the seconds since the App was made.
        for (std::string& line : lines)
            if (line.find("since the start, ") != std::string::npos) {
                // The row's form is checked before it is masked, for any number of seconds: "since
                // the start, 3s ago", spaces, then "now" at the border. The match covers the whole
                // line, borders included, but the runs of spaces may have any length, so the row's
                // width is not checked. A mismatch is reported and the loop goes on.
                EXPECT_TRUE(std::regex_match(line, std::regex("│ +since the start, [0-9]+s ago +now│"))) << line;
                // The same words stand in the detail pane's expected box. Without the mask the
                // result would depend on how long the test had been running. The other views have
                // no such row and pass through unchanged.
                line = "TIME LINE";
            }
        // The summary's text ends without a line break and each box begins with one, so joining
        // them puts the box's top border on a row of its own. A box without that first break would
        // run on from the summary's bottom border and leave the screen a row short.
        EXPECT_EQ(lines, screen(std::string(SUMMARY_AT_80) + c.box));
    }
}

}  // namespace
}  // namespace tw::testing
