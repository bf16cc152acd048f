#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/list_sort.hpp"
#include "model/views.hpp"
#include "term/widgets.hpp"
#include "ui/columns.hpp"
#include "ui/footer.hpp"
#include "ui/help.hpp"
#include "ui/layout.hpp"
#include "ui/styles.hpp"
#include "ui/table.hpp"

namespace tw {

namespace {

using namespace styles;

const term::Style REGULAR_HEADER = of(Role::Header);
const term::Style AH_HEADER = of(Role::AhHeader);
// Even rows set the terminal's default background explicitly so that a row
// never keeps the stripe of the row drawn there in the previous frame.
const term::Style EVEN_ROW = of(Role::EvenRow);
const term::Style ODD_ROW = of(Role::Stripe);
const term::Style CURSOR_ROW = of(Role::CursorRow);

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
void set_columns(term::Table& table, std::span<const Column<Row>> columns, term::Style header_style,
                 const ListSort* sort) {
    for (const auto& column : columns) {
        table.widths.push_back(column.width);
        table.header.cells.push_back({header_cell(column, sort), PLAIN});
    }
    table.header.style = header_style;
}

// A pinned symbol is marked in the leading blank of its first cell: a character, so that the mark
// shows without colour too.
constexpr std::string_view PIN_TEXT = "*";
constexpr std::string_view NO_DATA = "no data";
// An empty watchlist view's first row.
constexpr std::string_view EMPTY_WATCHLIST =
    "No pinned symbols: p pins the symbol under the row cursor (Enter shows it)";

// The mark in place of the first cell's leading blank; a value with no blank before it (cut, or as wide
// as the column) gives up one more cell to the mark.
template <class Row>
void mark_pinned(const Column<Row>& column, const Row& row, term::Span& cell) {
    if (cell.text.empty() || column.width < 2) return;
    if (cell.text[0] == ' ')
        cell.text.replace(0, 1, PIN_TEXT);
    else
        cell.text = std::string(PIN_TEXT) + fit_cell(column.width - 1, column.align, column.cell(row).value);
}

// The row of a pinned symbol the feed has no row for: its symbol, then "no data" where the numbers go.
term::TableRow no_data_row(std::span<const Column<SymbolRow>> columns, const SymbolRow& row) {
    term::TableRow out;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Cell cell = c == 0   ? columns[c].cell(row)
                          : c == 1 ? Cell{CellValue::of_text(NO_DATA), GRAY}
                                   : Cell{CellValue::of_text(""), PLAIN};
        out.cells.push_back(
            {fit_cell(columns[c].width, c == 1 ? Align::Left : columns[c].align, cell.value), cell.style});
    }
    return out;
}

// Formats the rows shown, striped by their position on screen; the cursor's row stands out.
template <class Row>
std::vector<term::TableRow> visible_rows(std::span<const Column<Row>> columns, const std::vector<Row>& rows,
                                         const TabPage& page) {
    const std::optional<std::size_t> cursor_row = page.cursor_row();
    std::vector<term::TableRow> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        term::TableRow row;
        if constexpr (std::is_same_v<Row, SymbolRow>)
            row =
                i < page.no_data.size() && page.no_data[i] ? no_data_row(columns, rows[i]) : cells_of(columns, rows[i]);
        else
            row = cells_of(columns, rows[i]);
        row.style = cursor_row == i ? CURSOR_ROW : i % 2 == 0 ? EVEN_ROW : ODD_ROW;
        if (page.pinned_row(i) && !row.cells.empty() && !columns.empty())
            mark_pinned(columns[0], rows[i], row.cells[0]);
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

void render_table(const FrameLayout& layout, const View& view, const TabPage& page, term::Buffer& frame,
                  const AlertsShown* alerts, std::string_view notice, Bindings bindings) {
    term::draw_block(frame, layout.table_box, term::Block{});
    if (!layout.table) return;
    const TableBoxAreas& areas = *layout.table;
    term::draw_line(frame, areas.bar, layout.bar.line);
    if (covering(view) == Over::Help) {
        render_help(bindings, view.help_scroll, frame, areas, notice);
        return;
    }
    const std::string_view note = alerts ? std::string_view(alerts->note) : std::string_view();
    if (covering(view) == Over::Alerts && alerts) {
        render_alerts(*alerts, view.alerts_scroll, view.alerts_cursor, frame, areas.table);
        render_footer(frame, areas.footer, view.alerts_scroll, alerts->rows.size(), note, FooterKeys::Alerts, notice,
                      bindings);
        return;
    }

    term::Table table;
    const ListSort* sort = picked_sort(view);
    if (list_shown(view) == ListShown::AfterHours) {
        set_columns(table, ah_columns(), AH_HEADER, sort);
        table.rows = visible_rows(ah_columns(), page.ah_rows, page);
    } else {
        const std::vector<Column<SymbolRow>> columns =
            page.columns.empty() ? std::vector<Column<SymbolRow>>(regular_columns().begin(), regular_columns().end())
                                 : columns_of(page.columns);
        set_columns(table, std::span<const Column<SymbolRow>>(columns), REGULAR_HEADER, sort);
        table.rows = visible_rows(std::span<const Column<SymbolRow>>(columns), page.rows, page);
    }
    table.column_spacing = COLUMN_SPACING;
    term::draw_table(frame, areas.table, table);
    if (page.watchlist && page.count == 0 && areas.table.height > 1)
        term::draw_line(frame,
                        term::Rect{areas.table.x, static_cast<std::uint16_t>(areas.table.y + 1), areas.table.width, 1},
                        term::Line{{std::string(EMPTY_WATCHLIST), GRAY}});

    render_footer(frame, areas.footer, page.scroll, page.count, note, FooterKeys::Lists, notice, bindings);
}

void render_table(const App& app, const View& view, term::Buffer& frame, term::Rect area) {
    const FrameLayout layout = layout_table_box(area, view);
    render_table(layout, view, read_page(app, view, page_size(layout)), frame);
}

}  // namespace tw
