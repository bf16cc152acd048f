// The help screen on the loop's road: what opens and closes it, what scrolls it, what it keeps from the
// other keys, and what stands under it when it closes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/row_map_access.hpp"
#include "../support/rows.hpp"
#include "road.hpp"
#include "ui/frame.hpp"
#include "ui/help.hpp"

namespace tw {
namespace {

using term::KeyCode;
using term::KeyEvent;
using term::MouseButton;
using term::MouseEvent;
using term::MouseKind;
using testing::AppView;

term::Event ch(char32_t c, std::uint8_t mods = term::ModNone) { return KeyEvent::character(c, mods); }
term::Event key(KeyCode code) { return KeyEvent::key(code); }
term::Event wheel(MouseKind kind) { return MouseEvent{kind, MouseButton::None, 10, 12, term::ModNone}; }

// What the view and the loop show after the keys.
struct Shown {
    bool help = false;
    // Counted in lines from the top of the help, so 0 is the top.
    std::size_t help_scroll = 0;
    // Counted from zero: the key 4 is expected to leave 3 here.
    std::size_t tab = 0;
    bool search_mode = false;
    std::string query;
    bool cursor = false;
    bool detail = false;
    bool alerts = false;
    bool quit = false;
    // The defaulted comparison takes in every field, so a field added later is checked without a
    // change here.
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints both sides of a failed EXPECT_EQ
// with it; without it a mismatch would show as raw bytes. It has to stay in the same namespace as
// Shown.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "help " << s.help << " at " << s.help_scroll << ", tab " << s.tab << ", search " << s.search_mode
               << " '" << s.query << "', cursor " << s.cursor << ", detail " << s.detail << ", alerts " << s.alerts
               << ", quit " << s.quit;
}

TEST(HelpKeys, OpenCloseScrollAndKeepTheOtherKeys) {
    // Scroll positions are sums of the steps. With a page of five rows, two PageDown and one
    // PageUp give 5 + 5 - 5 = 5; two wheel steps down and one up give 3 + 3 - 3 = 3; the line keys
    // give 1 + 1 + 1 - 1 + 1 = 3.
    const struct {
        const char* name;
        std::vector<term::Event> events;
        Shown shown;
    } cases[] = {
        {"? opens it at its top",
         {key(KeyCode::Down), ch(U'?')},
         Shown{true, 0, 0, false, "", false, false, false, false}},
        {"? again closes it", {ch(U'?'), ch(U'?')}, Shown{false, 0, 0, false, "", false, false, false, false}},
        {"Esc closes it", {ch(U'?'), key(KeyCode::Esc)}, Shown{false, 0, 0, false, "", false, false, false, false}},
        {"the arrows and j and k scroll it",
         {ch(U'?'), key(KeyCode::Down), ch(U'j'), ch(U'j'), key(KeyCode::Up), ch(U'j')},
         Shown{true, 3, 0, false, "", false, false, false, false}},
        {"up stops at its top",
         {ch(U'?'), key(KeyCode::Up), ch(U'k')},
         Shown{true, 0, 0, false, "", false, false, false, false}},
        {"the pages scroll it by the table's rows",
         {ch(U'?'), key(KeyCode::PageDown), key(KeyCode::PageDown), key(KeyCode::PageUp)},
         Shown{true, 5, 0, false, "", false, false, false, false}},
        {"the wheel scrolls it three lines",
         {ch(U'?'), wheel(MouseKind::ScrollDown), wheel(MouseKind::ScrollDown), wheel(MouseKind::ScrollUp)},
         Shown{true, 3, 0, false, "", false, false, false, false}},
        {"it opens again at its top",
         {ch(U'?'), ch(U'j'), ch(U'?'), ch(U'?')},
         Shown{true, 0, 0, false, "", false, false, false, false}},
        {"q quits over it", {ch(U'?'), ch(U'q')}, Shown{true, 0, 0, false, "", false, false, false, true}},
        {"the other keys wait until it is closed",
         {ch(U'?'), ch(U'3'), ch(U'/'), ch(U'a'), key(KeyCode::Enter), ch(U'w'), ch(U'p')},
         Shown{true, 0, 0, false, "", false, false, false, false}},
        {"a search takes ? as a character",
         {ch(U'/'), ch(U'?')},
         Shown{false, 0, 0, true, "?", false, false, false, false}},
        {"over a kept search, Esc closes the help first",
         {ch(U'/'), ch(U'X'), key(KeyCode::Enter), ch(U'?'), key(KeyCode::Esc)},
         Shown{false, 0, 0, false, "X", false, false, false, false}},
        {"over the detail pane, Esc closes the help and leaves the pane",
         {key(KeyCode::Enter), key(KeyCode::Enter), ch(U'?'), key(KeyCode::Esc)},
         Shown{false, 0, 0, false, "", true, true, false, false}},
        {"over the alerts view, closing it goes back to the alerts",
         {ch(U'a'), ch(U'?'), ch(U'?')},
         Shown{false, 0, 0, false, "", false, false, true, false}},
        {"in another tab", {ch(U'4'), ch(U'?')}, Shown{true, 0, 3, false, "", false, false, false, false}},
    };
    for (const auto& c : cases) {
        // Each case gets its own app, so no scroll, search or open pane carries over from the case
        // before.
        AppView app = AppView::create(50);
        // Rows S0 to S39 with values 1.0 to 40.0, many more than the five that fit on the page.
        for (int i = 0; i < 40; ++i) testing::put_row(app.rows, testing::row("S" + std::to_string(i), 1.0 + i));
        bool quit = false;
        // The || stops at the first quit: later events of that case are no longer sent, as the
        // loop would have ended there. The 5 is the page height that the page keys scroll by.
        for (const term::Event& e : c.events) quit = quit || testing::send(app, e, 5).quit;
        // The help is asked for as the view on top, while the detail pane and the alerts are asked
        // for on their own. That lets a case tell that closing the help left the pane beneath it
        // open.
        const Shown shown{covering(app) == Over::Help,
                          app.help_scroll,
                          app.tab,
                          searching(app),
                          app.search_query,
                          app.cursor.has_value(),
                          is_open(app, Over::Detail),
                          is_open(app, Over::Alerts),
                          quit};
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

// The frame keeps the scroll where the last page of the help is full, however far the keys took it.
TEST(HelpKeys, TheFrameKeepsTheScrollOnTheLastFullPage) {
    AppView app = AppView::create(50);
    testing::send(app, ch(U'?'), 5);
    // Fifty pages of five lines ask for a scroll of up to 250, meant to run far past the end of
    // the help.
    for (int i = 0; i < 50; ++i) testing::send(app, key(KeyCode::PageDown), 5);
    // The screen is sized so that its table gets the same five rows the keys were sent with; the
    // size is taken while the help is open.
    const term::Size size = testing::screen_with_page(5, app.view());
    auto handle = make_shared_app(50);
    term::Buffer buf(term::Rect{0, 0, size.width, size.height});
    // Drawing is what settles the scroll: the frame writes the corrected value back through the
    // view, which is why app.help_scroll is read only after this call.
    const FrameLayout layout = draw_frame(buf, handle, app.view());
    // The number of lines depends on the width, so the help is laid out again at the width the
    // frame really used.
    const std::size_t lines = help_lines(BINDINGS, layout.table->table.width).size();
    // A help of 30 lines in a table of 5 would have to stop at 25. The subtraction is unsigned, so
    // the help must be longer than the table for this test to make sense.
    EXPECT_EQ(app.help_scroll, lines - layout.table->table.height);
    // This shows that the corrected scroll was stored and not just used for drawing: from an
    // uncorrected 250, one step up would give 249 and the page would seem stuck.
    testing::send(app, key(KeyCode::Up), 5);
    EXPECT_EQ(app.help_scroll, lines - layout.table->table.height - 1) << "one up from the last page";
}

}  // namespace
}  // namespace tw
