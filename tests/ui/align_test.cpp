#include "ui/align.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

TEST(Align, CountsCharactersNotBytes) {
    const struct {
        std::string text;
        std::size_t width;
        std::string right;
        std::string left;
    } cases[] = {
        {"", 3, "   ", "   "},       {"ab", 4, "  ab", "ab  "},
        {"abcd", 4, "abcd", "abcd"}, {"abcdefg", 4, "abcdefg", "abcdefg"},  // longer text is not shortened
        {"é", 3, "  é", "é  "},                                             // 2 bytes, 1 character
        {"€1", 4, "  €1", "€1  "},                                          // 3 bytes + 1
        {"𝄞", 2, " 𝄞", "𝄞 "},                                               // 4 bytes, 1 character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(align_right(c.text, c.width), c.right) << c.text;
        EXPECT_EQ(align_left(c.text, c.width), c.left) << c.text;
    }
    EXPECT_EQ(char_count("añ€𝄞"), 4u);
}

TEST(CutBytes, NeverSplitsACharacter) {
    const struct {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"Consumer Cyclical", 12, "Consumer Cyc"}, {"Technology", 12, "Technology"},
        {"Exactly12byt", 12, "Exactly12byt"},      {"", 12, ""},
        {"Télécommunica", 12, "Télécommun"},  // é before the cut: 12 bytes end after "n"
        {"Consumer Cyé", 12, "Consumer Cy"},  // é would take bytes 12 and 13: cut before it
        {"Consumer C€x", 12, "Consumer C"},   // € takes bytes 11 to 13
        {"Consumer 𝄞x", 12, "Consumer "},     // 𝄞 takes bytes 10 to 13
        {"Consumer C𝄞", 14, "Consumer C𝄞"},        {"ab", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_bytes(c.text, c.max), c.expected) << c.text;
}

}  // namespace
}  // namespace tw
