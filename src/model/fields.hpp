#pragma once
// The one table of a symbol row's fields: the key the feed writes, the kind of value, the column that
// shows it, its default sort direction and what it may be used for. The reader, the tabs' sort keys, the
// rows table's columns, --print, the detail pane and the config's field names all take their fields from
// it, so a new feed field is a row here and a member of SymbolRow.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "model/records.hpp"

namespace tw {

// The row's fields, in the order the feed's format lists them (and --print writes them).
enum class FieldId : std::uint8_t {
    Sym,
    Name,
    Sector,
    Last,
    Chg,
    Gap,
    Vol,
    Rvol,
    Dvol,
    Tc,
    Vpm,
    Hod,
    Hodc,
    Float,
    Mcap
};

enum class FieldType : std::uint8_t { Text, Number, Integer };

// How a column writes the value (the forms of ui/format).
enum class NumberForm : std::uint8_t { Text, Price, Change, Count, Dollars, Multiple, Highs };

struct FieldSpec {
    FieldId id;
    std::string_view key;  // as the feed writes it; also the field's name in the config
    FieldType type;
    bool required;            // the feed must send it; an optional field may be null or left out
    std::string_view header;  // the column's title
    std::uint16_t width;      // the column's cells
    NumberForm form;
    bool descending;  // a sort newly chosen on the field: numbers descending, text ascending
    bool filterable;  // a limit (min, max) may name it: the number fields
    bool sortable;
};

inline constexpr std::array<FieldSpec, 15> FIELDS = {{
    {FieldId::Sym, "sym", FieldType::Text, true, "Sym", 7, NumberForm::Text, false, false, true},
    {FieldId::Name, "name", FieldType::Text, false, "Name", 20, NumberForm::Text, false, false, true},
    {FieldId::Sector, "sector", FieldType::Text, false, "Sector", 14, NumberForm::Text, false, false, true},
    {FieldId::Last, "last", FieldType::Number, true, "Last", 8, NumberForm::Price, true, true, true},
    {FieldId::Chg, "chg", FieldType::Number, false, "Chg%", 8, NumberForm::Change, true, true, true},
    {FieldId::Gap, "gap", FieldType::Number, false, "Gap%", 8, NumberForm::Change, true, true, true},
    {FieldId::Vol, "vol", FieldType::Integer, true, "Vol", 8, NumberForm::Count, true, true, true},
    {FieldId::Rvol, "rvol", FieldType::Number, false, "RVol", 7, NumberForm::Multiple, true, true, true},
    {FieldId::Dvol, "dvol", FieldType::Number, true, "$Vol", 8, NumberForm::Dollars, true, true, true},
    {FieldId::Tc, "tc", FieldType::Integer, true, "Trades", 8, NumberForm::Count, true, true, true},
    {FieldId::Vpm, "vpm", FieldType::Integer, true, "VPM", 7, NumberForm::Count, true, true, true},
    {FieldId::Hod, "hod", FieldType::Number, true, "HOD", 8, NumberForm::Price, true, true, true},
    {FieldId::Hodc, "hodc", FieldType::Integer, true, "HOD#", 7, NumberForm::Highs, true, true, true},
    {FieldId::Float, "float", FieldType::Integer, false, "Float", 8, NumberForm::Count, true, true, true},
    {FieldId::Mcap, "mcap", FieldType::Number, false, "MCap", 9, NumberForm::Dollars, true, true, true},
}};

constexpr const FieldSpec& field_spec(FieldId id) { return FIELDS[static_cast<std::size_t>(id)]; }

// The field the feed (and the config) calls `key`, exactly as written.
constexpr std::optional<FieldId> field_by_key(std::string_view key) {
    for (const FieldSpec& f : FIELDS)
        if (f.key == key) return f.id;
    return std::nullopt;
}

// The columns of the market tabs when the config chooses none, left to right.
inline constexpr std::array<FieldId, 10> DEFAULT_COLUMNS = {
    FieldId::Sym, FieldId::Last, FieldId::Chg,  FieldId::Vol,  FieldId::Rvol,
    FieldId::Gap, FieldId::Hod,  FieldId::Hodc, FieldId::Dvol, FieldId::Vpm,
};

// The detail pane's fields, in its order.
inline constexpr std::array<FieldId, 12> DETAIL_FIELDS = {
    FieldId::Last, FieldId::Chg, FieldId::Gap, FieldId::Rvol, FieldId::Vol,   FieldId::Dvol,
    FieldId::Tc,   FieldId::Vpm, FieldId::Hod, FieldId::Hodc, FieldId::Float, FieldId::Mcap,
};

// A field's value in a row: nothing where the feed left it out (null), an integer field exactly, a
// number, or a text that lives as long as the row.
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string_view>;
FieldValue value_of(const SymbolRow& row, FieldId id);

// A number field's value as a double; nothing for a text field or an absent value.
std::optional<double> number_of(const SymbolRow& row, FieldId id);
// A text field's value; nothing for a number field or an absent value.
std::optional<std::string_view> text_of(const SymbolRow& row, FieldId id);

}  // namespace tw
