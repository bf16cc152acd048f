#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../support/app_view.hpp"
#include "../support/row_map_access.hpp"
#include "../support/rows.hpp"
#include "model/app.hpp"
#include "model/exact_sum.hpp"
#include "model/history.hpp"
#include "model/row_columns.hpp"
#include "model/stats.hpp"
#include "model/views.hpp"

namespace tw {
namespace {

using testing::AppView;

TEST(ExactSum, DependsOnlyOnTheValuesPresent) {
    ExactSum s;
    s.add(1e300);
    s.add(1.5);
    s.subtract(1e300);
    EXPECT_EQ(s.value(), 1.5) << "a running double sum gives 0 here";

    ExactSum tenths;
    // Adding 0.1 ten times in plain doubles gives 0.9999999999999999, because each step rounds;
    // here rounding happens only when the value is read.
    for (int i = 0; i < 10; ++i) tenths.add(0.1);
    EXPECT_EQ(tenths.value(), 1.0) << "the exact sum of ten 0.1 doubles rounds to 1.0";

    ExactSum tiny;
    tiny.add(std::numeric_limits<double>::denorm_min());
    tiny.add(-0.0);
    EXPECT_EQ(tiny.value(), std::numeric_limits<double>::denorm_min());
    tiny.subtract(std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(tiny.value(), 0.0);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs its own check: the -0.0 added
    // earlier must not show in an empty sum.
    EXPECT_FALSE(std::signbit(tiny.value()));

    ExactSum big;
    big.add(std::numeric_limits<double>::max());
    big.add(std::numeric_limits<double>::max());
    // Twice the maximum has no finite double, so reading gives infinity, but the sum itself must
    // stay exact for the subtraction below to bring it back.
    EXPECT_EQ(big.value(), std::numeric_limits<double>::infinity());
    big.subtract(std::numeric_limits<double>::max());
    EXPECT_EQ(big.value(), std::numeric_limits<double>::max()) << "an overflow in passing is not kept";

    ExactSum special;
    special.add(std::numeric_limits<double>::infinity());
    EXPECT_EQ(special.value(), std::numeric_limits<double>::infinity());
    special.add(-std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(special.value()));
    // Infinities and NaN must be removable like other values. Plain arithmetic cannot do this,
    // since NaN minus anything stays NaN, and a NaN cannot be found by comparison either.
    special.subtract(std::numeric_limits<double>::infinity());
    special.subtract(-std::numeric_limits<double>::infinity());
    special.add(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(special.value()));
    special.subtract(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(special.value(), 0.0);
}

// Sums of random values in random orders, with and without values that came
// and went, are equal and round like a sum in higher precision.
TEST(ExactSum, OrderAndHistoryFree) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> pct(-20.0, 20.0);
    std::uniform_int_distribution<int> exp(-300, 300);
    for (int round = 0; round < 200; ++round) {
        std::vector<double> values;
        // Odd rounds use plain percentages. Even rounds scale them by powers of ten from -30 to
        // 30, as exp(rng) / 10 is an integer division, so small values would be lost beside large
        // ones in a running double.
        for (int i = 0; i < 50; ++i) values.push_back(round % 2 ? pct(rng) : pct(rng) * std::pow(10.0, exp(rng) / 10));
        ExactSum forward, backward, churned;
        long double wide = 0;
        for (double v : values) forward.add(v), wide += v;
        for (auto it = values.rbegin(); it != values.rend(); ++it) backward.add(*it);
        for (double v : values) {
            // The large value goes in before v and out after it, which would wipe out v in a plain
            // double. The products stay finite, at most about 20 * 1e30 * 3.7e250, and are
            // identical both times, so they cancel exactly.
            churned.add(v * 3.7e250);
            churned.add(v);
            churned.subtract(v * 3.7e250);
        }
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(forward, churned);
        // Only odd rounds suit an absolute tolerance: fifty values within 20 sum to at most 1000,
        // whereas even rounds can reach magnitudes where long double's own rounding exceeds 1e-12.
        if (round % 2) {
            EXPECT_NEAR(forward.value(), static_cast<double>(wide), 1e-12);
        }
    }
}

// The statistics of the summary box by their definitions, from all rows.
MarketSummary from_scratch(const RowMap& rows) {
    MarketSummary s;
    // Ordered by sector text, which settles ties in the stable sort below. The exact sum makes the
    // mean independent of row order: 1e300, 0.5 and -1e300 give 0.5 / 3 in any order.
    std::map<std::string, std::pair<ExactSum, std::size_t>> groups;
    std::vector<std::pair<std::string, double>> leaders;
    std::vector<std::pair<std::string, std::uint32_t>> highs;
    for (const auto& [key, row] : rows) {
        // The price condition covers only the symbol count and the leaders; a row without a price
        // still counts in the changes, sectors and highs below.
        if (row.last > 0.0) {
            ++s.symbols;
            leaders.emplace_back(row.sym, row.dvol);
        }
        if (row.chg) {
            // A change of 0.0 is neither up nor down, but still enters its sector's sum and count.
            // An empty sector text that is present forms a group of its own.
            s.up += *row.chg > 0.0;
            s.down += *row.chg < 0.0;
            if (row.sector) {
                groups[*row.sector].first.add(*row.chg);
                ++groups[*row.sector].second;
            }
        }
        if (row.hodc != 0) {
            ++s.hod_count;
            highs.emplace_back(row.sym, row.hodc);
        }
    }
    std::vector<std::pair<std::string, double>> sectors;
    for (const auto& [sector, g] : groups)
        sectors.emplace_back(sector, g.first.value() / static_cast<double>(g.second));
    // Stable sorts: ties keep the sector text's order and the rows' order.
    std::stable_sort(sectors.begin(), sectors.end(),
                     [](auto& a, auto& b) { return std::fabs(a.second) > std::fabs(b.second); });
    // Rows with equal dvol stay in the map's iteration order, so the kept summary must break ties
    // the same way to compare equal.
    std::stable_sort(leaders.begin(), leaders.end(), [](auto& a, auto& b) { return a.second > b.second; });
    std::stable_sort(highs.begin(), highs.end(), [](auto& a, auto& b) { return a.second > b.second; });
    // The minimum matters: resizing a shorter list to 3 would pad it with blank entries.
    sectors.resize(std::min<std::size_t>(3, sectors.size()));
    leaders.resize(std::min<std::size_t>(3, leaders.size()));
    highs.resize(std::min<std::size_t>(3, highs.size()));
    s.sectors = sectors;
    s.leaders = leaders;
    s.hod = highs;
    return s;
}

SymbolRow random_row(std::mt19937& rng, std::size_t symbols) {
    static const char* sectors[] = {"Tech", "Energy", "Health", "", "Utilities"};
    // The extremes cancel each other in sector sums, and 7e-310 is subnormal, so an average that
    // rounded along the way would show up as a mismatch.
    static const double changes[] = {-2.5, -1.0, 0.0, 0.5, 1.0, 3.25, 1e300, -1e300, 7e-310};
    // Prices run from -1 to 3, so about two rows in five have none. The cast to int comes before
    // the subtraction because the generator's result is unsigned and 0 - 1 would wrap.
    auto r = testing::row("S" + std::to_string(rng() % symbols), static_cast<double>(static_cast<int>(rng() % 5) - 1));
    if (rng() % 4) r.chg = changes[rng() % std::size(changes)];
    if (rng() % 3) r.gap = static_cast<double>(static_cast<int>(rng() % 9) - 4);
    // About a fifth of the rows get no sector here. One in ten of the rest gets a Unique one,
    // usually a group of a single row that must vanish when that row is replaced.
    if (rng() % 5)
        r.sector = rng() % 10 ? sectors[rng() % std::size(sectors)] : "Unique" + std::to_string(rng() % 1000);
    r.dvol = static_cast<double>(rng() % 6) * 1e6;  // many ties
    r.hodc = rng() % 3 ? 0u : static_cast<std::uint32_t>(rng() % 4);
    r.vol = static_cast<std::int64_t>(rng() % 7);
    r.tc = static_cast<std::int64_t>(rng() % 50);
    r.vpm = static_cast<std::int64_t>(rng() % 5) - 2;
    if (rng() % 2) r.name = rng() % 2 ? "Alpha Holdings" : "Beta Corp";
    return r;
}

// Updates and clears: the derived data kept as rows change equals the derived
// data computed from nothing, at every step.
TEST(Derived, KeptDataEqualsAFreshComputation) {
    std::mt19937 rng(5);
    // Two scans besides the nine tabs, so that their bits and the columns of the fields they sort by
    // are followed too.
    std::vector<TabSpec> scans(2);
    scans[0].filter.limits = {{FieldId::Vol, 2.0, {}}};
    scans[0].sort_key = FieldId::Dvol;
    scans[1].sort_key = FieldId::Chg;
    for (TabSpec& scan : scans) scan.ties_by_symbol = true;
    RowMap rows(tabs_with(std::move(scans)));
    for (int step = 0; step < 3000; ++step) {
        const auto op = rng() % 100;
        if (op == 0) {
            rows.clear();
        } else {
            const int batch = static_cast<int>(rng() % 5) + 1;
            for (int i = 0; i < batch; ++i) {
                auto r = random_row(rng, step < 1500 ? 60 : 8);  // few symbols: leaders fall back often
                std::string key = r.sym;
                rows.insert_or_assign(std::move(key), std::move(r));
            }
        }
        if (step % 3 == 0) {
            ASSERT_EQ(rows.summary(), from_scratch(rows)) << "step " << step;
            ASSERT_EQ(rows.columns(), testing::columns_from_scratch(rows)) << "step " << step;
        }
    }
}

double line_clock_now = 0.0;
double line_clock() { return line_clock_now; }

// Two price lines alike as a frame reads them: neither holds a price, or both hold the same.
bool same_line(const PriceLine& a, const PriceLine& b) {
    if (!a.used || !b.used) return a.used == b.used;
    return a.level == b.level && a.high == b.high && a.low == b.low &&
           std::memcmp(a.close.data(), b.close.data(), sizeof a.close) == 0;
}

struct FeedCase {
    std::size_t symbols;  // the symbols the feed picks from
    int steps;
    unsigned seeds;
};

// Snapshots that add, drop and reorder rows (a symbol listed twice among them), and updates of rows old
// and new, through the applier: after every message, what is kept beside the rows (the columns, the
// statistics and the price lines) equals what the rows and the prices sent give from nothing. A price
// line is by definition every price its symbol was sent since it last came into the rows.
TEST(Derived, KeptDataFollowsSnapshotsThatAddDropAndReorderRows) {
    // The large snapshots take their lines in several holdings of the lock.
    for (const FeedCase& c : {FeedCase{40, 200, 30}, FeedCase{6000, 8, 2}}) {
        for (unsigned seed = 1; seed <= c.seeds; ++seed) {
            std::mt19937 rng(seed);
            const AppHandle app = make_shared_app(25);
            line_clock_now = 0.0;
            app->app.lines = PriceLines(line_clock);
            app->app.lines.read(PriceLines::NO_LINE);  // the lines' time starts now
            std::map<std::string, PriceLine> lines;    // by symbol, from nothing
            const auto record = [&](const SymbolRow& r) {
                if (r.last > 0.0) lines[r.sym].record(r.last, line_clock_now);
            };
            const auto make_row = [&](std::size_t k) {
                SymbolRow r = random_row(rng, c.symbols);
                r.sym = "S" + std::to_string(k);
                r.last = rng() % 6 == 0 ? 0.0 : 1.0 + static_cast<double>(rng() % 5000) / 100.0;
                return r;
            };
            std::size_t most_rows = 0;
            for (int step = 0; step < c.steps; ++step) {
                line_clock_now += static_cast<double>(rng() % 600);  // the lines' span doubles now and then
                std::vector<SymbolRow> rows;
                const bool snapshot = step == 0 || rng() % 4 == 0;
                if (snapshot) {
                    const unsigned kept = 30 + rng() % 71;  // percent of the symbols in this snapshot
                    for (std::size_t k = 0; k < c.symbols; ++k)
                        if (rng() % 100 < kept) rows.push_back(make_row(k));
                    std::shuffle(rows.begin(), rows.end(), rng);
                    if (!rows.empty() && rng() % 3 == 0) rows.push_back(make_row(std::stoul(rows[0].sym.substr(1))));
                    std::map<std::string, SymbolRow> last_of;  // a symbol listed twice: its later row is stored
                    for (const SymbolRow& r : rows) last_of[r.sym] = r;
                    std::erase_if(lines, [&](const auto& kv) { return !last_of.contains(kv.first); });
                    for (const auto& [sym, r] : last_of) {
                        lines[sym];
                        record(r);
                    }
                } else {
                    const std::size_t n = 1 + rng() % 6;
                    for (std::size_t i = 0; i < n; ++i) rows.push_back(make_row(rng() % c.symbols));
                    for (const SymbolRow& r : rows) {
                        lines[r.sym];
                        record(r);
                    }
                }
                if (snapshot) {
                    apply_message(app, Snapshot{rows});
                } else {
                    apply_message(app, Update{rows});
                }
                const App& state = app->app;
                most_rows = std::max(most_rows, state.rows.size());
                ASSERT_EQ(state.rows.size(), lines.size()) << "seed " << seed << " step " << step;
                ASSERT_EQ(state.rows.summary(), from_scratch(state.rows)) << "seed " << seed << " step " << step;
                ASSERT_EQ(state.rows.columns(), testing::columns_from_scratch(state.rows))
                    << "seed " << seed << " step " << step;
                double now = 0.0;
                for (const auto& [sym, expected] : lines) {
                    const std::optional<PriceLine> got = state.price_line(sym, &now);
                    ASSERT_TRUE(got) << sym;
                    PriceLine want = expected;
                    if (want.used) want.raise_to(PriceLine::level_for(now));
                    ASSERT_TRUE(same_line(*got, want)) << "seed " << seed << " step " << step << " " << sym;
                }
                ASSERT_EQ(now, line_clock_now);
                std::vector<std::uint32_t> taken(state.line_of.begin(), state.line_of.end());
                std::sort(taken.begin(), taken.end());
                ASSERT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end()) << "a line for two rows";
                ASSERT_LE(state.lines.size(), most_rows) << "no line more than the rows ever held";
            }
        }
    }
}

TEST(Derived, ColumnsHoldTheTabBitsAndKeys) {
    RowMap rows;
    auto a = testing::row("ABCDEFGHIJ", 2.0);
    a.chg = 1.5, a.gap = -3.0, a.hodc = 2, a.vol = 7, a.tc = 8, a.vpm = 9;
    auto b = testing::row("Z", 0.0);  // no price: no tab keeps it
    b.chg = -1.0, b.hodc = 1;
    rows.insert_or_assign("ABCDEFGHIJ", std::move(a));
    rows.insert_or_assign("Z", std::move(b));
    const RowColumns& c = rows.columns();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c.kept[0], 0b11111011) << "every tab but 3:Losers";
    EXPECT_EQ(c.kept[1], 0);
    EXPECT_EQ(c.sym_prefix[0], 0x4142434445464748ull);
    EXPECT_EQ(c.sym_prefix[1], 0x5a00000000000000ull);
    EXPECT_EQ(c.gap[1], 0.0) << "an absent gap sorts as 0.0";
    EXPECT_EQ((std::vector<std::size_t>{1, 1, 0, 1, 1, 1, 1, 1, 0}), c.kept_count);
    auto loser = testing::row("ABCDEFGHIJ", 2.0);
    loser.chg = -4.0;
    rows.insert_or_assign("ABCDEFGHIJ", std::move(loser));
    EXPECT_EQ(rows.columns().kept[0], 0b11011101);
    EXPECT_EQ((std::vector<std::size_t>{1, 0, 1, 1, 1, 0, 1, 1, 0}), rows.columns().kept_count);
}

// A tab's rows as the definition gives them: filter, price, search, a stable
// sort, then the limit. Rows with equal keys may come in any order, so the
// keys in order are compared, and the rows' membership.
TEST(Derived, TabsListWhatAFreshSortGives) {
    std::mt19937 rng(9);
    AppView app = AppView::create(7);
    for (int i = 0; i < 400; ++i) {
        auto r = random_row(rng, 200);
        std::string key = r.sym;
        app.rows.insert_or_assign(std::move(key), std::move(r));
    }
    auto key_of = [](const TabSpec& spec, const SymbolRow& r) -> double {
        switch (spec.sort_key) {
            case FieldId::Vol: return static_cast<double>(r.vol);
            case FieldId::Chg: return spec.by_abs ? std::fabs(r.chg.value_or(0.0)) : r.chg.value_or(0.0);
            case FieldId::Gap: return spec.by_abs ? std::fabs(r.gap.value_or(0.0)) : r.gap.value_or(0.0);
            case FieldId::Tc: return static_cast<double>(r.tc);
            case FieldId::Hodc: return r.hodc;
            case FieldId::Vpm: return static_cast<double>(r.vpm);
            default: return 0.0;
        }
    };
    // The tabs' filters written anew: 2:Gainers above zero, 3:Losers below, 6:HOD with a new high.
    auto keeps = [](std::size_t t, const SymbolRow& r) {
        switch (t) {
            case 1: return r.chg.value_or(0.0) > 0.0;
            case 2: return r.chg.value_or(0.0) < 0.0;
            case 5: return r.hodc != 0;
            default: return true;
        }
    };
    for (const char* query : {"", "1", "alpha", "S1"}) {
        app.search_query = query;
        for (std::size_t t = 0; t < AH_TAB; ++t) {
            app.tab = t;
            const TabSpec& spec = (*builtin_tabs())[t];
            std::vector<SymbolRow> expected;
            for (const auto& [key, r] : app.rows) {
                if (keeps(t, r) && r.last > 0.0 && matches_search(r, to_upper(query))) expected.push_back(r);
            }
            const std::size_t listed = expected.size();
            std::stable_sort(expected.begin(), expected.end(), [&](const SymbolRow& a, const SymbolRow& b) {
                if (spec.sort_key == FieldId::Sym) return spec.ascending ? a.sym < b.sym : b.sym < a.sym;
                return spec.ascending ? key_of(spec, a) < key_of(spec, b) : key_of(spec, b) < key_of(spec, a);
            });
            expected.resize(std::min(expected.size(), app.max_rows));
            const auto got = app.get_rows();
            ASSERT_EQ(got.size(), expected.size()) << spec.label << " '" << query << "'";
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (spec.sort_key == FieldId::Sym) {
                    EXPECT_EQ(got[i].sym, expected[i].sym);
                } else {
                    EXPECT_EQ(key_of(spec, got[i]), key_of(spec, expected[i])) << spec.label << " " << i;
                }
                EXPECT_TRUE(keeps(t, got[i]) && got[i].last > 0.0 && matches_search(got[i], to_upper(query)));
            }
            EXPECT_EQ(app.total_rows(), std::min(listed, app.max_rows)) << spec.label << " '" << query << "'";
        }
    }
}

}  // namespace
}  // namespace tw
