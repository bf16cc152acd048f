#pragma once
// A tab's rows written once, for scripts: CSV, JSON or the table's text. CSV and JSON hold every field
// of the row exactly as the feed sent it (the shortest text that reads back as the same number), never
// the screen's rounding.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/print_format.hpp"
#include "base/safe_text.hpp"
#include "model/app.hpp"
#include "model/view.hpp"

namespace tw {

// The view that lists what `--print TAB` names: a tab's number (1-9), its name in any case ("gainers",
// "Vol/Min", "AH") or "watchlist"; nothing for another text. `pins` is the watchlist.
std::optional<View> print_view(std::string_view tab, const std::vector<std::string>& pins);
// "1 Volume, 2 Gainers, ..., 9 AH, watchlist": what --print takes.
std::string print_tab_names();

// A word --print takes, and what it shows.
struct TabWord {
    std::string word;                // "1", "Volume", "watchlist"
    std::string about;               // "Volume", "tab 1", "the pinned symbols"
    std::optional<std::size_t> tab;  // an index into TABS; nothing for the watchlist
};
// The one list of the words print_view takes (in any letter case; here each name is in its tab's own),
// which the shell's completion offers: a tab's number and its name, then the watchlist.
std::vector<TabWord> print_tab_words();

// The rows of the view's tab in `format`; the caller holds the lock.
std::string print_rows(const App& app, const View& view, PrintFormat format);

// A CSV cell: quoted by RFC 4180 when it holds a comma, a quote or a line break; a text that begins
// with =, +, -, @, a tab or a carriage return gets a leading ' first, so that a spreadsheet never takes
// it for a formula.
std::string csv_text(std::string_view text);
// The CSV keeps the feed's exact text; on its way to a terminal it goes through terminal_csv_text
// (base/safe_text.hpp) first.

}  // namespace tw
