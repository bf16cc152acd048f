#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/app_view.hpp"
#include "../support/rows.hpp"
#include "model/app.hpp"
#include "model/views.hpp"
#include "model/watchlist.hpp"

namespace tw {
namespace {

using testing::AppView;
using testing::row;

std::vector<std::string> symbols_of(const std::vector<SymbolRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.sym);
    return out;
}

void put(App& app, const std::string& sym, std::int64_t vol, double chg, double last = 5.0) {
    SymbolRow r = row(sym, last);
    r.vol = vol;
    r.chg = chg;
    app.rows.insert_or_assign(sym, std::move(r));
}

// Volume order A E D C B; A, C and E gain, B and D lose.
AppView market(std::size_t max_rows = 50) {
    AppView app = AppView::create(max_rows);
    put(app, "A", 500, 1.0);
    put(app, "B", 100, -2.0);
    put(app, "C", 200, 3.0);
    put(app, "D", 300, -4.0);
    put(app, "E", 400, 5.0);
    return app;
}

// Every way of reading the tab agrees: the rows, the count and the page.
void expect_listed(const AppView& app, const std::vector<std::string>& expected, std::size_t pinned) {
    EXPECT_EQ(symbols_of(app.get_rows()), expected);
    EXPECT_EQ(app.total_rows(), expected.size());
    const TabPage page = read_page(app, app.view(), 100);
    EXPECT_EQ(symbols_of(page.rows), expected);
    EXPECT_EQ(page.pinned, pinned);
}

TEST(Watchlist, PinnedRowsLeadInTheTabsOwnOrderAcrossResorts) {
    AppView app = market();
    app.pins = {"B", "D"};  // the order of pinning does not decide
    expect_listed(app, {"D", "B", "A", "E", "C"}, 2);
    // B overtakes D on volume: the pinned rows re-sort among themselves, the others among themselves.
    put(app, "B", 1000, -2.0);
    put(app, "C", 900, 3.0);
    expect_listed(app, {"B", "D", "C", "A", "E"}, 2);
    // The symbol tab orders the pinned ones by symbol too.
    app.tab = 7;
    expect_listed(app, {"B", "D", "A", "C", "E"}, 2);
}

TEST(Watchlist, ATabListsOnlyThePinnedRowsItsFilterAndTheSearchKeep) {
    AppView app = market();
    app.pins = {"B", "C", "NOPE"};
    app.tab = 1;  // Gainers by change: E C A; B loses, NOPE the feed does not have
    expect_listed(app, {"C", "E", "A"}, 1);
    app.tab = 2;  // Losers: D B
    expect_listed(app, {"B", "D"}, 1);
    app.search_query = "d";
    expect_listed(app, {"D"}, 0);
    app.tab = 8;  // the after-hours list knows no pins
    app.search_query.clear();
    EXPECT_EQ(read_page(app, app.view(), 10).pinned, 0u);
}

TEST(Watchlist, MaxRowsNeverCutsAPinnedRow) {
    AppView app = market(2);
    app.pins = {"B", "C"};
    expect_listed(app, {"C", "B"}, 2);
    app.max_rows = 3;
    expect_listed(app, {"C", "B", "A"}, 2);
}

TEST(Watchlist, ViewListsEveryPinInListOrderWithNoDataForUnknownSymbols) {
    AppView app = market();
    put(app, "Z", 10, 0.0, 0.0);  // no price: no tab lists it, the watchlist does
    app.pins = {"D", "GONE", "Z", "A"};
    app.list = ListKind::Watchlist;
    app.tab = 1;  // the tab's filter does not apply
    expect_listed(app, {"D", "GONE", "Z", "A"}, 4);
    const TabPage page = read_page(app, app.view(), 100);
    EXPECT_TRUE(page.watchlist);
    EXPECT_EQ(page.no_data, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(page.rows[1].last, 0.0);
    // The search narrows it, an unknown symbol by its text.
    app.search_query = "gon";
    expect_listed(app, {"GONE"}, 1);
    // The cursor stays on its symbol as the list changes, a symbol without data included.
    app.search_query.clear();
    app.cursor = RowCursor{"GONE", 1, false};
    app.pins.insert(app.pins.begin(), "NEW");
    EXPECT_EQ(read_page(app, app.view(), 100).cursor->index, 2u);
}

TEST(Watchlist, NoPinsListsAsBefore) {
    AppView app = market(3);
    expect_listed(app, {"A", "E", "D"}, 0);
    View pinned = app.view();
    EXPECT_TRUE(toggle_pin(pinned, "B"));
    EXPECT_TRUE(is_pinned(pinned, "B"));
    EXPECT_FALSE(toggle_pin(pinned, "B"));
    EXPECT_EQ(pinned, app.view());
}

struct FileCase {
    const char* name;
    std::string text;
    std::vector<std::string> symbols;
    std::vector<std::string> skipped;
};

TEST(WatchlistFile, ReadsWhatCanBeReadAndSaysWhatWasSkipped) {
    const std::vector<FileCase> cases = {
        {"plain", "AAPL\nMSFT\n", {"AAPL", "MSFT"}, {}},
        {"no last line break, CRLF, blank lines", "\r\nAAPL\r\n\nBRK.B", {"AAPL", "BRK.B"}, {}},
        {"duplicates once", "A\nB\nA\n", {"A", "B"}, {}},
        {"control characters",
         std::string("A\nB\x1b[2J\nC\0D\nE\n", 14),
         {"A", "E"},
         {"line 2: a control character", "line 3: a control character"}},
        {"not UTF-8 and blanks", "\xff\xfe\nGOOD\nTWO WORDS\n", {"GOOD"}, {"line 1: not UTF-8", "line 3: a blank"}},
        {"too long",
         std::string(65, 'X') + "\n" + std::string(64, 'Y') + "\n",
         {std::string(64, 'Y')},
         {"line 1: longer than 64 bytes"}},
        {"unicode symbol", "Ä.DE\n", {"Ä.DE"}, {}},
    };
    for (const FileCase& c : cases) {
        const WatchlistRead read = read_watchlist(c.text);
        EXPECT_EQ(read.symbols, c.symbols) << c.name;
        EXPECT_EQ(read.skipped, c.skipped) << c.name;
        // What is written reads back as it was.
        EXPECT_EQ(read_watchlist(watchlist_text(read.symbols)).symbols, read.symbols) << c.name;
    }
}

TEST(WatchlistFile, StopsAtTheLimitOfSymbols) {
    std::string text;
    for (std::size_t i = 0; i < PINS_LIMIT + 5; ++i) text += "S" + std::to_string(i) + "\n";
    const WatchlistRead read = read_watchlist(text);
    EXPECT_EQ(read.symbols.size(), PINS_LIMIT);
    ASSERT_EQ(read.skipped.size(), 1u);
    EXPECT_EQ(read.skipped[0], "line 10001 and after: more than 10000 symbols");
}

}  // namespace
}  // namespace tw
