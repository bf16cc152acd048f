/*
 * Checks the strict UTF-8 helpers and the decimal parser with fixed byte strings and numbers.
 * Decoding reports a fault and a length along with the character, and the search for the first
 * error, the stepping functions and the encoder are checked against the same character boundaries.
 * The decimal cases pin down which fault is reported when a text has more than one.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/decimal.hpp"
#include "base/utf8.hpp"

namespace {

using tw::utf8::Fault;

// On a fault, length counts the leading bytes that were still acceptable, at least 1: E2 82 41
// gives 2, because 41 cannot continue the sequence.
struct DecodeCase {
    std::string name;
    std::string bytes;
    char32_t code;
    std::size_t length;
    Fault fault;
};

TEST(Utf8, DecodesOneCharacterStrictly) {
    // Some second bytes are refused because of the lead before them: 80 after E0 is overlong, A0
    // after ED is a surrogate, and 90 after F4 passes U+10FFFF. These fail with length 1. Input
    // that ends early but was valid so far is Incomplete, not Invalid.
    const DecodeCase cases[] = {
        {"ascii", "A", U'A', 1, Fault::None},
        {"two_bytes", "\xC3\xA9", U'\u00E9', 2, Fault::None},
        {"three_bytes", "\xE2\x82\xAC", U'\u20AC', 3, Fault::None},
        {"four_bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, Fault::None},
        {"largest", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, Fault::None},
        {"continuation_first", "\x80", 0, 1, Fault::Invalid},
        {"overlong_c0", "\xC0\xAF", 0, 1, Fault::Invalid},
        {"overlong_e0", "\xE0\x80\xAF", 0, 1, Fault::Invalid},
        {"surrogate", "\xED\xA0\x80", 0, 1, Fault::Invalid},
        {"above_10ffff", "\xF4\x90\x80\x80", 0, 1, Fault::Invalid},
        {"lead_f5", "\xF5\x80\x80\x80", 0, 1, Fault::Invalid},
        {"bad_third_byte", "\xE2\x82\x41", 0, 2, Fault::Invalid},
        {"bad_fourth_byte", "\xF0\x9F\x98\x41", 0, 3, Fault::Invalid},
        {"cut_after_lead", "\xE2", 0, 1, Fault::Incomplete},
        {"cut_after_two", "\xF0\x9F", 0, 2, Fault::Incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = tw::utf8::decode(c.bytes);
        EXPECT_EQ(d.fault, c.fault);
        EXPECT_EQ(d.length, c.length);
        // The code is compared for successful decodes alone; the 0 in the fault rows is not
        // checked.
        if (c.fault == Fault::None) {
            EXPECT_EQ(d.code, c.code);
        }
    }
}

TEST(Utf8, FirstErrorNamesWhereAndWhat) {
    EXPECT_FALSE(tw::utf8::first_error("plain \xC3\xA9 text \xF0\x9F\x98\x80"));
    // a, b and the two-byte character fill indexes 0 to 3, so the broken sequence starts at 4.
    const auto bad = tw::utf8::first_error("ab\xC3\xA9\xE2\x82\x41z");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->index, 4u);
    EXPECT_EQ(bad->length, 2u);
    EXPECT_EQ(bad->fault, Fault::Invalid);
    const auto cut = tw::utf8::first_error("ab\xF0\x9F\x98");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->index, 2u);
    EXPECT_EQ(cut->fault, Fault::Incomplete);
}

TEST(Utf8, StepsForwardAndBackOverWholeCharacters) {
    const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    std::string forward;
    // Character lengths 1, 2, 3, 4 and 1 give these starts; the last step reaches 11, the size,
    // and ends the loop.
    for (std::size_t i = 0; i < s.size(); i = tw::utf8::next(s, i)) forward += std::to_string(i) + ",";
    EXPECT_EQ(forward, "0,1,3,6,10,");
    std::string backward;
    // Going back begins at the end position, so 11 is listed and 0 is not.
    for (std::size_t i = s.size(); i > 0; i = tw::utf8::previous(s, i)) backward += std::to_string(i) + ",";
    EXPECT_EQ(backward, "11,10,6,3,1,");
    // A stray continuation byte is one character of its own going forward.
    EXPECT_EQ(tw::utf8::next("\x80\x80", 0), 1u);
}

TEST(Utf8, AppendRoundTripsAndReplacesWhatCannotBeEncoded) {
    for (const char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
        std::string out;
        tw::utf8::append(out, c);
        const auto d = tw::utf8::decode(out);
        EXPECT_EQ(d.fault, Fault::None);
        EXPECT_EQ(d.code, c);
        EXPECT_EQ(d.length, out.size());
    }
    // Both ends of the surrogate range and the first value past U+10FFFF are written as U+FFFD,
    // which is EF BF BD.
    for (const char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string out;
        tw::utf8::append(out, c);
        EXPECT_EQ(out, "\xEF\xBF\xBD");
    }
}

struct DecimalCase {
    std::string text;
    bool allow_plus;
    std::uint16_t value;
    tw::DecimalFault fault;
};

TEST(Decimal, ReadsUnsignedDigitsAndNamesTheFirstFault) {
    using F = tw::DecimalFault;
    // Reading goes left to right and stops at the first fault. 99999x passes 65535 at its fifth
    // digit, before x is reached. The value is 0 for every fault.
    const DecimalCase cases[] = {
        {"0", false, 0, F::None},
        {"65535", false, 65535, F::None},
        {"+443", true, 443, F::None},
        {"007", false, 7, F::None},
        {"", false, 0, F::Empty},
        {"+", true, 0, F::InvalidDigit},
        {"+443", false, 0, F::InvalidDigit},
        {"-1", true, 0, F::InvalidDigit},
        {"4 43", false, 0, F::InvalidDigit},
        {"65536", false, 0, F::TooLarge},
        {"99999x", false, 0, F::TooLarge},  // the overflow comes before the letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = tw::parse_decimal<std::uint16_t>(c.text, c.allow_plus);
        EXPECT_EQ(d.fault, c.fault);
        EXPECT_EQ(d.value, c.value);
        EXPECT_EQ(static_cast<bool>(d), c.fault == F::None);
    }
    // The same limit check holds at 64 bits: the largest value is read, and one more is TooLarge.
    EXPECT_EQ(tw::parse_decimal<std::uint64_t>("18446744073709551615", false).value, UINT64_MAX);
    EXPECT_EQ(tw::parse_decimal<std::uint64_t>("18446744073709551616", false).fault, F::TooLarge);
    EXPECT_EQ(tw::describe(F::Empty), "cannot parse integer from empty string");
}

}  // namespace
