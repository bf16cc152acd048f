#pragma once
// Hexadecimal digits: the value of one, and the digit of a value.

#include <string_view>

namespace tw {

inline constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
inline constexpr std::string_view HEX_DIGITS_UPPER = "0123456789ABCDEF";

// The value of a hex digit in either case; -1 for any other character.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace tw
