#pragma once
// A tab's rows written once, for scripts: CSV, JSON or the table's text. CSV and JSON hold every field
// of the row exactly as the feed sent it (the shortest text that reads back as the same number), never
// the screen's rounding.

#include <optional>
#include <string>
#include <string_view>

#include "model/app.hpp"
#include "model/view.hpp"

namespace tw {

enum class PrintFormat { Csv, Json, Text };

std::optional<PrintFormat> print_format(std::string_view name);

// The view that lists what `--print TAB` names: a tab's number (1-9), its name in any case ("gainers",
// "Vol/Min", "AH") or "watchlist"; nothing for another text. `pins` is the watchlist.
std::optional<View> print_view(std::string_view tab, const std::vector<std::string>& pins);
// "1 Volume, 2 Gainers, ..., 9 AH, watchlist": what --print takes.
std::string print_tab_names();

// The rows of the view's tab in `format`; the caller holds the lock.
std::string print_rows(const App& app, const View& view, PrintFormat format);

// A CSV cell: quoted by RFC 4180 when it holds a comma, a quote or a line break; a text that begins
// with =, +, -, @, a tab or a carriage return gets a leading ' first, so that a spreadsheet never takes
// it for a formula.
std::string csv_text(std::string_view text);
// A JSON string literal of `text` (UTF-8), control characters (C0, DEL, C1) escaped.
std::string json_text(std::string_view text);
// CSV on its way to a terminal rather than a file: every control character but the tab and the line
// breaks (C0, DEL, C1) drawn as U+FFFD, as the screen draws it, so that a value from the feed cannot act
// on the terminal. Written to a file or a pipe, the CSV keeps the feed's exact text.
std::string shown_on_terminal(std::string_view csv);

}  // namespace tw
