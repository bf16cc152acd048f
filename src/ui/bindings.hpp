#pragma once
// Every binding of a key or the mouse to a named action, in one table. The footer's and the detail
// pane's key help, the help screen, the README's key list, the man page's KEYS section and the names
// the config's [keys] takes are made from it (the docs are checked against it by a test). Adding a
// binding is one row here and, for a new action, its case in `perform` (app/events.cpp).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/event.hpp"
#include "term/widgets.hpp"

namespace tw {

struct FrameLayout;
struct View;

enum class Action : std::uint8_t {
    Quit,
    RowUp,  // scroll one row up, or move the shown cursor
    RowDown,
    PageUp,
    PageDown,
    ShowTab,  // the tab of the digit
    StartSearch,
    Clear,  // hide the cursor, or when it is hidden end and empty the search
    ShowCursor,
    WheelUp,  // scroll three rows
    WheelDown,
    ClickTab,
    ClickRow,
    Pin,            // pin or unpin the cursor's symbol
    ShowWatchlist,  // the watchlist view, or back to the tab
    TypeChar,       // search mode: append the character
    DeleteChar,
    KeepSearch,
    CancelSearch,
    ShowAlerts,  // the alerts view, or back to the tab
    Help,        // the help screen over the table box, or back
    Suspend,     // stop as the shell's job (Ctrl-z), the terminal given back until it is continued
    SortNext,    // sort by the next column to the right, or past the last by the list's own order
    SortPrevious,
    SortReverse,
    ClickHeader,  // sort by the column clicked, or reverse when the list is sorted by it
    NextTab,      // the next list of the bar (after the last, the first)
    PreviousTab,
};

// What a binding acts on: the help screen lists the bindings group by group, in this order.
enum class Topic : std::uint8_t { TabsAndLists, Moving, Search, CursorAndDetail, Watchlist, Alerts, Mouse };
inline constexpr std::array<std::string_view, 7> TOPIC_TITLES = {
    "Tabs and lists", "Moving", "Search", "The row cursor and the detail pane", "The watchlist", "Alerts", "The mouse",
};

// Normal mode navigates; search mode edits the search text.
enum class Mode : std::uint8_t { Normal, Search };

// What sets a binding off.
struct Trigger {
    enum class Kind : std::uint8_t { Key, Char, Digit, AnyChar, Mouse };
    // Where a mouse event must land.
    enum class Region : std::uint8_t { Anywhere, Tab, Row, Header };
    Kind kind = Kind::Key;
    term::KeyCode code = term::KeyCode::Null;        // Key
    char32_t ch = 0;                                 // Char: compared exactly
    std::uint8_t modifiers = term::ModNone;          // Char: modifiers that must be held (others do not matter)
    term::MouseKind mouse = term::MouseKind::Moved;  // Mouse
    term::MouseButton button = term::MouseButton::None;
    Region region = Region::Anywhere;
};

struct Binding {
    Mode mode;
    Trigger trigger;
    Action action;
    std::string_view keys;  // as the help writes it ("" for the digits: "1-" and the number of tabs)
    std::string_view does;  // for the docs ("" for the digits: made from the tabs' list)
    int footer = -1;        // the group of the footer's key help it is shown in, or -1
    int detail = -1;        // the group of the detail pane's key help, or -1
    int alerts = -1;        // the group of the alerts view's footer, or -1
    // The action's name in the config's [keys], the same on each of its rows; "" where the keys cannot
    // be chosen (the digits, the mouse, a character typed into the search).
    std::string_view name = {};
    std::optional<Topic> topic = std::nullopt;  // where the help screen lists it; every row has one
    int help = -1;                              // the group of the help screen's footer, or -1
};

namespace bind {
constexpr Trigger key(term::KeyCode code) { return {Trigger::Kind::Key, code}; }
constexpr Trigger ch(char32_t c, std::uint8_t mods = term::ModNone) {
    return {Trigger::Kind::Char, term::KeyCode::Char, c, mods};
}
constexpr Trigger digit() { return {Trigger::Kind::Digit, term::KeyCode::Char}; }
constexpr Trigger any_char() { return {Trigger::Kind::AnyChar, term::KeyCode::Char}; }
constexpr Trigger mouse(term::MouseKind kind, term::MouseButton button, Trigger::Region region) {
    return {Trigger::Kind::Mouse, term::KeyCode::Null, 0, term::ModNone, kind, button, region};
}
}  // namespace bind

// In the order of the help: the footer joins the keys of a group in this order.
inline constexpr std::array BINDINGS = {
    Binding{Mode::Normal, bind::digit(), Action::ShowTab, "", "", 0, -1, -1, "", Topic::TabsAndLists},
    Binding{Mode::Normal, bind::key(term::KeyCode::Up), Action::RowUp, "↑",
            "scroll one row up; with the row cursor shown, move it up", 1, 1, 0, "row_up", Topic::Moving, 0},
    Binding{Mode::Normal, bind::key(term::KeyCode::Down), Action::RowDown, "↓",
            "scroll one row down; with the row cursor shown, move it down", 1, 1, 0, "row_down", Topic::Moving, 0},
    Binding{Mode::Normal, bind::ch(U'j'), Action::RowDown, "j", "", 1, -1, 0, "row_down", Topic::Moving},
    Binding{Mode::Normal, bind::ch(U'k'), Action::RowUp, "k", "", 1, -1, 0, "row_up", Topic::Moving},
    Binding{Mode::Normal, bind::key(term::KeyCode::PageUp), Action::PageUp, "PgUp",
            "scroll one page up (or move the row cursor)", 2, -1, 1, "page_up", Topic::Moving, 1},
    Binding{Mode::Normal, bind::key(term::KeyCode::PageDown), Action::PageDown, "PgDn",
            "scroll one page down (or move the row cursor)", 2, -1, 1, "page_down", Topic::Moving, 1},
    Binding{Mode::Normal, bind::ch(U'/'), Action::StartSearch, "/", "start a search of symbols and company names", 3,
            -1, -1, "search", Topic::Search},
    Binding{Mode::Normal, bind::ch(U'?'), Action::Help, "?",
            "show this help: every key and what it does (the arrows and pages scroll it); again or Esc to close it", -1,
            -1, -1, "help", Topic::TabsAndLists, 2},
    Binding{Mode::Normal, bind::ch(U'a'), Action::ShowAlerts, "a",
            "show the alerts, newest first, with a cursor on the newest (the arrows and pages move it, Enter opens "
            "its symbol's detail view over them); again, Esc or a tab's digit go back",
            -1, -1, 3, "alerts", Topic::Alerts},
    Binding{Mode::Normal, bind::key(term::KeyCode::Esc), Action::Clear, "Esc",
            "close what was opened last (the detail view, the alerts); else hide the row cursor; when it is hidden, "
            "clear the search; with none of those left, leave the watchlist view for the tab",
            4, 0, 3, "clear", Topic::CursorAndDetail, 2},
    Binding{Mode::Normal, bind::ch(U'q'), Action::Quit, "q", "quit", 5, -1, 4, "quit", Topic::TabsAndLists, 3},
    Binding{Mode::Normal, bind::ch(U'c', term::ModControl), Action::Quit, "Ctrl-c", "", -1, -1, -1, "quit",
            Topic::TabsAndLists},
    Binding{Mode::Normal, bind::ch(U'z', term::ModControl), Action::Suspend, "Ctrl-z",
            "suspend to the shell, the terminal given back; fg brings the screen back", -1, -1, -1, "suspend",
            Topic::TabsAndLists},
    Binding{Mode::Normal, bind::key(term::KeyCode::Enter), Action::ShowCursor, "Enter",
            "show the row cursor, on the first row shown; it stays on its symbol as the rows move. With the cursor "
            "shown, open the detail view of its symbol: every field, the high and low seen and the day's price line "
            "(the arrows then step through the symbols)",
            -1, -1, 2, "cursor", Topic::CursorAndDetail},
    Binding{Mode::Normal, bind::ch(U'p'), Action::Pin, "p",
            "pin the symbol under the row cursor, or unpin it: pinned symbols stand at the top of every tab that "
            "lists them, marked *, and are kept for the next run",
            -1, 2, -1, "pin", Topic::Watchlist},
    Binding{Mode::Normal, bind::ch(U'w'), Action::ShowWatchlist, "w",
            "show the watchlist, every pinned symbol whatever the tab's filter (\"no data\" for one the feed does "
            "not have); again to go back to the tab",
            -1, -1, -1, "watchlist", Topic::Watchlist},
    Binding{
        Mode::Normal, bind::ch(U'>'), Action::SortNext, ">",
        "sort the rows by the next column to the right (at first the leftmost; past the last, the list's own "
        "order again): numbers descending, text ascending, rows without the value last; the column's header is marked "
        "with an arrow for the direction, and each list's sort is kept for the next run",
        -1, -1, -1, "sort_next", Topic::TabsAndLists},
    Binding{Mode::Normal, bind::ch(U'<'), Action::SortPrevious, "<",
            "sort the rows by the next column to the left (at first the rightmost; past the first, the list's own "
            "order again)",
            -1, -1, -1, "sort_previous", Topic::TabsAndLists},
    Binding{Mode::Normal, bind::ch(U'r'), Action::SortReverse, "r",
            "reverse the sort picked with <, > or a click on a header (in the list's own order it does nothing)", -1,
            -1, -1, "sort_reverse", Topic::TabsAndLists},
    Binding{Mode::Normal, bind::key(term::KeyCode::Tab), Action::NextTab, "Tab",
            "show the next tab of the bar, the scans included (after the last, the first again); from the watchlist "
            "view, the one after the tab it was opened over",
            -1, -1, -1, "next_tab", Topic::TabsAndLists},
    Binding{Mode::Normal, bind::key(term::KeyCode::BackTab), Action::PreviousTab, "Shift-Tab",
            "show the previous tab of the bar (before the first, the last); from the watchlist view, the one before "
            "the tab it was opened over",
            -1, -1, -1, "previous_tab", Topic::TabsAndLists},
    Binding{Mode::Normal, bind::mouse(term::MouseKind::ScrollUp, term::MouseButton::None, Trigger::Region::Anywhere),
            Action::WheelUp, "wheel up", "scroll three rows up", -1, -1, -1, "", Topic::Mouse},
    Binding{Mode::Normal, bind::mouse(term::MouseKind::ScrollDown, term::MouseButton::None, Trigger::Region::Anywhere),
            Action::WheelDown, "wheel down", "scroll three rows down", -1, -1, -1, "", Topic::Mouse},
    Binding{Mode::Normal, bind::mouse(term::MouseKind::Down, term::MouseButton::Left, Trigger::Region::Tab),
            Action::ClickTab, "click on a tab", "show that tab", -1, -1, -1, "", Topic::Mouse},
    Binding{Mode::Normal, bind::mouse(term::MouseKind::Down, term::MouseButton::Left, Trigger::Region::Row),
            Action::ClickRow, "click on a row",
            "show the row cursor on that row; on the cursor's row, open the detail view", -1, -1, -1, "", Topic::Mouse},
    Binding{Mode::Normal, bind::mouse(term::MouseKind::Down, term::MouseButton::Left, Trigger::Region::Header),
            Action::ClickHeader, "click on a column's header", "sort the rows by that column; again to reverse", -1, -1,
            -1, "", Topic::Mouse},
    Binding{Mode::Search, bind::any_char(), Action::TypeChar, "a character",
            "while a search is typed: add it to the search (q and the digits too)", -1, -1, -1, "", Topic::Search},
    Binding{Mode::Search, bind::key(term::KeyCode::Backspace), Action::DeleteChar, "Backspace",
            "while a search is typed: remove the last character", -1, -1, -1, "search_delete", Topic::Search},
    Binding{Mode::Search, bind::key(term::KeyCode::Enter), Action::KeepSearch, "Enter",
            "while a search is typed: keep it in force and give the other keys back", -1, -1, -1, "search_keep",
            Topic::Search},
    Binding{Mode::Search, bind::key(term::KeyCode::Esc), Action::CancelSearch, "Esc",
            "while a search is typed: end and clear it", -1, -1, -1, "search_cancel", Topic::Search},
};

// The footer's key help, group by group: the keys of the group's bindings joined by `joiner`, then the label.
struct FooterGroup {
    std::string_view joiner;
    std::string_view label;
};
inline constexpr std::array<FooterGroup, 6> FOOTER = {{
    {"", ":tabs  "},
    {"", ":scroll  "},
    {"/", ":page  "},
    {"", ":search  "},
    {"", ":clear  "},
    {"", ":quit  "},
}};

// The alerts view's footer, group by group as the tabs'.
inline constexpr std::array<FooterGroup, 5> ALERTS_HELP = {{
    {"", ":scroll  "},
    {"/", ":page  "},
    {"", ":detail  "},
    {"/", ":back  "},
    {"", ":quit  "},
}};

// The detail pane's key help, in its border, group by group as the footer's.
inline constexpr std::array<FooterGroup, 3> DETAIL_HELP = {{
    {"", ":close  "},
    {"", ":next symbol  "},
    {"", ":pin "},
}};

// The help screen's footer, the same way.
inline constexpr std::array<FooterGroup, 4> HELP_FOOTER = {{
    {"", ":scroll  "},
    {"/", ":page  "},
    {"/", ":close  "},
    {"", ":quit  "},
}};

// The keys that have a name of their own in the config's [keys], and how the help writes each. A
// character is named by itself ("x"), one with Ctrl by "ctrl-" and its letter.
struct NamedKey {
    std::string_view name;
    term::KeyCode code;
    std::string_view label;
};
inline constexpr std::array<NamedKey, 9> NAMED_KEYS = {{
    {"up", term::KeyCode::Up, "↑"},
    {"down", term::KeyCode::Down, "↓"},
    {"pageup", term::KeyCode::PageUp, "PgUp"},
    {"pagedown", term::KeyCode::PageDown, "PgDn"},
    {"enter", term::KeyCode::Enter, "Enter"},
    {"esc", term::KeyCode::Esc, "Esc"},
    {"backspace", term::KeyCode::Backspace, "Backspace"},
    {"tab", term::KeyCode::Tab, "Tab"},
    {"shift-tab", term::KeyCode::BackTab, "Shift-Tab"},
}};

// A table of bindings in force: BINDINGS, or what the config's [keys] made of it (ui/keymap.hpp).
using Bindings = std::span<const Binding>;

// The keys of a binding as the help writes them: its `keys`, or for a row made from [keys] the key's own
// name as the help writes it ("↓", "PgUp", "Ctrl-n", "x").
std::string keys_text(const Binding& binding);
// What a binding does, as the docs write it.
std::string does_text(const Binding& binding);

// The binding of `mode` that the key sets off, if any: a row that names the key and its modifiers
// exactly first, then one whose modifiers the key holds among others, then the character typed.
const Binding* binding_for(const term::KeyEvent& key, Mode mode, Bindings bindings = BINDINGS);
// The first binding of `mode` that the mouse event sets off where it lands in `layout`, if any.
const Binding* binding_for(const term::MouseEvent& event, Mode mode, const FrameLayout& layout,
                           Bindings bindings = BINDINGS);

// The footer's key help, before the position: alternately a group's keys (in `key_style`) and its label.
// A group whose bindings are all gone from the table is left out.
term::Line footer_help(const term::Style& key_style, const term::Style& label_style, Bindings bindings = BINDINGS);
// The alerts view's, the same way.
term::Line alerts_help(const term::Style& key_style, const term::Style& label_style, Bindings bindings = BINDINGS);
// The detail pane's, the same way, after a space in `key_style`.
term::Line detail_help(const term::Style& key_style, const term::Style& label_style, Bindings bindings = BINDINGS);
// The help screen's footer, the same way as the footer's.
term::Line help_footer(const term::Style& key_style, const term::Style& label_style, Bindings bindings = BINDINGS);

// Each action once, in the order of the table: its first row of the mode, and the keys of all its rows.
struct ActionKeys {
    const Binding* first;
    std::vector<std::string> keys;
};
std::vector<ActionKeys> action_keys(Bindings bindings = BINDINGS);

// The README's key table and the man page's KEYS section, as made from the table.
std::string readme_keys();
std::string man_keys();

}  // namespace tw
