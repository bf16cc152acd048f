#pragma once
// The fixed tabs, their filters and order, and the search rule.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/fields.hpp"
#include "model/records.hpp"
#include "model/view.hpp"

namespace tw {

// What a tab lists: a regular tab the symbol rows its filter keeps, in its order; the after-hours
// tab the after-hours rows as they came.
enum class TabKind { Regular, AfterHours };

struct TabSpec {
    std::string_view label;  // the key that selects the tab, a colon, its name
    TabKind kind;
    bool (*filter)(const SymbolRow&);  // regular tabs only
    FieldId sort_key;
    bool ascending;
    bool by_abs;
};

bool no_filter(const SymbolRow&);
bool gainers_filter(const SymbolRow&);
bool losers_filter(const SymbolRow&);
bool hod_filter(const SymbolRow&);

// The tabs in the order of the bar and of their keys ('1' selects the first). The bar, the keys,
// the footer's hint and the bits of RowColumns are derived from this table.
inline constexpr std::array<TabSpec, 9> TABS = {{
    {"1:Volume", TabKind::Regular, no_filter, FieldId::Vol, false, false},
    {"2:Gainers", TabKind::Regular, gainers_filter, FieldId::Chg, false, false},
    {"3:Losers", TabKind::Regular, losers_filter, FieldId::Chg, true, false},
    {"4:Gaps", TabKind::Regular, no_filter, FieldId::Gap, false, true},
    {"5:Active", TabKind::Regular, no_filter, FieldId::Tc, false, false},
    {"6:HOD", TabKind::Regular, hod_filter, FieldId::Hodc, false, false},
    {"7:Vol/Min", TabKind::Regular, no_filter, FieldId::Vpm, false, false},
    {"8:All", TabKind::Regular, no_filter, FieldId::Sym, true, false},
    {"9:AH", TabKind::AfterHours, nullptr, FieldId::Sym, false, false},
}};

// The regular tabs come first: tab t's bit in RowColumns is bit t.
inline constexpr std::size_t REGULAR_TABS = [] {
    std::size_t n = 0;
    while (n < TABS.size() && TABS[n].kind == TabKind::Regular) ++n;
    return n;
}();
inline constexpr std::size_t AH_TAB = REGULAR_TABS;
static_assert(AH_TAB + 1 == TABS.size() && TABS[AH_TAB].kind == TabKind::AfterHours,
              "the regular tabs, then the after-hours tab");
static_assert(TABS.size() <= 9, "a tab is selected by one digit key");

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
