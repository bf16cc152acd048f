/*
 * Builds the four lines of the summary box from the market statistics and fits each into the row
 * it gets. The line builders put their text together without regard to width; draw_fitted alone
 * decides how many items are shown. The render_summary that takes App reads the statistics and the
 * connection state, then hands them to the other, which draws the border first, because that gives
 * the inner area where the lines go. Nothing is kept from one call to the next.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/version.hpp"
#include "term/widgets.hpp"
#include "ui/align.hpp"
#include "ui/format.hpp"
#include "ui/styles.hpp"
#include "ui/summary.hpp"

namespace tw {

namespace {

using namespace styles;

// Counted in bytes, not cells, and for the sector's name alone: the blank and the change come on
// top.
constexpr std::size_t SECTOR_BYTES = 12;

// A line of the box: a label, then items that are shown whole or not at all, each after its
// separator. A number lives inside an item, so no number is ever cut.
struct Item {
    // Belongs to the item after it, so a dropped item takes its separator along and none is left
    // hanging.
    term::Line separator;
    term::Line content;
};
struct SummaryLine {
    term::Line label;
    std::vector<Item> items;
};

const term::Span ELLIPSIS{"…", PLAIN};

// `items` must not exceed line.items.size(); 0 gives the label alone.
term::Line joined(const SummaryLine& line, std::size_t items) {
    term::Line out = line.label;
    for (std::size_t i = 0; i < items; ++i) {
        out.insert(out.end(), line.items[i].separator.begin(), line.items[i].separator.end());
        out.insert(out.end(), line.items[i].content.begin(), line.items[i].content.end());
    }
    return out;
}

// Empty spans at the end are skipped; a line with no text at all counts as blank, so it gets no
// extra space.
bool ends_with_blank(const term::Line& line) {
    for (auto span = line.rbegin(); span != line.rend(); ++span)
        if (!span->text.empty()) return span->text.back() == ' ';
    return true;
}

// The whole line when it fits; otherwise as many items as fit with "…" after them, the items dropped
// from the end. Only the label is ever cut (with "…"), when not even it fits with the mark.
void draw_fitted(term::Buffer& frame, term::Rect row, const SummaryLine& line) {
    const term::Line whole = joined(line, line.items.size());
    if (term::line_width(whole) <= row.width) {
        term::draw_line(frame, row, whole);
        return;
    }
    // The fallback below takes 1 from the width, which would wrap to 65535 here.
    if (row.width == 0) return;
    // Starts one short of all items, as the whole line is known not to fit: four items are tried
    // as 3, 2, 1, then 0. Without items the loop is skipped and the label is cut.
    for (std::size_t kept = line.items.size(); kept-- > 0;) {
        term::Line shown = joined(line, kept);
        if (!ends_with_blank(shown)) shown.push_back({" ", PLAIN});
        shown.push_back(ELLIPSIS);
        if (term::line_width(shown) <= row.width) {
            term::draw_line(frame, row, shown);
            return;
        }
    }
    // One cell is held back for the mark, which goes where the label's drawing stopped.
    const std::uint16_t x =
        term::draw_line(frame, term::Rect{row.x, row.y, static_cast<std::uint16_t>(row.width - 1), 1}, line.label);
    term::draw_line(frame, term::Rect{x, row.y, 1, 1}, {ELLIPSIS});
}

SummaryLine status_line(bool connected, const MarketSummary& s) {
    return {
        {{"●", of(connected ? Role::Connected : Role::Disconnected)},
         {" " + std::string(connected ? "Connected" : "Disconnected"), PLAIN}},
        {
            {{{"  │  ", PLAIN}}, {{std::to_string(s.symbols) + " symbols", PLAIN}}},
            {{{"  │  ", PLAIN}}, {{"▲ " + std::to_string(s.up), of(Role::Gain)}}},
            {{{"  ", PLAIN}}, {{"▼ " + std::to_string(s.down), of(Role::Loss)}}},
            {{{"  ", PLAIN}}, {{"─ " + std::to_string(s.flat()), GRAY}}},
        },
    };
}

SummaryLine sectors_line(const MarketSummary& s) {
    SummaryLine line{{{"Sectors:  ", GRAY}}, {}};
    // The words join the label, not the items, so they are cut rather than dropped.
    if (s.sectors.empty()) {
        line.label.push_back({"no data", GRAY});
        return line;
    }
    for (std::size_t i = 0; i < s.sectors.size(); ++i) {
        const auto& [sector, average] = s.sectors[i];
        line.items.push_back({i > 0 ? term::Line{{"  ·  ", PLAIN}} : term::Line{},
                              {{std::string(cut_bytes(sector, SECTOR_BYTES)) + " ", PLAIN},
                               {fmt_change(average), of(change_role(average))}}});
    }
    return line;
}

SummaryLine leaders_line(const MarketSummary& s) {
    SummaryLine line{{{"$ Leaders:  ", GRAY}}, {}};
    if (s.leaders.empty()) {
        line.label.push_back({"no data", GRAY});
        return line;
    }
    for (std::size_t i = 0; i < s.leaders.size(); ++i) {
        const auto& [sym, dvol] = s.leaders[i];
        line.items.push_back({i > 0 ? term::Line{{"  ·  ", PLAIN}} : term::Line{},
                              {{sym, of(Role::Symbol)}, {" " + fmt_dollars(dvol), PLAIN}}});
    }
    return line;
}

SummaryLine hod_line(const MarketSummary& s) {
    SummaryLine line{{{"HOD Breaks:  ", GRAY}}, {{{}, {{std::to_string(s.hod_count) + " symbols", PLAIN}}}}};
    for (std::size_t i = 0; i < s.hod.size(); ++i) {
        const auto& [sym, hodc] = s.hod[i];
        // "Top: " sits in the first symbol's separator, so it shows only together with a symbol:
        // "5 symbols  ·  Top: ABC 3x  XYZ 2x".
        line.items.push_back({{{i > 0 ? "  " : "  ·  Top: ", PLAIN}},
                              {{sym, of(Role::NewHighSymbol)}, {" " + std::to_string(hodc) + "x", of(Role::NewHigh)}}});
    }
    return line;
}

}  // namespace

// The statistics are kept current by the model as rows are stored.
MarketSummary summary_stats(const App& app) { return app.rows.summary(); }

void render_summary(const App& app, term::Buffer& frame, term::Rect area) {
    render_summary(summary_stats(app), app.connected, frame, area);
}

void render_summary(const MarketSummary& s, bool connected, term::Buffer& frame, term::Rect area) {
    term::Block block;
    block.title_top_left = {{" quorvalen Scanner ", PLAIN}};
    // The same version text that --version prints after the program name.
    block.title_bottom_right = {{" v" + std::string(VERSION_TEXT) + " ", GRAY}};
    const term::Rect inner = term::draw_block(frame, area, block);

    const SummaryLine lines[] = {status_line(connected, s), sectors_line(s), leaders_line(s), hod_line(s)};
    // A low box loses lines from the bottom: an inner height of 2 leaves the status and the
    // sectors.
    for (std::uint16_t i = 0; i < std::size(lines) && i < inner.height; ++i)
        draw_fitted(frame, term::Rect{inner.x, static_cast<std::uint16_t>(inner.y + i), inner.width, 1}, lines[i]);
}

}  // namespace tw
