// The price lines: fixed buckets whose span doubles as the day grows, kept beside the rows by the
// applier, bounded whatever the feed sends.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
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
    for (int round = 0; round < 5; ++round) {
        std::vector<SymbolRow> rows;
        for (int i = 0; i < 3000; ++i)
            rows.push_back(testing::row("R" + std::to_string(round) + "_" + std::to_string(i)));
        apply_message(app, Snapshot{rows});
        EXPECT_EQ(app->app.lines.size(), 3000u) << round;
    }
    // A price of 0 (no trade yet) draws nothing.
    apply_message(app, Update{{testing::row("R4_0", 0.0)}});
    EXPECT_EQ(filled(*app->app.price_line("R4_0")).size(), 1u);
}

}  // namespace
}  // namespace tw
