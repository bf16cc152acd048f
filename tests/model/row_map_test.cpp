#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "model/row_map.hpp"
#include "../support/rows.hpp"

namespace tw {
namespace {

// Random inserts, replacements and clears checked against std::map.
TEST(RowMap, BehavesLikeAMapThroughGrowthAndClear) {
    RowMap rows;
    std::map<std::string, double> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; ++step) {
        const int op = static_cast<int>(rng() % 100);
        if (op == 0) {
            const auto cap = rows.capacity();
            rows.clear();
            model.clear();
            EXPECT_EQ(rows.capacity(), cap);
            continue;
        }
        const std::string key = "K" + std::to_string(rng() % 3000);
        const double last = static_cast<double>(step);
        if (op < 60) {
            rows.insert_or_assign(key, testing::row(key, last));
        } else {
            rows[key].last = last;
        }
        model[key] = last;
    }
    ASSERT_EQ(rows.size(), model.size());
    for (const auto& [key, last] : model) {
        ASSERT_TRUE(rows.contains(key)) << key;
        EXPECT_EQ(rows.at(key).last, last);
    }
    std::size_t seen = 0;
    for (const auto& [key, row] : rows) {
        EXPECT_EQ(model.at(key), row.last);
        ++seen;
    }
    EXPECT_EQ(seen, model.size());
    EXPECT_FALSE(rows.contains("absent"));
    EXPECT_THROW(rows.at("absent"), std::out_of_range);
}

TEST(RowMap, KeysAreExactBytes) {
    RowMap rows;
    using namespace std::string_literals;
    for (const std::string& k : {"abc"s, "ABC"s, "ABC "s, ""s, "AB\0C"s, "AB"s}) rows.insert_or_assign(k, testing::row(k));
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows.contains(""));
    EXPECT_TRUE(rows.contains("AB\0C"s));
    EXPECT_FALSE(rows.contains("abc "));
}

}  // namespace
}  // namespace tw
