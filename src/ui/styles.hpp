#pragma once
// What the screen's text stands for, and the styles that draw it.
//
// Every coloured cell carries its role (term's role tag of its foreground or its background); the
// palette (palette.hpp) gives each role its colours and attributes in the user's theme and colour
// depth. A cell is drawn in the role's dark 24-bit look, so that a frame drawn without a palette is the
// dark truecolor screen.
//
// New text picks the role of what it shows (styles::of(Role::Gain)); a new kind of mark gets a role of
// its own and a row in the palette's table, never a colour that the palette would have to recognise.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "term/buffer.hpp"

namespace tw {

enum class Role : std::uint8_t {
    None,  // plain text and the borders: the terminal's own colours
    // The tab bar.
    ActiveTab,    // the tab shown
    ActiveAhTab,  // the after-hours tab, when it is shown
    InactiveTab,  // the other tabs
    Search,       // "Search: …_" while a search is typed
    Filter,       // "Filter: …" while a search is in force
    // The table.
    Header,         // the header line of the regular tabs
    AhHeader,       // the header line of the after-hours tab
    Symbol,         // a symbol: in the rows and among the leaders
    Gain,           // a change above zero, the count of symbols up
    Loss,           // a change below zero, the count of symbols down
    Unchanged,      // a change of zero (or not a number)
    Rvol,           // a relative volume below the strong mark
    StrongRvol,     // a relative volume of 2 or more
    NewHigh,        // a count of new highs of the day
    NewHighSymbol,  // a symbol among the top new highs
    EvenRow,        // the background of an even row (set, so no stripe is left from an earlier frame)
    Stripe,         // the background of an odd row
    CursorRow,      // the row under the cursor
    // The detail pane.
    Seen,        // the session's high and low as seen
    AlertLevel,  // an alert's price level across the price line, and its price on the axis
    Pinned,      // the mark of a pinned symbol in the pane's title
    // Alerts.
    AlertNote,    // the newest alert in the footer's free room
    AlertSymbol,  // a symbol in the alerts view
    AlertWhat,    // an alert's words and the numbers that fired it, in the alerts view
    // Elsewhere.
    Muted,         // labels, a missing value, the version, the position, a zero count
    Key,           // a key in the footer's help
    Connected,     // the status mark while connected
    Disconnected,  // the status mark while not
};
// Disconnected stays last, as the count is taken from it: a new role goes in a group before it.
inline constexpr std::size_t ROLE_COUNT = static_cast<std::size_t>(Role::Disconnected) + 1;

constexpr term::RoleTag tag_of(Role role) { return static_cast<term::RoleTag>(role); }
// The role of a tag; std::nullopt for none and for a tag that no role has.
constexpr std::optional<Role> role_of(term::RoleTag tag) {
    if (tag == 0 || tag >= ROLE_COUNT) return std::nullopt;
    return static_cast<Role>(tag);
}

namespace styles {

// Text, or a background, of the role, in its dark 24-bit look and tagged with the role.
term::Style of(Role role);

inline const term::Style PLAIN{};
inline const term::Style GRAY = of(Role::Muted);

}  // namespace styles
}  // namespace tw
