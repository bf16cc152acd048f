/*
 * Draws lines of styled text, bordered blocks and tables into a cell buffer, cutting what does not
 * fit. Blocks place their titles with the same line drawing that callers can use directly, and
 * return the area left inside the border for further content. Tables draw the header and the rows
 * through one helper, so their columns line up. Positions are computed as unsigned and narrowed to
 * 16 bits only when handed to the buffer.
 */
#include "term/widgets.hpp"

#include <algorithm>
#include <limits>

namespace term {

namespace {

constexpr const char* TOP_LEFT = "┌";
constexpr const char* TOP_RIGHT = "┐";
constexpr const char* BOTTOM_LEFT = "└";
constexpr const char* BOTTOM_RIGHT = "┘";
constexpr const char* VERTICAL = "│";
constexpr const char* HORIZONTAL = "─";

void set_symbol(Buffer& buf, unsigned x, unsigned y, const char* symbol, const Style& style) {
    Cell& cell = buf.at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
    cell.symbol = symbol;
    cell.apply(style);
}

void draw_table_row(Buffer& buf, Rect area, std::uint16_t y, const Table& table, const TableRow& row) {
    // The row style covers the full width first, so column gaps and columns without a cell show it
    // too.
    buf.set_style(Rect{area.x, y, area.width, 1}, row.style);
    unsigned x = area.x;
    for (std::size_t i = 0; i < table.widths.size() && x < area.right(); ++i) {
        // The last visible column is cut at the right edge: with widths 5 and 5, spacing 1 and an
        // area 8 wide from x = 0, the second column starts at 6 and gets 2 cells.
        const unsigned room = std::min<unsigned>(table.widths[i], area.right() - x);
        if (i < row.cells.size())
            buf.set_string(static_cast<std::uint16_t>(x), y, row.cells[i].text, row.cells[i].style,
                           static_cast<std::uint16_t>(room));
        x += unsigned{table.widths[i]} + table.column_spacing;
    }
}

}  // namespace

// Display columns, not bytes, capped at 65535 instead of wrapping.
std::uint16_t line_width(const Line& line) {
    unsigned total = 0;
    for (const Span& span : line) total += display_width(span.text);
    return static_cast<std::uint16_t>(std::min<unsigned>(total, std::numeric_limits<std::uint16_t>::max()));
}

std::uint16_t draw_line(Buffer& buf, Rect area, const Line& line) {
    const Rect clip = area.intersection(buf.area());
    // When the line's own row lies above the buffer, the intersection starts on a lower row;
    // drawing there would put the text on the wrong line.
    if (clip.empty() || clip.y != area.y) return area.x;
    unsigned x = clip.x;
    for (const Span& span : line) {
        if (x >= clip.right()) break;
        x = buf.set_string(static_cast<std::uint16_t>(x), clip.y, span.text, span.style,
                           static_cast<std::uint16_t>(clip.right() - x));
    }
    return static_cast<std::uint16_t>(x);
}

Rect draw_block(Buffer& buf, Rect area, const Block& block) {
    // Without this return, a zero width at x = 0 would make the unsigned right edge below wrap to
    // a huge value and the border loop run on.
    if (area.empty()) return area.inner(1);
    const Rect& r = area;
    const unsigned right = r.right() - 1u, bottom = r.bottom() - 1u;
    // Only the cells inside the buffer are drawn; a block partly outside it is cut.
    const Rect limits = buf.area();
    const auto put = [&](unsigned x, unsigned y, const char* symbol) {
        if (limits.contains(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)))
            set_symbol(buf, x, y, symbol, block.border_style);
    };
    for (unsigned x = r.x; x <= right; ++x) {
        put(x, r.y, HORIZONTAL);
        put(x, bottom, HORIZONTAL);
    }
    for (unsigned y = r.y; y <= bottom; ++y) {
        put(r.x, y, VERTICAL);
        put(right, y, VERTICAL);
    }
    // Corners go last because both edge loops also wrote these cells. In a block one column wide
    // the right corners replace the left ones.
    put(r.x, r.y, TOP_LEFT);
    put(right, r.y, TOP_RIGHT);
    put(r.x, bottom, BOTTOM_LEFT);
    put(right, bottom, BOTTOM_RIGHT);

    if (r.width > 2) {
        const auto room = static_cast<std::uint16_t>(r.width - 2);
        const auto first = static_cast<std::uint16_t>(r.x + 1);
        if (!block.title_top_left.empty()) draw_line(buf, Rect{first, r.y, room, 1}, block.title_top_left);
        // With a height of 1 both titles would share a row, so only the top one is drawn.
        if (!block.title_bottom_right.empty() && r.height > 1) {
            const std::uint16_t w = line_width(block.title_bottom_right);
            // Right-aligned against the corner: for x = 2 and width 10, right is 11 and room is 8,
            // so a title 5 wide starts at 6 and ends at 10. One that fills or exceeds the room
            // starts at first and is cut on the right.
            const auto start = static_cast<std::uint16_t>(w >= room ? first : right - w);
            draw_line(buf,
                      Rect{start, static_cast<std::uint16_t>(bottom), static_cast<std::uint16_t>(right - start), 1},
                      block.title_bottom_right);
        }
    }
    return area.inner(1);
}

void draw_table(Buffer& buf, Rect area, const Table& table) {
    const Rect clip = area.intersection(buf.area());
    if (clip.empty()) return;
    draw_table_row(buf, clip, clip.y, table, table.header);
    // The header always takes the first row, so a clip of height 3 shows at most two table rows.
    unsigned y = clip.y + 1u;
    for (const TableRow& row : table.rows) {
        if (y >= clip.bottom()) break;
        draw_table_row(buf, clip, static_cast<std::uint16_t>(y), table, row);
        ++y;
    }
}

}  // namespace term
