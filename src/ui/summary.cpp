#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "base/version.hpp"
#include "ui/align.hpp"
#include "ui/format.hpp"
#include "ui/screen.hpp"
#include "ui/styles.hpp"

namespace tw {

namespace {

using namespace styles;

constexpr std::size_t SECTOR_BYTES = 12;

term::Line status_line(bool connected, const MarketSummary& s) {
    return {
        {"●", fg(connected ? term::colors::green : term::colors::red)},
        {" " + std::string(connected ? "Connected" : "Disconnected") + "  │  " + std::to_string(s.symbols) +
             " symbols  │  ",
         PLAIN},
        {"▲ " + std::to_string(s.up), fg(term::colors::green)},
        {"  ", PLAIN},
        {"▼ " + std::to_string(s.down), fg(term::colors::red)},
        {"  ", PLAIN},
        {"─ " + std::to_string(s.flat()), GRAY},
    };
}

term::Line sectors_line(const MarketSummary& s) {
    term::Line line{{"Sectors:  ", GRAY}};
    if (s.sectors.empty()) {
        line.push_back({"no data", GRAY});
        return line;
    }
    for (std::size_t i = 0; i < s.sectors.size(); ++i) {
        const auto& [sector, average] = s.sectors[i];
        if (i > 0) line.push_back({"  ·  ", PLAIN});
        line.push_back({std::string(cut_bytes(sector, SECTOR_BYTES)) + " ", PLAIN});
        line.push_back({fmt_change(average), fg(change_color(average))});
    }
    return line;
}

term::Line leaders_line(const MarketSummary& s) {
    term::Line line{{"$ Leaders:  ", GRAY}};
    if (s.leaders.empty()) {
        line.push_back({"no data", GRAY});
        return line;
    }
    for (std::size_t i = 0; i < s.leaders.size(); ++i) {
        const auto& [sym, dvol] = s.leaders[i];
        if (i > 0) line.push_back({"  ·  ", PLAIN});
        line.push_back({sym, fg_bold(term::colors::white)});
        line.push_back({" " + fmt_dollars(dvol), PLAIN});
    }
    return line;
}

term::Line hod_line(const MarketSummary& s) {
    term::Line line{{"HOD Breaks:  ", GRAY}, {std::to_string(s.hod_count) + " symbols", PLAIN}};
    if (s.hod.empty()) return line;
    line.push_back({"  ·  Top: ", PLAIN});
    for (std::size_t i = 0; i < s.hod.size(); ++i) {
        const auto& [sym, hodc] = s.hod[i];
        if (i > 0) line.push_back({"  ", PLAIN});
        line.push_back({sym, fg_bold(term::colors::yellow)});
        line.push_back({" " + std::to_string(hodc) + "x", fg(term::colors::yellow)});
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

    const term::Line lines[] = {status_line(connected, s), sectors_line(s), leaders_line(s), hod_line(s)};
    for (std::uint16_t i = 0; i < std::size(lines) && i < inner.height; ++i)
        term::draw_line(frame, term::Rect{inner.x, static_cast<std::uint16_t>(inner.y + i), inner.width, 1}, lines[i]);
}

}  // namespace tw
