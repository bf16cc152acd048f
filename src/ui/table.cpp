#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "model/views.hpp"
#include "ui/columns.hpp"
#include "ui/screen.hpp"
#include "ui/styles.hpp"

namespace tw {

namespace {

using namespace styles;

const term::Style REGULAR_HEADER{term::colors::white, std::nullopt, true, true};
const term::Style AH_HEADER{term::colors::cyan, std::nullopt, true, true};
// Even rows set the terminal's default background explicitly so that a row
// never keeps the stripe of the row drawn there in the previous frame.
const term::Style EVEN_ROW{std::nullopt, term::Color::default_color(), false, false};
const term::Style ODD_ROW{std::nullopt, STRIPE, false, false};

// The row under the cursor: underlined as well, so that it shows without colour too.
const term::Style CURSOR_ROW{std::nullopt, term::colors::blue, false, true};

template <class Row>
term::TableRow cells_of(std::span<const Column<Row>> columns, const Row& row) {
    term::TableRow out;
    out.cells.reserve(columns.size());
    for (const auto& column : columns) {
        const Cell cell = column.cell(row);
        out.cells.push_back({fit_cell(column.width, column.align, cell.value), cell.style});
    }
    return out;
}

template <class Row>
void set_columns(term::Table& table, std::span<const Column<Row>> columns, term::Style header_style) {
    for (const auto& column : columns) {
        table.widths.push_back(column.width);
        table.header.cells.push_back({header_cell(column), PLAIN});
    }
    table.header.style = header_style;
}

// Formats the rows shown, striped by their position on screen; the cursor's row stands out.
template <class Row>
std::vector<term::TableRow> visible_rows(std::span<const Column<Row>> columns, const std::vector<Row>& rows,
                                         std::optional<std::size_t> cursor_row) {
    std::vector<term::TableRow> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        term::TableRow row = cells_of(columns, rows[i]);
        row.style = cursor_row == i ? CURSOR_ROW : i % 2 == 0 ? EVEN_ROW : ODD_ROW;
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

void render_table(const FrameLayout& layout, const View& view, const TabPage& page, term::Buffer& frame,
                  const AlertsShown* alerts) {
    term::draw_block(frame, layout.table_box, term::Block{});
    if (!layout.table) return;
    const TableBoxAreas& areas = *layout.table;
    term::draw_line(frame, areas.bar, layout.bar.line);
    const std::string_view note = alerts ? std::string_view(alerts->note) : std::string_view();
    if (view.show_alerts && alerts) {
        render_alerts(*alerts, view.alerts_scroll, frame, areas.table);
        render_footer(frame, areas.footer, view.alerts_scroll, alerts->rows.size(), note);
        return;
    }

    term::Table table;
    if (view.tab == AH_TAB) {
        set_columns(table, ah_columns(), AH_HEADER);
        table.rows = visible_rows(ah_columns(), page.ah_rows, page.cursor_row());
    } else {
        set_columns(table, regular_columns(), REGULAR_HEADER);
        table.rows = visible_rows(regular_columns(), page.rows, page.cursor_row());
    }
    table.column_spacing = 1;
    term::draw_table(frame, areas.table, table);

    render_footer(frame, areas.footer, page.scroll, page.count, note);
}

void render_table(const App& app, const View& view, term::Buffer& frame, term::Rect area) {
    const FrameLayout layout = layout_table_box(area, view);
    render_table(layout, view, read_page(app, view, page_size(layout)), frame);
}

}  // namespace tw
