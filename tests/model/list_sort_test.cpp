// The sort the user picks: which rows a list shows stays its own order's choice, the picked sort orders
// them, pinned rows first, rows without the value last in either direction, equal values by symbol.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../support/app_view.hpp"
#include "../support/row_map_access.hpp"
#include "../support/rows.hpp"
#include "model/list_sort.hpp"
#include "model/views.hpp"

namespace tw::list_sort_test {
namespace {

using testing::AppView;
using testing::row;
using Syms = std::vector<std::string>;

template <class Rows>
Syms syms(const Rows& rows) {
    Syms out;
    for (const auto& r : rows) out.push_back(r.sym);
    return out;
}

void put(App& app, SymbolRow r) { testing::put_row(app.rows, std::move(r)); }

// Ties and absent values on purpose: BBB and DDD share an rvol, CCC and EEE have none, EEE no change.
AppView market(std::size_t max_rows = 50) {
    // NOPRICE has the largest change, rvol and volume of all, so it would head a list by any of
    // them if rows with a price of 0 were not left out; no expected list below names it.
    AppView app = AppView::create(max_rows);
    const struct {
        const char* sym;
        double last;
        std::optional<double> chg, rvol;
        std::int64_t vol;
        std::optional<std::string> name;
    } rows[] = {
        {"AAA", 5.0, 4.0, 3.0, 300, "Zulu"},
        {"BBB", 2.0, -6.0, 1.5, 100, "Alpha"},
        {"CCC", 1.0, 1.0, std::nullopt, 200, std::nullopt},
        {"DDD", 3.0, -1.0, 1.5, 50, "Mike"},
        {"EEE", 4.0, std::nullopt, std::nullopt, 400, "Echo"},
        {"FFF", 6.0, 2.0, 0.5, 250, "Fox"},
        {"NOPRICE", 0.0, 9.0, 9.0, 9999, "Never"},
    };
    for (const auto& r : rows) {
        auto s = row(r.sym, r.last);
        s.chg = r.chg, s.rvol = r.rvol, s.vol = r.vol, s.name = r.name;
        put(app, s);
    }
    // AHB and AHA share a change of 5 and arrive in reverse symbol order, so a sort by change has
    // to move them to show its tie rule. Volumes of 10, 30 and 20 give an order that is neither
    // that of arrival nor that of the symbols.
    app.ah_rows = {AhRow{"AHB", std::nullopt, 2.0, 1.0, 5.0, 10, 1.0},
                   AhRow{"AHA", std::nullopt, 3.0, 1.0, 5.0, 30, 2.0},
                   AhRow{"AHC", std::nullopt, 1.0, 1.0, -2.0, 20, 3.0}};
    return app;
}

// Each case starts from a fresh market and is read through get_rows, the page and the total, which
// have to agree. The three-row case shows the order of the steps: the cut by volume keeps EEE 400,
// AAA 300 and FFF 250, and only then does the symbol sort give AAA, EEE, FFF. Sorting before the
// cut would give AAA, BBB, CCC.
TEST(PickedSort, OrdersTheRowsTheListsOwnOrderChose) {
    // pins has two uses: on a tab it lifts the named rows above the others, on the watchlist it is
    // the list itself, so GONE is shown there although no row is stored for it. An empty sort
    // leaves the list in its own order.
    const struct Case {
        const char* name;
        std::size_t tab;
        bool watchlist;
        std::optional<ListSort> sort;
        Syms pins;
        std::string search;
        std::size_t max_rows;
        Syms expected;
    } cases[] = {
        {"own order: by volume", 0, false, std::nullopt, {}, "", 50, {"EEE", "AAA", "FFF", "CCC", "BBB", "DDD"}},
        {"rvol descending: ties by symbol, absent last",
         0,
         false,
         ListSort{"rvol", false},
         {},
         "",
         50,
         {"AAA", "BBB", "DDD", "FFF", "CCC", "EEE"}},
        {"rvol ascending: ties by symbol, absent still last",
         0,
         false,
         ListSort{"rvol", true},
         {},
         "",
         50,
         {"FFF", "BBB", "DDD", "AAA", "CCC", "EEE"}},
        {"symbol descending", 0, false, ListSort{"sym", false}, {}, "", 50, {"FFF", "EEE", "DDD", "CCC", "BBB", "AAA"}},
        {"text absent last", 0, false, ListSort{"name", true}, {}, "", 50, {"BBB", "EEE", "FFF", "DDD", "AAA", "CCC"}},
        {"max_rows cuts by the own order, then the sort",
         0,
         false,
         ListSort{"sym", true},
         {},
         "",
         3,
         {"AAA", "EEE", "FFF"}},
        {"the filter chooses: gainers by price ascending",
         1,
         false,
         ListSort{"last", true},
         {},
         "",
         50,
         {"CCC", "AAA", "FFF"}},
        {"pinned first, both groups sorted",
         0,
         false,
         ListSort{"chg", false},
         {"DDD", "BBB", "FFF"},
         "",
         50,
         {"FFF", "DDD", "BBB", "AAA", "CCC", "EEE"}},
        {"a search narrows, the sort orders", 0, false, ListSort{"vol", true}, {}, "o", 50, {"FFF", "EEE"}},
        {"watchlist by volume: a symbol without data last",
         0,
         true,
         ListSort{"vol", false},
         {"GONE", "BBB", "AAA"},
         "",
         50,
         {"AAA", "BBB", "GONE"}},
        {"watchlist by symbol: a symbol without data has its symbol",
         0,
         true,
         ListSort{"sym", true},
         {"GONE", "BBB", "AAA"},
         "",
         50,
         {"AAA", "BBB", "GONE"}},
        {"watchlist in its own order: as pinned",
         0,
         true,
         std::nullopt,
         {"GONE", "BBB", "AAA"},
         "",
         50,
         {"GONE", "BBB", "AAA"}},
        {"a sort by a field the rows do not have is no sort",
         0,
         false,
         ListSort{"prev", false},
         {},
         "",
         50,
         {"EEE", "AAA", "FFF", "CCC", "BBB", "DDD"}},
    };
    for (const Case& c : cases) {
        AppView app = market(c.max_rows);
        app.tab = c.tab;
        app.list = c.watchlist ? ListKind::Watchlist : ListKind::Tab;
        app.pins = c.pins;
        app.search_query = c.search;
        // list_name depends on the list on show, so tab and list have to be set before this line;
        // otherwise the sort would be kept under the name of another list and these rows would
        // come in their own order.
        if (c.sort) app.sorts[list_name(app)] = *c.sort;
        EXPECT_EQ(syms(app.get_rows()), c.expected) << c.name;
        EXPECT_EQ(syms(read_page(app, app, 100).rows), c.expected) << c.name << ": the frame's page";
        // The total counts rows after the filter, the search and the cut: 3 for the case with
        // max_rows 3, not the 6 rows that have a price.
        EXPECT_EQ(app.total_rows(), c.expected.size()) << c.name;
    }
}

// Sorts are kept by list name, so the one set under AH has to leave Volume and the watchlist
// alone, even though the same app shows all three in turn.
TEST(PickedSort, TheAfterHoursListAndEachListKeepsItsOwn) {
    AppView app = market();
    app.tab = AH_TAB;
    EXPECT_EQ(syms(app.get_ah_rows()), (Syms{"AHB", "AHA", "AHC"})) << "as they came";
    app.sorts["AH"] = ListSort{"chg", false};
    EXPECT_EQ(syms(app.get_ah_rows()), (Syms{"AHA", "AHB", "AHC"})) << "equal changes by symbol";
    app.sorts["AH"] = ListSort{"vol", true};
    EXPECT_EQ(syms(read_page(app, app, 10).ah_rows), (Syms{"AHB", "AHC", "AHA"}));
    app.tab = 0;
    EXPECT_EQ(syms(app.get_rows()), (Syms{"EEE", "AAA", "FFF", "CCC", "BBB", "DDD"})) << "Volume has no sort";
    app.list = ListKind::Watchlist;
    app.pins = {"CCC", "AAA"};
    EXPECT_EQ(syms(app.get_rows()), (Syms{"CCC", "AAA"})) << "nor the watchlist";
}

// DDD has the smallest volume, 50, so it stands at index 5 of the own order and at index 3 by
// symbol. The cursor is followed by its symbol: an index of 5 kept through the change would have
// put it on FFF.
TEST(PickedSort, TheCursorStaysOnItsSymbolAsTheSortChanges) {
    AppView app = market();
    app.cursor = RowCursor{"DDD", 5, false};
    const TabPage own = read_page(app, app, 3);
    EXPECT_EQ(own.cursor->index, 5u);
    app.sorts["Volume"] = ListSort{"sym", true};
    const TabPage sorted = read_page(app, app, 3);
    EXPECT_EQ(sorted.cursor->symbol, "DDD");
    EXPECT_EQ(sorted.cursor->index, 3u);
    EXPECT_EQ(syms(sorted.rows), (Syms{"BBB", "CCC", "DDD"})) << "the scroll brings it into sight";
}

// A field's value in comparable form: either number or text is filled and the other keeps its
// default, so comparing both in turn decides by the one in use. has is false for an absent value,
// which is not the same as a value of 0.
struct Plain {
    bool has = false;
    double number = 0.0;
    std::string text;
};
// Reads a field by its column key without the code under test. A key added to the random test
// needs a branch here, since an unknown one fails the test and counts as absent.
Plain plain(const SymbolRow& r, const std::string& key) {
    const auto num = [](std::optional<double> x) { return x ? Plain{true, *x, ""} : Plain{}; };
    if (key == "sym") return {true, 0.0, r.sym};
    if (key == "name") return r.name ? Plain{true, 0.0, *r.name} : Plain{};
    if (key == "last") return num(r.last);
    if (key == "chg") return num(r.chg);
    if (key == "vol") return num(static_cast<double>(r.vol));
    if (key == "rvol") return num(r.rvol);
    if (key == "gap") return num(r.gap);
    if (key == "hodc") return num(r.hodc);
    if (key == "dvol") return num(r.dvol);
    if (key == "mcap") return num(r.mcap);
    ADD_FAILURE() << key;
    return {};
}

// Random markets with absent values, ties, pins and searches: the picked sort lists the same rows as the
// own order, pinned first, each group in the order a plain comparison of the rules gives.
TEST(PickedSort, RandomMarketsAgainstAPlainSort) {
    const std::vector<std::string> keys = {"sym", "name", "last", "chg", "vol", "rvol", "gap", "hodc", "dvol", "mcap"};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        // The cap is 5 to 44 and the market gets 1 to 80 rows, so max_rows can cut the list or
        // leave it whole. The fixed rows of market() are cleared first.
        AppView app = market(static_cast<std::size_t>(5 + pick(40)));
        app.rows.clear();
        const int n = 1 + pick(80);
        for (int i = 0; i < n; ++i) {
            const std::string sym = std::string(1, static_cast<char>('A' + pick(6))) + std::to_string(i);
            auto r = row(sym, pick(5) == 0 ? 0.0 : 1.0 + pick(4));
            if (pick(4) != 0) r.chg = pick(7) - 3.0;
            if (pick(3) != 0) r.rvol = pick(3) * 0.5;
            if (pick(3) != 0) r.gap = pick(5) - 2.0;
            if (pick(2) != 0) r.mcap = pick(3) * 1e6;
            if (pick(2) != 0) r.name = std::string(1, static_cast<char>('a' + pick(3)));
            r.vol = pick(4) * 100, r.hodc = static_cast<std::uint32_t>(pick(3)), r.dvol = pick(3);
            put(app, r);
        }
        app.tab = static_cast<std::size_t>(pick(static_cast<int>(REGULAR_TABS)));
        for (int p = pick(6); p > 0; --p) app.pins.push_back(app.rows.entries()[rng() % app.rows.size()].first);
        std::sort(app.pins.begin(), app.pins.end());
        // unique drops only neighbouring equals, which is why the pins are sorted first.
        app.pins.erase(std::unique(app.pins.begin(), app.pins.end()), app.pins.end());
        if (pick(4) == 0) app.search_query = std::string(1, static_cast<char>('A' + pick(6)));
        app.list = pick(5) == 0 ? ListKind::Watchlist : ListKind::Tab;
        // Read while no sort is set: this list fixes which rows belong and which of them are
        // pinned, and the sorted list is measured against it.
        const std::vector<SymbolRow> own = app.get_rows();
        const ListSort sort{keys[rng() % keys.size()], pick(2) == 0};
        app.sorts[list_name(app)] = sort;
        const std::vector<SymbolRow> sorted = app.get_rows();
        ASSERT_EQ(sorted.size(), own.size()) << seed;
        // The own order already puts pinned rows first, so their count is also the index where the
        // second group begins. On the watchlist every row is pinned and the second group is empty.
        const std::size_t pinned = static_cast<std::size_t>(
            std::count_if(own.begin(), own.end(), [&](const SymbolRow& r) { return is_pinned(app, r.sym); }));
        std::vector<SymbolRow> expected = own;
        // The rules written plainly: absent last, then the value in the direction, then the symbol.
        const auto before = [&](const SymbolRow& a, const SymbolRow& b) {
            const Plain x = plain(a, sort.column), y = plain(b, sort.column);
            if (x.has != y.has) return x.has;
            if (x.has && x.number != y.number) return sort.ascending ? x.number < y.number : y.number < x.number;
            if (x.has && x.text != y.text) return sort.ascending ? x.text < y.text : y.text < x.text;
            return a.sym < b.sym;
        };
        std::sort(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(pinned), before);
        std::sort(expected.begin() + static_cast<std::ptrdiff_t>(pinned), expected.end(), before);
        EXPECT_EQ(syms(sorted), syms(expected)) << "seed " << seed << " by " << sort.column;
        Syms listed = syms(sorted), chosen = syms(own);
        std::sort(listed.begin(), listed.end());
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(listed, chosen) << "seed " << seed << ": the same rows as the own order";
    }
}

}  // namespace
}  // namespace tw::list_sort_test
