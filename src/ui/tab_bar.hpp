#pragma once
// The tab bar: the tabs, then the scans, then the search indicator, and where each lies.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/view.hpp"
#include "term/layout.hpp"
#include "term/widgets.hpp"

namespace tw {

// Where each tab's or scan's text lies in the tab bar, as drawn (cut at the bar's right edge; one cut
// off entirely has no cell).
struct TabCell {
    std::size_t tab = 0;  // an index into the view's list of tabs
    term::Rect area;
    bool operator==(const TabCell&) const = default;
};

// The tab bar line `bar.width` cells wide: the nine tabs, then the view's scans ("[Name]", in the
// config's order), then the search indicator, and where each tab and scan lies. When the whole line
// does not fit, the scans' names shorten first, from the last towards the first, each by as few
// characters as needed and to its first character at most ("[Sm…]"), never the active one; then tabs
// are shortened to their key ("[8]"), from the last towards the first, as few as needed and never the
// active one unless every other is already short; when even that is too wide, the query loses its
// beginning ("…") so that its end stays in view.
struct TabBar {
    term::Line line;
    std::vector<TabCell> cells;
};
TabBar tab_bar(const View& view, term::Rect bar);
term::Line tab_bar(const View& view, std::uint16_t width);

// The spans appended to the tab bar: none, or a blank pair and the search text.
term::Line search_indicator(const View& view);

}  // namespace tw
