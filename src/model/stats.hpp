#pragma once
// The summary statistics, kept beside the rows by RowMap, the only code that
// changes rows (the tabs' packed columns are in row_columns.hpp). Each row's
// part is added when the row is stored and taken out when it is replaced or
// cleared, so a frame reads them without walking 100,000 rows. The tests compare
// them with statistics built from nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/exact_sum.hpp"
#include "model/keyed_hash.hpp"
#include "model/records.hpp"
#include "model/row_columns.hpp"

namespace tw {

// The statistics of the summary box over all rows; each list holds its first
// three entries in display order. Ties: sectors by text, the others by the
// order in which the rows were first stored.
struct MarketSummary {
    std::size_t symbols = 0;  // rows with a price
    std::size_t up = 0;
    std::size_t down = 0;
    std::size_t hod_count = 0;
    std::vector<std::pair<std::string, double>> sectors;     // sector text, average change, largest |average| first
    std::vector<std::pair<std::string, double>> leaders;     // symbol, dollar volume, of rows with a price
    std::vector<std::pair<std::string, std::uint32_t>> hod;  // symbol, new highs

    // What the summary shows as unchanged: the symbols less those up and down, never below zero.
    std::size_t flat() const { return symbols > up + down ? symbols - (up + down) : 0; }
    bool operator==(const MarketSummary&) const = default;
};

class RowStats {
public:
    void add(const SymbolRow& row, std::uint32_t index);
    void remove(const SymbolRow& row, std::uint32_t index);
    void clear();

    // Refreshes the parts a change left unknown (a leader that fell back, say)
    // from the rows; the caller holds the App lock.
    MarketSummary summary(const std::vector<RowEntry>& entries);

private:
    static constexpr std::size_t SHOWN = 3;

    // The best rows by one value: the first entries of the whole order, as
    // many as are known. A row that falls back leaves a gap no one can fill
    // without a pass over the rows, so a few more than are shown are kept,
    // and the pass runs only when fewer than three are left.
    template <class V>
    struct Top {
        static constexpr std::size_t KEEP = 8;
        struct Item {
            V value;
            std::uint32_t index;
        };
        std::vector<Item> items;
        bool known = true;

        static bool before(const Item& a, const Item& b);
        void remove(std::uint32_t index, std::size_t eligible_after);
        void add(Item item, std::size_t eligible_before);
        void clear();
    };

    struct Group {
        ExactSum sum;
        std::size_t n = 0;
    };

    std::size_t symbols_ = 0;
    std::size_t up_ = 0;
    std::size_t down_ = 0;
    std::size_t hod_count_ = 0;
    std::unordered_map<std::string, Group, KeyedHash, std::equal_to<>> groups_;
    bool sectors_changed_ = true;
    std::vector<std::pair<std::string, double>> sectors_;  // the shown sectors, while no group changes
    Top<double> leaders_;
    Top<std::uint32_t> highs_;
};

}  // namespace tw
