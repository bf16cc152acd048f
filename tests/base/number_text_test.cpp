// The number and time texts of the program's own words and of its data, and the list of --print's forms.

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/number_text.hpp"
#include "base/print_format.hpp"
#include "base/utc_time.hpp"

namespace {

// The second argument is the number of significant digits. The exponent form starts below 0.0001,
// or when the whole part needs more digits than allowed: 1234567 is 1.23457e+06 with 6 digits and
// stays whole with 10. Trailing zeros are dropped, so 0.1 + 0.2 at 10 digits is 0.3.
TEST(NumberText, WordsTakeSixDigitsUnlessTold) {
    const struct {
        double value;
        int significant;
        const char* text;
    } cases[] = {
        {5, 6, "5"},
        {2.5, 6, "2.5"},
        {0.001, 6, "0.001"},
        {0.0001, 6, "0.0001"},
        {0.00001, 6, "1e-05"},
        {1234567, 6, "1.23457e+06"},
        {1e6, 6, "1e+06"},
        {-3.25, 6, "-3.25"},
        {1234567, 10, "1234567"},
        {12.3456789012, 10, "12.3456789"},
        {0.1 + 0.2, 10, "0.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::number_text(c.value, c.significant), c.text) << c.value;
    // Left out, the count is 6.
    EXPECT_EQ(tw::number_text(2.5), "2.5");
}

TEST(NumberText, DataTakeTheShortestTextThatReadsBack) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {12.34, "12.34"},
        {1e22, "1e+22"},
        // An integer no double holds: the double's own value, which is what --print writes of it.
        {12345678901234567890.0, "12345678901234567168"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::shortest_text(c.value), c.text) << c.text;
}

// Digits past the wanted decimals are cut, not rounded: 999 microseconds give .000. Before 1970
// the time goes down to the earlier second, so -1 microsecond is 23:59:59.999999 of the day
// before.
TEST(TimeText, Rfc3339InUtcToTheMillisecondOrMicrosecond) {
    using std::chrono::microseconds;
    const struct {
        long long us;
        int decimals;
        const char* text;
    } cases[] = {
        {0, 3, "1970-01-01T00:00:00.000Z"},
        {1'798'592'523'456'789, 3, "2026-12-30T01:02:03.456Z"},
        {1'798'592'523'456'789, 6, "2026-12-30T01:02:03.456789Z"},
        {1'798'592'523'000'999, 3, "2026-12-30T01:02:03.000Z"},
        {-1'000, 3, "1969-12-31T23:59:59.999Z"},
        {-1, 6, "1969-12-31T23:59:59.999999Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tw::rfc3339(std::chrono::system_clock::time_point(microseconds(c.us)), c.decimals), c.text) << c.us;
}

// Only the case of letters is forgiven. A trailing blank, a shortened name or extra bytes after a
// name give nullopt.
TEST(PrintFormats, EachNameReadsAsItsFormInAnyCaseAndNothingElseDoes) {
    EXPECT_EQ(tw::print_format("csv"), tw::PrintFormat::Csv);
    EXPECT_EQ(tw::print_format("json"), tw::PrintFormat::Json);
    EXPECT_EQ(tw::print_format("text"), tw::PrintFormat::Text);
    EXPECT_EQ(tw::print_format("CSV"), tw::PrintFormat::Csv);
    EXPECT_EQ(tw::print_format("jSoN"), tw::PrintFormat::Json);
    EXPECT_EQ(tw::print_format_named("Text")->name, "text") << "kept by its listed name";
    for (const char* other : {"", "tsv", "text ", "jso", "csv\xc3\xa9"})
        EXPECT_EQ(tw::print_format(other), std::nullopt) << other;
    // The first separator goes between names, the second before the last one.
    EXPECT_EQ(tw::print_format_names(", ", ", "), "csv, json, text");
    EXPECT_EQ(tw::print_format_names(", ", " or "), "csv, json or text");
}

}  // namespace
