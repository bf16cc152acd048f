/*
 * Sends key, mouse, resize and focus events to the loop's dispatch and checks both what they leave
 * in the view (scroll, tab, search text, open layers, pins) and what the returned Reaction asks of
 * the caller. Events go through send(), or press(), which keeps just the quit flag; one test calls
 * dispatch itself to leave the screen's size out. State lives in the AppView a test builds, so
 * events sent to one AppView add up, and scroll is set by hand where a reset or a clamp has to
 * show.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../support/row_map_access.hpp"
#include "../support/rows.hpp"
#include "model/views.hpp"
#include "road.hpp"

namespace tw {
namespace {

using term::KeyCode;
using term::KeyEvent;
using testing::AppView;
using testing::press;

KeyEvent ch(char32_t c, std::uint8_t mods = term::ModNone) { return KeyEvent::character(c, mods); }
KeyEvent key(KeyCode code) { return KeyEvent::key(code); }

// An App whose first tab lists `n` rows.
AppView app_with_rows(std::size_t n, std::size_t max_rows = 1000) {
    AppView app = AppView::create(max_rows);
    // All `n` rows go in even when `n` is above max_rows: the cap acts on what a tab lists, so 30
    // rows under a cap of 25 scroll as 25.
    for (std::size_t i = 0; i < n; ++i) {
        auto r = testing::row("S" + std::to_string(i));
        testing::put_row(app.rows, r);
    }
    return app;
}

// One key press and the scroll it must leave. `start` is set by hand and may lie past the limit,
// as when a tab has lost rows since it was scrolled; `page` 0 is a screen with no room for table
// rows.
struct ScrollCase {
    const char* name;
    std::size_t rows;
    std::size_t page;
    std::size_t start;
    KeyEvent key;
    std::size_t expected;
};

class Scrolling : public ::testing::TestWithParam<ScrollCase> {};

// The limit is the rows less the page, and not below 0. Down and PageDown add 1 or a page and then
// stop at the limit, even when that pulls scroll back; Up and PageUp subtract and stop at 0
// without looking at the limit.
TEST_P(Scrolling, MovesAndClamps) {
    const auto& c = GetParam();
    AppView app = app_with_rows(c.rows);
    app.scroll = c.start;
    EXPECT_FALSE(press(app, c.key, c.page));
    EXPECT_EQ(app.scroll, c.expected);
}

// 30 rows on a page of 20 give a limit of 10: PageDown from 25 gives min(45, 10) = 10, while
// PageUp from there gives 25 - 20 = 5. With a page of 0 the limit is the row count itself, so
// PageDown from 45 comes back to 30, and from 7 it stays at 7.
INSTANTIATE_TEST_SUITE_P(
    Keys, Scrolling,
    ::testing::Values(ScrollCase{"down_stops_at_limit", 30, 20, 10, key(KeyCode::Down), 10},
                      ScrollCase{"j_moves_down", 30, 20, 3, ch('j'), 4},
                      ScrollCase{"pagedown_from_0", 30, 20, 0, key(KeyCode::PageDown), 10},
                      ScrollCase{"pageup_from_10", 30, 20, 10, key(KeyCode::PageUp), 0},
                      ScrollCase{"pageup_stops_at_0", 30, 20, 5, key(KeyCode::PageUp), 0},
                      ScrollCase{"up_at_0", 30, 20, 0, key(KeyCode::Up), 0},
                      ScrollCase{"k_moves_up", 30, 20, 4, ch('k'), 3},
                      ScrollCase{"page0_pageup_stays", 30, 0, 7, key(KeyCode::PageUp), 7},
                      ScrollCase{"page0_pagedown_stays", 30, 0, 7, key(KeyCode::PageDown), 7},
                      ScrollCase{"page0_pagedown_pulls_back", 30, 0, 45, key(KeyCode::PageDown), 30},
                      ScrollCase{"page0_down_to_row_count", 30, 0, 29, key(KeyCode::Down), 30},
                      ScrollCase{"page0_down_past_count", 30, 0, 30, key(KeyCode::Down), 30},
                      ScrollCase{"few_rows_down_gives_0", 5, 20, 0, key(KeyCode::Down), 0},
                      ScrollCase{"few_rows_pagedown_gives_0", 5, 20, 3, key(KeyCode::PageDown), 0},
                      ScrollCase{"shrunk_tab_down_to_limit", 30, 20, 25, key(KeyCode::Down), 10},
                      ScrollCase{"shrunk_tab_pagedown_to_limit", 30, 20, 25, key(KeyCode::PageDown), 10},
                      ScrollCase{"shrunk_tab_up_from_old", 30, 20, 25, key(KeyCode::Up), 24},
                      ScrollCase{"shrunk_tab_pageup_from_old", 30, 20, 25, key(KeyCode::PageUp), 5},
                      ScrollCase{"empty_tab_down", 0, 20, 0, key(KeyCode::Down), 0},
                      ScrollCase{"upper_j_does_nothing", 30, 20, 3, ch('J'), 3},
                      ScrollCase{"upper_k_does_nothing", 30, 20, 3, ch('K'), 3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Keys, DownCountsRowsOfTheActiveTabAfterLimitAndSearch) {
    AppView app = app_with_rows(30, 25);  // max_rows caps the tab at 25
    EXPECT_FALSE(press(app, key(KeyCode::PageDown), 20));
    EXPECT_EQ(app.scroll, 5u);
    app.search_query = "S1";  // S1, S10..S19: 11 rows
    app.scroll = 0;
    press(app, key(KeyCode::PageDown), 4);
    EXPECT_EQ(app.scroll, 4u);
    press(app, key(KeyCode::PageDown), 4);
    // 4 + 4 is 8, cut to the limit of 11 - 4 = 7.
    EXPECT_EQ(app.scroll, 7u);
    app.tab = 8;  // after-hours rows counted there
    app.ah_rows = {AhRow{"S1", std::nullopt, 1, 1, 1, 1, 1}, AhRow{"S12", std::nullopt, 1, 1, 1, 1, 1},
                   AhRow{"X", std::nullopt, 1, 1, 1, 1, 1}};
    app.scroll = 0;
    // The query S1 still holds, so S1 and S12 count and X does not: two rows on a page of 1 give a
    // limit of 1. Counting X would let the second Down reach 2.
    press(app, key(KeyCode::Down), 1);
    EXPECT_EQ(app.scroll, 1u);
    press(app, key(KeyCode::Down), 1);
    EXPECT_EQ(app.scroll, 1u);
}

// press() only reports that an event quits, so one App can take all these keys. Alt and Shift make
// no difference to q, nor Alt to Ctrl-c; c needs Control, and Q is another character than q.
TEST(Keys, QuitKeysInNormalMode) {
    AppView app = app_with_rows(3);
    EXPECT_TRUE(press(app, ch('q'), 10));
    EXPECT_TRUE(press(app, ch('q', term::ModAlt | term::ModShift), 10));
    EXPECT_TRUE(press(app, ch('c', term::ModControl), 10));
    EXPECT_TRUE(press(app, ch('c', term::ModControl | term::ModAlt), 10));
    EXPECT_FALSE(press(app, ch('c'), 10));
    EXPECT_FALSE(press(app, ch('Q'), 10));
    EXPECT_FALSE(press(app, ch('x', term::ModControl), 10));
}

// Ctrl-z stops the program as the shell's job in normal mode (the loop sends the stop), and changes
// nothing of the view; in search mode it is typed, as Ctrl-c is.
TEST(Keys, CtrlZSuspendsInNormalModeAndIsTypedInSearchMode) {
    AppView app = app_with_rows(3);
    const std::vector<term::KeyEvent> keys = {ch('z', term::ModControl), ch('z', term::ModControl | term::ModAlt),
                                              ch('z'), ch('Z'), ch('x', term::ModControl)};
    const std::vector<bool> suspends = {true, true, false, false, false};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Reaction r = testing::send(app, keys[i], 10);
        EXPECT_EQ(r.suspend, suspends[i]) << i;
        EXPECT_FALSE(r.quit) << i;
    }
    press(app, ch('/'), 10);
    const Reaction typed = testing::send(app, ch('z', term::ModControl), 10);
    EXPECT_FALSE(typed.suspend) << "nothing suspends in search mode";
    // The Control modifier is dropped and the bare letter typed.
    EXPECT_EQ(app.search_query, "z");
    EXPECT_TRUE(searching(app));
}

TEST(Keys, DigitsSelectTabsAndResetScroll) {
    AppView app = app_with_rows(3);
    // Digit d selects index d - 1, so 9 gives 8. Scroll is put back to 2 before each press, or the
    // resets after the first would go unseen.
    for (char32_t d = U'1'; d <= U'9'; ++d) {
        app.scroll = 2;
        EXPECT_FALSE(press(app, ch(d), 10));
        EXPECT_EQ(app.tab, static_cast<std::size_t>(d - U'1'));
        EXPECT_EQ(app.scroll, 0u);
    }
    app.tab = 4;
    app.scroll = 2;
    press(app, ch('0'), 10);
    EXPECT_EQ(app.tab, 4u);
    EXPECT_EQ(app.scroll, 2u);
    press(app, ch('5'), 10);
    EXPECT_EQ(app.scroll, 0u) << "the tab already shown still resets scroll";
}

TEST(Keys, SearchLifecycle) {
    AppView app = app_with_rows(3);
    app.scroll = 2;
    app.search_query = "old";
    press(app, ch('/'), 10);
    EXPECT_TRUE(searching(app));
    EXPECT_EQ(app.search_query, "");
    EXPECT_EQ(app.scroll, 0u);

    // In normal mode q quits, 1 selects a tab, / opens a new search and j scrolls, so a key that
    // slipped past the search layer would show in the checks.
    for (char32_t c : {U'q', U'c', U'1', U'/', U'j'}) EXPECT_FALSE(press(app, ch(c), 10));
    EXPECT_FALSE(press(app, ch('c', term::ModControl), 10)) << "nothing quits in search mode";
    EXPECT_EQ(app.search_query, "qc1/jc");
    EXPECT_EQ(app.tab, 0u);

    // 4 is past the limit for three rows on a page of 10, so a Down or PageDown that got through
    // would pull scroll to 0.
    app.scroll = 4;
    press(app, key(KeyCode::Down), 10);
    press(app, key(KeyCode::PageDown), 10);
    press(app, key(KeyCode::Delete), 10);
    press(app, key(KeyCode::Tab), 10);
    EXPECT_EQ(app.scroll, 4u) << "navigation keys do nothing while typing";
    EXPECT_EQ(app.search_query, "qc1/jc");

    press(app, key(KeyCode::Backspace), 10);
    EXPECT_EQ(app.search_query, "qc1/j");
    EXPECT_EQ(app.scroll, 0u);

    // Set again because the Backspace put it at 0, where keeping and resetting would look alike.
    app.scroll = 3;
    press(app, key(KeyCode::Enter), 10);
    EXPECT_FALSE(searching(app));
    EXPECT_EQ(app.search_query, "qc1/j");
    EXPECT_EQ(app.scroll, 3u) << "Enter keeps scroll";

    press(app, key(KeyCode::Esc), 10);
    EXPECT_FALSE(searching(app));
    EXPECT_EQ(app.search_query, "");
    EXPECT_EQ(app.scroll, 0u);

    press(app, ch('/'), 10);
    press(app, ch('a'), 10);
    press(app, key(KeyCode::Esc), 10);
    EXPECT_FALSE(searching(app));
    EXPECT_EQ(app.search_query, "");
}

TEST(Keys, MultiByteCharactersAndBackspace) {
    AppView app = app_with_rows(0);
    open_layer(app, Layer{Over::Search, {}});
    for (char32_t c : {U'a', U'é', U'€', U'😀'}) press(app, ch(c), 10);
    EXPECT_EQ(app.search_query, "aé€😀");
    EXPECT_EQ(app.search_query.size(), 1u + 2 + 3 + 4);
    // Backspace takes off the whole last character, not its last byte: from 10 bytes, 10 - 4 = 6,
    // 6 - 3 = 3, 3 - 2 = 1, 1 - 1 = 0. The fifth press meets an empty query, which stays empty
    // while scroll is still reset.
    const std::size_t expected_sizes[] = {6, 3, 1, 0, 0};
    for (std::size_t size : expected_sizes) {
        app.scroll = 9;
        press(app, key(KeyCode::Backspace), 10);
        EXPECT_EQ(app.search_query.size(), size);
        EXPECT_EQ(app.scroll, 0u);
    }
}

TEST(Keys, OtherKeysChangeNothing) {
    AppView app = app_with_rows(30);
    app.scroll = 5;
    app.tab = 2;
    for (KeyEvent k : {key(KeyCode::Left), key(KeyCode::Right), key(KeyCode::Home), key(KeyCode::End),
                       key(KeyCode::Enter), key(KeyCode::Backspace), key(KeyCode::Delete), ch('x'), ch(U'é'),
                       KeyEvent{KeyCode::F, 0, 5, term::ModNone, term::KeyKind::Press}}) {
        EXPECT_FALSE(press(app, k, 10));
    }
    EXPECT_EQ(app.scroll, 5u);
    EXPECT_EQ(app.tab, 2u);
    EXPECT_FALSE(searching(app));
    EXPECT_TRUE(app.search_query.empty());
}

// What must follow an event: a key always asks for a redraw (the screen shows what it did, or draws
// nothing new), a mouse event only when it sets off a binding where it lands, a resize always; only
// the quit keys quit.
TEST(Reaction, SaysWhatMustFollowEachEvent) {
    using term::MouseButton;
    using term::MouseEvent;
    using term::MouseKind;
    // Page 10 makes a screen of 120 by 22 cells. The wheel at column 10, row 10 lands on the table
    // and scrolls it, which earns the redraw; the motion and the button release at the same cell
    // set off nothing.
    const struct {
        const char* name;
        term::Event event;
        bool redraw, quit;
    } cases[] = {
        {"resize", term::ResizeEvent{80, 24}, true, false},
        {"focus", term::FocusEvent{true}, false, false},
        {"unbound_key", ch('x'), true, false},
        {"bound_key", key(KeyCode::Down), true, false},
        {"quit_key", ch('q'), true, true},
        {"motion", MouseEvent{MouseKind::Moved, MouseButton::None, 10, 10, 0}, false, false},
        {"release", MouseEvent{MouseKind::Up, MouseButton::Left, 10, 10, 0}, false, false},
        {"wheel", MouseEvent{MouseKind::ScrollDown, MouseButton::None, 10, 10, 0}, true, false},
        {"click_on_the_summary", MouseEvent{MouseKind::Down, MouseButton::Left, 0, 0, 0}, false, false},
    };
    for (const auto& c : cases) {
        AppView app = app_with_rows(30);
        const Reaction r = testing::send(app, c.event, 10);
        EXPECT_EQ(r.redraw, c.redraw) << c.name;
        EXPECT_EQ(r.quit, c.quit) << c.name;
        EXPECT_FALSE(r.pins_changed) << c.name;
    }
}

TEST(Reaction, WithoutTheScreensSizeKeysPageByTheDefaultAndTheMouseDoesNothing) {
    AppView app = app_with_rows(30);
    std::mutex lock;
    // No size, and the alerts view allowed. Without a size there is no layout to tell what lies
    // under the mouse, so the wheel event that asks for a redraw in the test above does nothing
    // here.
    const EventContext unknown{std::nullopt, true};
    EXPECT_FALSE(dispatch(term::MouseEvent{term::MouseKind::ScrollDown, term::MouseButton::None, 10, 10, 0}, app, app,
                          lock, unknown)
                     .redraw);
    EXPECT_EQ(app.scroll, 0u);
    EXPECT_TRUE(dispatch(key(KeyCode::PageDown), app, app, lock, unknown).redraw);
    EXPECT_EQ(app.scroll, 10u) << "a page of 20 rows, the last page of the 30 filled";
}

TEST(Reaction, TheAlertsViewIsRefusedWhenAlertsAreKeptOffTheScreen) {
    AppView app = app_with_rows(3);
    // The last argument is alerts_view. A refused key still asks for a redraw, as other keys do,
    // so the open layer and not the flag tells whether it worked.
    EXPECT_TRUE(testing::send(app, ch('a'), 5, false).redraw);
    EXPECT_FALSE(is_open(app, Over::Alerts));
    testing::send(app, ch('a'), 5, true);
    EXPECT_TRUE(is_open(app, Over::Alerts));
}

TEST(Reaction, APinOrAnUnpinAsksForTheWatchlistToBeSaved) {
    AppView app = app_with_rows(3);
    EXPECT_FALSE(testing::send(app, ch('p')).pins_changed) << "no cursor, nothing pinned";
    // With no cursor yet, Enter puts one on a row; p needs it to know which row to pin.
    testing::send(app, key(KeyCode::Enter));
    const Reaction pinned = testing::send(app, ch('p'));  // the cursor is settled on its row first
    EXPECT_TRUE(pinned.pins_changed);
    ASSERT_EQ(app.pins.size(), 1u);
    // The cursor is still on the pinned row, so the same key takes the pin off, and that is a
    // change to save as well.
    EXPECT_TRUE(testing::send(app, ch('p')).pins_changed);
    EXPECT_TRUE(app.pins.empty());
    EXPECT_FALSE(testing::send(app, ch('w')).pins_changed) << "the watchlist view changes no list";
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// Tab and Shift-Tab step through the bar, the nine tabs and then the scans, round from the last to the
// first; a click on a scan's name shows it.
TEST(Keys, TabAndShiftTabStepThroughTheTabsAndTheScans) {
    using term::MouseButton;
    using term::MouseEvent;
    using term::MouseKind;
    const KeyEvent tab = key(KeyCode::Tab);
    const KeyEvent back = KeyEvent::key(KeyCode::BackTab, term::ModShift);
    // On the 120-column screen the first scan's name takes cells 90 to 101 of the bar's line, the second's
    // 103 to 112.
    const MouseEvent on_first_scan{MouseKind::Down, MouseButton::Left, 95, 7, term::ModNone};
    // Each name takes two cells more than its label, 12 for "Small caps" and 10 for "Momentum",
    // with one cell between them. 112 is thus the last cell that still belongs to the second scan.
    const MouseEvent on_second_scan{MouseKind::Down, MouseButton::Left, 112, 7, term::ModNone};
    // The bar is a ring of 11 places, 0 to 8 for the tabs, 9 and 10 for the scans: Tab from 10
    // gives 0, Shift-Tab from 0 gives 10. The watchlist remembers the tab under it, so 3, w and
    // Tab go from index 2 to 3. In the detail case the first Enter sets the cursor and the second
    // opens the pane.
    const struct {
        const char* name;
        std::vector<term::Event> events;
        std::size_t tab;
        ListKind list;
        std::optional<Over> over;
    } cases[] = {
        {"Tab: the next tab", {tab}, 1, ListKind::Tab, std::nullopt},
        {"Tab from the after-hours tab: the first scan", {ch('9'), tab}, 9, ListKind::Tab, std::nullopt},
        {"Tab from a scan: the next scan", {ch('9'), tab, tab}, 10, ListKind::Tab, std::nullopt},
        {"Tab from the last scan: the first tab", {ch('9'), tab, tab, tab}, 0, ListKind::Tab, std::nullopt},
        {"Shift-Tab from the first tab: the last scan", {back}, 10, ListKind::Tab, std::nullopt},
        {"Shift-Tab from the first scan: the after-hours tab", {back, back}, 9, ListKind::Tab, std::nullopt},
        {"Shift-Tab there and Tab back", {ch('4'), back, tab}, 3, ListKind::Tab, std::nullopt},
        {"from the watchlist: the tab after the one under it", {ch('3'), ch('w'), tab}, 3, ListKind::Tab, std::nullopt},
        {"from the watchlist: the tab before", {ch('3'), ch('w'), back}, 1, ListKind::Tab, std::nullopt},
        {"from the watchlist over a scan", {back, ch('w'), tab}, 0, ListKind::Tab, std::nullopt},
        {"the detail pane open: nothing",
         {ch('2'), key(KeyCode::Enter), key(KeyCode::Enter), tab, back},
         1,
         ListKind::Tab,
         Over::Detail},
        {"in search mode: nothing", {ch('2'), ch('/'), tab, back}, 1, ListKind::Tab, Over::Search},
        {"over the help: nothing", {ch('?'), tab}, 0, ListKind::Tab, Over::Help},
        {"the alerts view: the next tab, as a digit leaves it", {ch('a'), tab}, 1, ListKind::Tab, std::nullopt},
        {"a click on a scan's name", {on_first_scan}, 9, ListKind::Tab, std::nullopt},
        {"a click on the other scan", {on_first_scan, on_second_scan}, 10, ListKind::Tab, std::nullopt},
    };
    for (const auto& c : cases) {
        TabSpec small;
        small.label = "Small caps";
        TabSpec momentum;
        momentum.label = "Momentum";
        const auto tabs = tabs_with({small, momentum});
        AppView app(App::create(1000, tabs));
        app.tabs = tabs;
        for (std::size_t i = 0; i < 30; ++i) testing::put_row(app.rows, testing::row("S" + std::to_string(i)));
        app.scroll = 4;
        for (const term::Event& e : c.events) EXPECT_FALSE(press(app, e, 10)) << c.name;
        EXPECT_EQ(app.tab, c.tab) << c.name;
        EXPECT_EQ(app.list, c.list) << c.name;
        EXPECT_EQ(top(app), c.over) << c.name;
        if (!c.over) {
            EXPECT_EQ(app.scroll, 0u) << c.name << ": another list starts at its top";
        }
        if (c.over == Over::Search) {
            EXPECT_TRUE(app.search_query.empty()) << c.name << ": nothing typed";
        }
    }
}

TEST(Keys, WithoutScansTabGoesRoundTheNineTabs) {
    AppView app = app_with_rows(3);
    // This App has no scans, so the ring has nine places and Shift-Tab from 0 lands on 8, the
    // after-hours tab.
    press(app, KeyEvent::key(KeyCode::BackTab, term::ModShift), 10);
    EXPECT_EQ(app.tab, AH_TAB);
    press(app, key(KeyCode::Tab), 10);
    EXPECT_EQ(app.tab, 0u);
}

}  // namespace
}  // namespace tw
