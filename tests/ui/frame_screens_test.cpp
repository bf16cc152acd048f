// Whole frames compared with the screen a user sees, written out cell by cell. The version and its
// revision depend on the build: "vX.Y.Z" and "REVISION" in a screen stand for them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "model/views.hpp"
#include "screen_support.hpp"

namespace tw::testing {
namespace {

TEST(Screens, VolumeTabAt120x40) {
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

TEST(Screens, AfterHoursTab) {
    AppView app = market_app();
    app.tab = AH_TAB;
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

TEST(Screens, SearchMode) {
    AppView app = market_app();
    open_layer(app, Layer{Over::Search, {}});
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
    AppView app = market_app();
    open_layer(app, Layer{Over::Search, {}});
    app.search_query = "abc";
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

TEST(Screens, SearchAt100x30) {
    AppView app = market_app();
    open_layer(app, Layer{Over::Search, {}});
    app.search_query = "abc";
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

TEST(Screens, TinyTerminalLeavesTheTableBoxEmpty) {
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

TEST(Screens, NarrowSummaryAt80x16) {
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

}  // namespace
}  // namespace tw::testing
