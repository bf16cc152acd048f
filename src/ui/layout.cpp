// The frame's regions, from one pass over the screen's size and the view.

#include <algorithm>
#include <array>

#include "ui/columns.hpp"
#include "ui/layout.hpp"

namespace tw {

namespace {

constexpr std::uint16_t SUMMARY_ROWS = 6;
// Inside the table box's border: the tab bar, a blank row, the table, the footer.
constexpr std::array<term::Constraint, 4> TABLE_BOX_PARTS = {term::Constraint::length(1), term::Constraint::length(1),
                                                             term::Constraint::min(0), term::Constraint::length(1)};
// The three fixed rows of TABLE_BOX_PARTS and one for the table's header. A box of exactly this
// height shows the header with no rows under it, and page_size gives 0.
constexpr std::uint16_t TABLE_BOX_LEAST_ROWS = 4;

}  // namespace

FrameAreas frame_areas(term::Rect screen) {
    const std::array<term::Constraint, 2> parts = {term::Constraint::length(SUMMARY_ROWS), term::Constraint::min(0)};
    const std::vector<term::Rect> boxes = term::split_vertical(screen, parts);
    return {boxes[0], boxes[1]};
}

std::optional<TableBoxAreas> table_box_areas(term::Rect inner) {
    if (inner.height < TABLE_BOX_LEAST_ROWS) return std::nullopt;
    const std::vector<term::Rect> rects = term::split_vertical(inner, TABLE_BOX_PARTS);
    // rects[1] is the blank row, which nothing is drawn in by way of these areas.
    return TableBoxAreas{rects[0], rects[2], rects[3]};
}

std::size_t table_rows(term::Rect table) {
    // The header takes the table's first line.
    return table.height > 0 ? table.height - 1u : 0u;
}

// In a box that is too small, `table` is empty and the bar, column widths and rows keep their
// defaults. The screen and summary regions are left for layout_frame to fill.
FrameLayout layout_table_box(term::Rect box, const View& view) {
    FrameLayout layout;
    layout.table_box = box;
    layout.table = table_box_areas(box.inner(1));
    if (layout.table) {
        layout.bar = tab_bar(view, layout.table->bar);
        for (const ListColumn& column : list_columns(view)) layout.column_widths.push_back(column.width);
        const term::Rect& t = layout.table->table;
        // The test for zero keeps the 16-bit height from wrapping to 65535. A table at y 8 with
        // height 10 gives rows at y 9 with height 9.
        layout.rows = t.height > 0 ? term::Rect{t.x, static_cast<std::uint16_t>(t.y + 1), t.width,
                                                static_cast<std::uint16_t>(t.height - 1)}
                                   : term::Rect{t.x, t.y, t.width, 0};
    }
    return layout;
}

FrameLayout layout_frame(term::Rect screen, const View& view) {
    const FrameAreas boxes = frame_areas(screen);
    FrameLayout layout = layout_table_box(boxes.table_box, view);
    layout.screen = screen;
    layout.summary = boxes.summary;
    return layout;
}

std::size_t page_size(const FrameLayout& layout) { return layout.table ? table_rows(layout.table->table) : 0; }

std::optional<std::size_t> FrameLayout::tab_at(std::uint16_t x, std::uint16_t y) const {
    for (const TabCell& cell : bar.cells)
        if (cell.area.contains(x, y)) return cell.tab;
    return std::nullopt;
}

std::optional<std::size_t> FrameLayout::row_at(std::uint16_t x, std::uint16_t y) const {
    if (!rows.contains(x, y)) return std::nullopt;
    // The test above ensures that y is not less than rows.y. The result counts from the top of the
    // screen's rows: with rows.y 9, y 12 is row 3 whatever the scroll, and it may lie past the end
    // of a short list.
    return std::size_t{y} - rows.y;
}

std::optional<std::size_t> FrameLayout::header_at(std::uint16_t x, std::uint16_t y) const {
    if (!table || table->table.height == 0 || y != table->table.y || x < table->table.x) return std::nullopt;
    // The cells the table draws: each column's width, clipped at the table's right edge.
    unsigned left = table->table.x;
    for (std::size_t c = 0; c < column_widths.size() && left < table->table.right(); ++c) {
        const unsigned right = std::min<unsigned>(left + column_widths[c], table->table.right());
        // Reached for the first column whose right edge lies beyond x, so x < left means the gap
        // before it. With the table at 1, widths 8 and 10 and a spacing of 1, the cells cover 1 to
        // 8 and 10 to 19, and x 9 gives nothing.
        if (x < right) return x >= left ? std::optional<std::size_t>(c) : std::nullopt;
        left += unsigned{column_widths[c]} + COLUMN_SPACING;
    }
    return std::nullopt;
}

}  // namespace tw
