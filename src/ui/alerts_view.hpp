#pragma once
// The alerts view, in the table's place: the alerts as the UI keeps them, newest first; and what the
// screen shows of the alerts and for how long (the view's list, the footer's note, the detail pane's
// levels).

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert.hpp"
#include "config/alert_rules.hpp"
#include "model/view.hpp"
#include "term/buffer.hpp"
#include "term/layout.hpp"

namespace tw {

// The alerts as the UI keeps them, for the alerts view and the footer; texts already filtered.
struct AlertRow {
    std::string time;  // "14:03:27", local time
    std::string sym;
    std::string rule;
    std::string what;  // the alert's words after the symbol, with the numbers that fired it
};
// The levels of the price rules, by the symbol they name: drawn across the detail pane's price line.
struct SymbolLevels {
    std::string sym;
    std::vector<double> levels;
};
struct AlertsShown {
    std::deque<AlertRow> rows;  // newest first
    std::string note;           // the footer's line for the newest alert; empty when none is due
    std::vector<SymbolLevels> levels;
    std::optional<std::chrono::steady_clock::time_point> note_until;  // while the footer shows `note`
    bool has_rules = true;  // false when the config holds no alert rule: the view then says how to add one
};

// What the alerts view says in its first row when the config holds no alert rule.
inline constexpr std::string_view NO_ALERT_RULES =
    "No alert rules: add [[alert]] tables to the config file (see man tapewatcher)";

// The alerts view keeps this many, the newest.
inline constexpr std::size_t ALERTS_KEPT = 1000;
// How long the footer shows the newest alert.
inline constexpr auto ALERT_NOTE_TIME = std::chrono::seconds(6);

// The levels of the price rules for each symbol they name, for the detail pane's price line.
std::vector<SymbolLevels> symbol_levels(const std::vector<AlertRule>& rules);

// An alert as the view lists it: local time, symbol, rule and the words after the symbol.
AlertRow alert_row(const Alert& alert);

// Shows a batch of alerts (oldest first) from `now` on: the newest ALERTS_KEPT at the top of the list,
// the newest one's words in the footer for ALERT_NOTE_TIME. A view scrolled down the list stays on the
// alerts it showed as these come in above them, and the view's cursor stays on its alert.
void show_alerts(AlertsShown& shown, const std::vector<Alert>& batch, View& view,
                 std::chrono::steady_clock::time_point now);

// Takes the footer's note away once its time is up: true when that changed what the screen shows.
bool end_due_note(AlertsShown& shown, std::chrono::steady_clock::time_point now);

// How long until the footer's note is due to go, if one is shown.
std::optional<std::chrono::milliseconds> note_time_left(const AlertsShown& shown,
                                                        std::chrono::steady_clock::time_point now);

// Keeps the alerts view's scroll within the list and its cursor on an alert in sight, for a view of
// `shown` rows.
void keep_alerts_cursor(View& view, const AlertsShown& alerts, std::size_t shown);

// The alerts view in the table's place: a header line, then the alerts from `scroll`, which it keeps
// within the list, the one at `cursor` highlighted; gives the scroll it drew.
std::size_t render_alerts(const AlertsShown& alerts, std::size_t scroll, std::size_t cursor, term::Buffer& frame,
                          term::Rect area);

}  // namespace tw
