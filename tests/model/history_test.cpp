// The price lines: fixed buckets whose span doubles as the day grows, kept beside the rows by the
// applier, bounded whatever the feed sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/rows.hpp"
#include "model/app.hpp"
#include "model/history.hpp"

namespace tw {
namespace {

double fake_now = 0.0;
double fake_clock() { return fake_now; }

std::vector<float> filled(const PriceLine& line) {
    std::vector<float> out;
    for (float v : line.close)
        if (!std::isnan(v)) out.push_back(v);
    return out;
}

TEST(PriceLine, BucketsHoldTheLastPriceAndMergeAsTheSpanDoubles) {
    PriceLine line;
    line.record(10.0, 0.0);
    line.record(11.0, 14.9);  // the same first bucket of 15 s: the later price stays
    line.record(9.0, 15.0);
    EXPECT_EQ(line.level, 0);
    EXPECT_EQ(line.close[0], 11.0f);
    EXPECT_EQ(line.close[1], 9.0f);
    EXPECT_TRUE(std::isnan(line.close[2]));
    EXPECT_EQ(line.high, 11.0);
    EXPECT_EQ(line.low, 9.0);
    // 48 buckets of 15 s hold 12 minutes; at 12:00 the span doubles and buckets 0 and 1 merge.
    line.record(12.5, 720.0);
    EXPECT_EQ(line.level, 1);
    EXPECT_EQ(line.close[0], 9.0f) << "the later of the two merged";
    EXPECT_EQ(line.close[24], 12.5f);
    EXPECT_EQ(filled(line), (std::vector<float>{9.0f, 12.5f}));
    // A line read much later catches up by as many doublings as it missed.
    PriceLine later = line;
    later.raise_to(PriceLine::level_for(86'400.0));
    EXPECT_EQ(later.level, 7) << "48 buckets of 32 minutes hold the day";
    EXPECT_EQ(filled(later), (std::vector<float>{12.5f}));
    EXPECT_EQ(PriceLine::level_for(0.0), 0);
    EXPECT_EQ(PriceLine::level_for(719.9), 0);
    EXPECT_EQ(PriceLine::level_for(720.0), 1);
}

TEST(PriceLines, ADayOfUpdatesOfEverySymbolEverySecondStaysWithinItsBuckets) {
    constexpr int SYMBOLS = 40;
    fake_now = 1000.0;
    const AppHandle app = make_shared_app(50);
    app->app.lines = PriceLines(fake_clock);
    std::vector<SymbolRow> rows;
    for (int i = 0; i < SYMBOLS; ++i) rows.push_back(testing::row("S" + std::to_string(i), 100.0));
    apply_message(app, Snapshot{rows});
    const std::size_t bytes = app->app.lines.bytes();
    EXPECT_LE(bytes, sizeof(PriceLine) * 1024 + 64) << "one chunk of lines";
    for (int second = 1; second <= 86'400; ++second) {
        fake_now = 1000.0 + second;
        for (int i = 0; i < SYMBOLS; ++i) rows[i].last = 100.0 + std::sin(second / 3600.0) * 10.0 + i;
        apply_message(app, Update{rows});
        if (second % 3600 == 0) {
            ASSERT_EQ(app->app.lines.bytes(), bytes) << "hour " << second / 3600;
            ASSERT_EQ(app->app.lines.size(), static_cast<std::size_t>(SYMBOLS));
        }
    }
    double now = 0.0;
    const auto line = app->app.price_line("S3", &now);
    ASSERT_TRUE(line);
    EXPECT_EQ(now, 86'400.0);
    EXPECT_EQ(line->level, 7);
    // 45 buckets of 32 minutes, each closing on the price of its last second.
    const std::vector<float> closes = filled(*line);
    ASSERT_EQ(closes.size(), 46u) << "the day and the one second of its last bucket";
    for (std::size_t b = 0; b + 1 < closes.size(); ++b) {
        const double last_second = (b + 1) * 1920.0 - 1;
        EXPECT_FLOAT_EQ(closes[b], static_cast<float>(103.0 + std::sin(last_second / 3600.0) * 10.0)) << b;
    }
    EXPECT_NEAR(line->high, 113.0, 1e-6);
    EXPECT_NEAR(line->low, 93.0, 1e-6);
    EXPECT_FALSE(app->app.price_line("NOPE"));
}

TEST(PriceLines, ASnapshotKeepsTheLinesOfTheSymbolsThatStayAndHandsOnTheOthers) {
    fake_now = 0.0;
    const AppHandle app = make_shared_app(50);
    app->app.lines = PriceLines(fake_clock);
    apply_message(app, Snapshot{{testing::row("KEEP", 5.0), testing::row("GONE", 7.0)}});
    fake_now = 20.0;
    apply_message(app, Update{{testing::row("KEEP", 6.0)}});
    // A new snapshot: KEEP stays with its history, NEW takes GONE's line, started afresh.
    fake_now = 40.0;
    apply_message(app, Snapshot{{testing::row("NEW", 50.0), testing::row("KEEP", 6.5)}});
    EXPECT_EQ(app->app.lines.size(), 2u) << "no line more than the symbols at any time";
    const auto keep = app->app.price_line("KEEP");
    ASSERT_TRUE(keep);
    EXPECT_EQ(filled(*keep), (std::vector<float>{5.0f, 6.0f, 6.5f}));
    EXPECT_EQ(keep->low, 5.0);
    const auto fresh = app->app.price_line("NEW");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(filled(*fresh), std::vector<float>{50.0f});
    EXPECT_EQ(fresh->high, 50.0);
    EXPECT_EQ(fresh->low, 50.0) << "nothing of GONE's prices";
    // A whole new set of symbols, many times over: the lines never grow past the symbols.
    // Past the first steps of 2,048 rows too, each row's line holds its own price.
    for (int round = 0; round < 5; ++round) {
        std::vector<SymbolRow> rows;
        for (int i = 0; i < 3000; ++i)
            rows.push_back(testing::row("R" + std::to_string(round) + "_" + std::to_string(i), 1.0 + i));
        apply_message(app, Snapshot{rows});
        EXPECT_EQ(app->app.lines.size(), 3000u) << round;
        for (int i = 0; i < 3000; ++i) {
            const auto line = app->app.price_line("R" + std::to_string(round) + "_" + std::to_string(i));
            ASSERT_TRUE(line && line->used) << round << " " << i;
            ASSERT_EQ(filled(*line), std::vector<float>{1.0f + static_cast<float>(i)}) << round << " " << i;
        }
    }
    // A price of 0 (no trade yet) draws nothing.
    apply_message(app, Update{{testing::row("R4_0", 0.0)}});
    EXPECT_EQ(filled(*app->app.price_line("R4_0")).size(), 1u);
}

// A snapshot's lines are settled a bounded number of rows at a time, the lock let go between. A frame
// read meanwhile sees the new rows whole, and each symbol's line empty (not settled yet) or its own,
// never another symbol's. S<i> always trades at i + 1, so a line tells whose it is; each snapshot drops
// the first quarter of the last one's symbols, adds as many and lists them in a new order.
TEST(PriceLines, AFrameBetweenTheStepsOfASnapshotSeesEachLineEmptyOrItsOwn) {
    constexpr int SYMBOLS = 8000;
    constexpr int SHIFT = SYMBOLS / 4;
    constexpr int FEWEST_SNAPSHOTS = 4;
    constexpr int MOST_SNAPSHOTS = 200;  // only so that a reader that never gets in cannot hang the test
    fake_now = 0.0;
    const AppHandle app = make_shared_app(50);
    app->app.lines = PriceLines(fake_clock);
    const auto sym = [](int i) { return "S" + std::to_string(i); };
    // Frames read with some lines of a snapshot that kept symbols settled and some not.
    std::atomic<int> between{0};
    std::atomic<bool> done{false};
    std::vector<std::string> faults;  // the applier's
    std::thread feed([&] {
        for (int k = 0; k < FEWEST_SNAPSHOTS || (k < MOST_SNAPSHOTS && between < 3); ++k) {
            std::vector<SymbolRow> rows;
            for (int i = k * SHIFT; i < k * SHIFT + SYMBOLS; ++i) rows.push_back(testing::row(sym(i), 1.0 + i));
            std::shuffle(rows.begin(), rows.end(), std::mt19937(static_cast<unsigned>(k)));
            apply_message(app, Snapshot{std::move(rows)});
            // Settled whole once the snapshot is applied; only appliers write, so no lock to read.
            for (int i = k * SHIFT; i < k * SHIFT + SYMBOLS && faults.size() < 5; ++i) {
                const auto line = app->app.price_line(sym(i));
                if (!line || !line->used || filled(*line) != std::vector<float>{1.0f + static_cast<float>(i)} ||
                    line->low != 1.0 + i || line->high != 1.0 + i)
                    faults.push_back("snapshot " + std::to_string(k) + ": " + sym(i) + "'s line after it");
            }
        }
        done = true;
    });
    std::vector<std::string> seen;  // the frames'
    // One frame's read under the lock: what it found wrong, and whether it fell between two steps.
    const auto read_frame = [&](const App& state) {
        if (state.snapshots == 0) return;
        const int first = static_cast<int>(state.snapshots - 1) * SHIFT;
        if (state.rows.size() != static_cast<std::size_t>(SYMBOLS) || !state.rows.contains(sym(first)) ||
            !state.rows.contains(sym(first + SYMBOLS - 1))) {
            seen.push_back("rows not of one whole snapshot at snapshot " + std::to_string(state.snapshots));
            return;
        }
        int settled = 0;
        for (int i = first; i < first + SYMBOLS; ++i) {
            const auto line = state.price_line(sym(i));
            if (!line || !line->used) continue;  // drawn as "no price seen yet"
            ++settled;
            if (filled(*line) != std::vector<float>{1.0f + static_cast<float>(i)} || line->low != 1.0 + i ||
                line->high != 1.0 + i) {
                seen.push_back(sym(i) + " shows another line, at snapshot " + std::to_string(state.snapshots));
                return;
            }
        }
        if (state.snapshots > 1 && settled > 0 && settled < SYMBOLS) ++between;
    };
    while (!done && seen.size() < 5) {
        {
            std::lock_guard lock(app->mutex);
            read_frame(app->app);
        }
        // The mutex is not fair: taken again at once, it would keep the applier out.
        std::this_thread::sleep_for(std::chrono::microseconds(1));
    }
    feed.join();
    EXPECT_EQ(seen, std::vector<std::string>{});
    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_GE(between, 1) << "no frame was read between two steps of a snapshot";
}

}  // namespace
}  // namespace tw
