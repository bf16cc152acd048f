#pragma once
// What the user looks at: the active tab, the scroll, the search and the row cursor. The UI thread owns
// the one View; it is not part of the shared App, so the feed never touches it and no lock guards it.
// It is defined here, beside the tabs, because the views of the rows read it.

#include <cstddef>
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

struct View {
    std::size_t tab = 0;     // an index into TABS
    std::size_t scroll = 0;  // the first row shown, as the user left it (see first_shown)
    std::string search_query;
    bool search_mode = false;
    std::optional<RowCursor> cursor;  // hidden until the user first moves it
    // The watchlist: the symbols the user pinned, in the order they were pinned. A regular tab lists
    // the pinned rows it keeps first; the watchlist view lists every one, whatever the tab's filter.
    std::vector<std::string> pins;
    bool watchlist = false;         // the watchlist view is shown instead of the tab
    bool detail = false;            // the detail pane of the cursor's symbol is shown instead of the table
    bool show_alerts = false;       // the alerts view in place of the tab's rows
    std::size_t alerts_scroll = 0;  // the first alert shown (0: the newest)
    bool show_help = false;         // the help screen over the table box, over whatever stands there
    std::size_t help_scroll = 0;    // the first line of the help shown
    bool operator==(const View&) const = default;
};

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
