#pragma once
// The order the user picks for a list (a tab or the watchlist view): a column and a direction, kept per
// list by its name. The list's own order still chooses which rows it lists; the picked order only
// re-orders those rows, the pinned ones among themselves and the others among themselves.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/fields.hpp"
#include "model/records.hpp"
#include "model/view.hpp"

namespace tw {

// The name a list's sort is kept under: "watchlist" for the watchlist view, else the tab's name
// ("Volume" … "AH").
std::string list_name(const View& view);
// The sort the user picked for the list `view` shows, if any.
const ListSort* picked_sort(const View& view);

// A field a list can be sorted by, by its key as the feed writes it.
struct SortField {
    std::string_view key;
    bool ascending = false;  // when newly chosen: text ascending, numbers descending
};
// The field of `key` among the rows of the kind shown (after-hours rows, or symbol rows), if any.
std::optional<SortField> sort_field(std::string_view key, bool after_hours);

// One row's value for a sort: a number or a text; neither when the row has no value there.
struct SortValue {
    std::optional<double> number;
    std::optional<std::string_view> text;  // it must outlive the value
};
SortValue sort_value(const SymbolRow& row, std::string_view key);
SortValue sort_value(const SymbolRow& row, FieldId id);
SortValue sort_value(const AhRow& row, std::string_view key);

// Whether a row whose value is `a` comes before one whose value is `b` in `sort`'s direction: rows
// without the value come last in either direction, and equal values go by symbol, ascending, so that
// the order never changes while the values stay.
bool sorts_before(const SortValue& a, std::string_view a_sym, const SortValue& b, std::string_view b_sym,
                  bool ascending);

using ListSorts = std::map<std::string, ListSort, std::less<>>;

// The file that keeps each list's sort: one list a line, its name, the column's key and "asc" or "desc"
// apart by tabs ("Gainers\trvol\tdesc"). The reader keeps what it can and says which lines it skipped.
inline constexpr std::size_t SORTS_LIMIT = 1000;
struct SortsRead {
    ListSorts sorts;
    std::vector<std::string> skipped;  // "line N: why", one for each line not taken
};
// Reads the file's text. Empty lines are passed over silently; a list named again takes the later line.
SortsRead read_sorts(std::string_view text);
// The file's text for `sorts`.
std::string sorts_text(const ListSorts& sorts);

}  // namespace tw
