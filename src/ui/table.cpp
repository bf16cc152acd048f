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

const term::Style ACTIVE_TAB{term::colors::black, term::colors::white, true, false};
const term::Style ACTIVE_AH_TAB{term::colors::black, term::colors::cyan, true, false};

// Inside the table box's border: the tab bar, a blank row, the table, the footer.
constexpr std::array<term::Constraint, 4> TABLE_BOX_PARTS = {term::Constraint::length(1), term::Constraint::length(1),
                                                             term::Constraint::min(0), term::Constraint::length(1)};
constexpr std::uint16_t TABLE_BOX_LEAST_ROWS = 4;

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

// How much of each tab's label the bar shows.
enum class Labels : std::uint8_t { Whole, ActiveWhole, Keys };

// "[1:Volume]", or its key alone, "[1]".
std::string tab_text(std::string_view label, bool whole) {
    return "[" + std::string(whole ? label : label.substr(0, label.find(':'))) + "]";
}

term::Line tab_spans(const App& app, Labels labels) {
    term::Line line;
    for (std::size_t i = 0; i < TABS.size(); ++i) {
        const bool active = app.tab == i;
        const bool whole = labels == Labels::Whole || (labels == Labels::ActiveWhole && active);
        const term::Style active_style = TABS[i].kind == TabKind::AfterHours ? ACTIVE_AH_TAB : ACTIVE_TAB;
        if (i > 0) line.push_back({" ", PLAIN});
        line.push_back({tab_text(TABS[i].label, whole), active ? active_style : GRAY});
    }
    return line;
}

term::Line indicator_showing(const App& app, std::string_view query) {
    if (app.search_mode) return {{"  ", PLAIN}, {"Search: " + std::string(query) + "_", fg(term::colors::yellow)}};
    if (!app.search_query.empty()) return {{"  ", PLAIN}, {"Filter: " + std::string(query), fg(term::colors::cyan)}};
    return {};
}

// The query's last characters after "…", in at most `room` cells (at least 2).
std::string query_end(std::string_view query, std::uint16_t room) {
    std::vector<std::pair<std::string, unsigned>> clusters;
    term::for_each_cluster(query, [&](std::string_view cluster, unsigned cells) {
        clusters.emplace_back(cluster, cells);
        return true;
    });
    std::string end;
    unsigned used = 1;  // the "…"
    for (auto it = clusters.rbegin(); it != clusters.rend() && used + it->second <= room; ++it) {
        end.insert(0, it->first);
        used += it->second;
    }
    return "…" + end;
}

// Formats only the rows from `start`, at most `limit` of them, striped by
// their position on screen.
template <class Row>
std::vector<term::TableRow> visible_rows(std::span<const Column<Row>> columns, const std::vector<Row>& rows,
                                         std::size_t start, std::size_t limit) {
    std::vector<term::TableRow> out;
    const std::size_t end = start + std::min(limit, rows.size() - start);
    for (std::size_t i = start; i < end; ++i) {
        term::TableRow row = cells_of(columns, rows[i]);
        row.style = (i - start) % 2 == 0 ? EVEN_ROW : ODD_ROW;
        out.push_back(std::move(row));
    }
    return out;
}

// Puts the columns and the visible rows into the table; returns the number of rows of the tab.
template <class Row>
std::size_t fill_table(term::Table& table, std::span<const Column<Row>> columns, term::Style header_style,
                       const std::vector<Row>& rows, std::size_t scroll, std::size_t limit) {
    const std::size_t count = rows.size();
    const std::size_t start = count == 0 ? 0 : std::min(scroll, count - 1);
    set_columns(table, columns, header_style);
    table.rows = visible_rows(columns, rows, start, limit);
    return count;
}

}  // namespace

term::Line search_indicator(const App& app) { return indicator_showing(app, app.search_query); }

term::Line tab_bar(const App& app, std::uint16_t width) {
    const term::Line indicator = search_indicator(app);
    // Where the whole bar does not fit, the inactive tabs shrink to their keys, then the active one, so
    // that the active tab and the search stay in sight; what still does not fit is cut at the edge.
    const int wanted = term::line_width(indicator);
    term::Line line;
    for (const Labels labels : {Labels::Whole, Labels::ActiveWhole, Labels::Keys}) {
        line = tab_spans(app, labels);
        if (term::line_width(line) + wanted <= width) break;
    }
    if (indicator.empty()) return line;
    const int tabs = term::line_width(line);
    // Even the keys alone leave too little room: the end of the query, where the typing goes, stays.
    const int room = int{width} - tabs - term::line_width(indicator_showing(app, ""));
    const term::Line shown =
        tabs + wanted <= width || room < 2
            ? indicator
            : indicator_showing(app, query_end(app.search_query, static_cast<std::uint16_t>(room)));
    line.insert(line.end(), shown.begin(), shown.end());
    return line;
}

std::optional<TableBoxAreas> table_box_areas(term::Rect inner) {
    if (inner.height < TABLE_BOX_LEAST_ROWS) return std::nullopt;
    const std::vector<term::Rect> rects = term::split_vertical(inner, TABLE_BOX_PARTS);
    return TableBoxAreas{rects[0], rects[2], rects[3]};
}

std::size_t table_rows(term::Rect table) {
    // The header takes the table's first line.
    return table.height > 0 ? table.height - 1u : 0u;
}

void render_table(const App& app, term::Buffer& frame, term::Rect area) {
    const term::Rect inner = term::draw_block(frame, area, term::Block{});
    const auto areas = table_box_areas(inner);
    if (!areas) return;

    term::draw_line(frame, areas->bar, tab_bar(app, areas->bar.width));

    const std::size_t limit = table_rows(areas->table);
    term::Table table;
    const std::size_t count =
        app.tab == AH_TAB ? fill_table(table, ah_columns(), AH_HEADER, app.get_ah_rows(), app.scroll, limit)
                          : fill_table(table, regular_columns(), REGULAR_HEADER, app.get_rows(), app.scroll, limit);
    table.column_spacing = 1;
    term::draw_table(frame, areas->table, table);

    render_footer(frame, areas->footer, app.scroll, count);
}

}  // namespace tw
