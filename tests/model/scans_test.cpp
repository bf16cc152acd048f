// Each scan's rows against a filter and an order written anew, over random markets with absent
// fields, equal values, searches and pins.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/app_view.hpp"
#include "../support/rows.hpp"
#include "model/views.hpp"

namespace tw {
namespace {

using testing::AppView;

struct ScanCase {
    const char* name;
    TabSpec scan;
};

// Builds a scan from the parts a case needs; an empty max_rows leaves the cap to the app.
// ties_by_symbol is set for all of them because before() settles equal values by symbol.
TabSpec scan_of(std::vector<FieldLimit> limits, FieldId sort, bool ascending, std::optional<std::size_t> max_rows = {},
                std::vector<std::string> sectors = {}, std::vector<std::string> exclude = {},
                std::vector<std::string> symbols = {}) {
    TabSpec spec;
    spec.label = "Scan";
    spec.filter = {std::move(limits), std::move(sectors), std::move(exclude), std::move(symbols)};
    spec.sort_key = sort;
    spec.ascending = ascending;
    spec.ties_by_symbol = true;
    spec.max_rows = max_rows;
    return spec;
}

// Several limits lie exactly on values the random market deals out, such as a price of 20 and a
// float of 20,000,000, so the bounds themselves are tested. The market uses only the letters A to
// F, so ZZ and Q name symbols that are not there.
const ScanCase SCANS[] = {
    {"small-cap gappers",
     scan_of({{FieldId::Gap, 4.0, {}}, {FieldId::Rvol, 2.0, {}}, {FieldId::Last, 1.0, 20.0}, {FieldId::Float, {}, 2e7}},
             FieldId::Rvol, false, 30, {}, {"Utilities"})},
    {"two sectors by symbol", scan_of({}, FieldId::Sym, true, {}, {"Technology", "Healthcare"})},
    {"symbols by symbol, descending", scan_of({}, FieldId::Sym, false, {}, {}, {}, {"A", "B", "AB", "ZZ", "Q"})},
    {"float ascending, absent last", scan_of({}, FieldId::Float, true, 12)},
    {"market cap, five rows", scan_of({{FieldId::Mcap, 1e8, {}}}, FieldId::Mcap, false, 5)},
    {"flat movers by change", scan_of({{FieldId::Chg, -1.0, 1.0}}, FieldId::Chg, true, 40, {}, {"Energy"})},
    {"a limit no row passes", scan_of({{FieldId::Vol, 1e12, {}}}, FieldId::Vol, false)},
    {"dollar volume, no cap", scan_of({{FieldId::Dvol, {}, 5e5}}, FieldId::Dvol, false)},
};

template <class T>
T pick(std::mt19937& rng, const std::vector<T>& values) {
    return values[rng() % values.size()];
}

// A market whose values come from a few each, so that equal values are common, and whose optional
// fields are often absent.
std::vector<SymbolRow> random_market(std::mt19937& rng) {
    std::set<std::string> symbols;
    // One to three letters from A to F make 6 + 36 + 216 = 258 symbols, so 250 distinct ones can
    // be found and the loop ends; a target above 258 would never be reached. Two markets therefore
    // share at least 242 symbols.
    while (symbols.size() < 250) {
        std::string sym;
        for (std::size_t n = 1 + rng() % 3; n > 0; --n) sym += static_cast<char>('A' + rng() % 6);
        symbols.insert(sym);
    }
    std::vector<SymbolRow> out;
    for (const std::string& sym : symbols) {
        SymbolRow r;
        r.sym = sym;
        r.last = pick<double>(rng, {0.0, 0.5, 1.0, 5.0, 10.0, 20.0, 25.0});
        r.chg = pick<std::optional<double>>(rng, {std::nullopt, -2.0, -1.0, 0.0, 1.0, 2.0});
        r.gap = pick<std::optional<double>>(rng, {std::nullopt, -5.0, 0.0, 4.0, 8.0});
        r.rvol = pick<std::optional<double>>(rng, {std::nullopt, 1.0, 2.0, 3.0});
        r.float_shares = pick<std::optional<std::int64_t>>(rng, {std::nullopt, 1'000'000, 20'000'000, 50'000'000});
        r.mcap = pick<std::optional<double>>(rng, {std::nullopt, 1e8, 1e9});
        r.sector =
            pick<std::optional<std::string>>(rng, {std::nullopt, "Technology", "Healthcare", "Utilities", "Energy"});
        r.name = pick<std::optional<std::string>>(rng, {std::nullopt, "Alpha Co", "beta corp", "Gamma"});
        r.vol = pick<std::int64_t>(rng, {0, 1000, 5000});
        r.dvol = pick<double>(rng, {0.0, 1e5, 1e6});
        out.push_back(std::move(r));
    }
    return out;
}

// Gives one numeric form to compare. A field without a case, Sym among them, reads as absent, so a
// new scan limited by another field needs its case here or the expected list stays empty.
std::optional<double> value(const SymbolRow& r, FieldId id) {
    switch (id) {
        case FieldId::Last: return r.last;
        case FieldId::Chg: return r.chg;
        case FieldId::Gap: return r.gap;
        case FieldId::Rvol: return r.rvol;
        case FieldId::Float:
            if (!r.float_shares) return std::nullopt;
            return static_cast<double>(*r.float_shares);
        case FieldId::Mcap: return r.mcap;
        case FieldId::Vol: return static_cast<double>(r.vol);
        case FieldId::Dvol: return r.dvol;
        default: return std::nullopt;
    }
}

// A limit drops a row whose value is absent, even if only a maximum is set, and both bounds are
// inclusive. A row without a sector fails a list of wanted sectors but passes a list of excluded
// ones.
bool keeps(const TabSpec& spec, const SymbolRow& r) {
    if (r.last <= 0.0) return false;
    for (const FieldLimit& l : spec.filter.limits) {
        const auto v = value(r, l.field);
        if (!v || (l.min && *v < *l.min) || (l.max && *v > *l.max)) return false;
    }
    const auto in = [](const std::vector<std::string>& list, const std::string& s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    if (!spec.filter.sectors.empty() && !(r.sector && in(spec.filter.sectors, *r.sector))) return false;
    if (r.sector && in(spec.filter.exclude_sectors, *r.sector)) return false;
    return spec.filter.symbols.empty() || in(spec.filter.symbols, r.sym);
}

// Absent values come last in both directions and equal ones by symbol upwards, also when the sort
// is descending: rvol 3 for B, 3 for A and none for C gives A, B, C.
bool before(const TabSpec& spec, const SymbolRow& a, const SymbolRow& b) {
    if (spec.sort_key == FieldId::Sym) return spec.ascending ? a.sym < b.sym : b.sym < a.sym;
    const auto x = value(a, spec.sort_key), y = value(b, spec.sort_key);
    if (x.has_value() != y.has_value()) return x.has_value();
    if (x && *x != *y) return spec.ascending ? *x < *y : *y < *x;
    return a.sym < b.sym;
}

std::vector<std::string> symbols_of(const std::vector<SymbolRow>& rows) {
    std::vector<std::string> out;
    for (const SymbolRow& r : rows) out.push_back(r.sym);
    return out;
}

class Scans : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scans, ListTheRowsOfAFilterAndOrderWrittenAnew) {
    const TabSpec& spec = GetParam().scan;
    // This cap counts only for scans without one of their own.
    const std::size_t max_rows = 25;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        AppView app(App::create(max_rows, tabs_with({spec})));
        app.tab = BUILTIN_TABS;
        // A second market stored over the first changes the values of the symbols both hold, as an
        // update does, so that what a list keeps of a row is followed as the row changes.
        std::map<std::string, SymbolRow> latest;
        for (int round = 0; round < 2; ++round) {
            for (const SymbolRow& r : random_market(rng)) {
                std::string key = r.sym;
                app.rows.insert_or_assign(std::move(key), SymbolRow(r));
                // Kept by symbol as the table is: a symbol of the first market that the second
                // lacks stays with its old row.
                latest[r.sym] = r;
            }
            std::vector<SymbolRow> market;
            for (const auto& [sym, r] : latest) market.push_back(r);
            // The queries stand for no search, a letter found in symbols, lower-case text that
            // occurs in the names, and text found in no row.
            for (const char* query : {"", "A", "co", "ZZZ"}) {
                for (const bool pinned : {false, true}) {
                    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " '" + query +
                                 "'" + (pinned ? " pinned" : ""));
                    app.search_query = query;
                    app.pins.clear();
                    // The two drawn pins may be the same symbol or one the filter drops, and NONE
                    // has four letters, so no row has it; none of these may add a row to the list.
                    if (pinned)
                        app.pins = {market[rng() % market.size()].sym, market[rng() % market.size()].sym, "NONE"};
                    std::vector<SymbolRow> first, rest;
                    for (const SymbolRow& r : market) {
                        // matches_search comes from the code under test and is given the query in
                        // capitals, so the filter, the order and the cap are worked out anew here,
                        // but not the search.
                        if (!keeps(spec, r) || !matches_search(r, to_upper(query))) continue;
                        const bool pin = std::find(app.pins.begin(), app.pins.end(), r.sym) != app.pins.end();
                        (pin ? first : rest).push_back(r);
                    }
                    const auto order = [&](const SymbolRow& a, const SymbolRow& b) { return before(spec, a, b); };
                    std::sort(first.begin(), first.end(), order);
                    std::sort(rest.begin(), rest.end(), order);
                    const std::size_t cap = spec.max_rows.value_or(max_rows);
                    // Pinned rows count towards the cap but are never cut: with a cap of 5 and 2
                    // pinned, 3 others fit. The comparison comes before the subtraction because
                    // the sizes are unsigned and 1 - 2 would wrap to a huge number.
                    rest.resize(std::min(rest.size(), cap > first.size() ? cap - first.size() : 0));
                    first.insert(first.end(), rest.begin(), rest.end());
                    EXPECT_EQ(symbols_of(app.get_rows()), symbols_of(first));
                    EXPECT_EQ(app.total_rows(), first.size());
                }
            }
        }
    }
}

// GoogleTest takes only letters, digits and underscores in these names, so small-cap gappers
// becomes small_cap_gappers, and two cases must not end up with the same name. The cast is needed
// because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Table, Scans, ::testing::ValuesIn(SCANS), [](const auto& param_info) {
    std::string name;
    for (const char c : std::string(param_info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// The nine tabs stay the first rows of every list, and a row keeps a bit for each scan after them.
TEST(ScanList, TheNineTabsComeFirstAndEachScanCounts) {
    const auto tabs = tabs_with(
        {scan_of({{FieldId::Last, 5.0, {}}}, FieldId::Vol, false), scan_of({}, FieldId::Sym, true, {}, {"Energy"})});
    ASSERT_EQ(tabs->size(), BUILTIN_TABS + 2);
    EXPECT_TRUE(std::equal(builtin_tabs()->begin(), builtin_tabs()->end(), tabs->begin()));
    RowMap rows(tabs);
    SymbolRow cheap = testing::row("CHP", 1.0), energy = testing::row("NRG", 9.0);
    energy.sector = "Energy";
    rows.insert_or_assign("CHP", std::move(cheap));
    rows.insert_or_assign("NRG", std::move(energy));
    EXPECT_EQ(rows.columns().kept_count[BUILTIN_TABS], 1u);
    EXPECT_EQ(rows.columns().kept_count[BUILTIN_TABS + 1], 1u);
    // Bit i of kept stands for tab i, so the shift drops the built-in tabs and leaves the scans.
    // NRG at 9 passes the minimum of 5 and has the sector, which gives 11; CHP at 1 passes
    // neither.
    EXPECT_EQ(rows.columns().kept[*rows.index_of("NRG")] >> BUILTIN_TABS, 0b11u);
    EXPECT_EQ(rows.columns().kept[*rows.index_of("CHP")] >> BUILTIN_TABS, 0b00u);
}

}  // namespace
}  // namespace tw
