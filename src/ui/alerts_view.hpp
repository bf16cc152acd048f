#pragma once
// The alerts view, in the table's place: the alerts as the UI keeps them, newest first.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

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
};

// The alerts view in the table's place: a header line, then the alerts from `scroll`, which it keeps
// within the list; gives the scroll it drew.
std::size_t render_alerts(const AlertsShown& alerts, std::size_t scroll, term::Buffer& frame, term::Rect area);

}  // namespace tw
