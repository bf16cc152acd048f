#pragma once
// The one UTF-8 reader of the code base: strict validation (no overlong forms, no surrogates, nothing
// above U+10FFFF), decoding of one character, stepping to the next or previous character, encoding.
// Every module that looks inside UTF-8 text goes through these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::utf8 {

inline constexpr bool is_continuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

// The length a lead byte announces: 1 for ASCII, 2-4 for a valid lead, 0 for a byte that cannot start
// a character (a continuation byte, 0xC0, 0xC1, 0xF5-0xFF).
inline constexpr std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

enum class Fault : std::uint8_t { None, Invalid, Incomplete };

struct Decoded {
    char32_t code = 0;
    // With Fault::None the character's length. With Fault::Invalid the length of the longest valid
    // prefix of a sequence, at least 1: the bytes to skip. With Fault::Incomplete the bytes present,
    // all of them a valid beginning that the text ends inside.
    std::size_t length = 0;
    Fault fault = Fault::None;
};

// Decodes the character that starts `s`; `s` must not be empty.
inline constexpr Decoded decode(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    const std::size_t n = sequence_length(b0);
    if (n == 1) return {b0, 1, Fault::None};
    if (n == 0) return {0, 1, Fault::Invalid};
    // The second byte's range depends on the lead: it excludes overlong forms, surrogates and values
    // above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    char32_t code = b0 & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
        if (k >= s.size()) return {0, k, Fault::Incomplete};
        const auto b = static_cast<unsigned char>(s[k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return {0, k, Fault::Invalid};
        code = (code << 6) | (b & 0x3Fu);
    }
    return {code, n, Fault::None};
}

struct Error {
    std::size_t index = 0;   // where the faulty sequence starts
    std::size_t length = 0;  // Decoded::length of that sequence
    Fault fault = Fault::Invalid;
};

// The first fault in `s`, or nothing when the whole text is valid.
inline constexpr std::optional<Error> first_error(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode(s.substr(i));
        if (d.fault != Fault::None) return Error{i, d.length, d.fault};
        i += d.length;
    }
    return std::nullopt;
}

inline constexpr bool is_valid(std::string_view s) { return !first_error(s).has_value(); }

// The index after the character that starts at `i` (< s.size()). A byte that starts no valid
// character counts as one character of its own.
inline constexpr std::size_t next(std::string_view s, std::size_t i) {
    const Decoded d = decode(s.substr(i));
    return i + d.length;
}

// The index where the character that ends at `i` (> 0) starts: back over continuation bytes to their
// lead, at most three of them.
inline constexpr std::size_t previous(std::string_view s, std::size_t i) {
    std::size_t j = i - 1;
    while (j > 0 && i - j < 4 && is_continuation(static_cast<unsigned char>(s[j]))) --j;
    return j;
}

// Appends the encoding of `c`; a surrogate or a value above U+10FFFF appends U+FFFD.
inline void append(std::string& out, char32_t c) {
    if (c >= 0xD800 && (c <= 0xDFFF || c > 0x10FFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace tw::utf8
