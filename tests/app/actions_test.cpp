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

// A file that can't be opened gives an empty string rather than an error here, so the caller's
// search finds nothing and its EXPECT_NE reports that, printing the text it wanted.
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

// Turns a binding's trigger into one sample event that ought to match it. A trigger that covers a
// range gets one member of it: '5' for Digit, 'x' for AnyChar. The sample must be one that no
// earlier row of the same mode takes, or the lookup finds that row instead. A mouse event lands on
// the top-left cell of its region.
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
    if (t.region == Trigger::Region::Header) at = layout.table->table;
    return {std::nullopt, MouseEvent{t.mouse, t.button, at.x, at.y, term::ModNone}};
}

TEST(Bindings, EveryRowCanBeSetOff) {
    // The same layout serves both sides: event_for takes the click's cell from it and binding_for
    // gets it to place that cell, so the two can't disagree about where a tab or a row lies.
    const FrameLayout layout = layout_frame(term::Rect{0, 0, 120, 40}, View{});
    // b has to be a reference into BINDINGS: the check compares addresses, so two rows with equal
    // contents still count as different ones, and a copy would match nothing.
    for (const Binding& b : BINDINGS) {
        const Fired fired = event_for(b, layout);
        const Binding* found = fired.key ? binding_for(*fired.key, b.mode) : binding_for(*fired.mouse, b.mode, layout);
        EXPECT_EQ(found, &b) << keys_text(b) << " is shadowed by an earlier row";
    }
}

// The footer's, the alerts view's, the detail pane's and the help screen's key help are made from the
// table, and each of their groups names a binding; so are the digits' words, from the tabs' list.
TEST(Bindings, HelpLinesAreMadeFromTheTable) {
    // The pointer to member lets one loop check four help lines, though each keeps its group
    // numbers in a different field of Binding.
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
        {alerts_help, &Binding::alerts, ALERTS_HELP.size(),
         "↑↓jk:scroll  PgUp/PgDn:page  Enter:detail  a/Esc:back  q:quit  "},
    };
    for (const auto& c : cases) {
        std::string help;
        for (const term::Span& span : c.help({}, {}, BINDINGS)) help += span.text;
        EXPECT_EQ(help, c.text);
        // Group numbers run from 0 to groups - 1, and each must be the value of the chosen member
        // in at least one row, or the help line would advertise keys that no binding handles.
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
    // Heading, blank line and generated list must stand as one unbroken run, so a row that is
    // missing, reworded or out of order in the document fails. The message prints the whole list,
    // ready to be pasted in.
    EXPECT_NE(readme.find("Keys and the mouse:\n\n" + readme_keys() + "\n"), std::string::npos)
        << "the README's key list should read:\n"
        << readme_keys();
    const std::string config = read_source("doc/config.md");
    EXPECT_NE(config.find("The actions and the keys they take by default:\n\n" + config_keys_doc() + "\n"),
              std::string::npos)
        << "doc/config.md's [keys] should read:\n"
        << config_keys_doc();
    const std::string man = read_source("doc/tapewatcher.1");
    // The next .SH is part of the search, so the generated text must fill the section to its end:
    // a leftover entry after it fails as well.
    EXPECT_NE(man.find(".SH KEYS\n" + man_keys() + ".SH "), std::string::npos) << "the KEYS section should read:\n"
                                                                               << man_keys();
}

// A tab of `n` rows, "S01" to "Snn" in the order of "8:All".
AppView numbered(std::size_t n) {
    AppView app = AppView::create(1000);
    // Tabs count from 0 and keys from 1: tab 7 is the one that the key 8 shows.
    app.tab = 7;
    for (std::size_t i = 1; i <= n; ++i) {
        char sym[8];
        // Padding to two digits makes text order and number order agree, S02 before S10, for up to
        // 99 rows.
        std::snprintf(sym, sizeof sym, "S%02zu", i);
        app.rows.insert_or_assign(sym, testing::row(sym, 1.0));
    }
    return app;
}

// The cursor as the next frame leaves it, with room for `shown` rows.
TabPage frame(AppView& app, std::size_t shown) {
    // The page carries the scroll and the cursor as fitted to the rows present and the room for
    // them. Storing both makes them the starting point of the next key and the next frame; a test
    // that skips this step works with the cursor as the last key left it.
    TabPage page = read_page(app, app, shown);
    app.scroll = page.scroll;
    app.cursor = page.cursor;
    return page;
}

// Down has two meanings, told apart by whether app.cursor is set: it scrolls while the cursor is
// hidden and moves the cursor once Enter has shown it. Esc undoes one thing at a press, the cursor
// first and the search second.
TEST(Cursor, HiddenUntilMovedThenEscHidesItAndEscClearsTheSearch) {
    AppView app = numbered(20);
    app.search_query = "S";
    press(app, KeyEvent::key(KeyCode::Down));
    EXPECT_FALSE(app.cursor);
    EXPECT_EQ(app.scroll, 1u) << "hidden, the keys scroll";
    // The view has been scrolled by one, so S02 to S06 are in sight with room for five, and Enter
    // starts on S02. The next Down lands on S03, still in sight, hence a scroll that stays at 1.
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
    // Volumes run from 100 for V1 to 3000 for V30, so the list opens with V30, V29, V28, and two
    // moves down from the top reach V28 at index 2.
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
    // 5000 beats the other 29 volumes: index 0. 150 lies between V2's 200 and V1's 100, with 28
    // rows above it: index 28, and a page of 10 that ends there starts at 19. 2950 lies between
    // V30's 3000 and V29's 2900: index 1, and the view goes up just far enough to start there.
    const struct {
        std::int64_t vol;
        std::size_t index, scroll;
    } cases[] = {
        {5000, 0, 0},   // to the top
        {150, 28, 19},  // near the bottom: the view follows it
        {2950, 1, 1},   // back up: the view follows it up
    };
    // The cases run on one app and their order matters: the third expects scroll 1 because it
    // starts from the 19 that the second left. From scroll 0, index 1 would be in sight already
    // and the view would not move.
    for (const auto& c : cases) {
        auto r = testing::row("V28", 1.0);
        r.vol = c.vol;
        // Replacing the row changes where it sorts while the cursor holds on to the symbol, so the
        // next frame must find the symbol's new index instead of keeping the old one.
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
    // S01 plus 29 moves is S30, index 29. No frame comes between, so the key handling must advance
    // the cursor by itself. As the last of ten rows shown, index 29 puts the scroll at 20, which
    // is the value expected again on the return to this tab.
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

// The fallback when the cursor's symbol is gone: index 25 is past the end of twelve rows, so it is
// pulled back to 11, the last one, and the cursor takes that row's symbol.
TEST(Cursor, AShrinkingTabKeepsItOnARowInSight) {
    AppView app = numbered(30);
    press(app, KeyEvent::key(KeyCode::Enter));
    for (int i = 0; i < 25; ++i) press(app, KeyEvent::key(KeyCode::Down));
    ASSERT_EQ(frame(app, 10).cursor->symbol, "S26");
    AppView smaller = numbered(12);
    // Nothing is taken out of app; its tab, scroll and cursor are carried over to an app that has
    // just S01 to S12. The scroll matters too, as the old view started at 16, past the new end.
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
    // The pin is stored by symbol and moves its row to the top of the list: S10 goes from index 9
    // to 0, and the cursor's index goes with it because the cursor holds on to the symbol.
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
    EXPECT_TRUE(in_watchlist(app));
    page = frame(app, 5);
    EXPECT_EQ(page.count, 1u);
    EXPECT_EQ(page.rows.at(0).sym, "S10");
    press(app, KeyEvent::character(U'w'));
    EXPECT_FALSE(in_watchlist(app)) << "w again goes back";
    press(app, KeyEvent::character(U'w'));
    // Tab 0 has been under the watchlist since the 1 pressed above, so ending on tab 7 shows that
    // the digit both left the view and chose its own tab.
    press(app, KeyEvent::character(U'8'));
    EXPECT_FALSE(in_watchlist(app));
    EXPECT_EQ(app.tab, 7u);
    // p on the pinned row unpins it: the rows are as they were.
    ASSERT_EQ(frame(app, 5).cursor->symbol, "S10");
    press(app, KeyEvent::character(U'p'));
    EXPECT_TRUE(app.pins.empty());
    // Room for twenty rows puts the whole tab on the page, so places 0 and 9 can both be read.
    // With the pin gone, S10 is back at index 9.
    page = frame(app, 20);
    EXPECT_EQ(page.rows.at(0).sym, "S01");
    EXPECT_EQ(page.rows.at(9).sym, "S10");
}

TEST(Pins, PAfterAMoveWithNoFrameBetweenPinsTheRowMovedTo) {
    AppView app = numbered(20);
    press(app, KeyEvent::key(KeyCode::Enter));
    // Settles the cursor on S01. If p took the symbol of this last frame it would pin S01; it has
    // to take the row that the two moves reached, S03.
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
    EXPECT_FALSE(is_open(app, Over::Detail)) << "the first Enter shows the cursor, as before";
    frame(app, 5);
    // Enter depends on the cursor: hidden, it shows it; shown, it opens the pane. Esc on the pane
    // leaves the cursor in place, so a single Enter is enough to open the pane again.
    press(app, KeyEvent::key(KeyCode::Enter));
    EXPECT_TRUE(is_open(app, Over::Detail));
    press(app, KeyEvent::key(KeyCode::Down));
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S02") << "the arrows step to the next symbol";
    EXPECT_TRUE(is_open(app, Over::Detail));
    press(app, KeyEvent::key(KeyCode::Esc));
    EXPECT_FALSE(is_open(app, Over::Detail));
    EXPECT_TRUE(app.cursor) << "the first Esc only closes the pane";
    press(app, KeyEvent::key(KeyCode::Enter));
    press(app, KeyEvent::character(U'3'));
    EXPECT_FALSE(is_open(app, Over::Detail)) << "another tab closes it";
    press(app, KeyEvent::key(KeyCode::Enter));
    press(app, KeyEvent::character(U'w'));
    EXPECT_FALSE(is_open(app, Over::Detail)) << "so does the watchlist";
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
    ASSERT_TRUE(is_open(app, Over::Detail));
    // S06 drops out of the list and S07 moves up to index 1. The open pane is what keeps the frame
    // from giving the cursor to S07, as it does once Esc has closed the pane.
    press(app, KeyEvent::character(U'p'));
    EXPECT_EQ(app.pins, (std::vector<std::string>{"S05", "S07"}));
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S06") << "the pane still shows the symbol unpinned";
    // A new pin goes to the end, so S06 comes back after S07 and not in its old place.
    press(app, KeyEvent::character(U'p'));
    EXPECT_EQ(app.pins, (std::vector<std::string>{"S05", "S07", "S06"})) << "the second p pins it again";
    press(app, KeyEvent::character(U'p'));
    press(app, KeyEvent::key(KeyCode::Esc));
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S07") << "closed, the cursor takes the row at its place";
    // The last pin unpinned from its pane: the list is empty and the pane stays on the symbol.
    app.pins = {"S09"};
    // The view is still the watchlist, as the Esc above closed just the pane. With the cursor
    // cleared, the first Enter shows it on S09, the one row, and the second opens the pane.
    app.cursor.reset();
    press(app, KeyEvent::key(KeyCode::Enter));
    frame(app, 5);
    press(app, KeyEvent::key(KeyCode::Enter));
    press(app, KeyEvent::character(U'p'));
    const TabPage page = frame(app, 5);
    EXPECT_EQ(page.count, 0u);
    ASSERT_TRUE(page.cursor);
    EXPECT_EQ(page.cursor->symbol, "S09");
    EXPECT_TRUE(is_open(app, Over::Detail));
    // An empty list has no row to take the pane's symbol from, so read_frame must get it from the
    // view, and pinned must already reflect the p just pressed.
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
    // With 1, S02 goes and S01, S03, S04, S05, S06 remain: Down takes S03, which now has index 1,
    // and Up takes S01 at index 0. With 5, S06 goes and S05 at index 4 is the last row, so it is
    // the neighbour for both keys.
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
        ASSERT_TRUE(is_open(app, Over::Detail));
        char left[8];
        std::snprintf(left, sizeof left, "S%02zu", c.on + 1);
        app.rows.insert_or_assign(left, testing::row(left, 0.0));  // no price: no tab lists it
        TabPage page = frame(app, 5);
        ASSERT_EQ(page.count, 5u);
        ASSERT_EQ(page.cursor->symbol, left) << "the pane stays on its symbol";
        // A frame writes its cursor back to the app, so this one starts from a cursor whose symbol
        // is already missing. That its place was taken by another row must not be forgotten here,
        // or Down from index 1 would skip S03 and land on S04.
        frame(app, 5);  // a second frame before the key changes nothing
        press(app, KeyEvent::key(c.key));
        EXPECT_EQ(frame(app, 5).cursor->symbol, c.expected);
    }
}

TEST(Detail, AClickOnTheCursorsRowOpensIt) {
    AppView app = numbered(20);
    // The layout is taken once, before the pane opens, so the later clicks still aim at the cells
    // of the rows and tabs that the pane then covers.
    const FrameLayout layout = layout_frame(term::Rect{0, 0, 120, 17}, app);  // 5 table rows
    const auto click_row = [&](std::uint16_t row) {
        send(app, MouseEvent{MouseKind::Down, MouseButton::Left, layout.rows.x,
                             static_cast<std::uint16_t>(layout.rows.y + row), 0});
    };
    click_row(2);
    EXPECT_FALSE(is_open(app, Over::Detail)) << "the first click shows the cursor there";
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S03");
    click_row(1);
    EXPECT_FALSE(is_open(app, Over::Detail)) << "a click on another row moves the cursor";
    EXPECT_EQ(frame(app, 5).cursor->symbol, "S02");
    // The same cell as before: a click that finds the cursor already on its row does what Enter
    // does there and opens the pane.
    click_row(1);
    EXPECT_TRUE(is_open(app, Over::Detail));
    // With the pane open, neither the row at this cell, S04, nor the first tab may react: the
    // cursor stays on S02 and the tab on 7.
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
    // Twenty more notches from 3 would reach 63, but the last full page of 40 rows starts at 40 -
    // 10 = 30.
    for (int i = 0; i < 20; ++i) act({MouseKind::ScrollDown, MouseButton::None, 50, 15, 0});
    EXPECT_EQ(app.scroll, 30u) << "down to the last page";
    act({MouseKind::ScrollUp, MouseButton::None, 50, 15, 0});
    EXPECT_EQ(app.scroll, 27u);
    EXPECT_FALSE(act({MouseKind::Moved, MouseButton::None, 50, 15, 0})) << "motion does nothing";
    EXPECT_FALSE(act({MouseKind::Up, MouseButton::Left, 50, 15, 0})) << "a release does nothing";
    // The view starts at index 27, so the third row shown is index 29, S30.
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

// Three alerts, newest first, as the alerts view lists them.
AlertsShown three_alerts() {
    AlertsShown a;
    // The three symbols are rows of numbered(20) too, so a pane opened on an alert has a row
    // behind it.
    a.rows = {{"14:03:27", "S03", "new high", "new high 1.10 (HOD# 6)"},
              {"14:02:59", "S07", "move 5% in 5m", "up 6.2% from 0.70 to 0.74"},
              {"14:01:00", "S11", "rvol over 5", "relative volume 5.4x, over 5x"}};
    return a;
}

term::Event key_event(KeyCode code) { return KeyEvent::key(code); }
term::Event char_event(char32_t c) { return KeyEvent::character(c); }

// What the screen shows after each sequence of keys, from a tab of 20 rows with two of them pinned and
// three alerts: the list, what stands over it (bottom first), the cursor and the search. A frame is
// drawn after each key, as the loop does.
TEST(Views, EscClosesWhatWasOpenedLastThenLeavesTheWatchlist) {
    struct Case {
        const char* name;
        std::vector<term::Event> keys;
        ListKind list;
        // Compared in order, from the bottom up: the pane opened over the alerts, {Alerts,
        // Detail}, is a different state from the alerts opened over the pane.
        std::vector<Over> over;
        // The list's own cursor. The alerts view has a separate one, which is why cases that press
        // Enter there still expect false.
        bool cursor;
        std::string query;
    };
    const ListKind tab = ListKind::Tab;
    const ListKind watchlist = ListKind::Watchlist;
    // app.over works as a stack. Enter, Enter, a builds Detail then Alerts, and Esc takes off just
    // the top, leaving Detail. a, Enter builds Alerts then Detail, and there another a removes
    // both, as a digit does. When nothing stands over the list, Esc goes on to the cursor, then
    // the search, then the watchlist view itself.
    const Case cases[] = {
        {"Esc on a tab with nothing left to do stays on it", {key_event(KeyCode::Esc)}, tab, {}, false, ""},
        {"Esc in the watchlist view with nothing left goes back to the tab",
         {char_event(U'w'), key_event(KeyCode::Esc)},
         tab,
         {},
         false,
         ""},
        {"Esc in the watchlist view hides the cursor first",
         {char_event(U'w'), key_event(KeyCode::Enter), key_event(KeyCode::Esc)},
         watchlist,
         {},
         false,
         ""},
        {"then leaves the view",
         {char_event(U'w'), key_event(KeyCode::Enter), key_event(KeyCode::Esc), key_event(KeyCode::Esc)},
         tab,
         {},
         false,
         ""},
        {"the pane in the watchlist view closes first",
         {char_event(U'w'), key_event(KeyCode::Enter), key_event(KeyCode::Enter), key_event(KeyCode::Esc)},
         watchlist,
         {},
         true,
         ""},
        {"a search kept in the watchlist view is cleared before the view is left",
         {char_event(U'w'), char_event(U'/'), char_event(U'S'), key_event(KeyCode::Enter), key_event(KeyCode::Esc)},
         watchlist,
         {},
         false,
         ""},
        {"a search typed over the watchlist view stands over it",
         {char_event(U'w'), char_event(U'/'), char_event(U'S')},
         watchlist,
         {Over::Search},
         false,
         "S"},
        {"the alerts opened over the pane give it back",
         {key_event(KeyCode::Enter), key_event(KeyCode::Enter), char_event(U'a'), key_event(KeyCode::Esc)},
         tab,
         {Over::Detail},
         true,
         ""},
        {"Enter in the alerts view opens its alert's pane over it",
         {char_event(U'a'), key_event(KeyCode::Down), key_event(KeyCode::Enter)},
         tab,
         {Over::Alerts, Over::Detail},
         false,
         ""},
        {"Esc in that pane goes back to the alerts view",
         {char_event(U'a'), key_event(KeyCode::Enter), key_event(KeyCode::Esc)},
         tab,
         {Over::Alerts},
         false,
         ""},
        {"and Esc again to the list",
         {char_event(U'a'), key_event(KeyCode::Enter), key_event(KeyCode::Esc), key_event(KeyCode::Esc)},
         tab,
         {},
         false,
         ""},
        {"a in that pane leaves the alerts",
         {char_event(U'a'), key_event(KeyCode::Enter), char_event(U'a')},
         tab,
         {},
         false,
         ""},
        {"w in the alerts view over the watchlist goes back to it",
         {char_event(U'w'), char_event(U'a'), char_event(U'w')},
         watchlist,
         {},
         false,
         ""},
        {"a digit closes everything for its tab",
         {char_event(U'w'), char_event(U'a'), key_event(KeyCode::Enter), char_event(U'3')},
         tab,
         {},
         false,
         ""},
        {"a search makes way for the rows: the pane and the alerts close",
         {key_event(KeyCode::Enter), key_event(KeyCode::Enter), char_event(U'a'), char_event(U'/')},
         tab,
         {Over::Search},
         true,
         ""},
    };
    const AlertsShown alerts = three_alerts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppView app = numbered(20);
        // Two pins give the watchlist view rows to put a cursor on; in an empty one Enter would
        // have nothing to show or open.
        app.pins = {"S04", "S09"};
        for (const term::Event& e : c.keys) {
            send(app, e, 5, true, &alerts);
            frame(app, 5);
        }
        EXPECT_EQ(app.list, c.list);
        std::vector<Over> over;
        for (const Layer& l : app.over) over.push_back(l.kind);
        EXPECT_EQ(over, c.over);
        EXPECT_EQ(app.cursor.has_value(), c.cursor);
        EXPECT_EQ(app.search_query, c.query);
    }
}

// The alerts view's cursor: the arrows and pages move it within the list, Enter or a click on it opens
// its alert's pane, whose arrows step through the alerts' symbols and whose p pins the pane's symbol.
TEST(AlertsView, TheCursorMovesEnterOpensItsSymbolAndThePaneStepsThroughTheAlerts) {
    const AlertsShown alerts = three_alerts();
    AppView app = numbered(20);
    const auto act = [&](const term::Event& e) { return send(app, e, 2, true, &alerts); };
    act(char_event(U'a'));
    EXPECT_EQ(app.alerts_cursor, 0U) << "on the newest alert";
    act(key_event(KeyCode::Up));
    EXPECT_EQ(app.alerts_cursor, 0U);
    // From alert 0 a page of two goes to 2, the last. To show 2 as the second of two rows the list
    // must start at 1. The next PageDown has nowhere to go and stays at 2.
    act(key_event(KeyCode::PageDown));
    EXPECT_EQ(app.alerts_cursor, 2U);
    EXPECT_EQ(app.alerts_scroll, 1U) << "a page of two rows keeps the cursor in sight";
    act(key_event(KeyCode::PageDown));
    EXPECT_EQ(app.alerts_cursor, 2U) << "the last alert";
    act(char_event(U'k'));
    EXPECT_EQ(app.alerts_cursor, 1U);
    act(char_event(U'p'));
    EXPECT_TRUE(app.pins.empty()) << "p in the list pins nothing";
    // The cursor is on alert 1, so the pane takes S07. The symbol is kept in the top layer itself,
    // apart from app.cursor, which belongs to the list below and stays unset.
    act(key_event(KeyCode::Enter));
    ASSERT_EQ(top(app), Over::Detail);
    EXPECT_EQ(app.over.back().symbol, "S07");
    EXPECT_FALSE(app.cursor) << "the tab's cursor is not moved";
    // A step in the pane moves the alerts cursor along with the symbol, from 1 to 2, which is why
    // Esc later lands on S11's alert. At the last alert another Down leaves the symbol alone.
    act(key_event(KeyCode::Down));
    EXPECT_EQ(app.over.back().symbol, "S11") << "the pane steps to the next alert's symbol";
    act(key_event(KeyCode::Down));
    EXPECT_EQ(app.over.back().symbol, "S11");
    EXPECT_TRUE(act(char_event(U'p')).pins_changed);
    EXPECT_EQ(app.pins, std::vector<std::string>{"S11"});
    act(key_event(KeyCode::Esc));
    EXPECT_EQ(top(app), Over::Alerts);
    EXPECT_EQ(app.alerts_cursor, 2U) << "back on the alert the pane showed";
    // A click on another alert moves the cursor there, a click on the cursor's alert opens it.
    const FrameLayout layout = layout_frame(term::Rect{0, 0, 120, 14}, app);
    // The click's cell comes from this layout and the page size from the 2 that act passes, so the
    // two have to agree before the clicks mean anything.
    ASSERT_EQ(page_size(layout), 2U);
    const auto click = [&](std::uint16_t row) {
        act(MouseEvent{MouseKind::Down, MouseButton::Left, layout.rows.x,
                       static_cast<std::uint16_t>(layout.rows.y + row), 0});
    };
    // alerts_scroll is still 1, so the top row shown is alert 1, S07. The first click moves the
    // cursor there from 2; the second finds it there and opens the pane.
    click(0);
    EXPECT_EQ(app.alerts_cursor, 1U) << "the first alert shown, scrolled by one";
    EXPECT_EQ(top(app), Over::Alerts);
    click(0);
    ASSERT_EQ(top(app), Over::Detail);
    EXPECT_EQ(app.over.back().symbol, "S07");
}

TEST(AlertsView, AShowsItTheMovesScrollItAndEscADigitOrAGoBack) {
    using term::KeyCode;
    using term::KeyEvent;
    AppView app = numbered(20);
    // A scroll other than 0 makes it visible if a key meant for the alerts view moves the tab's
    // list instead.
    app.scroll = 4;
    press(app, KeyEvent::character(U'a'));
    EXPECT_TRUE(is_open(app, Over::Alerts));
    EXPECT_EQ(app.alerts_scroll, 0U);
    // No alerts are handed over here, so the view's list is empty. Moves and Enter must cope with
    // having no row, and must not fall through to the tab beneath, which has rows to scroll and a
    // cursor to show.
    press(app, KeyEvent::key(KeyCode::Down));
    press(app, KeyEvent::key(KeyCode::PageDown));
    EXPECT_EQ(app.alerts_cursor, 0U) << "no alerts: the cursor has nowhere to go";
    press(app, KeyEvent::key(KeyCode::Enter));  // no alert to open
    EXPECT_FALSE(is_open(app, Over::Detail));
    EXPECT_FALSE(app.cursor);
    EXPECT_EQ(app.scroll, 4U) << "the tab's scroll stays";
    press(app, KeyEvent::key(KeyCode::Esc));
    EXPECT_FALSE(is_open(app, Over::Alerts));
    press(app, KeyEvent::character(U'a'));
    press(app, KeyEvent::character(U'a'));
    EXPECT_FALSE(is_open(app, Over::Alerts));
    press(app, KeyEvent::character(U'a'));
    press(app, KeyEvent::character(U'3'));
    EXPECT_FALSE(is_open(app, Over::Alerts));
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
    // The tab's cursor is on S02 and still set beneath the alerts, so p has a symbol within reach
    // and must leave it alone. After Esc the same key pins that S02.
    press(app, KeyEvent::character(U'p'));
    EXPECT_TRUE(app.pins.empty()) << "p in the alerts view pins nothing, not the hidden tab's cursor";
    EXPECT_TRUE(is_open(app, Over::Alerts));
    press(app, KeyEvent::key(KeyCode::Esc));
    press(app, KeyEvent::character(U'p'));
    ASSERT_EQ(app.pins, std::vector<std::string>{"S02"});
    press(app, KeyEvent::character(U'w'));
    press(app, KeyEvent::character(U'a'));
    // On the bare watchlist w would go back to the tab, but with the alerts on top it just closes
    // those. Had it done both, the list would be the tab again.
    press(app, KeyEvent::character(U'w'));
    EXPECT_FALSE(is_open(app, Over::Alerts));
    EXPECT_TRUE(in_watchlist(app)) << "w goes back to the watchlist the alerts were opened over";
    press(app, KeyEvent::character(U'a'));
    press(app, KeyEvent::character(U'/'));
    EXPECT_FALSE(is_open(app, Over::Alerts)) << "a search narrows rows, not alerts";
    EXPECT_TRUE(searching(app));
    press(app, KeyEvent::key(KeyCode::Esc));
    frame(app, 5);
    press(app, KeyEvent::key(KeyCode::Enter));
    // The first Enter opens the pane if the cursor is still shown after the search, and merely
    // shows the cursor if not. The second is pressed in the latter case alone, so the test goes on
    // from an open pane either way.
    if (!is_open(app, Over::Detail)) press(app, KeyEvent::key(KeyCode::Enter));
    ASSERT_TRUE(is_open(app, Over::Detail));
    press(app, KeyEvent::character(U'/'));
    EXPECT_FALSE(is_open(app, Over::Detail)) << "the pane would hide the search being typed";
    EXPECT_TRUE(searching(app));
}

// A key added since the first keys that can do nothing now says why, in the footer; one that acts, and
// the first keys whatever they do, say nothing.
struct Said {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores, as GoogleTest requires.
    std::string name;
    std::size_t rows;              // in the tab
    std::vector<KeyEvent> before;  // pressed first, each followed by a frame
    KeyEvent key;
    // False stands for a config that keeps the alerts off the screen. It is passed on for the
    // tested key alone, not for the keys in before.
    bool alerts_view = true;
    std::optional<std::string> notice;
};

class IdleKeys : public ::testing::TestWithParam<Said> {};

TEST_P(IdleKeys, SayWhy) {
    const Said& c = GetParam();
    AppView app = numbered(c.rows);
    for (const KeyEvent& k : c.before) {
        press(app, k);
        frame(app, 5);
    }
    // The notice is taken from the result of this one press, so whatever the keys before it said
    // doesn't count. No alerts are passed, hence the expected text that there are none yet.
    EXPECT_EQ(send(app, c.key, 5, c.alerts_view).notice, c.notice);
}

const KeyEvent ENTER = KeyEvent::key(KeyCode::Enter);
const KeyEvent ESC = KeyEvent::key(KeyCode::Esc);
const KeyEvent P = KeyEvent::character(U'p');
const KeyEvent W = KeyEvent::character(U'w');
const KeyEvent A = KeyEvent::character(U'a');
const KeyEvent R = KeyEvent::character(U'r');
const KeyEvent GT = KeyEvent::character(U'>');

// The keys before decide the outcome. After one ENTER the cursor is shown, so the next opens the
// pane and says nothing; after two the pane is open already and a third explains itself. The empty
// watchlist needs no empty tab, as five rows without a pin leave it with none. The function at the
// end gives each test its case's name in place of a number.
INSTANTIATE_TEST_SUITE_P(
    Notices, IdleKeys,
    ::testing::Values(
        Said{"p_without_the_cursor", 5, {}, P, true, "p pins the row under the cursor: Enter shows it"},
        Said{"p_on_the_cursor_pins", 5, {ENTER}, P, true, std::nullopt},
        Said{"p_in_an_empty_tab", 0, {ENTER}, P, true, "p pins the row under the cursor: this tab has no rows"},
        Said{"p_in_an_empty_watchlist",
             5,
             {W, ENTER},
             P,
             true,
             "p pins the row under the cursor: the watchlist has no rows"},
        Said{"p_in_the_alerts_view",
             5,
             {ENTER, A},
             P,
             true,
             "p pins the row under the cursor, in a tab: a goes back to it"},
        Said{"enter_shows_the_cursor", 5, {}, ENTER, true, std::nullopt},
        Said{"enter_opens_the_pane", 5, {ENTER}, ENTER, true, std::nullopt},
        Said{"enter_in_an_empty_tab", 0, {}, ENTER, true, "Enter shows the row cursor: this tab has no rows"},
        Said{"enter_on_the_open_pane",
             5,
             {ENTER, ENTER},
             ENTER,
             true,
             "Enter opens the detail view: it is open, Esc closes it"},
        Said{"enter_in_the_alerts_view",
             5,
             {A},
             ENTER,
             true,
             "Enter opens the detail view of an alert's symbol: there are no alerts yet"},
        Said{"a_shows_the_alerts", 5, {}, A, true, std::nullopt},
        Said{"a_with_the_alerts_off_the_screen",
             5,
             {},
             A,
             false,
             "a shows the alerts: the config keeps them off the screen ([alerts] screen = false)"},
        Said{"w_shows_the_watchlist", 0, {}, W, true, std::nullopt},
        Said{"tab_steps", 5, {}, KeyEvent::key(KeyCode::Tab), true, std::nullopt},
        Said{"tab_under_the_pane",
             5,
             {ENTER, ENTER},
             KeyEvent::key(KeyCode::Tab),
             true,
             "Tab and Shift-Tab step through the lists: Esc closes the detail view first"},
        Said{"r_in_the_lists_own_order", 5, {}, R, true, "r reverses a sort you picked: > or < picks a column"},
        Said{"r_after_a_column_is_picked", 5, {GT}, R, true, std::nullopt},
        Said{"gt_sorts", 5, {}, GT, true, std::nullopt},
        Said{"gt_under_the_pane", 5, {ENTER, ENTER}, GT, true, "> < and r sort the rows: Esc goes back to them"},
        Said{"lt_under_the_alerts",
             5,
             {A},
             KeyEvent::character(U'<'),
             true,
             "> < and r sort the rows: a goes back to them"},
        // The first keys stay silent where they do nothing.
        Said{"esc_with_nothing_to_clear", 5, {}, ESC, true, std::nullopt},
        Said{"up_at_the_top", 5, {}, KeyEvent::key(KeyCode::Up), true, std::nullopt},
        Said{"down_in_an_empty_tab", 0, {}, KeyEvent::key(KeyCode::Down), true, std::nullopt},
        Said{"a_digit_on_its_own_tab", 5, {}, KeyEvent::character(U'8'), true, std::nullopt}),
    [](const ::testing::TestParamInfo<Said>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tw
