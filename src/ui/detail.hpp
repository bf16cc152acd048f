#pragma once
// The detail pane: one symbol's every field, the prices seen this session, and the day's price line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/history.hpp"
#include "model/records.hpp"
#include "term/buffer.hpp"
#include "term/layout.hpp"
#include "ui/bindings.hpp"

namespace tw {

// What the detail pane shows of one symbol, read under the lock.
struct DetailData {
    std::string symbol;
    std::optional<SymbolRow> row;  // nothing when the feed has no row for the symbol
    PriceLine line;                // brought to now
    double seconds = 0.0;          // since the price lines began
    bool pinned = false;
    std::vector<double> levels;  // prices drawn across the line (alert levels)
};

// The detail pane in `box` (the table box's place): the symbol's every field, the prices seen, its line;
// its border names the keys of `bindings`, or a `notice` stands in their place.
void render_detail(const DetailData& detail, term::Buffer& frame, term::Rect box, std::string_view notice = {},
                   Bindings bindings = BINDINGS);
// The price line's cells, `area` filled: bars of ▁▂▃▄▅▆▇█ (eighths of a cell) from the bottom, one
// column per slice of the day so far, with `levels` drawn across as "─" on their rows. Its left
// `PRICE_AXIS` cells hold the prices of the top and bottom rows and of the levels.
void render_price_line(const PriceLine& line, double seconds, const std::vector<double>& levels, term::Buffer& frame,
                       term::Rect area);
inline constexpr std::uint16_t PRICE_AXIS = 10;

}  // namespace tw
