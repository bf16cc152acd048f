/*
 * Derives, for one row at a time, the packed column values and the bits telling which regular
 * lists keep the row. The constructor fixes the extra sort columns from the list specs, and set()
 * then writes the same index in every column, so all columns stay equally long. The count of each
 * list is adjusted by comparing a row's old bits with its new ones, so the two must change
 * together.
 */
#include "model/row_columns.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace tw {

// Comparing two results as integers orders symbols by their first eight bytes, the shorter first:
// "AB" gives 0x4142000000000000, below "ABC" at 0x4142430000000000. Equal results do not prove
// equal symbols, as later bytes are left out.
std::uint64_t sym_prefix(std::string_view sym) {
    std::uint64_t p = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        p <<= 8;
        if (i < sym.size()) p |= static_cast<unsigned char>(sym[i]);
    }
    return p;
}

RowColumns::RowColumns(std::shared_ptr<const TabList> lists) : tabs(std::move(lists)), kept_count(tabs->size()) {
    for (const TabSpec& spec : *tabs)
        if (spec.kind == TabKind::Regular && spec.ties_by_symbol && spec.sort_key != FieldId::Sym &&
            !key_column(spec.sort_key))
            sort_columns.push_back({spec.sort_key, {}});
}

const std::vector<double>* RowColumns::key_column(FieldId field) const {
    for (const SortColumn& column : sort_columns)
        if (column.field == field) return &column.values;
    return nullptr;
}

bool RowColumns::SortColumn::operator==(const SortColumn& o) const {
    // Comparing bits lets a NaN match the same NaN, which == would refuse; it also tells 0.0 from
    // -0.0.
    const auto same = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    return field == o.field && std::equal(values.begin(), values.end(), o.values.begin(), o.values.end(), same);
}

void RowColumns::set(std::size_t index, const SymbolRow& row) {
    const TabList& list = *tabs;
    // No list keeps a row without a price (tab_keeps); a filter that keeps every row is not run.
    std::uint64_t bits = 0;
    if (has_price(row))
        for (std::size_t t = 0; t < list.size(); ++t) {
            const TabSpec& spec = list[t];
            if (spec.kind == TabKind::Regular && (spec.filter.keeps_all() || filter_keeps(spec.filter, row)))
                bits |= std::uint64_t{1} << t;
        }
    // A new row starts with no bits, so the comparison below counts it as joining each list that
    // keeps it.
    if (index == kept.size()) {
        kept.push_back(0);
        vol.push_back(0), tc.push_back(0), vpm.push_back(0);
        chg.push_back(0.0), gap.push_back(0.0);
        hodc.push_back(0);
        sym_prefix.push_back(0);
        for (SortColumn& column : sort_columns) column.values.push_back(0.0);
    }
    // Only the lists the row joined or left change their count.
    for (std::uint64_t changed = kept[index] ^ bits; changed != 0; changed &= changed - 1) {
        // With old bits 0101 and new bits 0110, changed is 0011: list 0 loses a row and list 1
        // gains one. Each round clears the lowest set bit.
        const auto t = static_cast<std::size_t>(std::countr_zero(changed));
        if ((bits >> t) & 1u)
            ++kept_count[t];
        else
            --kept_count[t];
    }
    kept[index] = bits;
    vol[index] = row.vol;
    tc[index] = row.tc;
    vpm[index] = row.vpm;
    chg[index] = row.chg.value_or(0.0);
    gap[index] = row.gap.value_or(0.0);
    hodc[index] = row.hodc;
    sym_prefix[index] = tw::sym_prefix(row.sym);
    for (SortColumn& column : sort_columns)
        column.values[index] = number_of(row, column.field).value_or(std::numeric_limits<double>::quiet_NaN());
}

void RowColumns::clear() {
    for (auto* v : {&vol, &tc, &vpm}) v->clear();
    chg.clear(), gap.clear();
    kept.clear();
    hodc.clear();
    sym_prefix.clear();
    for (SortColumn& column : sort_columns) column.values.clear();
    // Counts belong to lists, not rows, so they return to zero without losing their places.
    kept_count.assign(tabs->size(), 0);
}

}  // namespace tw
