/*
 * Turns a row's field into a comparable value, orders two rows by such values, and reads and
 * writes the text that keeps each list's picked sort. A sort is found by list_name, its column is
 * checked by sort_field, and the rows' values from sort_value go to sorts_before. Symbol rows take
 * their fields from the shared field table, after-hours rows from a small table here. The text
 * form is strict line by line: read_sorts reports a bad line and goes on with the next.
 */
#include "model/list_sort.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/lines.hpp"
#include "model/fields.hpp"
#include "model/views.hpp"

namespace tw {

namespace {

template <class Row>
struct FieldOf {
    std::string_view key;
    SortValue (*value)(const Row&);
};

// NaN becomes "no value". Left as a number it would compare unequal to everything yet less than
// nothing, and sorts_before would no longer give a consistent order.
SortValue number(double x) { return {std::isnan(x) ? std::nullopt : std::optional<double>(x), std::nullopt}; }
template <class I>
SortValue count(I n) {
    // Integers beyond 2^53 may round to the same double; such rows then go by symbol.
    return {static_cast<double>(n), std::nullopt};
}
SortValue text(std::string_view t) { return {std::nullopt, t}; }
// An empty text that is present still counts as a value, so it sorts apart from a missing one.
SortValue maybe_text(const std::optional<std::string>& t) {
    return t ? SortValue{std::nullopt, std::string_view(*t)} : SortValue{};
}

// The after-hours rows' fields (they are not symbol rows, whose fields are FIELDS); text first:
// sort_field reads the kind from the place in the table.
constexpr std::size_t AH_TEXTS = 2;
const std::array<FieldOf<AhRow>, 7> AH_FIELDS = {{
    {"sym", [](const AhRow& r) { return text(r.sym); }},
    {"name", [](const AhRow& r) { return maybe_text(r.name); }},
    {"last", [](const AhRow& r) { return number(r.last); }},
    {"chg", [](const AhRow& r) { return number(r.chg); }},
    {"prev", [](const AhRow& r) { return number(r.prev); }},
    {"vol", [](const AhRow& r) { return count(r.vol); }},
    {"dvol", [](const AhRow& r) { return number(r.dvol); }},
}};

template <class Row, std::size_t N>
std::optional<std::size_t> place_of(const std::array<FieldOf<Row>, N>& fields, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].key == key) return i;
    return std::nullopt;
}

template <class Row, std::size_t N>
SortValue value_in(const std::array<FieldOf<Row>, N>& fields, const Row& row, std::string_view key) {
    // An unknown key gives every row an empty value, which leaves the order to the symbols.
    const auto place = place_of(fields, key);
    return place ? fields[*place].value(row) : SortValue{};
}

}  // namespace

std::string list_name(const View& view) {
    if (in_watchlist(view)) return "watchlist";
    const TabList& tabs = view.tabs ? *view.tabs : *builtin_tabs();
    // A tab number past the end gives an empty name, which read_sorts never stores, since
    // read_line refuses it.
    if (view.tab >= tabs.size()) return {};
    const std::string_view label = tabs[view.tab].label;
    // The nine are named after their key and a colon; a scan by its own name, which holds no colon.
    return std::string(view.tab < BUILTIN_TABS ? label.substr(label.find(':') + 1) : label);
}

// The result points into view.sorts, so it must not be used after that entry is gone.
const ListSort* picked_sort(const View& view) {
    const auto found = view.sorts.find(list_name(view));
    return found == view.sorts.end() ? nullptr : &found->second;
}

std::optional<SortField> sort_field(std::string_view key, bool after_hours) {
    if (after_hours) {
        const auto place = place_of(AH_FIELDS, key);
        if (!place) return std::nullopt;
        // The key returned is the table's own, not a view of the argument. "name" stands at place
        // 1, below AH_TEXTS, and starts ascending; "last" at place 2 starts descending.
        return SortField{AH_FIELDS[*place].key, *place < AH_TEXTS};
    }
    const auto id = field_by_key(key);
    if (!id || !field_spec(*id).sortable) return std::nullopt;
    return SortField{field_spec(*id).key, !field_spec(*id).descending};
}

SortValue sort_value(const SymbolRow& row, FieldId id) {
    const FieldValue value = value_of(row, id);
    if (const auto* n = std::get_if<std::int64_t>(&value)) return count(*n);
    if (const auto* x = std::get_if<double>(&value)) return number(*x);
    if (const auto* t = std::get_if<std::string_view>(&value)) return text(*t);
    return {};
}
// Unlike sort_field, this does not ask whether the field is sortable.
SortValue sort_value(const SymbolRow& row, std::string_view key) {
    const auto id = field_by_key(key);
    return id ? sort_value(row, *id) : SortValue{};
}
SortValue sort_value(const AhRow& row, std::string_view key) { return value_in(AH_FIELDS, row, key); }

bool sorts_before(const SortValue& a, std::string_view a_sym, const SortValue& b, std::string_view b_sym,
                  bool ascending) {
    // Presence is settled before the direction is looked at, which keeps rows without a value last
    // both ways. With 5 against 3 descending, 3 < 5 holds, so the 5 comes first. A number against
    // a text falls through to the symbols. Equal values with equal symbols give false, as a sort's
    // comparison must.
    const bool a_has = a.number || a.text;
    const bool b_has = b.number || b.text;
    if (a_has != b_has) return a_has;
    if (a_has) {
        if (a.number && b.number && *a.number != *b.number)
            return ascending ? *a.number < *b.number : *b.number < *a.number;
        if (a.text && b.text && *a.text != *b.text) return ascending ? *a.text < *b.text : *b.text < *a.text;
    }
    return a_sym < b_sym;
}

namespace {

bool has_control(std::string_view text) {
    return std::any_of(
        text.begin(), text.end(),
        [](char c) {
            // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would pass for
            // control characters without this cast.
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        });
}

// Why a line does not read as a list's sort, or nothing when it does (then `out` holds it).
std::optional<std::string> read_line(std::string_view line, std::string& list, ListSort& out) {
    // Exactly two tabs must be there. In "Gainers\trvol\tdesc" they stand at 7 and 12, so the
    // column is the 4 characters from 8 and the direction starts at 13.
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos || line.find('\t', second + 1) != std::string_view::npos)
        return "not a list's name, a column and asc or desc apart by tabs";
    const std::string_view name = line.substr(0, first);
    const std::string_view column = line.substr(first + 1, second - first - 1);
    const std::string_view direction = line.substr(second + 1);
    if (name.empty() || has_control(name)) return "a list's name must be a text without control characters";
    // The list's name does not tell which kind of rows it shows, so a column known to either kind
    // is taken.
    if (!sort_field(column, false) && !sort_field(column, true)) return "no column sorts by that field";
    if (direction != "asc" && direction != "desc") return "the direction must be asc or desc";
    // Both outputs are written only after every check has passed.
    list.assign(name);
    out = ListSort{std::string(column), direction == "asc"};
    return std::nullopt;
}

}  // namespace

SortsRead read_sorts(std::string_view text) {
    SortsRead out;
    for_each_line(text, [&out](std::size_t number, std::string_view line) {
        // The limit counts distinct lists, not lines, as a repeated name replaces its entry. Once
        // it is reached, even a line for a known list is not taken, and one message stands for all
        // the rest.
        if (out.sorts.size() == SORTS_LIMIT) {
            out.skipped.push_back("line " + std::to_string(number) + " and after: more than " +
                                  std::to_string(SORTS_LIMIT) + " lists");
            return false;
        }
        std::string list;
        ListSort sort;
        if (const auto fault = read_line(line, list, sort))
            out.skipped.push_back("line " + std::to_string(number) + ": " + *fault);
        else
            out.sorts[list] = std::move(sort);
        return true;
    });
    return out;
}

std::string sorts_text(const ListSorts& sorts) {
    std::string out;
    // The map is ordered by name, so equal sorts give equal text. Nothing is escaped: a name
    // holding a tab or a line break would not read back.
    for (const auto& [list, sort] : sorts)
        out += list + '\t' + sort.column + '\t' + (sort.ascending ? "asc" : "desc") + '\n';
    return out;
}

}  // namespace tw
