#include "connlog/secret_filter.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace {

using Unit = SecretFilter::Unit;

std::vector<Unit> units_of(std::string_view secret) {
    std::vector<Unit> out;
    while (!secret.empty()) {
        const utf8::Decoded d = utf8::decode(secret);
        const std::size_t n = d.fault == utf8::Fault::None ? d.length : 1;
        out.push_back(
            {std::string(secret.substr(0, n)), d.fault == utf8::Fault::None ? std::optional(d.code) : std::nullopt});
        secret.remove_prefix(n);
    }
    return out;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The bytes that can begin a form of `unit` (see unit_forms).
void mark_starts(const Unit& unit, std::array<bool, 256>& starts) {
    const char b = unit.bytes.front();
    for (const char c : {b, lower_ascii(b), upper_ascii(b), '%'}) starts[static_cast<unsigned char>(c)] = true;
    if (unit.code) starts['\\'] = true;
    if (unit.code == U' ') starts['+'] = true;
}

// "\uXXXX" at `at` (hex digits in any case); its value or -1.
long json_u_escape(std::string_view text, std::size_t at) {
    if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long value = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        const int h = hex_value(text[k]);
        if (h < 0) return -1;
        value = value * 16 + h;
    }
    return value;
}

char json_short_escape(char32_t c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
    }
    return 0;
}

// Calls `next(end)` for each way `unit` can stand at `at` in `text`: each byte as itself (letters in any
// case) or percent-encoded (hex digits in any case), a space as "+", or the character JSON-escaped.
template <class Next>
void unit_forms(std::string_view text, std::size_t at, const Unit& unit, Next next) {
    // Byte by byte, each plain or percent-encoded: the positions reachable after every byte.
    std::vector<std::size_t> reach{at}, after;
    for (const char b : unit.bytes) {
        after.clear();
        for (const std::size_t p : reach) {
            if (p < text.size() && lower_ascii(text[p]) == lower_ascii(b)) after.push_back(p + 1);
            if (text.size() - p >= 3 && text[p] == '%' && hex_value(text[p + 1]) >= 0 && hex_value(text[p + 2]) >= 0 &&
                hex_value(text[p + 1]) * 16 + hex_value(text[p + 2]) == static_cast<unsigned char>(b))
                after.push_back(p + 3);
        }
        reach.swap(after);
    }
    for (const std::size_t p : reach) next(p);
    if (!unit.code) return;
    const char32_t c = *unit.code;
    if (c == ' ' && at < text.size() && text[at] == '+') next(at + 1);
    if (const char e = json_short_escape(c); e != 0 && text.size() - at >= 2 && text[at] == '\\' && text[at + 1] == e)
        next(at + 2);
    if (c < 0x10000) {
        if (json_u_escape(text, at) == static_cast<long>(c)) next(at + 6);
    } else if (json_u_escape(text, at) == 0xD800L + static_cast<long>((c - 0x10000) >> 10) &&
               json_u_escape(text, at + 6) == 0xDC00L + static_cast<long>((c - 0x10000) & 0x3FF)) {
        next(at + 12);
    }
}

// The longest stretch from `at` that writes a leading part of the secret of at least SECRET_PREFIX
// characters (the whole secret when it is shorter), or of at least SECRET_TAIL characters that reaches the
// end of the text; 0 when there is none.
std::size_t secret_at(std::string_view text, std::size_t at, const std::vector<Unit>& units) {
    const std::size_t anywhere = std::min(SECRET_PREFIX, units.size());
    std::vector<std::size_t> reach{at}, after;
    std::size_t longest = 0;
    for (std::size_t k = 0; k < units.size() && !reach.empty(); ++k) {
        after.clear();
        for (const std::size_t p : reach) {
            unit_forms(
                text, p, units[k],
                [&](std::size_t end) {
                    if (std::find(after.begin(), after.end(), end) == after.end()) after.push_back(end);
                });
        }
        reach.swap(after);
        if (k + 1 >= anywhere)
            for (const std::size_t p : reach) longest = std::max(longest, p - at);
        else if (k + 1 >= SECRET_TAIL && std::find(reach.begin(), reach.end(), text.size()) != reach.end())
            longest = text.size() - at;
    }
    return longest;
}

}  // namespace

SecretFilter::SecretFilter(std::span<const std::string> secrets) {
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        Secret s{units_of(secret), {}};
        mark_starts(s.units.front(), s.starts);
        // A first character that stands as one plain byte is followed by a form of the second.
        s.plain_first = s.units.size() > 1 && s.units.front().bytes.size() == 1;
        if (s.plain_first) mark_starts(s.units[1], s.seconds);
        secrets_.push_back(std::move(s));
    }
}

std::string_view SecretFilter::hide(std::string_view text, std::string& scratch) const {
    std::string out;
    for (const Secret& secret : secrets_) {
        std::size_t copied = 0;
        bool found = false;
        // Most bytes cannot begin a form of the key: only those that can are tried.
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            if (!secret.starts[static_cast<unsigned char>(c)]) continue;
            if (secret.plain_first && c != '%' && c != '\\' && c != '+' &&
                (at + 1 == text.size() || !secret.seconds[static_cast<unsigned char>(text[at + 1])]))
                continue;
            const std::size_t n = secret_at(text, at, secret.units);
            if (n == 0) continue;
            if (!found) out.clear();
            found = true;
            out.append(text.substr(copied, at - copied));
            out += "***";
            copied = at + n;
            at = copied - 1;
        }
        if (!found) continue;
        out.append(text.substr(copied));
        scratch.swap(out);
        text = scratch;
    }
    return text;
}

std::string SecretFilter::hide(std::string_view text) const {
    std::string scratch;
    return std::string(hide(text, scratch));
}

}  // namespace tw
