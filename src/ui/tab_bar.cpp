// The tab bar and the search indicator at its end.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/views.hpp"
#include "ui/styles.hpp"
#include "ui/tab_bar.hpp"

namespace tw {

namespace {

using namespace styles;

constexpr std::string_view WATCHLIST_LABEL = "[w:Watchlist]";
constexpr std::string_view ALERTS_LABEL = "[a:Alerts]";

// Whether the bar draws the view's tab as the one shown: not while the watchlist or the alerts stand in
// for it.
bool tab_shown(const View& view) { return !in_watchlist(view) && !is_open(view, Over::Alerts); }

// "[1:Volume]", or its key alone, "[1]".
std::string tab_text(std::string_view label, bool whole) {
    return "[" + std::string(whole ? label : label.substr(0, label.find(':'))) + "]";
}

// Which tabs show their whole label; the others show their key.
using Whole = std::array<bool, TABS.size()>;

term::Line tab_spans(const View& view, const Whole& whole_tabs) {
    term::Line line;
    for (std::size_t i = 0; i < TABS.size(); ++i) {
        const bool active = view.tab == i && tab_shown(view);
        const bool whole = whole_tabs[i];
        const Role active_role = TABS[i].kind == TabKind::AfterHours ? Role::ActiveAhTab : Role::ActiveTab;
        if (i > 0) line.push_back({" ", PLAIN});
        line.push_back({tab_text(TABS[i].label, whole), of(active ? active_role : Role::InactiveTab)});
    }
    return line;
}

term::Line search_showing(const View& view, std::string_view query) {
    if (searching(view)) return {{"  ", PLAIN}, {"Search: " + std::string(query) + "_", of(Role::Search)}};
    if (!view.search_query.empty()) return {{"  ", PLAIN}, {"Filter: " + std::string(query), of(Role::Filter)}};
    return {};
}

// The alerts view or the watchlist view stands in for the tabs, drawn as the active one; then the search.
term::Line indicator_showing(const View& view, std::string_view query) {
    term::Line line;
    if (is_open(view, Over::Alerts))
        line = {{"  ", PLAIN}, {std::string(ALERTS_LABEL), of(Role::ActiveTab)}};
    else if (in_watchlist(view))
        line = {{"  ", PLAIN}, {std::string(WATCHLIST_LABEL), of(Role::ActiveTab)}};
    const term::Line search = search_showing(view, query);
    line.insert(line.end(), search.begin(), search.end());
    return line;
}

// The query's last characters after "…", in at most `room` cells (at least 2).
std::string query_end(std::string_view query, std::uint16_t room) {
    std::vector<std::pair<std::string, unsigned>> clusters;
    term::for_each_cluster(query, [&](std::string_view cluster, unsigned cells) {
        clusters.emplace_back(cluster, cells);
        return true;
    });
    std::string end;
    unsigned used = 1;  // the "…"
    for (auto it = clusters.rbegin(); it != clusters.rend() && used + it->second <= room; ++it) {
        end.insert(0, it->first);
        used += it->second;
    }
    return "…" + end;
}

// Where each tab's span lies once the line is drawn in `bar`: the tabs are the even spans.
std::vector<TabCell> tab_cells(const term::Line& line, term::Rect bar) {
    std::vector<TabCell> cells;
    unsigned x = bar.x;
    for (std::size_t i = 0; i < line.size() && i < 2 * TABS.size() - 1; ++i) {
        const unsigned width = term::display_width(line[i].text);
        const unsigned end = std::min<unsigned>(x + width, bar.right());
        if (i % 2 == 0 && x < end)
            cells.push_back({i / 2, term::Rect{static_cast<std::uint16_t>(x), bar.y,
                                               static_cast<std::uint16_t>(end - x), bar.height}});
        x += width;
    }
    return cells;
}

}  // namespace

term::Line search_indicator(const View& view) { return indicator_showing(view, view.search_query); }

term::Line tab_bar(const View& view, std::uint16_t width) {
    const term::Line indicator = search_indicator(view);
    // Where the whole bar does not fit, tabs shrink to their keys from the last towards the first, as
    // few as needed, the active one last of all, so that the active tab and the search stay in sight;
    // what still does not fit is cut at the edge.
    const int wanted = term::line_width(indicator);
    Whole whole;
    whole.fill(true);
    term::Line line = tab_spans(view, whole);
    const auto fits = [&] { return term::line_width(line) + wanted <= width; };
    for (std::size_t i = TABS.size(); i-- > 0 && !fits();) {
        if (i == view.tab && tab_shown(view)) continue;
        whole[i] = false;
        line = tab_spans(view, whole);
    }
    if (!fits() && view.tab < TABS.size()) {
        whole[view.tab] = false;
        line = tab_spans(view, whole);
    }
    if (indicator.empty()) return line;
    const int tabs = term::line_width(line);
    // Even the keys alone leave too little room: the end of the query, where the typing goes, stays.
    const int room = int{width} - tabs - term::line_width(indicator_showing(view, ""));
    const term::Line shown =
        tabs + wanted <= width || room < 2
            ? indicator
            : indicator_showing(view, query_end(view.search_query, static_cast<std::uint16_t>(room)));
    line.insert(line.end(), shown.begin(), shown.end());
    return line;
}

TabBar tab_bar(const View& view, term::Rect bar) {
    TabBar out;
    out.line = tab_bar(view, bar.width);
    out.cells = tab_cells(out.line, bar);
    return out;
}

}  // namespace tw
