#pragma once
// The fixed tabs, their filters and order, and the search rule.

#include <array>
#include <string>
#include <string_view>

#include "model/records.hpp"

namespace tw {

enum class SortKey { Vol, Chg, Gap, Tc, Hodc, Vpm, Sym };

struct TabSpec {
    std::string_view label;
    bool (*filter)(const SymbolRow&);
    SortKey sort_key;
    bool ascending;
    bool by_abs;
};

bool no_filter(const SymbolRow&);
bool gainers_filter(const SymbolRow&);
bool losers_filter(const SymbolRow&);
bool hod_filter(const SymbolRow&);

extern const std::array<TabSpec, 8> TABS;

// Whether a regular tab keeps a row before any search: its filter keeps it
// and the row has a price. RowColumns holds this bit for every row and tab.
bool tab_keeps(const TabSpec& spec, const SymbolRow& row);
inline constexpr std::size_t AH_TAB = 8;

// Full Unicode upper-case mapping (one character may become several).
std::string to_upper(std::string_view text);

// `upper_query` must already be upper-cased with to_upper.
bool matches_search(const SymbolRow& row, std::string_view upper_query);
bool matches_search(const AhRow& row, std::string_view upper_query);

}  // namespace tw
