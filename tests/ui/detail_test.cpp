// The detail pane as the user sees it, whole screens at 80x24 and 120x40, and the price line's cells.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "../support/rows.hpp"
#include "model/app.hpp"
#include "screen_support.hpp"

namespace tw::testing {
namespace {

// The time in seconds that fake_clock gives to the price lines. The tests share it, so whoever
// builds an app on it must set it back first, as two_hours does.
double fake_now = 0.0;
double fake_clock() { return fake_now; }

// Only the price varies between calls; the other fields hold one set of values so that the screens
// can be written out in full. Some sit on a rounding edge: the pane shows the gap of -0.75 as
// -0.8% and the rvol of 3.25 as 3.2x. hod is 25.5 from the first message on, before the price gets
// there.
SymbolRow detailed_row(double last) {
    SymbolRow r;
    r.sym = "ACME";
    r.last = last;
    r.chg = 2.5;
    r.gap = -0.75;
    r.vol = 12'345'678;
    r.tc = 45'678;
    r.hodc = 7;
    r.vpm = 98'765;
    r.hod = 25.5;
    r.dvol = 300'000'000.0;
    r.rvol = 3.25;
    r.mcap = 2'500'000'000.0;
    r.float_shares = 150'000'000;
    r.name = "Acme Rockets, Inc.";
    r.sector = "Industrials";
    return r;
}

// Two hours of ACME: up from 20 to a high of 25.5 at 1h30m, then back to 24; the pane open on it.
AppHandle two_hours() {
    // An earlier test leaves the clock at 7200 s; without the reset the first price would be
    // recorded two hours late and the line would not span the time the screens show.
    fake_now = 0.0;
    const AppHandle app = make_shared_app(50);
    app->app.connected = true;
    // The price lines must have the fake clock before the first message is applied, since the
    // messages are what feed them.
    app->app.lines = PriceLines(fake_clock);
    // The snapshot gives ACME its first price at second 0 and brings in OTHER, which the updates
    // below never name, so it stays in the feed unchanged as the second symbol.
    apply_message(app, Snapshot{{detailed_row(20.0), row("OTHER", 3.0)}});
    for (int minute = 1; minute <= 120; ++minute) {
        // The clock goes first: the price applied after it belongs to this minute.
        fake_now = minute * 60.0;
        // Two straight pieces that meet at minute 90: 20 + 90 * 5.5 / 90 = 25.5 on the way up, and
        // 25.5 - 30 * 1.5 / 30 = 24 at minute 120. Minute 45 gives 22.75.
        const double price = minute <= 90 ? 20.0 + minute * 5.5 / 90.0 : 25.5 - (minute - 90) * 1.5 / 30.0;
        apply_message(app, Update{{detailed_row(price)}});
    }
    return app;
}

// The pane shows the symbol the cursor names, so the cursor and the open layer are both needed.
View detail_view() {
    View view;
    view.tab = 7;  // "8:All": ACME first
    view.cursor = RowCursor{"ACME", 0, false};
    open_layer(view, Layer{Over::Detail, {}});
    return view;
}

// The view is taken by value because draw_frame may change the one it is given; the caller's stays
// as it was.
term::Buffer draw_detail(const AppHandle& app, View view, std::uint16_t w, std::uint16_t h) {
    term::Buffer buf(term::Rect{0, 0, w, h});
    draw_frame(buf, app, view);
    return buf;
}

TEST(DetailScreens, At80x24) {
    // The 14 fields stand three to a line here and take five lines, which leaves eight rows for
    // the price line. Low is 20.00, a value that the last row message does not hold: it comes from
    // the prices recorded over the two hours. The axis runs between that low and the high of
    // 25.50.
    EXPECT_EQ(screen_lines(draw_detail(two_hours(), detail_view(), 80, 24)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────┐
│● Connected  │  2 symbols  │  ▲ 1  ▼ 0  ─ 1                                   │
│Sectors:  Industrials +2.5%                                                   │
│$ Leaders:  ACME $300.0M  ·  OTHER $0                                         │
│HOD Breaks:  1 symbols  ·  Top: ACME 7x                                       │
└─────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌ ACME ────────────────────────────────────────────────────────────────────────┐
│Acme Rockets, Inc.  ·  Industrials                                            │
│ Last        24.00   Chg%        +2.5%   Gap%        -0.8%                    │
│ RVol         3.2x   Vol         12.3M   $Vol      $300.0M                    │
│ Trades        46K   VPM           99K   HOD         25.50                    │
│ HOD#            7   Float      150.0M   MCap     $2500.0M                    │
│ High        25.50   Low         20.00                                        │
│                                                                              │
│    25.50                                             ▃▃▃▆▆▇▇▅▅▃▃▁▁▁          │
│                                                ▃▃▆▆████████████████▆▆▄▄▂▂    │
│                                         ▂▂▅▅▅████████████████████████████▇▇▇▇│
│                                   ▂▂▅▅▇▇█████████████████████████████████████│
│                            ▂▂▄▄▇▇▇███████████████████████████████████████████│
│                     ▁▁▁▄▄▇▇██████████████████████████████████████████████████│
│               ▁▁▃▃▆▆█████████████████████████████████████████████████████████│
│    20.00 ▃▃▃▆▆███████████████████████████████████████████████████████████████│
│          since the start, 2h00m ago                                       now│
└──────────────────────────────────────────── Esc:close  ↑↓:next symbol  p:pin ┘)"));
}

TEST(DetailScreens, At120x40) {
    // The wider pane puts five fields on a line, so three lines hold the 14, and the price line
    // gets 26 rows of 108 cells. The same prices must give the same shape, with the peak three
    // quarters of the way across (minute 90 of 120).
    EXPECT_EQ(screen_lines(draw_detail(two_hours(), detail_view(), 120, 40)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────────────────────────────────────────────┐
│● Connected  │  2 symbols  │  ▲ 1  ▼ 0  ─ 1                                                                           │
│Sectors:  Industrials +2.5%                                                                                           │
│$ Leaders:  ACME $300.0M  ·  OTHER $0                                                                                 │
│HOD Breaks:  1 symbols  ·  Top: ACME 7x                                                                               │
└─────────────────────────────────────────────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌ ACME ────────────────────────────────────────────────────────────────────────────────────────────────────────────────┐
│Acme Rockets, Inc.  ·  Industrials                                                                                    │
│ Last        24.00   Chg%        +2.5%   Gap%        -0.8%   RVol         3.2x   Vol         12.3M                    │
│ $Vol      $300.0M   Trades        46K   VPM           99K   HOD         25.50   HOD#            7                    │
│ Float      150.0M   MCap     $2500.0M   High        25.50   Low         20.00                                        │
│                                                                                                                      │
│    25.50                                                                           ▁▁▁▆▆▆▆                           │
│                                                                                    ███████▇▇▇                        │
│                                                                                ██████████████▇▇▇▇                    │
│                                                                             ▇▇▇█████████████████████                 │
│                                                                         ▆▆▆▆████████████████████████████             │
│                                                                      ▄▄▄███████████████████████████████████▁▁▁▁      │
│                                                                  ▃▃▃▃██████████████████████████████████████████▁▁▁   │
│                                                               ▂▂▂████████████████████████████████████████████████████│
│                                                           ▁▁▁▁███████████████████████████████████████████████████████│
│                                                           ███████████████████████████████████████████████████████████│
│                                                        ▇▇▇███████████████████████████████████████████████████████████│
│                                                    ▆▆▆▆██████████████████████████████████████████████████████████████│
│                                                 ▅▅▅██████████████████████████████████████████████████████████████████│
│                                             ▄▄▄▄█████████████████████████████████████████████████████████████████████│
│                                          ▃▃▃█████████████████████████████████████████████████████████████████████████│
│                                      ▂▂▂▂████████████████████████████████████████████████████████████████████████████│
│                                      ████████████████████████████████████████████████████████████████████████████████│
│                                   ███████████████████████████████████████████████████████████████████████████████████│
│                               ▇▇▇▇███████████████████████████████████████████████████████████████████████████████████│
│                            ▆▆▆███████████████████████████████████████████████████████████████████████████████████████│
│                        ▅▅▅▅██████████████████████████████████████████████████████████████████████████████████████████│
│                     ▃▃▃██████████████████████████████████████████████████████████████████████████████████████████████│
│                 ▂▂▂▂█████████████████████████████████████████████████████████████████████████████████████████████████│
│              ▁▁▁█████████████████████████████████████████████████████████████████████████████████████████████████████│
│              ████████████████████████████████████████████████████████████████████████████████████████████████████████│
│    20.00 ████████████████████████████████████████████████████████████████████████████████████████████████████████████│
│          since the start, 2h00m ago                                                                               now│
└──────────────────────────────────────────────────────────────────────────────────── Esc:close  ↑↓:next symbol  p:pin ┘)"));
}

TEST(PinnedRows, StandFirstInTheTabsOrderMarkedAndACutSymbolGivesUpACellToTheMark) {
    AppView app = market_app();
    app.pins = {"LONGSYMB", "QRS"};
    const auto lines = screen_lines(draw(app, 80, 24));
    // The mark has the first cell of the row, which is blank on rows without a pin. LONGSYMB is
    // too long for the column and keeps five letters and the "…".
    EXPECT_EQ(lines[10], "│*LONGS…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.10       1      $1K │");
    EXPECT_EQ(lines[11], "│*QRS        5.00        -      50K       -        -     5.00       0     $95K │");
    EXPECT_EQ(lines[12], "│ ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M │");
    EXPECT_EQ(lines[13], "│ WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M │");
}

// The cells of a price line alone, in an area of its own.
std::vector<std::string> line_cells(const PriceLine& line, double seconds, const std::vector<double>& levels,
                                    std::uint16_t w, std::uint16_t h) {
    // The area holds nothing but the axis and the bars, so the first 10 cells of a line are the
    // label's and the rest belong to the prices: a width of 20 leaves 10 bars.
    term::Buffer buf(term::Rect{0, 0, w, h});
    render_price_line(line, seconds, levels, buf, buf.area());
    return screen_lines(buf);
}

// The frame hands the pane the levels kept with the alerts for its symbol, and only those.
TEST(DetailScreens, DrawsTheLevelsOfItsSymbolsPriceRules) {
    AlertsShown alerts;
    // OTHER comes first on purpose: a pane that took the first entry, or all of them, would draw
    // 21.00 and fail below.
    alerts.levels = {{"OTHER", {21.0}}, {"ACME", {22.0}}};
    term::Buffer buf(term::Rect{0, 0, 80, 24});
    View view = detail_view();
    draw_frame(buf, two_hours(), view, Palette{}, &alerts);
    const std::vector<std::string> lines = screen_lines(buf);
    const auto has = [&](std::string_view text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    };
    EXPECT_EQ(lines[19], "│    22.00 ───────────▁▁▁▄▄▇▇██████████████████████████████████████████████████│")
        << "ACME's level on the axis and across the line";
    EXPECT_FALSE(has("21.00")) << "OTHER's level is not ACME's";
    alerts.levels.clear();
    term::Buffer without(term::Rect{0, 0, 80, 24});
    View again = detail_view();
    draw_frame(without, two_hours(), again, Palette{}, &alerts);
    // With the levels gone, the rest of the alerts must leave no trace in the pane. Each call of
    // two_hours starts the clock again, so the two screens can be compared whole.
    EXPECT_EQ(screen_lines(without), screen_lines(draw_detail(two_hours(), detail_view(), 80, 24)));
}

TEST(PriceLineCells, LevelsAreDrawnAcrossTheLineOnTheirRows) {
    // Later this same line is drawn with levels at 23 and 14. The range then is 10 to 23, so the
    // bar for 19 falls from all 32 steps to 22 of them, and 14 lands in the third row, as (14 -
    // 10) / 13 of four rows is 1.2 rows up.
    PriceLine line;
    // 10 buckets of 15 s: 10, 11, ... 19 (the 4th bucket saw nothing and carries 12 on).
    for (int b = 0; b < 10; ++b)
        if (b != 3) line.record(10.0 + b, b * 15.0);
    // Second 149 is still in the tenth bucket (135 to 150), so each of the ten cells shows one
    // bucket. Four rows of eight steps make 32: the low of 10 keeps one step so that it can be
    // seen, 19 gets all 32, and 18 gets 29, three full cells and a "▅".
    EXPECT_EQ(line_cells(line, 149.0, {}, 20, 4), screen(R"(
    19.00        ▁▅█
               ▂▆███
              ▇█████
    10.00 ▁▄████████)"));
    // A level above the range widens it; one inside is drawn through the bars. Both say their price.
    EXPECT_EQ(line_cells(line, 149.0, {23.0, 14.0}, 20, 4), screen(R"(
    23.00 ──────────
                 ▂▄▆
    14.00 ────▃▅▇███
    10.00 ▁▃▆▆██████)"));
    // Nothing seen yet, or a price that never moved.
    EXPECT_EQ(line_cells(PriceLine{}, 10.0, {}, 30, 3)[1], "          no price seen yet   ");
    // High and low are equal here, so the range is zero and gives no scale: the bars are drawn at
    // half the height, and both labels say the one price. The two buckets are stretched over the
    // four cells.
    PriceLine flat;
    flat.record(5.0, 0.0);
    flat.record(5.0, 20.0);
    EXPECT_EQ(line_cells(flat, 20.0, {}, 14, 2), screen(R"(
     5.00     
     5.00 ████)"));
}

// Prices at a double's ends: the line keeps its shape, a label too wide for the axis is the table's
// mark for a value that does not fit, and the smallest price is a price, not the mark for none.
TEST(PriceLineCells, PricesAtTheEndsOfADoubleKeepTheLineAndTheLabelsSane) {
    // The second price is the largest finite double. The line is drawn again below with a level at
    // its negative, where high minus low is more than a double can hold; 10 must then still stand
    // near the middle, at 13 of 24 steps.
    PriceLine huge;
    huge.record(10.0, 0.0);
    huge.record(1.7976931348623157e308, 15.0);
    EXPECT_EQ(line_cells(huge, 29.0, {}, 12, 2), screen(R"(
 ########  █
    10.00 ▁█)"));
    // 5e-324 is the smallest double above zero. It rounds to 0.0000 in the label, and its bar
    // keeps the lowest step.
    PriceLine tiny;
    tiny.record(5e-324, 0.0);
    tiny.record(10.0, 15.0);
    EXPECT_EQ(line_cells(tiny, 29.0, {}, 12, 2), screen(R"(
    10.00  █
   0.0000 ▁█)"));
    // A level at the other end: the range overflows a double, and the line still rises from its foot.
    EXPECT_EQ(line_cells(huge, 29.0, {-1.7976931348623157e308}, 12, 3), screen(R"(
 ########  █
          ▅█
 ######## ██)"));
}

// Draws with a palette that leaves every checked cell in the default colour, so whatever the pane
// has to tell must come through attributes, words and characters.
TEST(DetailLooks, AttributesCarryTheMeaningWithoutColour) {
    View view = detail_view();
    view.pins = {"ACME"};
    term::Buffer buf(term::Rect{0, 0, 80, 24});
    draw_frame(buf, two_hours(), view, palette_of(nullptr, "1", nullptr));
    const Look plain_bold_underlined{term::Color::default_color(), term::Color::default_color(), true, true, false};
    // The session's high and low stand out by their attributes.
    expect_look(buf, 12, "25.50", plain_bold_underlined);
    expect_look(buf, 12, "20.00", plain_bold_underlined);
    // The pin is said in words, and the bars are characters whatever the colours.
    EXPECT_NE(buf.line_text(6).find("ACME * pinned"), std::string::npos) << buf.line_text(6);
    EXPECT_EQ(look_at(buf, 79 - 2, 20).fg, term::Color::default_color());
    EXPECT_EQ(buf.at(77, 20).symbol, "█");
}

TEST(DetailScreens, DegradesOnASmallTerminalAndSaysNoDataForAnUnknownPin) {
    const AppHandle app = two_hours();
    // 80x16: no room for the line; every field still shows.
    const auto small = screen_lines(draw_detail(app, detail_view(), 80, 16));
    EXPECT_EQ(small[12], "│ High        25.50   Low         20.00                                        │");
    EXPECT_EQ(small[14], "│                                                                              │");
    // The watchlist view on a symbol the feed does not have.
    View view;
    // A pin can name a symbol that is in no message. The watchlist still lists it, so the cursor
    // can rest on it and the pane can open there.
    view.pins = {"GHOST"};
    view.list = ListKind::Watchlist;
    view.cursor = RowCursor{"GHOST", 0, false};
    open_layer(view, Layer{Over::Detail, {}});
    const auto ghost = screen_lines(draw_detail(app, view, 80, 24));
    // The title comes from the cursor's symbol and the pins, not from a row, so it is complete
    // although there is nothing to show below it.
    EXPECT_EQ(ghost[6], "┌ GHOST * pinned ──────────────────────────────────────────────────────────────┐");
    EXPECT_EQ(ghost[7], "│no data                                                                       │");
}

}  // namespace
}  // namespace tw::testing
