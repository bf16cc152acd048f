// The detail pane: one symbol's every field with the table's number forms, the prices seen since the
// client started, and the day's price line in block characters.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ui/bindings.hpp"
#include "ui/columns.hpp"
#include "ui/format.hpp"
#include "ui/screen.hpp"
#include "ui/styles.hpp"

namespace tw {

namespace {

using namespace styles;

const term::Style TITLE = of(Role::Symbol);
const term::Style LABEL = GRAY;
// The session's high and low: bold and underlined, so that they stand out without colour too.
const term::Style SEEN = of(Role::Seen);
const term::Style LEVEL = of(Role::AlertLevel);

// Eighths of a cell, from one eighth to a whole cell.
constexpr std::array<std::string_view, 8> BLOCKS = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// One field: its label and its value in the table's forms, `VALUE_CELLS` wide with the leading blank.
constexpr std::uint16_t LABEL_CELLS = 7;
constexpr std::uint16_t VALUE_CELLS = 11;
constexpr std::uint16_t ITEM_CELLS = LABEL_CELLS + VALUE_CELLS + 2;

struct Item {
    std::string_view label;
    std::optional<CellValue> value;  // nothing: the feed left the field out
    term::Style style = PLAIN;
};

std::vector<Item> items_of(const SymbolRow& r, const PriceLine& line) {
    std::vector<Item> out;
    for (const FieldId id : DETAIL_FIELDS) {
        Item item{field_spec(id).header, field_cell_value(r, id)};
        if (item.value && field_spec(id).form == NumberForm::Change) item.style = of(change_role(item.value->x));
        out.push_back(item);
    }
    out.push_back({"High", line.used ? std::optional(CellValue::price(line.high)) : std::nullopt, SEEN});
    out.push_back({"Low", line.used ? std::optional(CellValue::price(line.low)) : std::nullopt, SEEN});
    return out;
}

void draw_item(term::Buffer& frame, std::uint16_t x, std::uint16_t y, std::uint16_t room, const Item& item) {
    const std::string value = item.value ? fit_cell(VALUE_CELLS, Align::Right, *item.value)
                                         : fit_cell(VALUE_CELLS, Align::Right, CellValue::of_text("-"));
    term::draw_line(frame, term::Rect{x, y, room, 1},
                    {{fit_cell(LABEL_CELLS, Align::Left, CellValue::of_text(item.label)), LABEL},
                     {value, item.value ? item.style : GRAY}});
}

// "45s", "12m", "6h05m": how long ago the line begins.
std::string ago(double seconds) {
    const auto s = static_cast<long>(seconds);
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m";
    const long m = (s / 60) % 60;
    return std::to_string(s / 3600) + "h" + (m < 10 ? "0" : "") + std::to_string(m) + "m";
}

}  // namespace

void render_price_line(const PriceLine& line, double seconds, const std::vector<double>& levels, term::Buffer& frame,
                       term::Rect area) {
    if (area.height == 0 || area.width <= PRICE_AXIS) return;
    const std::uint16_t width = area.width - PRICE_AXIS;
    const std::uint16_t x0 = area.x + PRICE_AXIS;
    // The buckets of the day so far, each carrying the last price before it where it saw none.
    const std::size_t used =
        line.used ? std::min(LINE_BUCKETS, static_cast<std::size_t>(seconds / PriceLine::span(line.level)) + 1) : 0;
    std::vector<double> value(used, std::nan(""));
    // A bucket holds a float: a price beyond its range reads as infinite or zero there, so each is held
    // within the exact high and low seen.
    const bool bounded = line.low <= line.high;
    for (std::size_t b = 0; b < used; ++b) {
        const double close = line.close[b];
        value[b] = !std::isnan(close) ? (bounded ? std::clamp(close, line.low, line.high) : close)
                   : b > 0            ? value[b - 1]
                                      : std::nan("");
    }
    double lo = INFINITY, hi = -INFINITY;
    for (const double v : value)
        if (!std::isnan(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    if (!(lo <= hi)) {
        term::draw_line(frame, term::Rect{x0, static_cast<std::uint16_t>(area.y + area.height / 2), width, 1},
                        {{"no price seen yet", GRAY}});
        return;
    }
    // The range holds the exact high and low seen (a bucket keeps only its last price) and the levels.
    lo = std::min(lo, line.low);
    hi = std::max(hi, line.high);
    for (const double level : levels)
        if (std::isfinite(level)) lo = std::min(lo, level), hi = std::max(hi, level);
    const double first = *std::find_if(value.begin(), value.end(), [](double v) { return !std::isnan(v); });
    const term::Style bar = of(value.back() >= first ? Role::Gain : Role::Loss);
    const int eighths = area.height * 8;
    // Eighths of the area's height a price reaches: one at the lowest, all of them at the highest.
    const auto height_of = [&](double v) {
        if (hi / 2 == lo / 2) return eighths / 2;
        // Halved first, so a range wider than a double's largest value stays finite.
        return 1 + static_cast<int>(std::lround((v / 2 - lo / 2) / (hi / 2 - lo / 2) * (eighths - 1)));
    };
    const auto row_of = [&](double v) {  // 0 the bottom row
        return std::clamp((height_of(v) - 1) / 8, 0, area.height - 1);
    };
    const auto y_of = [&](int row) { return static_cast<std::uint16_t>(area.y + area.height - 1 - row); };
    std::vector<int> level_rows;
    for (const double level : levels)
        if (std::isfinite(level)) level_rows.push_back(row_of(level));
    for (std::uint16_t c = 0; c < width; ++c) {
        const double v = value[c * used / width];
        const int h = std::isnan(v) ? 0 : height_of(v);
        for (int row = 0; row < area.height; ++row) {
            const int in_cell = std::clamp(h - row * 8, 0, 8);
            const bool level = std::find(level_rows.begin(), level_rows.end(), row) != level_rows.end();
            const auto x = static_cast<std::uint16_t>(x0 + c);
            if (in_cell > 0)
                frame.set_string(x, y_of(row), BLOCKS[in_cell - 1], level ? LEVEL : bar, 1);
            else if (level)
                frame.set_string(x, y_of(row), "─", LEVEL, 1);
        }
    }
    // The prices of the axis: the top and bottom of the range, and each level on its row.
    const auto axis = [&](double price, int row, const term::Style& style) {
        frame.set_string(area.x, y_of(row), fit_cell(PRICE_AXIS - 1, Align::Right, CellValue::price(price)), style,
                         PRICE_AXIS - 1);
    };
    axis(hi, area.height - 1, GRAY);
    if (area.height > 1) axis(lo, 0, GRAY);
    for (std::size_t i = 0; i < level_rows.size(); ++i) axis(levels[i], level_rows[i], LEVEL);
}

void render_detail(const DetailData& detail, term::Buffer& frame, term::Rect box, std::string_view notice,
                   Bindings bindings) {
    term::Block block;
    block.title_top_left = {{" " + detail.symbol + " ", TITLE}};
    if (detail.pinned) block.title_top_left.push_back({"* pinned ", of(Role::Pinned)});
    if (notice.empty())
        block.title_bottom_right = detail_help(of(Role::Key), PLAIN, bindings);
    else
        block.title_bottom_right = {{" " + std::string(notice) + " ", of(Role::AlertNote)}};
    const term::Rect inner = term::draw_block(frame, box, block);
    if (inner.empty()) return;
    std::uint16_t y = inner.y;
    const std::uint16_t bottom = inner.bottom();
    const auto line_at = [&](const term::Line& line) {
        if (y < bottom) term::draw_line(frame, term::Rect{inner.x, y++, inner.width, 1}, line);
    };
    if (!detail.row) {
        line_at({{"no data", GRAY}});
        line_at({{"The feed has sent no row for this symbol.", GRAY}});
        return;
    }
    const SymbolRow& row = *detail.row;
    line_at({{row.name.value_or("-"), TITLE}, {"  ·  ", GRAY}, {row.sector.value_or("-"), PLAIN}});
    const std::vector<Item> items = items_of(row, detail.line);
    const std::uint16_t per_row = std::max<std::uint16_t>(1, inner.width / ITEM_CELLS);
    for (std::size_t i = 0; i < items.size() && y < bottom; i += per_row, ++y)
        for (std::size_t k = 0; k < per_row && i + k < items.size(); ++k) {
            const auto x = static_cast<std::uint16_t>(inner.x + k * ITEM_CELLS);
            draw_item(frame, x, y, static_cast<std::uint16_t>(std::min<int>(ITEM_CELLS, inner.right() - x)),
                      items[i + k]);
        }
    // The line needs a blank row above it, three rows of its own and the time row below.
    if (bottom < y + 5) return;
    ++y;
    const term::Rect chart{inner.x, y, inner.width, static_cast<std::uint16_t>(bottom - y - 1)};
    render_price_line(detail.line, detail.seconds, detail.levels, frame, chart);
    const auto time_row = static_cast<std::uint16_t>(bottom - 1);
    const std::string since = "since the start, " + ago(detail.seconds) + " ago";
    term::draw_line(frame,
                    term::Rect{static_cast<std::uint16_t>(inner.x + PRICE_AXIS), time_row,
                               static_cast<std::uint16_t>(inner.width - PRICE_AXIS), 1},
                    {{since, GRAY}});
    const std::uint16_t now_x = inner.right() - 3;
    if (now_x > inner.x + PRICE_AXIS + since.size()) frame.set_string(now_x, time_row, "now", GRAY, 3);
}

}  // namespace tw
