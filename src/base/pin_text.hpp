#pragma once
// Which texts the watchlist keeps as a symbol: the rule the watchlist file and the config file share.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace tw {

// The longest symbol the watchlist keeps, in bytes.
inline constexpr std::size_t PIN_LIMIT = 64;

// Why `symbol` cannot be pinned, or "" when it can: it is 1 to PIN_LIMIT bytes of UTF-8 with no
// control character and no blank.
inline std::string pin_fault(std::string_view symbol) {
    if (symbol.empty()) return "an empty symbol";
    if (symbol.size() > PIN_LIMIT) return "longer than " + std::to_string(PIN_LIMIT) + " bytes";
    if (!utf8::is_valid(symbol)) return "not UTF-8";
    for (std::size_t i = 0; i < symbol.size(); i = utf8::next(symbol, i)) {
        const char32_t c = utf8::decode(symbol.substr(i)).code;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return "a control character";
        if (c == U' ' || c == 0xA0 || c == 0x3000) return "a blank";
    }
    return "";
}

}  // namespace tw
