/*
 * Builds the column tables for the two kinds of row and turns a cell's value into text for a
 * column's width. A column's function takes a row and returns a CellValue with its style. For most
 * symbol fields the value comes from field_cell_value, which converts the model's variant into the
 * field's number form. Text is made later, in fit_cell, which tries the usual form, then the
 * shorter ones. The sort code reads the same tables, so a sort is checked against the columns its
 * list has.
 */
#include "ui/columns.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "model/views.hpp"
#include "ui/align.hpp"
#include "ui/format.hpp"
#include "ui/styles.hpp"

namespace tw {

namespace {

using namespace styles;

const term::Style SYMBOL = of(Role::Symbol);

// The value is a view into the row's own string, so the row must outlive the cell.
Cell symbol(const std::string& sym) { return {CellValue::of_text(sym), SYMBOL}; }

Cell absent() { return {CellValue::of_text("-"), GRAY}; }

Cell change(const std::optional<double>& x) {
    // A missing change becomes a gray "-", while a change of 0 is a value: it shows "+0.0%" in the
    // Unchanged role.
    if (!x) return absent();
    return {CellValue::change(*x), of(change_role(*x))};
}

Cell plain(const SymbolRow& r, FieldId id) {
    const std::optional<CellValue> value = field_cell_value(r, id);
    if (!value) return absent();
    return {*value, PLAIN};
}

// Each field's cell, in the order of FIELDS: the look of a value the table gives a role to, the plain
// look for the others.
template <FieldId F>
Cell cell_of(const SymbolRow& r) {
    if constexpr (F == FieldId::Sym) return symbol(r.sym);
    if constexpr (F == FieldId::Chg) return change(r.chg);
    if constexpr (F == FieldId::Gap) return change(r.gap);
    if constexpr (F == FieldId::Rvol) {
        if (!r.rvol) return absent();
        // The role follows the exact value, not the rounded text: 1.96 shows as "2.0x" but keeps
        // the ordinary Rvol role.
        return Cell{CellValue::multiple(*r.rvol), of(*r.rvol >= 2.0 ? Role::StrongRvol : Role::Rvol)};
    }
    if constexpr (F == FieldId::Hodc) return Cell{CellValue::highs(r.hodc), r.hodc != 0 ? of(Role::NewHigh) : GRAY};
    return plain(r, F);
}

template <std::size_t... I>
constexpr std::array<Column<SymbolRow>, FIELDS.size()> columns_of_fields(std::index_sequence<I...>) {
    return {{Column<SymbolRow>{FIELDS[I].header, FIELDS[I].width,
                               FIELDS[I].type == FieldType::Text ? Align::Left : Align::Right,
                               cell_of<static_cast<FieldId>(I)>, FIELDS[I].id, FIELDS[I].key}...}};
}
// Stands above REGULAR, which copies its entries while it is being initialised.
const std::array<Column<SymbolRow>, FIELDS.size()> FIELD_COLUMNS =
    columns_of_fields(std::make_index_sequence<FIELDS.size()>());

const std::array<Column<SymbolRow>, DEFAULT_COLUMNS.size()> REGULAR = [] {
    std::array<Column<SymbolRow>, DEFAULT_COLUMNS.size()> out{};
    for (std::size_t c = 0; c < DEFAULT_COLUMNS.size(); ++c)
        out[c] = FIELD_COLUMNS[static_cast<std::size_t>(DEFAULT_COLUMNS[c])];
    return out;
}();

// Columns here are told apart by key. The field member has meaning for symbol rows alone, so
// FieldId::Sym is just a filler in these entries.
const std::array<Column<AhRow>, 6> AFTER_HOURS = {{
    {"Sym", 7, Align::Left, [](const AhRow& r) { return symbol(r.sym); }, FieldId::Sym, "sym"},
    {"Last", 8, Align::Right,
     [](const AhRow& r) {
         return Cell{CellValue::price(r.last), PLAIN};
     },
     FieldId::Sym, "last"},
    {"Chg%", 8, Align::Right,
     [](const AhRow& r) {
         return Cell{CellValue::change(r.chg), of(change_role(r.chg))};
     },
     FieldId::Sym, "chg"},
    {"Prev", 8, Align::Right,
     [](const AhRow& r) {
         return Cell{CellValue::price(r.prev), GRAY};
     },
     FieldId::Sym, "prev"},
    {"Vol", 8, Align::Right,
     [](const AhRow& r) {
         return Cell{CellValue::count(r.vol), PLAIN};
     },
     FieldId::Sym, "vol"},
    {"$Vol", 8, Align::Right,
     [](const AhRow& r) {
         return Cell{CellValue::dollars(r.dvol), PLAIN};
     },
     FieldId::Sym, "dvol"},
}};

std::string usual_form(const CellValue& v) {
    switch (v.kind) {
        case CellValue::Kind::Text: return std::string(v.text);
        case CellValue::Kind::Price: return fmt_price(v.x);
        case CellValue::Kind::Change: return fmt_change(v.x);
        case CellValue::Kind::Count: return fmt_count(v.n);
        case CellValue::Kind::Dollars: return fmt_dollars(v.x);
        case CellValue::Kind::Multiple: return fmt_multiple(v.x);
        case CellValue::Kind::Highs: return std::to_string(v.n);
    }
    return {};
}

// The same value in shorter exact forms, widest first, with the rounding of the usual forms.
std::vector<std::string> shorter_forms(const CellValue& v) {
    std::vector<std::string> out;
    switch (v.kind) {
        case CellValue::Kind::Text: break;
        case CellValue::Kind::Price:
            // Zero has "-" as its usual form, one cell wide, so a shorter form could only be
            // wider. Other prices lose one decimal at a time: 12345.678 gives "12345.7", then
            // "12346"; 0.1234 starts at "0.123".
            if (v.x != 0.0)
                for (int decimals = v.x < 1.0 ? 3 : 1; decimals >= 0; --decimals)
                    out.push_back(fmt_fixed(v.x, decimals));
            break;
        case CellValue::Kind::Change: out.push_back((v.x >= 0.0 ? "+" : "") + fmt_fixed(v.x, 0) + "%"); break;
        case CellValue::Kind::Count:
            // Below a billion there is no shorter form. 123,456,789,000 is usually "123456.8M",
            // nine cells, and becomes "123.5B".
            if (v.n >= 1'000'000'000) out.push_back(fmt_fixed(static_cast<double>(v.n) / 1e9, 1) + "B");
            break;
        case CellValue::Kind::Dollars:
            // One unit is offered, by size: 250e9 goes from "$250000.0M" to "$250.0B", and 2.5e12
            // straight to "$2.5T" with no billions form between.
            if (v.x >= 1e12)
                out.push_back("$" + fmt_fixed(v.x / 1e12, 1) + "T");
            else if (v.x >= 1e9)
                out.push_back("$" + fmt_fixed(v.x / 1e9, 1) + "B");
            break;
        case CellValue::Kind::Multiple: out.push_back(fmt_fixed(v.x, 0) + "x"); break;
        case CellValue::Kind::Highs: out.push_back(fmt_count(v.n)); break;
    }
    return out;
}

// The cell text when `field` fits the column: after a blank while there is room for one, alone when
// it is exactly as wide as the column.
std::optional<std::string> placed(std::string_view field, std::uint16_t width, Align align) {
    const std::uint16_t cells = term::display_width(field);
    // Being narrower than the column implies a width of at least 1, so width - 1u cannot wrap
    // here.
    if (cells < width)
        return " " + (align == Align::Left ? align_left(field, width - 1u) : align_right(field, width - 1u));
    if (cells == width) return std::string(field);
    return std::nullopt;
}

// The text's first cells and "…" in the last cell that fits, so that a cut text is never taken for
// another one.
std::string with_ellipsis(std::string_view text, std::uint16_t width) {
    std::string out;
    unsigned used = 0;
    term::for_each_cluster(text, [&](std::string_view cluster, unsigned cells) {
        // The extra 1 keeps a cell for the "…". A cluster is taken whole or not at all, so a
        // two-cell cluster that does not fit can leave the result one cell short of the width.
        if (used + cells + 1 > width) return false;
        out += cluster;
        used += cells;
        return true;
    });
    return out + "…";
}

}  // namespace

std::span<const Column<SymbolRow>> regular_columns() { return REGULAR; }
// The id is used as an index without a check, so it must be one of the fields in FIELDS. The
// reference points into the static table.
const Column<SymbolRow>& column_of(FieldId id) { return FIELD_COLUMNS[static_cast<std::size_t>(id)]; }

std::vector<Column<SymbolRow>> columns_of(std::span<const FieldId> fields) {
    std::vector<Column<SymbolRow>> out;
    out.reserve(fields.size());
    for (const FieldId id : fields) out.push_back(column_of(id));
    return out;
}

// Text is returned as text whatever the field's form, and it views the row's data, so the row must
// outlive it. A number in a field of Text form gives nothing.
std::optional<CellValue> field_cell_value(const SymbolRow& row, FieldId id) {
    const FieldValue value = value_of(row, id);
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    if (const auto* t = std::get_if<std::string_view>(&value)) return CellValue::of_text(*t);
    const auto* n = std::get_if<std::int64_t>(&value);
    const double x = n ? static_cast<double>(*n) : std::get<double>(value);
    switch (field_spec(id).form) {
        case NumberForm::Text: break;
        case NumberForm::Price: return CellValue::price(x);
        case NumberForm::Change: return CellValue::change(x);
        // An integer is passed on directly, since a double cannot hold all integers above 2^53. A
        // count that arrives as a double loses its fraction.
        case NumberForm::Count: return CellValue::count(n ? *n : static_cast<std::int64_t>(x));
        case NumberForm::Dollars: return CellValue::dollars(x);
        case NumberForm::Multiple: return CellValue::multiple(x);
        case NumberForm::Highs: return CellValue::highs(static_cast<std::uint32_t>(n ? *n : 0));
    }
    return std::nullopt;
}
std::span<const Column<AhRow>> ah_columns() { return AFTER_HOURS; }

std::vector<ListColumn> list_columns(const View& view) {
    std::vector<ListColumn> out;
    // Generic because the two tables hold different Column types; only key and width are kept.
    const auto add = [&out](const auto& columns) {
        for (const auto& column : columns) out.push_back({column.key, column.width});
    };
    if (list_shown(view) == ListShown::AfterHours)
        add(AFTER_HOURS);
    else
        add(REGULAR);
    return out;
}

void drop_unshown_sorts(ListSorts& sorts) {
    const auto check = [&sorts](const View& view) {
        // Sorts are looked up by list name, so entries under names not tried below stay as they
        // are. A list without a sort is skipped.
        const auto found = sorts.find(list_name(view));
        if (found == sorts.end()) return;
        const std::vector<ListColumn> columns = list_columns(view);
        if (std::none_of(columns.begin(), columns.end(),
                         [&](const ListColumn& c) { return c.key == found->second.column; }))
            sorts.erase(found);
    };
    View view;
    for (view.tab = 0; view.tab < TABS.size(); ++view.tab) check(view);
    view.list = ListKind::Watchlist;
    check(view);
}

// For example, 12345678.9 as a price in 8 cells: "12345678.90" and "12345678.9" are too wide, and
// "12345679" fills the column without a blank. 123456789 has no form that fits and gives a blank
// and seven "#".
std::string fit_cell(std::uint16_t width, Align align, const CellValue& value) {
    const std::string usual = usual_form(value);
    if (auto cell = placed(usual, width, align)) return *std::move(cell);
    // Text must leave here, as it has no shorter forms and would otherwise end up as "#".
    if (value.kind == CellValue::Kind::Text) return with_ellipsis(usual, width);
    for (const std::string& form : shorter_forms(value))
        if (auto cell = placed(form, width, align)) return *std::move(cell);
    // Width 0 is handled apart because width - 1u would wrap to a huge count of "#".
    return width == 0 ? std::string() : " " + std::string(width - 1u, '#');
}

}  // namespace tw
