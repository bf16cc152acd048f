// The table of bindings: every row can be set off, the footer and the docs say what it holds, and the
// actions do what the help says, the row cursor included.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/build_tree.hpp"
#include "../support/rows.hpp"
#include "model/views.hpp"
#include "road.hpp"
#include "ui/bindings.hpp"
#include "ui/keymap.hpp"
#include "ui/screen.hpp"

namespace tw {
namespace {

using term::KeyCode;
using term::KeyEvent;
using term::MouseButton;
using term::MouseEvent;
using term::MouseKind;
using testing::AppView;
using testing::press;
using testing::send;

std::string read_source(const std::string& path) {
    std::ifstream in(testing::in_build_tree(SOURCE_DIR) + "/" + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An event that sets the binding off, with the layout it lands in.
struct Fired {
    std::optional<KeyEvent> key;
    std::optional<MouseEvent> mouse;
};

Fired event_for(const Binding& b, const FrameLayout& layout) {
    const Trigger& t = b.trigger;
    switch (t.kind) {
        case Trigger::Kind::Key: return {KeyEvent::key(t.code), std::nullopt};
        case Trigger::Kind::Char: return {KeyEvent::character(t.ch, t.modifiers), std::nullopt};
        case Trigger::Kind::Digit: return {KeyEvent::character(U'5'), std::nullopt};
        case Trigger::Kind::AnyChar: return {KeyEvent::character(U'x'), std::nullopt};
        case Trigger::Kind::Mouse: break;
    }
    term::Rect at = layout.screen;
    if (t.region == Trigger::Region::Tab) at = layout.bar.cells.at(2).area;
    if (t.region == Trigger::Region::Row) at = layout.rows;
    return {std::nullopt, MouseEvent{t.mouse, t.button, at.x, at.y, term::ModNone}};
}

TEST(Bindings, EveryRowCanBeSetOff) {
    const FrameLayout layout = layout_frame(term::Rect{0, 0, 120, 40}, View{});
    for (const Binding& b : BINDINGS) {
        const Fired fired = event_for(b, layout);
        const Binding* found = fired.key ? binding_for(*fired.key, b.mode) : binding_for(*fired.mouse, b.mode, layout);
        EXPECT_EQ(found, &b) << keys_text(b) << " is shadowed by an earlier row";
    }
}

// The footer's, the detail pane's and the help screen's key help are made from the table, and each of
// their groups names a binding; so are the digits' words, from the tabs' list.
TEST(Bindings, HelpLinesAreMadeFromTheTable) {
    const struct {
        term::Line (*help)(const term::Style&, const term::Style&, Bindings);
        int Binding::*group;
        std::size_t groups;
        std::string text;
    } cases[] = {
        {footer_help, &Binding::footer, FOOTER.size(),
         "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  "},
        {detail_help, &Binding::detail, DETAIL_HELP.size(), " Esc:close  ↑↓:next symbol  p:pin "},
        {help_footer, &Binding::help, HELP_FOOTER.size(), "↑↓:scroll  PgUp/PgDn:page  ?/Esc:close  q:quit  "},
    };
    for (const auto& c : cases) {
        std::string help;
        for (const term::Span& span : c.help({}, {}, BINDINGS)) help += span.text;
        EXPECT_EQ(help, c.text);
        for (std::size_t g = 0; g < c.groups; ++g) {
            bool any = false;
            for (const Binding& b : BINDINGS) any = any || b.*c.group == static_cast<int>(g);
            EXPECT_TRUE(any) << c.text << ": group " << g << " names no binding";
        }
    }
    EXPECT_EQ(does_text(*binding_for(KeyEvent::character(U'1'), Mode::Normal)),
              "show a tab: 1 Volume, 2 Gainers, 3 Losers, 4 Gaps, 5 Active, 6 HOD, 7 Vol/Min, 8 All, 9 the after-hours "
              "list");
}

TEST(Bindings, ReadmeConfigDocAndManPageListTheTable) {
    const std::string readme = read_source("README.md");
    EXPECT_NE(readme.find("Keys and the mouse:\n\n" + readme_keys() + "\n"), std::string::npos)
        << "the README's key list should read:\n"
        << readme_keys();
    const std::string config = read_source("doc/config.md");
    EXPECT_NE(config.find("The actions and the keys they take by default:\n\n" + config_keys_doc() + "\n"),
              std::string::npos)
        << "doc/config.md's [keys] should read:\n"
        << config_keys_doc();
    const std::string man = read_source("doc/tapewatcher.1");
    EXPECT_NE(man.find(".SH KEYS\n" + man_keys() + ".SH "), std::string::npos) << "the KEYS section should read:\n"
                                                                               << man_keys();
}

// A tab of `n` rows, "S01" to "Snn" in the order of "8:All".
AppView numbered(std::size_t n) {
    AppView app = AppView::create(1000);
    app.tab = 7;
    for (std::size_t i = 1; i <= n; ++i) {
        char sym[8];
        std::snprintf(sym, sizeof sym, "S%02zu", i);
        app.rows.insert_or_assign(sym, testing::row(sym, 1.0));
    }
    return app;
}

// The cursor as the next frame leaves it, with room for `shown` rows.
TabPage frame(AppView& app, std::size_t shown) {
    TabPage page = read_page(app, app, shown);
    app.scroll = page.scroll;
    app.cursor = page.cursor;
    return page;
}

TEST(Cursor, HiddenUntilMovedThenEscHidesItAndEscClearsTheSearch) {
    AppView app = numbered(20);
    app.search_query = "S";
    press(app, KeyEvent::key(KeyCode::Down));
    EXPECT_FALSE(app.cursor);
    EXPECT_EQ(app.scroll, 1u) << "hidden, the keys scroll";
    press(app, KeyEvent::key(KeyCode::Enter));
    ASSERT_TRUE(app.cursor);
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S02") << "on the first row shown";
    press(app, KeyEvent::key(KeyCode::Down));
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S03");
    EXPECT_EQ(app.scroll, 1u) << "the cursor moves, the view stays";
    press(app, KeyEvent::key(KeyCode::Esc));
    EXPECT_FALSE(app.cursor);
    EXPECT_EQ(app.search_query, "S") << "the first Esc only hides the cursor";
    press(app, KeyEvent::key(KeyCode::Esc));
    EXPECT_EQ(app.search_query, "");
}

TEST(Cursor, StaysOnItsSymbolAcrossResorts) {
    AppView app = AppView::create(1000);  // "1:Volume": by volume, largest first
    for (int i = 1; i <= 30; ++i) {
        const std::string sym = "V" + std::to_string(i);
        auto r = testing::row(sym, 1.0);
        r.vol = i * 100;
        app.rows.insert_or_assign(sym, std::move(r));
    }
    press(app, KeyEvent::key(KeyCode::Enter));
    press(app, KeyEvent::key(KeyCode::Down));
    press(app, KeyEvent::key(KeyCode::Down));
    ASSERT_EQ(frame(app, 10).cursor->symbol, "V28");
    const struct {
        std::int64_t vol;
        std::size_t index, scroll;
    } cases[] = {
        {5000, 0, 0},   // to the top
        {150, 28, 19},  // near the bottom: the view follows it
        {2950, 1, 1},   // back up: the view follows it up
    };
    for (const auto& c : cases) {
        auto r = testing::row("V28", 1.0);
        r.vol = c.vol;
        app.rows.insert_or_assign("V28", std::move(r));
        const TabPage page = frame(app, 10);
        EXPECT_EQ(page.cursor->symbol, "V28") << c.vol;
        EXPECT_EQ(page.cursor->index, c.index) << c.vol;
        EXPECT_EQ(app.scroll, c.scroll) << c.vol;
        ASSERT_TRUE(page.cursor_row());
        EXPECT_EQ(page.rows.at(*page.cursor_row()).sym, "V28");
    }
}

TEST(Cursor, FollowsItsSymbolAcrossTabsElseStaysInSight) {
    AppView app = numbered(40);
    app.rows.insert_or_assign("S30", [] {
        auto r = testing::row("S30", 1.0);
        r.chg = 5.0;  // the one gainer
        return r;
    }());
    press(app, KeyEvent::key(KeyCode::Enter));
    for (int i = 0; i < 29; ++i) press(app, KeyEvent::key(KeyCode::Down));
    ASSERT_EQ(frame(app, 10).cursor->symbol, "S30");
    press(app, KeyEvent::character(U'2'));  // "2:Gainers" lists S30 alone
    TabPage page = frame(app, 10);
    EXPECT_EQ(page.cursor->symbol, "S30");
    EXPECT_EQ(page.cursor->index, 0u);
    press(app, KeyEvent::character(U'8'));
    page = frame(app, 10);
    EXPECT_EQ(page.cursor->symbol, "S30") << "back on its row of the long tab";
    EXPECT_EQ(app.scroll, 20u) << "brought into sight";
    press(app, KeyEvent::character(U'3'));  // "3:Losers": empty
    page = frame(app, 10);
    EXPECT_FALSE(page.cursor_row()) << "nothing to stand on";
    EXPECT_EQ(page.cursor->symbol, "S30") << "kept for when rows come back";
}

TEST(Cursor, AShrinkingTabKeepsItOnARowInSight) {
    AppView app = numbered(30);
    press(app, KeyEvent::key(KeyCode::Enter));
    for (int i = 0; i < 25; ++i) press(app, KeyEvent::key(KeyCode::Down));
    ASSERT_EQ(frame(app, 10).cursor->symbol, "S26");
    AppView smaller = numbered(12);
    smaller.tab = app.tab;
    smaller.scroll = app.scroll;
    smaller.cursor = app.cursor;
    const TabPage page = frame(smaller, 10);
    EXPECT_EQ(page.cursor->symbol, "S12") << "its symbol left: the last row";
    EXPECT_EQ(page.cursor->index, 11u);
    ASSERT_TRUE(page.cursor_row());
    EXPECT_EQ(page.rows.at(*page.cursor_row()).sym, "S12");
}

TEST(Pins, PKeyPinsTheCursorsSymbolAcrossTabsAndTheWatchlistView) {
    AppView app = numbered(20);
    press(app, KeyEvent::character(U'p'));
    EXPECT_TRUE(app.pins.empty()) << "nothing to pin while the cursor is hidden";
    press(app, KeyEvent::key(KeyCode::Enter));
    for (int i = 0; i < 9; ++i) press(app, KeyEvent::key(KeyCode::Down));
    ASSERT_EQ(frame(app, 5).cursor->symbol, "S10");
    press(app, KeyEvent::character(U'p'));
    EXPECT_EQ(app.pins, std::vector<std::string>{"S10"});
    TabPage page = frame(app, 5);
    EXPECT_EQ(page.rows.at(0).sym, "S10") << "pinned: at the top, the cursor with it";
    EXPECT_EQ(page.cursor->index, 0u);
    EXPECT_TRUE(page.pinned_row(0));
    EXPECT_FALSE(page.pinned_row(1));
    press(app, KeyEvent::character(U'1'));  // another tab: still first
    page = frame(app, 5);
    EXPECT_EQ(page.rows.at(0).sym, "S10");
    // The watchlist view, whatever the tab; a digit leaves it for that tab.
    press(app, KeyEvent::character(U'w'));
    EXPECT_TRUE(app.watchlist);
    page = frame(app, 5);
    EXPECT_EQ(page.count, 1u);
    EXPECT_EQ(page.rows.at(0).sym, "S10");
    press(app, KeyEvent::character(U'w'));
    EXPECT_FALSE(app.watchlist) << "w again goes back";
    press(app, KeyEvent::character(U'w'));
    press(app, KeyEvent::character(U'8'));
    EXPECT_FALSE(app.watchlist);
    EXPECT_EQ(app.tab, 7u);
    // p on the pinned row unpins it: the rows are as they were.
    ASSERT_EQ(frame(app, 5).cursor->symbol, "S10");
    press(app, KeyEvent::character(U'p'));
    EXPECT_TRUE(app.pins.empty());
    page = frame(app, 20);
    EXPECT_EQ(page.rows.at(0).sym, "S01");
    EXPECT_EQ(page.rows.at(9).sym, "S10");
}

TEST(Pins, PAfterAMoveWithNoFrameBetweenPinsTheRowMovedTo) {
    AppView app = numbered(20);
    press(app, KeyEvent::key(KeyCode::Enter));
    frame(app, 5);
    // A paste: the moves and p arrive together, before any frame.
    press(app, KeyEvent::key(KeyCode::Down));
    press(app, KeyEvent::key(KeyCode::Down));
    press(app, KeyEvent::character(U'p'));
    EXPECT_EQ(app.pins, std::vector<std::string>{"S03"});
}

TEST(Detail, EnterOnTheShownCursorOpensItEscClosesItAndTabsCloseIt) {
    AppView app = numbered(20);
    press(app, KeyEvent::key(KeyCode::Enter));
    EXPECT_FALSE(app.detail) << "the first Enter shows the cursor, as before";
    frame(app, 5);
    press(app, KeyEvent::key(KeyCode::Enter));
    EXPECT_TRUE(app.detail);
    press(app, KeyEvent::key(KeyCode::Down));
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S02") << "the arrows step to the next symbol";
    EXPECT_TRUE(app.detail);
    press(app, KeyEvent::key(KeyCode::Esc));
    EXPECT_FALSE(app.detail);
    EXPECT_TRUE(app.cursor) << "the first Esc only closes the pane";
    press(app, KeyEvent::key(KeyCode::Enter));
    press(app, KeyEvent::character(U'3'));
    EXPECT_FALSE(app.detail) << "another tab closes it";
    press(app, KeyEvent::key(KeyCode::Enter));
    press(app, KeyEvent::character(U'w'));
    EXPECT_FALSE(app.detail) << "so does the watchlist";
}

// p in the pane of a symbol that the watchlist view lists only because it is pinned: the pane stays on
// the symbol, so a second p pins it again instead of unpinning the row that took its place.
TEST(Detail, ThePaneKeepsItsSymbolWhenPUnpinsItInTheWatchlist) {
    AppView app = numbered(20);
    app.pins = {"S05", "S06", "S07"};
    press(app, KeyEvent::character(U'w'));
    press(app, KeyEvent::key(KeyCode::Enter));
    frame(app, 5);
    press(app, KeyEvent::key(KeyCode::Down));
    ASSERT_EQ(frame(app, 5).cursor->symbol, "S06");
    press(app, KeyEvent::key(KeyCode::Enter));
    ASSERT_TRUE(app.detail);
    press(app, KeyEvent::character(U'p'));
    EXPECT_EQ(app.pins, (std::vector<std::string>{"S05", "S07"}));
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S06") << "the pane still shows the symbol unpinned";
    press(app, KeyEvent::character(U'p'));
    EXPECT_EQ(app.pins, (std::vector<std::string>{"S05", "S07", "S06"})) << "the second p pins it again";
    press(app, KeyEvent::character(U'p'));
    press(app, KeyEvent::key(KeyCode::Esc));
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S07") << "closed, the cursor takes the row at its place";
    // The last pin unpinned from its pane: the list is empty and the pane stays on the symbol.
    app.pins = {"S09"};
    app.cursor.reset();
    press(app, KeyEvent::key(KeyCode::Enter));
    frame(app, 5);
    press(app, KeyEvent::key(KeyCode::Enter));
    press(app, KeyEvent::character(U'p'));
    const TabPage page = frame(app, 5);
    EXPECT_EQ(page.count, 0u);
    ASSERT_TRUE(page.cursor);
    EXPECT_EQ(page.cursor->symbol, "S09");
    EXPECT_TRUE(app.detail);
    const FrameData data = read_frame(app, app, layout_frame(term::Rect{0, 0, 120, 22}, app));
    ASSERT_TRUE(data.detail) << "the pane is drawn with no row listed";
    EXPECT_EQ(data.detail->symbol, "S09");
    EXPECT_FALSE(data.detail->pinned);
}

// The pane's symbol leaves the tab: the rows below move up one, so the next symbol down is the one
// that took its place, and up is the one above it, whether it stood inside the list or last.
TEST(Detail, TheArrowsFromASymbolThatLeftTheTabStepToItsNeighbours) {
    struct Case {
        std::size_t on;  // the pane's symbol's place, 0 for S01
        KeyCode key;
        const char* expected;
    };
    const Case cases[] = {
        {1, KeyCode::Down, "S03"},
        {1, KeyCode::Up, "S01"},
        {5, KeyCode::Up, "S05"},
        {5, KeyCode::Down, "S05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.on) + (c.key == KeyCode::Down ? " down" : " up"));
        AppView app = numbered(6);
        press(app, KeyEvent::key(KeyCode::Enter));
        frame(app, 5);
        for (std::size_t i = 0; i < c.on; ++i) press(app, KeyEvent::key(KeyCode::Down));
        frame(app, 5);
        press(app, KeyEvent::key(KeyCode::Enter));
        ASSERT_TRUE(app.detail);
        char left[8];
        std::snprintf(left, sizeof left, "S%02zu", c.on + 1);
        app.rows.insert_or_assign(left, testing::row(left, 0.0));  // no price: no tab lists it
        TabPage page = frame(app, 5);
        ASSERT_EQ(page.count, 5u);
        ASSERT_EQ(page.cursor->symbol, left) << "the pane stays on its symbol";
        frame(app, 5);  // a second frame before the key changes nothing
        press(app, KeyEvent::key(c.key));
        EXPECT_EQ(frame(app, 5).cursor->symbol, c.expected);
    }
}

TEST(Detail, AClickOnTheCursorsRowOpensIt) {
    AppView app = numbered(20);
    const FrameLayout layout = layout_frame(term::Rect{0, 0, 120, 17}, app);  // 5 table rows
    const auto click_row = [&](std::uint16_t row) {
        send(app, MouseEvent{MouseKind::Down, MouseButton::Left, layout.rows.x,
                             static_cast<std::uint16_t>(layout.rows.y + row), 0});
    };
    click_row(2);
    EXPECT_FALSE(app.detail) << "the first click shows the cursor there";
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S03");
    click_row(1);
    EXPECT_FALSE(app.detail) << "a click on another row moves the cursor";
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S02");
    click_row(1);
    EXPECT_TRUE(app.detail);
    click_row(3);
    const TabCell& tab1 = layout.bar.cells.at(0);
    send(app, MouseEvent{MouseKind::Down, MouseButton::Left, tab1.area.x, tab1.area.y, 0});
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S02") << "the pane covers the rows and the tabs";
    EXPECT_EQ(app.tab, 7u);
}

TEST(Mouse, WheelClickOnATabAndOnARow) {
    AppView app = numbered(40);
    const FrameLayout layout = layout_frame(term::Rect{0, 0, 120, 22}, app);  // 10 table rows
    ASSERT_EQ(page_size(layout), 10u);
    const auto act = [&](MouseEvent e) { return send(app, e, 10).redraw; };
    EXPECT_TRUE(act({MouseKind::ScrollDown, MouseButton::None, 50, 15, 0}));
    EXPECT_EQ(app.scroll, 3u) << "three rows a notch";
    for (int i = 0; i < 20; ++i) act({MouseKind::ScrollDown, MouseButton::None, 50, 15, 0});
    EXPECT_EQ(app.scroll, 30u) << "down to the last page";
    act({MouseKind::ScrollUp, MouseButton::None, 50, 15, 0});
    EXPECT_EQ(app.scroll, 27u);
    EXPECT_FALSE(act({MouseKind::Moved, MouseButton::None, 50, 15, 0})) << "motion does nothing";
    EXPECT_FALSE(act({MouseKind::Up, MouseButton::Left, 50, 15, 0})) << "a release does nothing";
    EXPECT_TRUE(
        act({MouseKind::Down, MouseButton::Left, layout.rows.x, static_cast<std::uint16_t>(layout.rows.y + 2), 0}));
    EXPECT_EQ(frame(app, 10).cursor->symbol, "S30") << "the third row shown";
    const TabCell& tab2 = layout.bar.cells.at(1);
    EXPECT_TRUE(act({MouseKind::Down, MouseButton::Left, static_cast<std::uint16_t>(tab2.area.x + 1), tab2.area.y, 0}));
    EXPECT_EQ(app.tab, 1u);
    EXPECT_EQ(app.scroll, 0u);
    EXPECT_FALSE(act({MouseKind::Down, MouseButton::Left, 0, 0, 0})) << "the summary box";
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

TEST(AlertsView, AShowsItTheMovesScrollItAndEscADigitOrAGoBack) {
    using term::KeyCode;
    using term::KeyEvent;
    AppView app = numbered(20);
    app.scroll = 4;
    press(app, KeyEvent::character(U'a'));
    EXPECT_TRUE(app.show_alerts);
    EXPECT_EQ(app.alerts_scroll, 0U);
    press(app, KeyEvent::key(KeyCode::Down));
    press(app, KeyEvent::key(KeyCode::PageDown));
    EXPECT_EQ(app.alerts_scroll, 6U);
    press(app, KeyEvent::key(KeyCode::Enter));  // no cursor on the alerts
    EXPECT_FALSE(app.cursor);
    EXPECT_EQ(app.scroll, 4U) << "the tab's scroll stays";
    press(app, KeyEvent::key(KeyCode::Esc));
    EXPECT_FALSE(app.show_alerts);
    press(app, KeyEvent::character(U'a'));
    press(app, KeyEvent::character(U'a'));
    EXPECT_FALSE(app.show_alerts);
    press(app, KeyEvent::character(U'a'));
    press(app, KeyEvent::character(U'3'));
    EXPECT_FALSE(app.show_alerts);
    EXPECT_EQ(app.tab, 2U);
}

// The views meet: the alerts view has no cursor to pin with and goes back to the view it was opened
// over; a search makes the pane and the alerts view give way to the rows it narrows.
TEST(Views, AlertsPaneWatchlistAndSearchGiveWayToEachOther) {
    AppView app = numbered(20);
    press(app, KeyEvent::key(KeyCode::Enter));
    press(app, KeyEvent::key(KeyCode::Down));
    frame(app, 5);
    press(app, KeyEvent::character(U'a'));
    press(app, KeyEvent::character(U'p'));
    EXPECT_TRUE(app.pins.empty()) << "p in the alerts view pins nothing, not the hidden tab's cursor";
    EXPECT_TRUE(app.show_alerts);
    press(app, KeyEvent::key(KeyCode::Esc));
    press(app, KeyEvent::character(U'p'));
    ASSERT_EQ(app.pins, std::vector<std::string>{"S02"});
    press(app, KeyEvent::character(U'w'));
    press(app, KeyEvent::character(U'a'));
    press(app, KeyEvent::character(U'w'));
    EXPECT_FALSE(app.show_alerts);
    EXPECT_TRUE(app.watchlist) << "w goes back to the watchlist the alerts were opened over";
    press(app, KeyEvent::character(U'a'));
    press(app, KeyEvent::character(U'/'));
    EXPECT_FALSE(app.show_alerts) << "a search narrows rows, not alerts";
    EXPECT_TRUE(app.search_mode);
    press(app, KeyEvent::key(KeyCode::Esc));
    frame(app, 5);
    press(app, KeyEvent::key(KeyCode::Enter));
    if (!app.detail) press(app, KeyEvent::key(KeyCode::Enter));
    ASSERT_TRUE(app.detail);
    press(app, KeyEvent::character(U'/'));
    EXPECT_FALSE(app.detail) << "the pane would hide the search being typed";
    EXPECT_TRUE(app.search_mode);
}

}  // namespace
}  // namespace tw
