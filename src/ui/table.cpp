#include <algorithm>
#include <array>
#include <string_view>

#include "model/views.hpp"
#include "ui/align.hpp"
#include "ui/format.hpp"
#include "ui/screen.hpp"

namespace tw {

namespace {

term::Style fg(term::Color c) { return term::Style{c, std::nullopt, false, false}; }
const term::Style PLAIN{};
const term::Style GRAY = fg(term::colors::dark_gray);
const term::Style SYMBOL{term::colors::white, std::nullopt, true, false};

const term::Style REGULAR_HEADER{term::colors::white, std::nullopt, true, true};
const term::Style AH_HEADER{term::colors::cyan, std::nullopt, true, true};
// Even rows set the terminal's default background explicitly so that a row
// never keeps the stripe of the row drawn there in the previous frame.
const term::Style EVEN_ROW{std::nullopt, term::Color::default_color(), false, false};
const term::Style ODD_ROW{std::nullopt, term::Color::rgb(20, 20, 28), false, false};

const term::Style ACTIVE_TAB{term::colors::black, term::colors::white, true, false};
const term::Style ACTIVE_AH_TAB{term::colors::black, term::colors::cyan, true, false};

constexpr std::array<std::uint16_t, 10> REGULAR_WIDTHS = {7, 8, 8, 8, 7, 8, 8, 7, 8, 7};
constexpr std::array<std::string_view, 10> REGULAR_HEADERS = {" Sym   ", " Last   ", " Chg%   ", " Vol    ", " RVol  ",
                                                              " Gap%   ", " HOD    ", " HOD#  ",  " $Vol   ", " VPM   "};
constexpr std::array<std::uint16_t, 6> AH_WIDTHS = {7, 8, 8, 8, 8, 8};
constexpr std::array<std::string_view, 6> AH_HEADERS = {" Sym   ", " Last   ", " Chg%   ",
                                                        " Prev   ", " Vol    ", " $Vol   "};

// " " + text right-aligned in `width` characters.
std::string right(std::string_view text, std::size_t width) { return " " + align_right(text, width); }

term::Span symbol_cell(const std::string& sym) { return {" " + align_left(sym, 6), SYMBOL}; }

term::Span change_cell(const std::optional<double>& x) {
    if (!x) return {right("-", 7), GRAY};
    return {right(fmt_change(*x), 7), fg(change_color(*x))};
}

term::Span rvol_cell(const std::optional<double>& x) {
    if (!x) return {right("-", 6), GRAY};
    return {right(fmt_multiple(*x), 6), fg(*x >= 2.0 ? term::colors::cyan : term::colors::white)};
}

term::TableRow regular_row(const SymbolRow& r) {
    return {{
                symbol_cell(r.sym),
                {right(fmt_price(r.last), 7), PLAIN},
                change_cell(r.chg),
                {right(fmt_count(r.vol), 7), PLAIN},
                rvol_cell(r.rvol),
                change_cell(r.gap),
                {right(fmt_price(r.hod), 7), PLAIN},
                {right(std::to_string(r.hodc), 6), r.hodc != 0 ? fg(term::colors::yellow) : GRAY},
                {right(fmt_dollars(r.dvol), 7), PLAIN},
                {right(fmt_count(r.vpm), 6), PLAIN},
            },
            PLAIN};
}

term::TableRow ah_row(const AhRow& r) {
    return {{
                symbol_cell(r.sym),
                {right(fmt_price(r.last), 7), PLAIN},
                {right(fmt_change(r.chg), 7), fg(change_color(r.chg))},
                {right(fmt_price(r.prev), 7), GRAY},
                {right(fmt_count(r.vol), 7), PLAIN},
                {right(fmt_dollars(r.dvol), 7), PLAIN},
            },
            PLAIN};
}

template <std::size_t N>
term::TableRow header(const std::array<std::string_view, N>& texts, term::Style style) {
    term::TableRow row;
    for (auto t : texts) row.cells.push_back({std::string(t), PLAIN});
    row.style = style;
    return row;
}

term::Line tab_bar(const App& app) {
    term::Line line;
    for (std::size_t i = 0; i < TABS.size(); ++i) {
        if (i > 0) line.push_back({" ", PLAIN});
        line.push_back({"[" + std::string(TABS[i].label) + "]", app.tab == i ? ACTIVE_TAB : GRAY});
    }
    line.push_back({" ", PLAIN});
    line.push_back({"[9:AH]", app.tab == AH_TAB ? ACTIVE_AH_TAB : GRAY});
    for (auto& span : search_indicator(app)) line.push_back(std::move(span));
    return line;
}

// Formats only the rows from `start`, at most `limit` of them, striped by
// their position on screen.
template <class Row, class Format>
std::vector<term::TableRow> visible_rows(const std::vector<Row>& rows, std::size_t start, std::size_t limit,
                                         Format format) {
    std::vector<term::TableRow> out;
    const std::size_t end = start + std::min(limit, rows.size() - start);
    for (std::size_t i = start; i < end; ++i) {
        term::TableRow row = format(rows[i]);
        row.style = (i - start) % 2 == 0 ? EVEN_ROW : ODD_ROW;
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

term::Line search_indicator(const App& app) {
    if (app.search_mode) return {{"  ", PLAIN}, {"Search: " + app.search_query + "_", fg(term::colors::yellow)}};
    if (!app.search_query.empty()) return {{"  ", PLAIN}, {"Filter: " + app.search_query, fg(term::colors::cyan)}};
    return {};
}

void render_table(const App& app, term::Buffer& frame, term::Rect area) {
    const term::Rect inner = term::draw_block(frame, area, term::Block{});
    if (inner.height < 4) return;

    const std::array<term::Constraint, 4> parts = {term::Constraint::length(1), term::Constraint::length(1),
                                                   term::Constraint::min(0), term::Constraint::length(1)};
    const std::vector<term::Rect> rects = term::split_vertical(inner, parts);
    const term::Rect bar = rects[0];
    const term::Rect table_area = rects[2];
    const term::Rect footer = rects[3];

    term::draw_line(frame, bar, tab_bar(app));

    // The header takes the table area's first line.
    const std::size_t limit = table_area.height > 0 ? table_area.height - 1u : 0u;
    term::Table table;
    std::size_t count = 0;
    if (app.tab == AH_TAB) {
        const std::vector<AhRow> rows = app.get_ah_rows();
        count = rows.size();
        const std::size_t start = count == 0 ? 0 : std::min(app.scroll, count - 1);
        table.widths.assign(AH_WIDTHS.begin(), AH_WIDTHS.end());
        table.header = header(AH_HEADERS, AH_HEADER);
        table.rows = visible_rows(rows, start, limit, ah_row);
    } else {
        const std::vector<SymbolRow> rows = app.get_rows();
        count = rows.size();
        const std::size_t start = count == 0 ? 0 : std::min(app.scroll, count - 1);
        table.widths.assign(REGULAR_WIDTHS.begin(), REGULAR_WIDTHS.end());
        table.header = header(REGULAR_HEADERS, REGULAR_HEADER);
        table.rows = visible_rows(rows, start, limit, regular_row);
    }
    table.column_spacing = 1;
    term::draw_table(frame, table_area, table);

    render_footer(frame, footer, app.scroll, count);
}

}  // namespace tw
