#pragma once
// The tabs and scans as data, their filters and order, and the search rule.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/fields.hpp"
#include "model/filter.hpp"
#include "model/records.hpp"
#include "model/view.hpp"

namespace tw {

// What a tab lists: a regular tab (or a scan) the symbol rows its filter keeps, in its order; the
// after-hours tab the after-hours rows as they came.
enum class TabKind { Regular, AfterHours };

// One list of the bar: the nine tabs, then the config's scans.
struct TabSpec {
    std::string label;  // the nine: the key that selects the tab, a colon, its name; a scan: its name
    TabKind kind = TabKind::Regular;
    RowFilter filter;  // regular tabs only
    FieldId sort_key = FieldId::Vol;
    bool ascending = false;
    bool by_abs = false;
    // A scan's order: rows without the value last in either direction, equal values by symbol.
    bool ties_by_symbol = false;
    std::vector<FieldId> columns;         // empty: the market tabs' columns
    std::optional<std::size_t> max_rows;  // nothing: the max_rows setting
    bool operator==(const TabSpec&) const = default;
};
using TabList = std::vector<TabSpec>;

// The nine tabs in the order of the bar and of their keys ('1' selects the first): the first rows of
// every list of tabs. The after-hours tab is the ninth.
const std::shared_ptr<const TabList>& builtin_tabs();
inline constexpr std::size_t BUILTIN_TABS = 9;
inline constexpr std::size_t AH_TAB = 8;
// The most lists one run holds: a row keeps one bit for each (RowColumns).
inline constexpr std::size_t MAX_TABS = 64;
// The nine tabs, then `scans` (at most MAX_TABS - BUILTIN_TABS of them).
std::shared_ptr<const TabList> tabs_with(std::vector<TabSpec> scans);

// Whether a regular tab keeps a row before any search: its filter keeps it
// and the row has a price. RowColumns holds this bit for every row and tab.
bool tab_keeps(const TabSpec& spec, const SymbolRow& row);

// Full Unicode upper-case mapping (one character may become several).
std::string to_upper(std::string_view text);

// `upper_query` must already be upper-cased with to_upper.
bool matches_search(const SymbolRow& row, std::string_view upper_query);
bool matches_search(const AhRow& row, std::string_view upper_query);

// What the table lists, told apart in this one place: a regular tab's rows, the after-hours tab's, or
// the watchlist's.
enum class ListShown : std::uint8_t { Regular, AfterHours, Watchlist };
ListShown list_shown(const View& view);

struct App;

// What one frame shows of the active tab: read under the lock, drawn after it is released.
struct TabPage {
    std::size_t count = 0;            // the rows of the tab
    std::size_t first = 0;            // the position of the first row shown
    std::vector<SymbolRow> rows;      // the rows shown, of a regular tab
    std::vector<AhRow> ah_rows;       // the rows shown, of the after-hours tab
    std::size_t scroll = 0;           // the view's scroll, moved where needed to keep the cursor in sight
    std::optional<RowCursor> cursor;  // the view's cursor, on the row it is on in this frame
    std::size_t pinned = 0;           // the tab's first `pinned` rows are pinned symbols
    bool watchlist = false;           // the rows are the watchlist view's
    std::vector<FieldId> columns;     // the list's columns, left to right; empty: the market tabs' ten
    // The watchlist view: for each row shown, whether the feed has no row for its symbol (the row
    // then holds only the symbol). Empty for a tab.
    std::vector<bool> no_data;
    // Whether the row shown at `row` (0 the first shown) is a pinned symbol.
    bool pinned_row(std::size_t row) const { return first + row < pinned; }
    // The cursor's row among the rows shown, when there is one.
    std::optional<std::size_t> cursor_row() const;
};

// The page of `view`'s active tab with room for `shown` rows. A shown cursor stays on its symbol; when
// the symbol has left the tab (or the user moved the cursor) it takes the row at its position, kept
// within the tab, except that the detail pane keeps its symbol. The scroll then moves, if it must, to
// bring the cursor's row into sight; without a cursor the scroll is the view's. The caller holds the
// lock.
TabPage read_page(const App& app, const View& view, std::size_t shown);

}  // namespace tw
