// The alerts view in place of the tab's rows, and the newest alert in the footer's free room.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "screen_support.hpp"

namespace tw::testing {
namespace {

// The two blanks at its end part the help from the position, so a test can join the two strings
// with nothing between them.
const std::string KEYS = "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";
// The alerts view's footer names its own keys.
const std::string ALERTS_KEYS = "↑↓jk:scroll  PgUp/PgDn:page  Enter:detail  a/Esc:back  q:quit  ";

// Draws a one-row footer at scroll 0 of 4 rows, so the position reads 1/4 whatever the width and
// the note.
term::Buffer footer(std::uint16_t width, std::string_view note) {
    term::Buffer buf(term::Rect{0, 0, width, 1});
    render_footer(buf, buf.area(), 0, 4, note);
    return buf;
}

TEST(AlertNote, StandsAtTheRightOfTheFreeRoom) {
    const std::string note = "ABCD new high 13.10 (HOD# 6)";
    const auto buf = footer(120, note);
    // The help takes 68 cells, the position 3 and the note 28, so 21 of the 120 cells stay blank
    // and the note ends at the right edge.
    EXPECT_EQ(buf.line_text(0), fit(KEYS + "1/4" + std::string(120 - chars(KEYS) - 3 - chars(note), ' ') + note, 120));
    expect_look(buf, 0, "ABCD new high", fg(term::colors::yellow, true));
}

TEST(AlertNote, IsCutWhenTheRoomIsShortAndLeftOutWhenItIsShorterStill) {
    // 71 cells of help and position, a gap of two, then 17 cells.
    EXPECT_EQ(footer(90, "ABCD new high 13.10 (HOD# 6)").line_text(0), KEYS + "1/4  ABCD new high 13…");
    // At 84 cells only 84 - 71 - 2 = 11 would be left for the note, so it is dropped whole instead
    // of cut.
    EXPECT_EQ(footer(84, "ABCD new high 13.10 (HOD# 6)").line_text(0), fit(KEYS + "1/4", 84));
    EXPECT_EQ(footer(120, "").line_text(0), fit(KEYS + "1/4", 120));
}

// The rows stand newest first, the order in which show_alerts leaves them, and the drawing tests
// expect the same order on the screen. The note is the newest row's symbol and words joined.
AlertsShown three_alerts() {
    AlertsShown a;
    a.rows = {{"14:03:27", "ABCD", "new high", "new high 13.10 (HOD# 6)"},
              {"14:02:59", "WXYZ", "move 5% in 5m", "up 6.2% from 0.70 to 0.74"},
              {"14:01:00", "QRS", "rvol over 5", "relative volume 5.4x, over 5x"}};
    a.note = "ABCD new high 13.10 (HOD# 6)";
    return a;
}

// Draws one frame from an app and its alerts. draw_frame gets a copy of the app's view and may
// move the scroll and the cursor in it; a caller that wants the values it kept passes out, since
// the app itself stays unchanged.
term::Buffer draw_alerts(const AppView& app, const AlertsShown& alerts, std::uint16_t width, std::uint16_t height,
                         View* out = nullptr) {
    auto handle = make_shared_app(app.max_rows);
    handle->app = app.feed();
    View view = app.view();
    term::Buffer buf(term::Rect{0, 0, width, height});
    draw_frame(buf, handle, view, {}, &alerts);
    if (out) *out = view;
    return buf;
}

TEST(AlertsView, ListsTheAlertsNewestFirstInThePlaceOfTheRows) {
    AppView app = market_app();
    open_layer(app, Layer{Over::Alerts, {}});
    const auto lines = screen_lines(draw_alerts(app, three_alerts(), 120, 24));
    ASSERT_EQ(lines.size(), 24U);
    EXPECT_EQ(lines[9], boxed("Time     Sym      Rule               Alert", 120));
    EXPECT_EQ(lines[10], boxed("14:03:27 ABCD     new high           new high 13.10 (HOD# 6)", 120));
    EXPECT_EQ(lines[11], boxed("14:02:59 WXYZ     move 5% in 5m      up 6.2% from 0.70 to 0.74", 120));
    EXPECT_EQ(lines[12], boxed("14:01:00 QRS      rvol over 5        relative volume 5.4x, over 5x", 120));
    // The list is shorter than its area, and no market row may show through below it.
    EXPECT_EQ(lines[13], boxed("", 120));
    // Inside the borders are 118 cells: 63 of help, 3 of position and 28 of note leave 24 blanks.
    // The position counts the alerts, not the market's rows.
    EXPECT_EQ(lines[22], boxed(ALERTS_KEYS + "1/3" + std::string(118 - chars(ALERTS_KEYS) - 3 - 28, ' ') +
                                   "ABCD new high 13.10 (HOD# 6)",
                               120));
}

// The cursor's alert is drawn as the row cursor's row is; the frame keeps it on an alert in sight.
TEST(AlertsView, TheCursorsAlertStandsOut) {
    struct Case {
        std::size_t scroll, cursor;
        std::uint16_t line;  // the cursor's line on the screen
        std::size_t kept_scroll, kept_cursor;
    };
    const Case cases[] = {
        {0, 0, 10, 0, 0},
        {0, 2, 12, 0, 2},
        {0, 9, 12, 0, 2},  // past the list: the last alert
        {2, 0, 10, 2, 2},  // above the scroll: the first alert shown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scroll) + " " + std::to_string(c.cursor));
        AppView app = market_app();
        open_layer(app, Layer{Over::Alerts, {}});
        app.alerts_scroll = c.scroll;
        app.alerts_cursor = c.cursor;
        View view;
        const term::Buffer buf = draw_alerts(app, three_alerts(), 120, 24, &view);
        EXPECT_EQ(view.alerts_scroll, c.kept_scroll);
        EXPECT_EQ(view.alerts_cursor, c.kept_cursor);
        // The three lines are checked both ways: the cursor's line must carry the role and the
        // other two must not. Column 5 lies in the time's text, or in a blank line once the list
        // is scrolled.
        for (std::uint16_t y = 10; y < 13; ++y)
            EXPECT_EQ(buf.at(5, y).bg_role == tag_of(Role::CursorRow), y == c.line) << "line " << y;
    }
}

// While the alerts are shown no tab is drawn as the one shown: "[a:Alerts]" stands after the tabs instead.
TEST(AlertsView, TheTabBarShowsTheAlertsAsTheActiveView) {
    AppView app = market_app();
    // Tabs count from 0, so this is "[2:Gainers]", which must keep its place in the bar but lose
    // the active look while the layer is open.
    app.tab = 1;
    open_layer(app, Layer{Over::Alerts, {}});
    const term::Buffer buf = draw_alerts(app, three_alerts(), 120, 24);
    const std::string bar = screen_lines(buf)[7];
    const std::size_t at = bar.find("[a:Alerts]");
    ASSERT_NE(at, std::string::npos) << bar;
    EXPECT_NE(bar.find("[2:Gainers]"), std::string::npos) << bar;
    // The bar's text is ASCII after the border's "│" (three bytes, one cell).
    const auto label = static_cast<std::uint16_t>(at - 2);
    // Starts at 1 to pass over the border and stops before the alerts label, so the tabs and the
    // blanks between them are all covered.
    for (std::uint16_t x = 1; x < label; ++x)
        EXPECT_NE(buf.at(x, 7).bg_role, tag_of(Role::ActiveTab)) << "no tab is drawn active, column " << x;
    EXPECT_EQ(buf.at(label, 7).bg_role, tag_of(Role::ActiveTab));
    // The alerts are still handed to the frame after this, so it is the open layer, not the
    // presence of alerts, that brings up the label.
    close_layer(app, Over::Alerts);
    EXPECT_EQ(screen_lines(draw_alerts(app, three_alerts(), 120, 24))[7].find("[a:Alerts]"), std::string::npos);
}

TEST(AlertsView, TheScrollStaysWithinTheList) {
    AppView app = market_app();
    open_layer(app, Layer{Over::Alerts, {}});
    app.alerts_scroll = 40;
    View view;
    const auto lines = screen_lines(draw_alerts(app, three_alerts(), 100, 24, &view));
    // 40 is far past three alerts. The scroll stops at index 2, which leaves the last alert alone
    // at the top of the list; it is not pulled back further to fill the page.
    EXPECT_EQ(view.alerts_scroll, 2U);
    EXPECT_EQ(lines[10], boxed("14:01:00 QRS      rvol over 5        relative volume 5.4x, over 5x", 100));
}

TEST(AlertsView, WithoutAlertsTheRowsAreAsEver) {
    const AppView app = market_app();
    // With the layer closed, an empty AlertsShown must not change any text of the screen.
    EXPECT_EQ(screen_lines(draw_alerts(app, AlertsShown{}, 120, 40)), screen_lines(draw(app, 120, 40)));
    AppView shown = market_app();
    open_layer(shown, Layer{Over::Alerts, {}});
    const auto lines = screen_lines(draw_alerts(shown, AlertsShown{}, 100, 24));
    EXPECT_EQ(lines[9], boxed("Time     Sym      Rule               No alerts yet", 100));
}

// The detail pane draws the levels of the price rules that name its symbol: one entry a symbol, its
// levels once each in the file's order; other kinds of rule and a rule naming no symbol draw nothing.
TEST(SymbolLevels, EachNamedSymbolGetsItsPriceRulesLevels) {
    const auto rule = [](AlertKind kind, std::vector<std::string> symbols) {
        AlertRule r;
        r.kind = kind;
        r.symbols = std::move(symbols);
        return r;
    };
    // ABCD gets 42.5 from the first rule and 40 from the third; the fourth repeats 42.5 and adds
    // nothing. ABCD comes before XYZ because an earlier rule names it, although the third rule
    // lists XYZ first. QQQ has no price rule and so no entry.
    const std::vector<AlertRule> rules = {
        rule(PriceRule{42.5}, {"ABCD"}), rule(RvolRule{5.0}, {"ABCD"}), rule(PriceRule{40.0}, {"XYZ", "ABCD"}),
        rule(PriceRule{42.5}, {"ABCD"}), rule(NewHighRule{}, {"QQQ"}),
    };
    const std::vector<SymbolLevels> levels = symbol_levels(rules);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].sym, "ABCD");
    // The levels keep the order of the rules and are not sorted. The extra parentheses stop the
    // macro from splitting the braced list at its comma.
    EXPECT_EQ(levels[0].levels, (std::vector<double>{42.5, 40.0}));
    EXPECT_EQ(levels[1].sym, "XYZ");
    EXPECT_EQ(levels[1].levels, (std::vector<double>{40.0}));
    EXPECT_TRUE(symbol_levels({rule(RvolRule{5.0}, {"ABCD"})}).empty());
}

// Where a test checks a row's words, the text must begin with the symbol: show_alerts takes it off
// for the row and leaves it in the note.
Alert alert_of(const std::string& sym, const std::string& text) {
    Alert a;
    a.sym = sym;
    a.rule_name = "rule";
    a.text = text;
    a.time = std::chrono::system_clock::now();
    return a;
}

// A batch goes to the top of the list, newest first, its newest alert's words to the footer for
// ALERT_NOTE_TIME; a view scrolled down the list stays on the alerts it showed.
TEST(AlertsShown, ABatchTopsTheListAndTheFooterUntilItsNoteIsDue) {
    // Every time is passed in as an offset from t0, so the test steps through the note's life
    // without waiting.
    AlertsShown shown;
    View view;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(note_time_left(shown, t0)) << "no note, no wake-up";
    // A batch comes oldest first: BBB, its last alert, ends on top and gives the note.
    show_alerts(shown, {alert_of("AAA", "AAA one"), alert_of("BBB", "BBB two")}, view, t0);
    ASSERT_EQ(shown.rows.size(), 2u);
    EXPECT_EQ(shown.rows[0].sym, "BBB");
    EXPECT_EQ(shown.rows[0].what, "two") << "the words after the symbol";
    EXPECT_EQ(shown.note, "BBB two");
    EXPECT_EQ(note_time_left(shown, t0), std::chrono::milliseconds(ALERT_NOTE_TIME));
    open_layer(view, Layer{Over::Alerts, {}});
    view.alerts_scroll = 1;
    view.alerts_cursor = 1;
    // The rows go from BBB, AAA to CCC, BBB, AAA, so scroll and cursor must both move from 1 to 2
    // to stay on AAA. The note's end moves from t0 + 6 s to t0 + 10 s.
    show_alerts(shown, {alert_of("CCC", "CCC \x1b[2Jthree")}, view, t0 + std::chrono::seconds(4));
    EXPECT_EQ(view.alerts_scroll, 2u) << "still on the alert it showed";
    EXPECT_EQ(shown.rows.at(view.alerts_cursor).sym, "AAA") << "the cursor stays on its alert";
    EXPECT_EQ(shown.rows[2].sym, "AAA");
    EXPECT_EQ(shown.note.find('\x1b'), std::string::npos) << "outside text made safe for the screen";
    // 9 s is past the first note's end at 6 s, so this would fail if the second batch had not
    // started the time anew.
    EXPECT_FALSE(end_due_note(shown, t0 + std::chrono::seconds(9))) << "the newer note has its own six seconds";
    EXPECT_TRUE(end_due_note(shown, t0 + std::chrono::seconds(10)));
    EXPECT_EQ(shown.note, "");
    EXPECT_FALSE(note_time_left(shown, t0));
    EXPECT_FALSE(end_due_note(shown, t0 + std::chrono::seconds(11))) << "nothing changes twice";
    view.alerts_scroll = 0;
    view.alerts_cursor = 0;
    // Scroll and cursor follow different rules here: the scroll stays at 0 so that DDD is seen at
    // once, while the cursor goes from 0 to 1 along with CCC.
    show_alerts(shown, {alert_of("DDD", "DDD four")}, view, t0);
    EXPECT_EQ(view.alerts_scroll, 0u) << "at the top, the view shows the newest";
    EXPECT_EQ(shown.rows.at(view.alerts_cursor).sym, "CCC") << "above the cursor's alert";
}

TEST(AlertsShown, KeepsTheNewestAlertsKept) {
    AlertsShown shown;
    View view;
    std::vector<Alert> batch;
    // The symbols run from S0 to S(ALERTS_KEPT + 4), oldest first, so the five oldest, S0 to S4,
    // must fall off the end.
    for (std::size_t i = 0; i < ALERTS_KEPT + 5; ++i) batch.push_back(alert_of("S" + std::to_string(i), "x"));
    show_alerts(shown, batch, view, std::chrono::steady_clock::now());
    ASSERT_EQ(shown.rows.size(), ALERTS_KEPT);
    EXPECT_EQ(shown.rows.front().sym, "S" + std::to_string(ALERTS_KEPT + 4));
    EXPECT_EQ(shown.rows.back().sym, "S5");
    open_layer(view, Layer{Over::Alerts, {}});
    // The cursor is on S5, the row the next alert pushes out. Following it would give index
    // ALERTS_KEPT, one past the end, so the cursor is held one lower, where S6 then stands.
    view.alerts_cursor = ALERTS_KEPT - 1;
    show_alerts(shown, {alert_of("NEW", "x")}, view, std::chrono::steady_clock::now());
    ASSERT_EQ(shown.rows.size(), ALERTS_KEPT);
    EXPECT_EQ(view.alerts_cursor, ALERTS_KEPT - 1) << "its alert is gone: the cursor stays on the last";
    EXPECT_EQ(shown.rows.front().sym, "NEW");
    EXPECT_EQ(shown.rows.back().sym, "S6");
}

}  // namespace
}  // namespace tw::testing
