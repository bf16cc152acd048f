#pragma once
// The one JSON string writer: the recording's messages and header, the QUIC feed's authentication line,
// --print's JSON and the alert log.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tw {

// `text` as a JSON string: the quote, the backslash and every control character (C0, DEL, C1) escaped, so
// that no outside text can end the string, the line or the record early, nor act on a terminal that shows
// it. Other bytes stay as they are.
inline void append_json_string(std::string& out, std::string_view text) {
    // What each byte adds when escaped: one for the quote and the backslash (\" and \\), five for a C0
    // control and DEL (\u00XX). 0xC2 starts a C1 control (U+0080 to U+009F, which some terminals obey)
    // when the next byte is 0x80 to 0x9F: the two bytes become six.
    static constexpr auto EXTRA = [] {
        std::array<std::uint8_t, 256> table{};
        for (int c = 0; c < 0x20; ++c) table[c] = 5;
        table[0x7F] = 5;
        table['"'] = table['\\'] = 1;
        table[0xC2] = 4;
        return table;
    }();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const auto is_c1 = [&](std::size_t i) { return i + 1 < n && in[i + 1] >= 0x80 && in[i + 1] <= 0x9F; };
    // Two passes: the exact size first, then the bytes into place; a message is mostly plain bytes between
    // quotes, and a write per escape into a sized buffer costs far less than an append.
    std::size_t extra = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t e = EXTRA[in[i]];
        if (e == 4 && !is_c1(i)) continue;
        extra += e;
    }
    const std::size_t at = out.size();
    out.resize(at + n + extra + 2);
    char* o = out.data() + at;
    *o++ = '"';
    if (extra == 0) {
        std::memcpy(o, text.data(), n);
        o += n;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = in[i];
            const std::uint8_t e = EXTRA[c];
            if (e == 0 || (e == 4 && !is_c1(i))) {
                *o++ = static_cast<char>(c);
            } else if (e == 1) {
                *o++ = '\\';
                *o++ = static_cast<char>(c);
            } else {
                const unsigned char code = c == 0xC2 ? in[++i] : c;
                *o++ = '\\';
                *o++ = 'u';
                *o++ = '0';
                *o++ = '0';
                *o++ = HEX_DIGITS[code >> 4];
                *o++ = HEX_DIGITS[code & 15];
            }
        }
    }
    *o = '"';
}

// The same, as a text of its own.
inline std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace tw
