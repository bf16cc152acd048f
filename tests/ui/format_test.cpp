/*
 * Pins the exact text the number formatters return and the colour picked for a change, from
 * ordinary amounts to ties, signed zeros, infinities and NaN. Two tests on fmt_fixed and one on
 * the colours walk plain values, while the parameterized suites turn each table entry into a
 * numbered test of its own. Rounding is the common thread: halves go to the even digit, judged on
 * the value the double really holds. Units and decimals are chosen before rounding, which explains
 * results such as 1000K.
 */
#include "ui/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tw {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct DoubleCase {
    double x;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DoubleCase to be used when a failing parameter is printed.
void PrintTo(const DoubleCase& c, std::ostream* os) { *os << c.x << " -> " << c.expected; }

struct FixedCase {
    double x;
    int decimals;
    std::string expected;
};

TEST(FmtFixed, RoundsHalfToEvenOnTheExactValue) {
    const FixedCase cases[] = {
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {-2.5, 0, "-2"},
        {0.25, 1, "0.2"},
        {0.75, 1, "0.8"},
        {0.125, 2, "0.12"},
        {1.25, 1, "1.2"},
        // 0.35 is held as 0.34999999999999997779...: rounds down, not as a tie.
        {0.35, 1, "0.3"},
        {2.675, 2, "2.67"},
        {1.005, 2, "1.00"},
        {0.15, 1, "0.1"},
        {-0.04, 1, "-0.0"},
        {-0.4, 0, "-0"},
        {-1e-300, 2, "-0.00"},
        {0.0, 3, "0.000"},
        {-0.0, 1, "0.0"},
        {-0.0, 0, "0"},
        {1e21, 0, "1000000000000000000000"},
        {1e22, 1, "10000000000000000000000.0"},
        {123.456, 2, "123.46"},
        {5e-324, 4, "0.0000"},
        {NaN, 2, "NaN"},
        {-NaN, 0, "NaN"},
        {INF, 1, "inf"},
        {-INF, 4, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_fixed(c.x, c.decimals), c.expected) << c.x << " with " << c.decimals;
}

// The largest double is about 1.797e308, so it has 309 integer digits; the point and four decimals
// add 5. The negative one without decimals is 309 digits plus the sign.
TEST(FmtFixed, LargestDoubleIsWrittenInFull) {
    const std::string text = fmt_fixed(std::numeric_limits<double>::max(), 4);
    EXPECT_EQ(text.size(), 309u + 5u);
    EXPECT_EQ(text.substr(0, 6), "179769");
    EXPECT_EQ(text.substr(text.size() - 5), ".0000");
    EXPECT_EQ(fmt_fixed(-std::numeric_limits<double>::max(), 0).size(), 310u);
}

class FmtPrice : public ::testing::TestWithParam<DoubleCase> {};
// Zero of either sign is a dash. Values from 1 up get two decimals and the rest four, judged
// before rounding: 0.99996 is below 1, so it becomes 1.0000 and not 1.00. Negative prices are
// below 1 as well, hence -2.0000.
TEST_P(FmtPrice, Table) { EXPECT_EQ(fmt_price(GetParam().x), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Cases, FmtPrice,
                         ::testing::Values(DoubleCase{0.0, "-"}, DoubleCase{-0.0, "-"}, DoubleCase{0.5, "0.5000"},
                                           DoubleCase{0.99996, "1.0000"}, DoubleCase{0.99994, "0.9999"},
                                           DoubleCase{1.0, "1.00"}, DoubleCase{123.456, "123.46"},
                                           DoubleCase{-2.0, "-2.0000"}, DoubleCase{0.00005, "0.0001"},
                                           DoubleCase{0.00004, "0.0000"}, DoubleCase{-0.00001, "-0.0000"},
                                           DoubleCase{1.005, "1.00"}, DoubleCase{1.125, "1.12"},
                                           DoubleCase{99999.999, "100000.00"}, DoubleCase{NaN, "NaN"},
                                           DoubleCase{INF, "inf"}, DoubleCase{-INF, "-inf"}));

class FmtChange : public ::testing::TestWithParam<DoubleCase> {};
TEST_P(FmtChange, Table) { EXPECT_EQ(fmt_change(GetParam().x), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Cases, FmtChange,
    ::testing::Values(DoubleCase{1.25, "+1.2%"}, DoubleCase{1.35, "+1.4%"}, DoubleCase{0.0, "+0.0%"},
                      DoubleCase{-0.0, "+0.0%"}, DoubleCase{0.04, "+0.0%"}, DoubleCase{0.05, "+0.1%"},
                      DoubleCase{-0.04, "-0.0%"}, DoubleCase{-0.05, "-0.1%"}, DoubleCase{-3.96, "-4.0%"},
                      DoubleCase{-0.25, "-0.2%"}, DoubleCase{12.0, "+12.0%"}, DoubleCase{-100.0, "-100.0%"},
                      DoubleCase{1e6, "+1000000.0%"}, DoubleCase{NaN, "NaN%"}, DoubleCase{-NaN, "NaN%"},
                      DoubleCase{INF, "+inf%"}, DoubleCase{-INF, "-inf%"}));

struct CountCase {
    std::int64_t v;
    std::string expected;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.v << " -> " << c.expected; }

class FmtCount : public ::testing::TestWithParam<CountCase> {};
TEST_P(FmtCount, Table) { EXPECT_EQ(fmt_count(GetParam().v), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Cases, FmtCount,
    ::testing::Values(CountCase{0, "0"}, CountCase{999, "999"}, CountCase{1'000, "1K"}, CountCase{1'499, "1K"},
                      CountCase{1'500, "2K"}, CountCase{2'500, "2K"}, CountCase{3'500, "4K"},
                      CountCase{999'499, "999K"}, CountCase{999'500, "1000K"}, CountCase{999'999, "1000K"},
                      CountCase{1'000'000, "1.0M"}, CountCase{1'050'000, "1.1M"}, CountCase{1'150'000, "1.1M"},
                      CountCase{1'234'567, "1.2M"}, CountCase{12'345'678, "12.3M"}, CountCase{-1, "-1"},
                      CountCase{-5'000, "-5000"}, CountCase{-2'000'000, "-2000000"},
                      CountCase{std::numeric_limits<std::int64_t>::max(), "9223372036854.8M"},
                      CountCase{std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"}));

class FmtDollars : public ::testing::TestWithParam<DoubleCase> {};
// Below 1'000 the amount is rounded to whole dollars without a suffix, so 999.5 prints $1000 while
// 1'000 prints $1K. Negative amounts and NaN get no suffix, but positive infinity lands in the
// millions and becomes $infM.
TEST_P(FmtDollars, Table) { EXPECT_EQ(fmt_dollars(GetParam().x), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Cases, FmtDollars,
                         ::testing::Values(DoubleCase{0.0, "$0"}, DoubleCase{-0.0, "$0"}, DoubleCase{0.5, "$0"},
                                           DoubleCase{1.5, "$2"}, DoubleCase{999.4, "$999"}, DoubleCase{999.5, "$1000"},
                                           DoubleCase{999.99, "$1000"}, DoubleCase{1'000.0, "$1K"},
                                           DoubleCase{2'500.0, "$2K"}, DoubleCase{45'600.0, "$46K"},
                                           DoubleCase{999'999.0, "$1000K"}, DoubleCase{1'000'000.0, "$1.0M"},
                                           DoubleCase{1'234'567.0, "$1.2M"}, DoubleCase{812'400'000.0, "$812.4M"},
                                           DoubleCase{-5.0, "$-5"}, DoubleCase{-0.4, "$-0"},
                                           DoubleCase{-5'000'000.0, "$-5000000"}, DoubleCase{NaN, "$NaN"},
                                           DoubleCase{INF, "$infM"}, DoubleCase{-INF, "$-inf"}));

class FmtMultiple : public ::testing::TestWithParam<DoubleCase> {};
TEST_P(FmtMultiple, Table) { EXPECT_EQ(fmt_multiple(GetParam().x), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Cases, FmtMultiple,
                         ::testing::Values(DoubleCase{2.0, "2.0x"}, DoubleCase{0.25, "0.2x"}, DoubleCase{0.35, "0.3x"},
                                           DoubleCase{1.99, "2.0x"}, DoubleCase{0.0, "0.0x"}, DoubleCase{-0.0, "0.0x"},
                                           DoubleCase{-1.25, "-1.2x"}, DoubleCase{NaN, "NaNx"},
                                           DoubleCase{INF, "infx"}));

// 5e-324 is the smallest positive double, so there is no dead band around zero. NaN compares false
// both ways and ends up white with the zeros.
TEST(ChangeColor, GreenAboveRedBelowWhiteOtherwise) {
    const struct {
        double x;
        term::Color expected;
    } cases[] = {
        {0.01, term::colors::green}, {5e-324, term::colors::green}, {INF, term::colors::green},
        {-0.01, term::colors::red},  {-5e-324, term::colors::red},  {-INF, term::colors::red},
        {0.0, term::colors::white},  {-0.0, term::colors::white},   {NaN, term::colors::white},
    };
    for (const auto& c : cases) EXPECT_EQ(change_color(c.x), c.expected) << c.x;
}

}  // namespace
}  // namespace tw
