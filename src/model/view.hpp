#pragma once
// What the user looks at: the list shown (a tab or the watchlist) and what stands over it, the scroll,
// the search and the row cursor. The UI thread owns
// the one View; it is not part of the shared App, so the feed never touches it and no lock guards it.
// It is defined here, beside the tabs, because the views of the rows read it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The row cursor, kept by symbol: it stays on `symbol` as the rows re-sort. `index` is its row's
// position in the tab when last seen; when the symbol leaves the tab the cursor takes the row at that
// position. A move by the user sets `index` and `moved`: the next frame takes the symbol found there.
struct RowCursor {
    std::string symbol;
    std::size_t index = 0;
    bool moved = true;
    // Where the pane's symbol stood when it left the tab while the pane kept it: the rows after the gap
    // moved up into it, so a step down lands on the first of them, not the one after.
    std::optional<std::size_t> gap = std::nullopt;
    bool operator==(const RowCursor&) const = default;
};

// Which list the table box holds under whatever stands over it: a tab, or the watchlist, which keeps
// the tab it was opened over so that going back, or on to another tab, starts from there.
enum class ListKind : std::uint8_t { Tab, Watchlist };

// What can stand over the list. The detail pane, the alerts view and the help each take the table
// box's place; a search being typed stands over the list it narrows, and the keys then edit it.
enum class Over : std::uint8_t { Detail, Alerts, Help, Search };

struct Layer {
    Over kind = Over::Detail;
    // A detail pane over the alerts view shows the symbol of the alert it was opened on, followed as the
    // alerts view's cursor steps; over the list it shows the row cursor's and this is empty.
    std::string symbol;
    bool operator==(const Layer&) const = default;
};

// A sort the user picked for a list: the column by its field's key, and the direction.
struct ListSort {
    std::string column;
    bool ascending = false;
    bool operator==(const ListSort&) const = default;
};

struct TabSpec;
using TabList = std::vector<TabSpec>;

struct View {
    ListKind list = ListKind::Tab;
    std::size_t tab = 0;  // an index into the list of tabs (the nine, then the scans): the list shown, or the one the
                          // watchlist stands over
    std::size_t scroll = 0;  // the first row shown, as the user left it (see first_shown)
    std::string search_query;
    std::optional<RowCursor> cursor;  // hidden until the user first moves it
    // The watchlist: the symbols the user pinned, in the order they were pinned. A regular tab lists
    // the pinned rows it keeps first; the watchlist view lists every one, whatever the tab's filter.
    std::vector<std::string> pins;
    // What stands over the list, in the order it was opened: the last is on top, and Esc closes it.
    std::vector<Layer> over;
    std::size_t alerts_scroll = 0;  // the first alert shown (0: the newest)
    std::size_t alerts_cursor = 0;  // the alert under the alerts view's cursor (0: the newest)
    std::size_t help_scroll = 0;    // the first line of the help shown (Over::Help)
    // Each list's picked sort, by the list's name (list_sort.hpp); a list not here is in its own order.
    std::map<std::string, ListSort, std::less<>> sorts;
    // The run's lists of tabs (the nine, then the scans), for their names and columns; none: the nine.
    std::shared_ptr<const TabList> tabs;
    bool operator==(const View&) const = default;
};

// The kind on top of the stack, if anything stands over the list.
std::optional<Over> top(const View& view);
// Whether `kind` stands anywhere over the list.
bool is_open(const View& view, Over kind);
// What the table box shows in the list's place: the topmost of the pane, the alerts view and the help.
std::optional<Over> covering(const View& view);
// Whether the table box shows the detail pane of the row cursor's symbol (not one over the alerts).
bool pane_over_list(const View& view);
// Whether a search is being typed: the keys then edit it.
inline bool searching(const View& view) { return top(view) == Over::Search; }
// Whether the watchlist is the list shown.
inline bool in_watchlist(const View& view) { return view.list == ListKind::Watchlist; }
// Puts `layer` on top; one of the same kind further down is taken out first, so each kind stands once.
void open_layer(View& view, Layer layer);
// Closes `kind` and everything opened over it; nothing when it is not open.
void close_layer(View& view, Over kind);

// Whether `symbol` is pinned.
bool is_pinned(const View& view, std::string_view symbol);
// Pins `symbol`, or unpins it when it is pinned; true when it is pinned afterwards.
bool toggle_pin(View& view, const std::string& symbol);

// The two scroll rules, and the only ones. A move down stops where the last page is full: at
// count - page_size, or 0 when every row fits. The frame shows rows from first_shown on, which is the
// scroll itself unless it lies past the last row (the tab shrank since the user scrolled); the scroll
// is never changed for that.
inline std::size_t scroll_limit(std::size_t count, std::size_t page_size) {
    return count > page_size ? count - page_size : 0;
}
inline std::size_t first_shown(std::size_t scroll, std::size_t count) {
    if (count == 0) return 0;
    return scroll < count - 1 ? scroll : count - 1;
}

}  // namespace tw
