#pragma once
// Widgets drawn into a Buffer: lines of styled spans, bordered blocks with titles, tables.

#include <cstdint>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/layout.hpp"

namespace term {

struct Span {
    std::string text;
    Style style;
    bool operator==(const Span&) const = default;
};
using Line = std::vector<Span>;

// The cells the line takes when drawn without clipping.
std::uint16_t line_width(const Line& line);

// Draws the spans left-aligned on the first row of `area`, cut at its right edge; returns the x after
// the last cell written.
std::uint16_t draw_line(Buffer& buf, Rect area, const Line& line);

struct Block {
    Line title_top_left;
    Line title_bottom_right;
    Style border_style;
};

// Single-line border over the whole area; the top-left title starts right after the corner, the
// bottom-right title ends right before the corner (or, when it is too wide, starts right after the
// bottom-left corner and is cut at the right border). Returns the inner area.
Rect draw_block(Buffer& buf, Rect area, const Block& block);

struct TableRow {
    std::vector<Span> cells;
    Style style;  // line style, over the whole width of the table area
};

struct Table {
    std::vector<std::uint16_t> widths;
    TableRow header;
    std::vector<TableRow> rows;
    std::uint16_t column_spacing = 1;
};

// Header on the area's first row, then one row per line until the area is full. Line styles cover the
// whole width of the area; cell styles are drawn on top; each cell is cut at its column's right edge,
// and columns are cut at the area's right edge.
void draw_table(Buffer& buf, Rect area, const Table& table);

}  // namespace term
