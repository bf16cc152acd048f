#pragma once
// The fields the tabs filter and sort on, kept beside the rows by RowMap in a packed column each,
// with one bit per regular tab and scan and a column of each field a scan sorts by. Each row's part
// is set when the row is stored, so a tab's pass never walks whole rows. The tests compare them with
// columns set row by row from nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.hpp"
#include "model/views.hpp"

namespace tw {

// The rows are numbered by their place in the map, which only a clear changes.
using RowEntry = std::pair<std::string, SymbolRow>;

// The sort and filter fields of every row, column by column, at the row's
// index: a tab's pass reads a byte and a key per row instead of a whole row.
struct RowColumns {
    RowColumns() = default;
    // Columns whose rows keep a bit for each regular list of `lists`, and the keys its scans sort by.
    explicit RowColumns(std::shared_ptr<const TabList> lists);

    // The lists whose bits the rows keep; the same for every map of one run.
    std::shared_ptr<const TabList> tabs = builtin_tabs();
    std::vector<std::uint64_t> kept;  // bit t: regular tab t keeps the row before any search
    std::vector<std::int64_t> vol, tc, vpm;
    std::vector<double> chg, gap;  // an absent value is 0.0
    std::vector<std::uint32_t> hodc;
    std::vector<std::uint64_t> sym_prefix;  // the first 8 bytes of the symbol, big-endian, zero-padded
    std::vector<std::size_t> kept_count =
        std::vector<std::size_t>(tabs->size());  // rows each tab keeps before any search
    // The number fields the scans sort by, each once, with each row's value (NaN when absent), so that
    // a scan's pass reads its key from a column, not from the row.
    struct SortColumn {
        FieldId field = FieldId::Last;
        std::vector<double> values;
        bool operator==(const SortColumn&) const;  // NaN equals NaN: the same absent values
    };
    std::vector<SortColumn> sort_columns;
    // The column of `field`'s values, when a scan sorts by it.
    const std::vector<double>* key_column(FieldId field) const;

    std::size_t size() const { return kept.size(); }
    void set(std::size_t index, const SymbolRow& row);  // index <= size()
    void clear();
    bool operator==(const RowColumns&) const = default;
};

std::uint64_t sym_prefix(std::string_view sym);

}  // namespace tw
