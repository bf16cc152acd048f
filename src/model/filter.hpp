#pragma once
// What a list keeps of the rows: the one filter of the tabs, the scans and the alert rules.

#include <optional>
#include <string>
#include <vector>

#include "model/fields.hpp"
#include "model/records.hpp"

namespace tw {

// The least and the most value of a number field, each when given. A row without the field's value
// (null) does not pass it.
struct FieldLimit {
    FieldId field = FieldId::Last;
    std::optional<double> min;
    std::optional<double> max;
    bool operator==(const FieldLimit&) const = default;
};

struct RowFilter {
    std::vector<FieldLimit> limits;            // each must hold
    std::vector<std::string> sectors;          // the row's sector is one of these (empty: any)
    std::vector<std::string> exclude_sectors;  // and none of these (a row without a sector passes)
    std::vector<std::string> symbols;          // the row's symbol is one of these (empty: any)
    // Whether it keeps every row: most tabs', checked before filter_keeps for every row stored.
    bool keeps_all() const { return limits.empty() && sectors.empty() && exclude_sectors.empty() && symbols.empty(); }
    bool operator==(const RowFilter&) const = default;
};

// Whether `row` passes every part of `filter`; the sectors and symbols exactly as the feed writes them.
bool filter_keeps(const RowFilter& filter, const SymbolRow& row);

}  // namespace tw
