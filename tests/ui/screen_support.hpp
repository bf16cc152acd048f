#pragma once
// Rendering into an in-memory buffer and reading it back, for the screen tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/app_view.hpp"
#include "../support/row_map_access.hpp"
#include "base/version.hpp"
#include "model/app.hpp"
#include "term/buffer.hpp"
#include "ui/screen.hpp"

namespace tw::testing {

struct RowSpec {
    std::string sym;
    double last;
    std::optional<double> chg;
    std::int64_t vol;
    std::optional<double> rvol;
    std::optional<double> gap;
    double hod;
    std::uint32_t hodc;
    double dvol;
    std::optional<std::string> sector;
    std::int64_t vpm;
};

inline SymbolRow symbol_row(const RowSpec& s) {
    SymbolRow r;
    r.sym = s.sym;
    r.last = s.last;
    r.chg = s.chg;
    r.vol = s.vol;
    r.rvol = s.rvol;
    r.gap = s.gap;
    r.hod = s.hod;
    r.hodc = s.hodc;
    r.dvol = s.dvol;
    r.sector = s.sector;
    r.vpm = s.vpm;
    return r;
}

inline AhRow ah_row(std::string sym, double last, double prev, double chg, std::int64_t vol, double dvol) {
    AhRow r;
    r.sym = std::move(sym);
    r.last = last;
    r.prev = prev;
    r.chg = chg;
    r.vol = vol;
    r.dvol = dvol;
    return r;
}

constexpr std::nullopt_t NONE = std::nullopt;

// The bottom border's title: " v", the version and the build's revision in parentheses, " ".
inline std::string version_title() { return " v" + std::string(VERSION_TEXT) + " "; }

// The market of the screen tests: four listed symbols, one with a last price
// of 0 that still counts as up, a long symbol and a long sector.
inline AppView market_app() {
    AppView app = AppView::create(50);
    app.connected = true;
    const RowSpec rows[] = {
        // sym, last, chg, vol, rvol, gap, hod, hodc, dvol, sector, vpm
        {"ABCD", 12.5, 3.2, 1'234'567, 2.5, 1.0, 13.0, 5, 812'400'000.0, "Technology", 12'345},
        {"WXYZ", 0.75, -1.2, 999, 1.99, -7.5, 0.8, 3, 640'000'000.0, "Energy", 50},
        {"QRS", 5.0, NONE, 50'000, NONE, NONE, 5.0, 0, 95'000.0, "Utilities", 999},
        {"ZERO", 0.0, 2.0, 5, NONE, NONE, 0.0, 0, 1e12, "Technology", 0},
        {"LONGSYMB", 3.0, 0.0, 7'000'000, 2.0, 0.0, 3.1, 1, 1'000.0, "Consumer Cyclical", 1'000},
    };
    for (const auto& r : rows) app.rows.insert_or_assign(r.sym, symbol_row(r));
    testing::change_row(app.rows, "ABCD", [](SymbolRow& r) { r.name = "Abcd Technologies"; });
    app.ah_rows = {
        ah_row("AFTR", 4.25, 4.0, 6.25, 120'000, 510'000.0),
        ah_row("DOWNLONG", 0.5, 0.6, -16.7, 2'500'000, 1'250'000.0),
        ah_row("AFTR", 0.0, 0.0, 0.0, 0, 0.0),
    };
    app.ah_rows[0].name = "After Corp";
    return app;
}

inline term::Buffer draw(const AppView& app, std::uint16_t width, std::uint16_t height, const Palette& palette = {}) {
    auto handle = make_shared_app(app.max_rows);
    handle->app = app.feed();
    View view = app.view();
    term::Buffer buf(term::Rect{0, 0, width, height});
    draw_frame(buf, handle, view, palette);
    return buf;
}

inline std::vector<std::string> screen_lines(const term::Buffer& buf) {
    std::vector<std::string> out;
    for (std::uint16_t y = 0; y < buf.area().height; ++y) out.push_back(buf.line_text(y));
    return out;
}

// Characters (code points) of UTF-8 text; every text of these tests is one cell per character.
inline std::size_t chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// `text` padded with blanks to `width` cells, or cut to it.
inline std::string fit(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size() && n < width;) {
        std::size_t len = 1;
        while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
        out.append(text.substr(i, len));
        i += len;
        ++n;
    }
    out.append(width - n, ' ');
    return out;
}

// A row inside a box `width` cells wide.
inline std::string boxed(std::string_view text, std::size_t width) { return "│" + fit(text, width - 2) + "│"; }

inline std::string rule(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "─";
    return out;
}

// The cell column where `text` starts in row y, if it is there.
inline std::optional<std::uint16_t> column_of(const term::Buffer& buf, std::uint16_t y, std::string_view text) {
    std::string line;
    std::vector<std::uint16_t> column_at_byte;
    for (std::uint16_t x = 0; x < buf.area().width; ++x) {
        for (char c : buf.at(x, y).symbol) {
            line.push_back(c);
            column_at_byte.push_back(x);
        }
    }
    const auto pos = line.find(text);
    if (pos == std::string::npos) return std::nullopt;
    return column_at_byte[pos];
}

struct Look {
    term::Color fg = term::Color::default_color();
    term::Color bg = term::Color::default_color();
    bool bold = false;
    bool underlined = false;
    bool reversed = false;
    bool operator==(const Look&) const = default;
};

inline void PrintTo(const Look& l, std::ostream* os) {
    auto color = [](term::Color c) {
        switch (c.kind) {
            case term::Color::Kind::Default: return std::string("default");
            case term::Color::Kind::Indexed: return "idx" + std::to_string(c.index);
            case term::Color::Kind::Rgb:
                return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
        }
        return std::string();
    };
    *os << "{fg " << color(l.fg) << ", bg " << color(l.bg) << (l.bold ? ", bold" : "")
        << (l.underlined ? ", underlined" : "") << (l.reversed ? ", reversed" : "") << "}";
}

inline Look look_at(const term::Buffer& buf, std::uint16_t x, std::uint16_t y) {
    const term::Cell& c = buf.at(x, y);
    return Look{c.fg, c.bg, c.bold, c.underlined, c.reversed};
}

// Every cell of `text` in row y has the look; the text must be on the row.
inline void expect_look(const term::Buffer& buf, std::uint16_t y, std::string_view text, const Look& look) {
    const auto x = column_of(buf, y, text);
    ASSERT_TRUE(x.has_value()) << "'" << text << "' not on row " << y << ": " << buf.line_text(y);
    const std::size_t n = chars(text);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(look_at(buf, static_cast<std::uint16_t>(*x + i), y), look)
            << "'" << text << "' cell " << i << " on row " << y;
    }
}

// The rows of a screen written as a raw string that starts with a line end. The build's version and
// revision stand in a screen as "vX.Y.Z" and "REVISION".
inline std::vector<std::string> screen(std::string_view text) {
    std::vector<std::string> rows;
    std::size_t start = 1;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string row(text.substr(start, end - start));
        if (const auto at = row.find("REVISION"); at != std::string::npos) row.replace(at, 8, REVISION);
        if (const auto at = row.find(" vX.Y.Z "); at != std::string::npos) {
            // A version of another width moves the title: the rule left of it gives or takes the difference.
            row.replace(at + 2, 5, VERSION);
            const std::string dash = "─";
            if (VERSION.size() > 5) {
                for (std::size_t i = 5; i < VERSION.size(); ++i) row.erase(at - dash.size() * (i - 4), dash.size());
            } else {
                for (std::size_t i = VERSION.size(); i < 5; ++i) row.insert(at, dash);
            }
        }
        rows.push_back(std::move(row));
        start = end + 1;
    }
    return rows;
}

inline constexpr Look PLAIN{};
inline Look fg(term::Color c, bool bold = false) { return Look{c, term::Color::default_color(), bold, false}; }

}  // namespace tw::testing
