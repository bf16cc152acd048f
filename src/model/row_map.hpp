#pragma once
// Hash map from symbol text to its row. The rows live contiguously in one
// vector and an open-addressing index points into it: every frame walks all
// rows several times, and a node-based map turns each of those walks into a
// cache miss per row at 100,000 symbols. Keys come from the server, so they
// are hashed with the per-process keyed hash.
//
// The map also keeps what is derived from its rows (stats.hpp): it is the
// only code that changes a row, so it updates them as it does: rows are
// stored whole (insert_or_assign) and read through const access only.
//
// A snapshot is stored into a new map, whose columns and statistics are thus
// derived afresh at the new indices; store_snapshot() also gives, by one lookup
// of each row in the map it replaces, where every row went: the one map that
// every other store kept by row index follows (model/app.hpp).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/keyed_hash.hpp"
#include "model/records.hpp"
#include "model/row_columns.hpp"
#include "model/stats.hpp"

namespace tw {

// Where a snapshot moved the rows: each new row's index in the rows it replaced, and each replaced
// row's index in the new rows; none for a row new to the map, or for one the snapshot left out.
struct Reindex {
    std::vector<std::optional<std::uint32_t>> old_of;  // by new index
    std::vector<std::optional<std::uint32_t>> new_of;  // by old index
};

class RowMap {
public:
    // Reads how far a lookup walks (the tests' support).
    friend struct RowMapProbe;

    using value_type = std::pair<std::string, SymbolRow>;
    using const_iterator = std::vector<value_type>::const_iterator;

    RowMap() = default;
    // A map whose rows keep a bit for each regular list of `tabs`.
    explicit RowMap(std::shared_ptr<const TabList> tabs) : columns_(std::move(tabs)) {}
    const std::shared_ptr<const TabList>& tabs() const { return columns_.tabs; }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Row capacity kept across clear().
    std::size_t capacity() const { return entries_.capacity(); }

    // Removes every row; the allocated storage stays for the next snapshot.
    void clear() {
        entries_.clear();
        std::fill(slots_.begin(), slots_.end(), Slot{});
        columns_.clear();
        stats_.clear();
    }

    // Room for `n` rows without a reallocation or a rehash.
    void reserve(std::size_t n) {
        entries_.reserve(n);
        std::size_t slots = 16;
        while (slots < n * 2) slots *= 2;
        if (slots <= slots_.size()) return;
        slots_.assign(slots, Slot{});
        for (std::uint32_t i = 0; i < entries_.size(); ++i) place(hash(entries_[i].first), i);
    }

    // Stores `row` under `key`, replacing the whole row when the key exists. Gives the row's index in
    // entries(), so that what is kept beside a row needs no second lookup.
    std::uint32_t insert_or_assign(std::string key, SymbolRow&& row) {
        const std::size_t h = hash(key);
        return store(std::move(key), std::move(row), h);
    }

    // The index map from `old`, the rows this map replaces, to this map's rows: one lookup a row, by
    // the hash this map keeps for it (every map hashes with the one process key).
    Reindex reindex_from(const RowMap& old) const {
        Reindex map;
        map.old_of.resize(entries_.size());
        map.new_of.resize(old.size());
        for (const Slot& s : slots_) {
            if (s.index == EMPTY_INDEX) continue;
            const Slot* was = const_cast<RowMap&>(old).find_slot(entries_[s.index].first, s.hash);
            if (was == nullptr) continue;
            map.old_of[s.index] = was->index;
            map.new_of[was->index] = s.index;
        }
        return map;
    }

    const SymbolRow* find(std::string_view key) const {
        const std::optional<std::uint32_t> i = index_of(key);
        return i ? &entries_[*i].second : nullptr;
    }
    // The index in entries() of the row stored under `key`.
    std::optional<std::uint32_t> index_of(std::string_view key) const {
        const Slot* s = const_cast<RowMap*>(this)->find_slot(key, hash(key));
        if (!s) return std::nullopt;
        return s->index;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The rows by index, in iteration order; an index stays until clear().
    const std::vector<value_type>& entries() const { return entries_; }

    // The derived data, current after every change.
    const RowColumns& columns() const { return columns_; }
    MarketSummary summary() const { return stats_.summary(entries_); }

private:
    std::uint32_t store(std::string key, SymbolRow&& row, std::size_t h) {
        if (Slot* s = find_slot(key, h)) {
            const std::uint32_t index = s->index;
            SymbolRow& stored = entries_[index].second;
            stats_.remove(stored, index);
            stored = std::move(row);
            derive(index);
            return index;
        }
        grow_if_needed();
        entries_.emplace_back(std::move(key), std::move(row));
        const auto index = static_cast<std::uint32_t>(entries_.size() - 1);
        place(h, index);
        derive(index);
        return index;
    }

    void derive(std::uint32_t index) {
        stats_.add(entries_[index].second, index);
        columns_.set(index, entries_[index].second);
    }

    struct Slot {
        std::size_t hash = 0;
        std::uint32_t index = EMPTY_INDEX;
    };
    static constexpr std::uint32_t EMPTY_INDEX = UINT32_MAX;

    static std::size_t hash(std::string_view key) { return KeyedHash{}(key); }

    Slot* find_slot(std::string_view key, std::size_t h) {
        if (slots_.empty()) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.index == EMPTY_INDEX) return nullptr;
            if (s.hash == h && entries_[s.index].first == key) return &s;
        }
    }

    void place(std::size_t h, std::uint32_t index) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        while (slots_[i].index != EMPTY_INDEX) i = (i + 1) & mask;
        slots_[i] = Slot{h, index};
    }

    // Keeps the index at most half full.
    void grow_if_needed() {
        if ((entries_.size() + 1) * 2 <= slots_.size()) return;
        std::size_t n = slots_.empty() ? 16 : slots_.size() * 2;
        slots_.assign(n, Slot{});
        for (std::uint32_t i = 0; i < entries_.size(); ++i) place(hash(entries_[i].first), i);
    }

    std::vector<value_type> entries_;
    std::vector<Slot> slots_;
    // Derived from entries_. A summary read may refill a list of leaders that a change left short.
    RowColumns columns_;
    mutable RowStats stats_;
};

}  // namespace tw
