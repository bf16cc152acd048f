// The tab bar and the search indicator at its end.

#include <algorithm>
#include <array>
#include <optional>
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

const TabList& bar_tabs(const View& view) { return view.tabs ? *view.tabs : *builtin_tabs(); }

// A scan's name as its grapheme clusters, each with its width in cells.
using Clusters = std::vector<std::pair<std::string, unsigned>>;

Clusters clusters_of(std::string_view text) {
    Clusters clusters;
    term::for_each_cluster(text, [&](std::string_view cluster, unsigned cells) {
        clusters.emplace_back(cluster, cells);
        return true;
    });
    return clusters;
}

// How one list stands in the bar: `kept` nothing, whole; for a tab anything else is its key alone
// ("[1]"); for a scan, its name's first `kept` characters and "…" (blanks before it dropped).
struct Entry {
    std::string label;
    bool scan = false;
    Clusters clusters;  // a scan's name
    std::optional<std::size_t> kept;
    std::string text() const {
        if (!kept) return "[" + label + "]";
        if (!scan) return "[" + label.substr(0, label.find(':')) + "]";
        std::string out = "[";
        for (std::size_t i = 0; i < *kept; ++i) out += clusters[i].first;
        // "[Small…]", not "[Small …]".
        while (out.size() > 2 && out.back() == ' ') out.pop_back();
        return out + "…]";
    }
};

std::vector<Entry> entries_of(const TabList& tabs) {
    std::vector<Entry> entries;
    entries.reserve(tabs.size());
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const bool scan = i >= BUILTIN_TABS;
        entries.push_back(Entry{tabs[i].label, scan, scan ? clusters_of(tabs[i].label) : Clusters{}, std::nullopt});
    }
    return entries;
}

term::Line tab_spans(const View& view, const TabList& tabs, const std::vector<Entry>& entries) {
    term::Line line;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool active = view.tab == i && tab_shown(view);
        const Role active_role = tabs[i].kind == TabKind::AfterHours ? Role::ActiveAhTab : Role::ActiveTab;
        if (i > 0) line.push_back({" ", PLAIN});
        line.push_back({entries[i].text(), of(active ? active_role : Role::InactiveTab)});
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
    const Clusters clusters = clusters_of(query);
    std::string end;
    unsigned used = 1;  // the "…"
    for (auto it = clusters.rbegin(); it != clusters.rend() && used + it->second <= room; ++it) {
        end.insert(0, it->first);
        used += it->second;
    }
    return "…" + end;
}

// Where each tab's span lies once the line is drawn in `bar`: the tabs are the even spans.
std::vector<TabCell> tab_cells(const term::Line& line, std::size_t lists, term::Rect bar) {
    std::vector<TabCell> cells;
    unsigned x = bar.x;
    for (std::size_t i = 0; i < line.size() && i + 1 < 2 * lists; ++i) {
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
    const TabList& tabs = bar_tabs(view);
    const term::Line indicator = search_indicator(view);
    // Where the whole bar does not fit, the scans' names shorten first, from the last towards the first,
    // each by as few characters as needed down to its first; then the tabs shrink to their keys from the
    // last towards the first, as few as needed, the active tab last of all (an active scan stays whole),
    // so that the active list and the search stay in sight; what still does not fit is cut at the edge.
    const int wanted = term::line_width(indicator);
    std::vector<Entry> entries = entries_of(tabs);
    int used = entries.empty() ? 0 : static_cast<int>(entries.size()) - 1;  // the blanks between
    for (const Entry& e : entries) used += term::display_width(e.text());
    const auto fits = [&] { return used + wanted <= width; };
    const auto shorten = [&](Entry& e, std::size_t kept) {
        used -= term::display_width(e.text());
        e.kept = kept;
        used += term::display_width(e.text());
    };
    const auto active = [&](std::size_t i) { return i == view.tab && tab_shown(view); };
    for (std::size_t i = entries.size(); i-- > BUILTIN_TABS && !fits();) {
        if (active(i)) continue;
        for (std::size_t kept = entries[i].clusters.size(); kept-- > 1 && !fits();) shorten(entries[i], kept);
    }
    for (std::size_t i = std::min(BUILTIN_TABS, entries.size()); i-- > 0 && !fits();)
        if (!active(i)) shorten(entries[i], 0);
    if (!fits() && view.tab < std::min(BUILTIN_TABS, entries.size())) shorten(entries[view.tab], 0);
    term::Line line = tab_spans(view, tabs, entries);
    if (indicator.empty()) return line;
    const int lists = term::line_width(line);
    // Even the keys alone leave too little room: the end of the query, where the typing goes, stays.
    const int room = int{width} - lists - term::line_width(indicator_showing(view, ""));
    const term::Line shown =
        lists + wanted <= width || room < 2
            ? indicator
            : indicator_showing(view, query_end(view.search_query, static_cast<std::uint16_t>(room)));
    line.insert(line.end(), shown.begin(), shown.end());
    return line;
}

TabBar tab_bar(const View& view, term::Rect bar) {
    TabBar out;
    out.line = tab_bar(view, bar.width);
    out.cells = tab_cells(out.line, bar_tabs(view).size(), bar);
    return out;
}

}  // namespace tw
