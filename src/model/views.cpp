#include "model/views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "model/app.hpp"

namespace tw {

bool no_filter(const SymbolRow&) { return true; }
// An absent change reads as 0.0, which neither filter keeps.
bool gainers_filter(const SymbolRow& r) { return r.chg.value_or(0.0) > 0.0; }
bool losers_filter(const SymbolRow& r) { return r.chg.value_or(0.0) < 0.0; }
bool hod_filter(const SymbolRow& r) { return r.hodc != 0; }

bool tab_keeps(const TabSpec& spec, const SymbolRow& row) { return spec.filter(row) && has_price(row); }

namespace {

bool is_ascii(std::string_view s) {
    return std::all_of(
        s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void icu_upper(std::string_view text, std::string& out) {
    out.clear();
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) out.assign(text);  // only on invalid UTF-8, which the feed and keys never give
}

// Does the upper-case form of an ASCII `name` contain the upper-cased query?
bool ascii_upper_contains(std::string_view name, std::string_view query) {
    if (query.size() > name.size()) return false;
    const std::size_t last = name.size() - query.size();
    for (std::size_t i = 0; i <= last; ++i) {
        std::size_t j = 0;
        while (j < query.size() && ascii_upper(name[i + j]) == query[j]) ++j;
        if (j == query.size()) return true;
    }
    return false;
}

template <class Row>
bool matches_search_row(const Row& row, std::string_view query) {
    if (query.empty()) return true;
    if (std::string_view(row.sym).find(query) != std::string_view::npos) return true;
    if (!row.name) return false;
    const std::string_view name = *row.name;
    if (is_ascii(name)) return ascii_upper_contains(name, query);
    thread_local std::string upper;
    icu_upper(name, upper);
    return std::string_view(upper).find(query) != std::string_view::npos;
}

template <class K>
struct Keyed {
    K key;
    std::uint32_t index;
};

// The "8:All" key: the symbol's first 8 bytes decide, the whole text only ties.
struct SymKey {
    std::uint64_t prefix;
    const std::string* sym;
    bool operator<(const SymKey& o) const { return prefix != o.prefix ? prefix < o.prefix : *sym < *o.sym; }
};

// Whether the active regular tab lists row `i`: the one rule of get_rows and total_rows.
bool tab_lists(const App& app, const RowColumns& columns, std::size_t i, std::string_view query) {
    return ((columns.kept[i] >> app.tab) & 1u) != 0 && matches_search_row(app.rows.entries()[i].second, query);
}

// Selects the first `max_rows` listed rows in display order with a bounded
// heap whose top is the worst row kept so far. The pass reads the packed
// columns, one key per row; the rule, and the search, the costly part of it,
// run only for rows that would enter the heap. Copies only the rows returned.
// Not-a-number sorts last so that the order stays a strict weak ordering.
template <class K, class KeyAt>
std::vector<SymbolRow> select_rows(const App& app, bool ascending, KeyAt key_at, std::string_view query) {
    const std::size_t limit = app.max_rows;
    if (limit == 0) return {};
    const RowColumns& columns = app.rows.columns();
    auto before = [ascending](const Keyed<K>& a, const Keyed<K>& b) {
        if constexpr (std::is_floating_point_v<K>) {
            if (std::isnan(a.key)) return false;
            if (std::isnan(b.key)) return true;
        }
        return ascending ? a.key < b.key : b.key < a.key;
    };
    thread_local std::vector<Keyed<K>> heap;
    heap.clear();
    const auto n = static_cast<std::uint32_t>(columns.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const Keyed<K> candidate{key_at(i), i};
        if (heap.size() < limit) {
            if (tab_lists(app, columns, i, query)) {
                heap.push_back(candidate);
                std::push_heap(heap.begin(), heap.end(), before);
            }
        } else if (before(candidate, heap.front()) && tab_lists(app, columns, i, query)) {
            std::pop_heap(heap.begin(), heap.end(), before);
            heap.back() = candidate;
            std::push_heap(heap.begin(), heap.end(), before);
        }
    }
    std::sort_heap(heap.begin(), heap.end(), before);
    std::vector<SymbolRow> out;
    out.reserve(heap.size());
    for (const auto& k : heap) out.push_back(app.rows.entries()[k.index].second);
    return out;
}

std::vector<SymbolRow> select_by_key(const App& app, const TabSpec& spec, std::string_view query) {
    const RowColumns& c = app.rows.columns();
    const bool asc = spec.ascending;
    switch (spec.sort_key) {
        case SortKey::Vol:
            return select_rows<std::int64_t>(
                app, asc, [&](std::uint32_t i) { return c.vol[i]; }, query);
        case SortKey::Chg:
            if (spec.by_abs)
                return select_rows<double>(
                    app, asc, [&](std::uint32_t i) { return std::fabs(c.chg[i]); }, query);
            return select_rows<double>(
                app, asc, [&](std::uint32_t i) { return c.chg[i]; }, query);
        case SortKey::Gap:
            if (spec.by_abs)
                return select_rows<double>(
                    app, asc, [&](std::uint32_t i) { return std::fabs(c.gap[i]); }, query);
            return select_rows<double>(
                app, asc, [&](std::uint32_t i) { return c.gap[i]; }, query);
        case SortKey::Tc:
            return select_rows<std::int64_t>(
                app, asc, [&](std::uint32_t i) { return c.tc[i]; }, query);
        case SortKey::Hodc:
            return select_rows<std::uint32_t>(
                app, asc, [&](std::uint32_t i) { return c.hodc[i]; }, query);
        case SortKey::Vpm:
            return select_rows<std::int64_t>(
                app, asc, [&](std::uint32_t i) { return c.vpm[i]; }, query);
        case SortKey::Sym: {
            const auto& entries = app.rows.entries();
            return select_rows<SymKey>(
                app, asc,
                [&](std::uint32_t i) {
                    return SymKey{c.sym_prefix[i], &entries[i].first};
                },
                query);
        }
    }
    return {};
}

}  // namespace

std::string to_upper(std::string_view text) {
    std::string out;
    if (is_ascii(text)) {
        out.resize(text.size());
        std::transform(text.begin(), text.end(), out.begin(), ascii_upper);
    } else {
        icu_upper(text, out);
    }
    return out;
}

bool matches_search(const SymbolRow& row, std::string_view upper_query) { return matches_search_row(row, upper_query); }
bool matches_search(const AhRow& row, std::string_view upper_query) { return matches_search_row(row, upper_query); }

std::vector<SymbolRow> App::get_rows() const {
    if (tab >= REGULAR_TABS) return {};
    return select_by_key(*this, TABS[tab], to_upper(search_query));
}

std::vector<AhRow> App::get_ah_rows() const {
    const std::string query = to_upper(search_query);
    std::vector<AhRow> out;
    for (const auto& row : ah_rows)
        if (matches_search_row(row, query)) out.push_back(row);
    return out;
}

std::size_t App::total_rows() const {
    if (tab == AH_TAB) {
        const std::string query = to_upper(search_query);
        return static_cast<std::size_t>(std::count_if(ah_rows.begin(), ah_rows.end(),
                                                      [&](const AhRow& r) { return matches_search_row(r, query); }));
    }
    if (tab >= REGULAR_TABS) return 0;
    const RowColumns& columns = rows.columns();
    const std::string query = to_upper(search_query);
    std::size_t kept = columns.kept_count[tab];
    if (!query.empty()) {
        kept = 0;
        for (std::size_t i = 0; i < columns.size(); ++i) kept += tab_lists(*this, columns, i, query);
    }
    return std::min(kept, max_rows);
}

}  // namespace tw
