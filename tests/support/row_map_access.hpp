#pragma once
// What the tests read and change in a RowMap beyond the product's own use of it: a row by key that
// must be there, a row changed field by field (stored whole, as the feed stores it), the tabs' columns
// set from nothing, and how far a lookup walks.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "model/row_map.hpp"

namespace tw {

struct RowMapProbe {
    // Slots inspected to find `key` (0 when the map has no slots): a table flooded with colliding keys
    // makes it long.
    static std::size_t probe_length(const RowMap& rows, std::string_view key) {
        if (rows.slots_.empty()) return 0;
        const std::size_t h = RowMap::hash(key);
        const std::size_t mask = rows.slots_.size() - 1;
        std::size_t n = 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask, ++n) {
            const auto& s = rows.slots_[i];
            if (s.index == RowMap::EMPTY_INDEX || (s.hash == h && rows.entries_[s.index].first == key)) return n;
        }
    }
};

namespace testing {

inline const SymbolRow& row_at(const RowMap& rows, std::string_view key) {
    if (const SymbolRow* r = rows.find(key)) return *r;
    throw std::out_of_range("no row for symbol");
}

// The row under `key` (an empty one when the key is new) after `change`, stored whole.
template <class Change>
void change_row(RowMap& rows, const std::string& key, Change change) {
    const SymbolRow* stored = rows.find(key);
    SymbolRow row = stored ? *stored : SymbolRow{};
    change(row);
    rows.insert_or_assign(key, std::move(row));
}

// Stores `row` under its symbol.
inline void put_row(RowMap& rows, SymbolRow row) {
    std::string key = row.sym;
    rows.insert_or_assign(std::move(key), std::move(row));
}

// The tabs' columns set row by row from nothing, to compare with those kept as rows change.
inline RowColumns columns_from_scratch(const RowMap& rows) {
    RowColumns columns(rows.tabs());
    for (std::size_t i = 0; i < rows.entries().size(); ++i) columns.set(i, rows.entries()[i].second);
    return columns;
}

}  // namespace testing
}  // namespace tw
