#pragma once
// Hash map from symbol text to its row. The rows live contiguously in one
// vector and an open-addressing index points into it: every frame walks all
// rows several times, and a node-based map turns each of those walks into a
// cache miss per row at 100,000 symbols. Keys come from the server, so they
// are hashed with the per-process keyed hash.
//
// The map also keeps what is derived from its rows (stats.hpp): it is the
// only code that changes a row, so it updates them as it does. Rows are read
// through const access only; operator[], which hands out a row to change,
// marks them stale, and the next read recomputes them whole.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/keyed_hash.hpp"
#include "model/records.hpp"
#include "model/row_columns.hpp"
#include "model/stats.hpp"

namespace tw {

class RowMap {
public:
    using value_type = std::pair<std::string, SymbolRow>;
    using const_iterator = std::vector<value_type>::const_iterator;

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
        stale_ = false;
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

    // Stores `row` under `key`, replacing the whole row when the key exists. Gives the row's index
    // (a new key's is size() - 1 afterwards).
    std::uint32_t insert_or_assign(std::string key, SymbolRow&& row) {
        const std::size_t h = hash(key);
        if (Slot* s = find_slot(key, h)) {
            const std::uint32_t index = s->index;
            SymbolRow& stored = entries_[index].second;
            if (!stale_) stats_.remove(stored, index);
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

    // A row to change in place, added empty when the key is new. The map
    // cannot see what the caller then writes, so the derived data is
    // recomputed at its next read; the feed stores rows with insert_or_assign.
    SymbolRow& operator[](const std::string& key) {
        stale_ = true;
        const std::size_t h = hash(key);
        if (Slot* s = find_slot(key, h)) return entries_[s->index].second;
        grow_if_needed();
        entries_.emplace_back(key, SymbolRow{});
        place(h, static_cast<std::uint32_t>(entries_.size() - 1));
        return entries_.back().second;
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
    const SymbolRow& at(std::string_view key) const {
        if (const SymbolRow* r = find(key)) return *r;
        throw std::out_of_range("no row for symbol");
    }

    // Slots inspected to find `key` (0 when the map has no slots): how far
    // a lookup walks, which a table flooded with colliding keys makes long.
    std::size_t probe_length(std::string_view key) const {
        if (slots_.empty()) return 0;
        const std::size_t h = hash(key);
        const std::size_t mask = slots_.size() - 1;
        std::size_t n = 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask, ++n) {
            const Slot& s = slots_[i];
            if (s.index == EMPTY_INDEX || (s.hash == h && entries_[s.index].first == key)) return n;
        }
    }

    // The rows by index, in iteration order; an index stays until clear().
    const std::vector<value_type>& entries() const { return entries_; }

    // The derived data. Reading them may finish work a change left for the
    // next read, so the caller holds the App lock as for any read.
    const RowColumns& columns() const {
        refresh();
        return columns_;
    }
    MarketSummary summary() const {
        refresh();
        return stats_.summary(entries_);
    }

private:
    void derive(std::uint32_t index) {
        if (stale_) return;
        stats_.add(entries_[index].second, index);
        columns_.set(index, entries_[index].second);
    }

    void refresh() const {
        if (!stale_) return;
        columns_.recompute(entries_);
        stats_.recompute(entries_);
        stale_ = false;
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
    // Derived from entries_; mutable because a read may complete them.
    mutable RowColumns columns_;
    mutable RowStats stats_;
    mutable bool stale_ = false;
};

}  // namespace tw
