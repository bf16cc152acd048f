/*
 * Tests a row against a filter's limits, sector lists and symbol list in turn; the first that
 * fails rejects it, and an empty filter keeps every row.
 */
#include "model/filter.hpp"

#include <algorithm>

namespace tw {

namespace {

bool listed(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

bool filter_keeps(const RowFilter& filter, const SymbolRow& row) {
    for (const FieldLimit& limit : filter.limits) {
        const std::optional<double> value = number_of(row, limit.field);
        // An absent value fails even a limit with neither bound set.
        if (!value) return false;
        if (limit.min && *value < *limit.min) return false;
        if (limit.max && *value > *limit.max) return false;
    }
    if (!filter.sectors.empty() && (!row.sector || !listed(filter.sectors, *row.sector))) return false;
    // A row without a sector passes here; a sector in both lists is rejected.
    if (row.sector && listed(filter.exclude_sectors, *row.sector)) return false;
    if (!filter.symbols.empty() && !listed(filter.symbols, row.sym)) return false;
    return true;
}

}  // namespace tw
