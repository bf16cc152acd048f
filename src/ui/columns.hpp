#pragma once
// The columns of the rows table, one table for each kind of row, and the one rule that fits a value
// into its column without cutting it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/app.hpp"
#include "model/fields.hpp"
#include "model/list_sort.hpp"
#include "model/view.hpp"
#include "term/buffer.hpp"

namespace tw {

enum class Align : std::uint8_t { Left, Right };

// A value as a cell shows it: its kind picks the usual form and the shorter exact forms used when the
// usual one is too wide for the column.
struct CellValue {
    enum class Kind : std::uint8_t { Text, Price, Change, Count, Dollars, Multiple, Highs };
    Kind kind = Kind::Text;
    double x = 0.0;         // price, change, dollars, multiple
    std::int64_t n = 0;     // count, highs
    std::string_view text;  // text; it must outlive the value

    static CellValue of_text(std::string_view t) { return {Kind::Text, 0.0, 0, t}; }
    static CellValue price(double v) { return {Kind::Price, v, 0, {}}; }
    static CellValue change(double v) { return {Kind::Change, v, 0, {}}; }
    static CellValue count(std::int64_t v) { return {Kind::Count, 0.0, v, {}}; }
    static CellValue dollars(double v) { return {Kind::Dollars, v, 0, {}}; }
    static CellValue multiple(double v) { return {Kind::Multiple, v, 0, {}}; }
    static CellValue highs(std::uint32_t v) { return {Kind::Highs, 0.0, v, {}}; }
};

struct Cell {
    CellValue value;
    term::Style style;
};

template <class Row>
struct Column {
    std::string_view header;  // the title; the header cell puts it after one blank, left-aligned
    std::uint16_t width;      // cells
    Align align;              // of the field after the leading blank
    Cell (*cell)(const Row&);
    FieldId field = FieldId::Sym;  // a symbol row's column: the field it shows
    std::string_view key = {};     // the field's key as the feed writes it: what a sort by this column is kept as
};

// Columns of the regular tabs and of the after-hours tab, left to right.
std::span<const Column<SymbolRow>> regular_columns();
std::span<const Column<AhRow>> ah_columns();
// The column that shows a field of a symbol row: its header and width from FIELDS.
const Column<SymbolRow>& column_of(FieldId id);
std::vector<Column<SymbolRow>> columns_of(std::span<const FieldId> fields);
// A field's value in its column's number form; nothing where the feed left it out.
std::optional<CellValue> field_cell_value(const SymbolRow& row, FieldId id);

// The text of a cell `width` cells wide:
// 1. " " and the usual form aligned in width - 1, when that fits;
// 2. else the usual form alone, when it is exactly as wide as the column;
// 3. else a text ends in "…" at the column's last cell; a number takes the first shorter exact form
//    that fits, by the same two steps (dollars in billions "B" or from 10^12 on in trillions "T",
//    counts in billions "B", prices, changes and multiples with fewer decimals down to none, new
//    highs in the compact count form);
// 4. a number that no exact form fits shows "#" in every cell after the blank, never a wrong value.
std::string fit_cell(std::uint16_t width, Align align, const CellValue& value);

// The header cell of a column: the title after one blank, left-aligned; a sort by the column puts its
// mark right after the title ("RVol▼"), in the column's own width.
template <class Row>
std::string header_cell(const Column<Row>& column, const ListSort* sort = nullptr) {
    if (sort == nullptr || sort->column != column.key)
        return fit_cell(column.width, Align::Left, CellValue::of_text(column.header));
    const std::string title = std::string(column.header) + (sort->ascending ? "▲" : "▼");
    return fit_cell(column.width, Align::Left, CellValue::of_text(title));
}

// The columns of the list `view` shows, left to right: each one's field key and width.
struct ListColumn {
    std::string_view key;
    std::uint16_t width;
};
std::vector<ListColumn> list_columns(const View& view);
// Drops the sorts of the lists the program has by a column the list does not show (a file written by
// another version, say), so that rows are never sorted by a column without its header's mark.
void drop_unshown_sorts(ListSorts& sorts);
// The space between two columns of the rows table.
inline constexpr std::uint16_t COLUMN_SPACING = 1;

}  // namespace tw
