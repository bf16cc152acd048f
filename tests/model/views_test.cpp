/*
 * Builds small in-memory markets and checks what the tab views return: which rows pass, in what
 * order, how many are counted, and how the search text narrows them. Each test fills an AppView,
 * picks a tab by index and compares the listed symbols with a literal list, so order counts as
 * much as membership. Tabs 0 to 7 read the market rows through get_rows, while tab 8 reads the
 * separate ah_rows through get_ah_rows. Both kinds share total_rows and search_query, but only the
 * first kind is cut by max_rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../support/app_view.hpp"
#include "../support/row_map_access.hpp"
#include "../support/rows.hpp"
#include "model/app.hpp"
#include "model/views.hpp"

namespace tw {
namespace {

using testing::AppView;
using testing::row;

// Order and duplicates are preserved, so comparing the result with a literal list checks the sort
// as well as the filter.
std::vector<std::string> syms(const std::vector<SymbolRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.sym);
    return out;
}
std::vector<std::string> syms(const std::vector<AhRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.sym);
    return out;
}

// The row is taken by value, so a caller passing an lvalue keeps its own copy unchanged.
void put(App& app, SymbolRow r) { testing::put_row(app.rows, std::move(r)); }

// A market where every tab has one unambiguous order.
AppView fixture_market() {
    // The limit of 50 is far above the eight rows stored here, so a missing row in a test using
    // this market comes from a filter, the price check or the search.
    AppView app = AppView::create(50);
    auto a = row("AAA", 5.0);
    a.chg = 4.0, a.vol = 300, a.gap = -7.5, a.tc = 10, a.hodc = 2, a.vpm = 30;
    auto b = row("BBB", 2.0);
    b.chg = -6.0, b.vol = 100, b.gap = 5.0, b.tc = 30, b.hodc = 0, b.vpm = 20;
    auto c = row("CCC", 1.0);
    c.chg = 1.0, c.vol = 200, c.gap = 1.0, c.tc = 20, c.hodc = 5, c.vpm = 10;
    auto d = row("DDD", 3.0);
    d.chg = -1.0, d.vol = 50, d.tc = 5, d.hodc = 1, d.vpm = 40;  // no gap: sorts as 0.0
    auto e = row("EEE", 4.0);                                    // no chg: neither gainer nor loser
    e.vol = 400, e.gap = 0.5, e.tc = 1, e.vpm = 5;
    auto zero = row("ZERO", 0.0);  // never listed in a regular tab
    zero.chg = 50.0, zero.vol = 1'000'000, zero.gap = 99.0, zero.tc = 999, zero.hodc = 99, zero.vpm = 999;
    // With hodc 99 and the most negative change, this row would head the losers and the hodc tab
    // if the price check excluded only zero instead of everything not above it.
    auto neg = row("NEG", -1.0);
    neg.chg = -50.0, neg.vol = 1'000'000, neg.hodc = 99;
    // A change of exactly 0.0 must fail both the gainer and the loser filter. The gap of -0.25
    // still sorts above DDD, whose absent gap counts as 0.0.
    auto flat = row("FLAT", 6.0);  // chg exactly 0.0
    flat.chg = 0.0, flat.vol = 0, flat.tc = 0, flat.vpm = 0, flat.gap = -0.25;
    for (auto* r : {&a, &b, &c, &d, &e, &zero, &neg, &flat}) put(app, *r);
    return app;
}

// The expected list is the complete listing in order, so its size also serves as the expected
// total_rows.
struct TabCase {
    std::size_t tab;
    std::vector<std::string> expected;
};

class TabOrder : public ::testing::TestWithParam<TabCase> {};

TEST_P(TabOrder, FiltersPriceChecksAndSorts) {
    AppView app = fixture_market();
    app.tab = GetParam().tab;
    EXPECT_EQ(syms(app.get_rows()), GetParam().expected);
    EXPECT_EQ(app.total_rows(), GetParam().expected.size());
}

// The gap tab shows the rule by magnitude: 7.5, 5.0, 1.0, 0.5, 0.25 and 0 give AAA, BBB, CCC, EEE,
// FLAT, DDD, although AAA's gap is negative.
INSTANTIATE_TEST_SUITE_P(
    Tabs, TabOrder,
    ::testing::Values(TabCase{0, {"EEE", "AAA", "CCC", "BBB", "DDD", "FLAT"}},    // vol desc
                      TabCase{1, {"AAA", "CCC"}},                                 // chg > 0, desc
                      TabCase{2, {"BBB", "DDD"}},                                 // chg < 0, most negative first
                      TabCase{3, {"AAA", "BBB", "CCC", "EEE", "FLAT", "DDD"}},    // |gap| desc, absent = 0
                      TabCase{4, {"BBB", "CCC", "AAA", "DDD", "EEE", "FLAT"}},    // tc desc
                      TabCase{5, {"CCC", "AAA", "DDD"}},                          // hodc != 0, desc
                      TabCase{6, {"DDD", "AAA", "BBB", "CCC", "EEE", "FLAT"}},    // vpm desc
                      TabCase{7, {"AAA", "BBB", "CCC", "DDD", "EEE", "FLAT"}}));  // sym asc

TEST(Tabs, SymOrderIsByteWiseWithPrefixFirst) {
    AppView app = AppView::create(50);
    app.tab = 7;
    // Upper-case ASCII bytes come before lower-case ones, so "B" precedes "a". The UTF-8 form of É
    // starts with 0xC3, above 'b' at 0x62, which puts "AÉ" after "Ab".
    for (const char* s : {"ab", "AB", "A", "B", "AÉ", "Ab", "a"}) put(app, row(s));
    EXPECT_EQ(syms(app.get_rows()), (std::vector<std::string>{"A", "AB", "Ab", "AÉ", "B", "a", "ab"}));
}

TEST(Tabs, EqualGapsOfOppositeSignAreTies) {
    AppView app = AppView::create(50);
    app.tab = 3;
    auto p = row("P"), n = row("N"), big = row("BIG");
    p.gap = 3.0, n.gap = -3.0, big.gap = -7.5;
    for (auto* r : {&p, &n, &big}) put(app, *r);
    const auto got = syms(app.get_rows());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "BIG");
    // Both gaps have magnitude 3.0 and no order is promised between ties, so either one is
    // accepted.
    EXPECT_TRUE((got[1] == "P" && got[2] == "N") || (got[1] == "N" && got[2] == "P"));
}

TEST(Tabs, MaxRowsIsAppliedLastAndZeroEmptiesRegularTabs) {
    AppView app = AppView::create(3);
    for (int i = 0; i < 10; ++i) {
        auto r = row("S" + std::to_string(i));
        r.vol = i;
        // The only match has volume 1, outside the top three by volume. Cutting to three rows
        // before searching would lose it.
        r.name = i == 1 ? "Needle Corp" : "Hay Inc";
        put(app, r);
    }
    EXPECT_EQ(syms(app.get_rows()), (std::vector<std::string>{"S9", "S8", "S7"}));
    app.search_query = "needle";
    EXPECT_EQ(syms(app.get_rows()), (std::vector<std::string>{"S1"})) << "search narrows before the limit";

    AppView none = AppView::create(0);
    put(none, row("X"));
    // The after-hours rows are present while tabs 0 to 7 are checked, so the zero counts also show
    // that those tabs do not count them.
    none.ah_rows = {AhRow{"X", std::nullopt, 1, 1, 1, 1, 1}, AhRow{"Y", std::nullopt, 1, 1, 1, 1, 1}};
    for (std::size_t t = 0; t < 8; ++t) {
        none.tab = t;
        EXPECT_TRUE(none.get_rows().empty());
        EXPECT_EQ(none.total_rows(), 0u);
    }
    none.tab = 8;
    EXPECT_EQ(none.get_ah_rows().size(), 2u);
    EXPECT_EQ(none.total_rows(), 2u) << "the after-hours tab ignores max_rows";
}

TEST(Tabs, EmptyStateGivesNothing) {
    AppView app = AppView::create(50);
    for (std::size_t t = 0; t < 9; ++t) {
        app.tab = t;
        EXPECT_EQ(app.total_rows(), 0u);
    }
    // The loop leaves tab 8 selected, so get_rows is checked here with the after-hours tab active.
    EXPECT_TRUE(app.get_rows().empty());
    EXPECT_TRUE(app.get_ah_rows().empty());
}

TEST(Upper, FullMappingWithAsciiFastPath) {
    EXPECT_EQ(to_upper("abc xyz-09"), "ABC XYZ-09");
    // One character may become two letters, and "ﬁ" shrinks from three bytes to two, so the
    // result's length cannot be assumed equal to the input's.
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_upper("ﬁne"), "FINE");
    EXPECT_EQ(to_upper("éclair"), "ÉCLAIR");
    EXPECT_EQ(to_upper("ǆ"), "Ǆ");
    EXPECT_EQ(to_upper(""), "");
}

// The name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct SearchCase {
    const char* name;
    const char* sym;
    std::optional<std::string> company;
    const char* query;  // as typed
    bool matches;
};

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, MatchesSymbolAsStoredOrUpperCasedName) {
    const auto& c = GetParam();
    SymbolRow r = row(c.sym);
    r.name = c.company;
    AhRow ah{c.sym, c.company, 1, 1, 1, 1, 1};
    // matches_search is given a query that is already upper-cased. The symbol is compared as
    // stored, so the query "abc" becomes "ABC" and misses a symbol stored as "abc", while the name
    // "Abc Labs" is found.
    const std::string q = to_upper(c.query);
    EXPECT_EQ(matches_search(r, q), c.matches);
    EXPECT_EQ(matches_search(ah, q), c.matches) << "after-hours rows follow the same rule";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Search,
    ::testing::Values(SearchCase{"empty_query", "AAPL", std::nullopt, "", true},
                      SearchCase{"lower_query_upper_symbol", "AAPL", std::nullopt, "apl", true},
                      SearchCase{"symbol_substring", "BRK.B", std::nullopt, "K.B", true},
                      SearchCase{"lower_symbol_not_by_symbol", "abc", std::nullopt, "abc", false},
                      SearchCase{"lower_symbol_found_by_name", "abc", std::string("Abc Labs"), "abc", true},
                      SearchCase{"name_any_case", "XYZ", std::string("Apple Inc"), "pPlE", true},
                      SearchCase{"no_name_no_match", "XYZ", std::nullopt, "apple", false},
                      SearchCase{"full_mapping_sharp_s", "SHS", std::string("Straße Holdings"), "strasse", true},
                      SearchCase{"full_mapping_query", "SHS", std::string("STRASSE HOLDINGS"), "straße", true},
                      SearchCase{"accented_name", "CNV", std::string("Café Nova"), "café", true},
                      SearchCase{"accented_query_ascii_name", "CNV", std::string("Cafe Nova"), "café", false},
                      SearchCase{"ligature_in_name", "FIN", std::string("ﬁnance co"), "FINANCE", true},
                      SearchCase{"query_longer_than_name", "Q", std::string("ab"), "abc", false},
                      SearchCase{"name_not_searched_when_symbol_matches", "NEEDLE", std::nullopt, "needle", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Search, AfterHoursKeepsServerOrderAndNarrows) {
    // A limit of 1 would leave a single row if it applied here, yet all four are expected,
    // including both "ZZ" entries.
    AppView app = AppView::create(1);
    app.tab = 8;
    app.ah_rows = {AhRow{"ZZ", std::string("Zeta"), 1, 1, 1, 1, 1}, AhRow{"AA", std::nullopt, 1, 1, 1, 1, 1},
                   AhRow{"ZA", std::string("Alpha"), -1, 1, 1, 1, 1}, AhRow{"ZZ", std::nullopt, 1, 1, 1, 1, 1}};
    EXPECT_EQ(syms(app.get_ah_rows()), (std::vector<std::string>{"ZZ", "AA", "ZA", "ZZ"}));
    app.search_query = "z";
    EXPECT_EQ(syms(app.get_ah_rows()), (std::vector<std::string>{"ZZ", "ZA", "ZZ"}));
    EXPECT_EQ(app.total_rows(), 3u);
    app.search_query = "alpha";
    EXPECT_EQ(syms(app.get_ah_rows()), (std::vector<std::string>{"ZA"}));
}

TEST(Search, AppliesToEveryRegularTab) {
    AppView app = fixture_market();
    // This is a copy, so the new name takes effect only once the row is stored again under its
    // key.
    auto ccc = testing::row_at(app.rows, "CCC");
    ccc.name = "Consolidated Widgets";
    app.rows.insert_or_assign("CCC", std::move(ccc));
    app.search_query = "widg";
    for (std::size_t t : {0u, 1u, 3u, 7u}) {
        app.tab = t;
        EXPECT_EQ(syms(app.get_rows()), (std::vector<std::string>{"CCC"})) << "tab " << t;
    }
    // CCC has a change of 1.0, so the losers filter rejects it even though the search matches.
    app.tab = 2;
    EXPECT_TRUE(app.get_rows().empty());
}

TEST(Sorting, NanKeysStayOrderedAndNeverCrash) {
    AppView app = AppView::create(1000);
    app.tab = 3;
    for (int i = 0; i < 300; ++i) {
        auto r = row("S" + std::to_string(i));
        // NaN compares false with everything, so a plain less-than would break the strict weak
        // ordering that standard sorts require. Every seventh row gets one, spread among gaps from
        // -6.5 to 5.5 that include many ties.
        r.gap = (i % 7 == 0) ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(i % 13) - 6.5;
        put(app, r);
    }
    const auto rows = app.get_rows();
    ASSERT_EQ(rows.size(), 300u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Each row with a real gap must follow another real gap, which together forces all NaN
        // rows to the end.
        if (std::isnan(*rows[i].gap)) continue;
        ASSERT_FALSE(std::isnan(*rows[i - 1].gap)) << "not-a-number sorts last";
        EXPECT_GE(std::fabs(*rows[i - 1].gap), std::fabs(*rows[i].gap));
    }
}

}  // namespace
}  // namespace tw
