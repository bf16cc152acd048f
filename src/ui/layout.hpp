#pragma once
// The frame's regions: one layout pass gives the regions that the drawing, the page size and the
// mouse use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/view.hpp"
#include "term/layout.hpp"
#include "ui/tab_bar.hpp"

namespace tw {

// The summary box over the table box.
struct FrameAreas {
    term::Rect summary, table_box;
};
FrameAreas frame_areas(term::Rect screen);

// Inside the table box's border: the tab bar, then a blank row, the table (its header line and rows)
// and the footer. Nothing when the box has too few rows for them.
struct TableBoxAreas {
    term::Rect bar, table, footer;
};
std::optional<TableBoxAreas> table_box_areas(term::Rect inner);

// The rows `table` shows below its header line.
std::size_t table_rows(term::Rect table);

// The regions of one frame.
struct FrameLayout {
    term::Rect screen, summary, table_box;
    std::optional<TableBoxAreas> table;  // nothing when the table box is too small to hold them
    TabBar bar;
    term::Rect rows;  // the table's rows, below its header line

    // The tab whose text is drawn at the cell, if any.
    std::optional<std::size_t> tab_at(std::uint16_t x, std::uint16_t y) const;
    // The table row (0 is the first below the header) at the cell, if any.
    std::optional<std::size_t> row_at(std::uint16_t x, std::uint16_t y) const;
    // The column (0 the leftmost) whose header cell is at the cell, if any: not the space between two.
    std::optional<std::size_t> header_at(std::uint16_t x, std::uint16_t y) const;
    std::vector<std::uint16_t> column_widths;  // the list's columns, left to right
};
FrameLayout layout_frame(term::Rect screen, const View& view);
// The table box's part of it, for a box drawn at `box`.
FrameLayout layout_table_box(term::Rect box, const View& view);

// The table rows the frame shows: what PageUp and PageDown move by.
std::size_t page_size(const FrameLayout& layout);
// When the terminal's size cannot be read.
inline constexpr std::size_t PAGE_WITHOUT_SIZE = 20;

}  // namespace tw
