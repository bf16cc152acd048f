#pragma once
// The one reader of unsigned decimal numbers (the row limit on the command line, port numbers).

#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tw {

enum class DecimalFault : std::uint8_t { None, Empty, InvalidDigit, TooLarge };

template <std::unsigned_integral T>
struct Decimal {
    T value = 0;
    DecimalFault fault = DecimalFault::None;
    explicit operator bool() const { return fault == DecimalFault::None; }
};

// Decimal digits, with one leading "+" when `allow_plus`. Characters are read left to right and the
// first fault wins, so "99999x" is too large for 16 bits before the "x" is seen.
template <std::unsigned_integral T>
constexpr Decimal<T> parse_decimal(std::string_view text, bool allow_plus) {
    if (text.empty()) return {0, DecimalFault::Empty};
    if (allow_plus && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return {0, DecimalFault::InvalidDigit};
    }
    T value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return {0, DecimalFault::InvalidDigit};
        const auto digit = static_cast<T>(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return {0, DecimalFault::TooLarge};
        value = static_cast<T>(value * 10 + digit);
    }
    return {value, DecimalFault::None};
}

// The reason for each fault, as the option errors and the port errors quote it.
constexpr std::string_view describe(DecimalFault fault) {
    switch (fault) {
        case DecimalFault::None: return "";
        case DecimalFault::Empty: return "cannot parse integer from empty string";
        case DecimalFault::InvalidDigit: return "invalid digit found in string";
        case DecimalFault::TooLarge: return "number too large to fit in target type";
    }
    return "";
}

}  // namespace tw
