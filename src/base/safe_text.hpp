#pragma once
// Outside text (the feed's symbols and names, a server's words, a path, a key of the config file) made
// safe for where it is written, one function for each destination: nothing in it may act on a terminal
// that shows it, nor end a line early. The rules differ because the destinations do: the screen draws a
// replacement character, a log keeps every byte as an escape that can be read back, a config error quotes
// the user's own text as close to what they typed as is safe. A log's secrets are hidden before its rule
// applies (connlog's log_safe does both).

#include <cstddef>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace safe_text_detail {

constexpr bool is_control(char32_t code) { return code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0); }

}  // namespace safe_text_detail

// The screen, a desktop notification, the alert command's argument and environment, the alert log: every
// control character (C0, DEL, C1) and every byte that is not UTF-8 becomes U+FFFD, as the screen draws it.
inline std::string screen_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode(text.substr(i));
        if (d.fault != utf8::Fault::None || safe_text_detail::is_control(d.code))
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(i, d.length));
        i += d.length;
    }
    return out;
}

// A log line (the connection log, the recording's notes, the line written at quitting and the program's
// lines on standard error that quote a reason or a path): bytes outside printable ASCII, and the
// backslash, become \xNN, so that nothing can end a line early or reach a terminal that shows the file as
// a command, and the escapes stay unambiguous. Past `limit` bytes of the result the text is cut after the
// last whole character that fits (a byte that is not UTF-8 counts as one), and "…" marks the cut.
inline std::string log_text(std::string_view text, std::size_t limit = std::string::npos) {
    const auto escaped_size = [](unsigned char c) -> std::size_t { return c >= 0x20 && c < 0x7F && c != '\\' ? 1 : 4; };
    std::string out;
    out.reserve(text.size() < limit ? text.size() : limit);
    for (std::string_view rest = text; !rest.empty();) {
        const utf8::Decoded d = utf8::decode(rest);
        const std::size_t n = d.fault == utf8::Fault::None ? d.length : 1;
        std::size_t size = 0;
        for (std::size_t i = 0; i < n; ++i) size += escaped_size(static_cast<unsigned char>(rest[i]));
        if (limit != std::string::npos && out.size() + size > limit) {
            out += "\u2026";
            break;
        }
        for (const unsigned char c : rest.substr(0, n)) {
            if (escaped_size(c) == 1) {
                out.push_back(static_cast<char>(c));
            } else {
                out += "\\x";
                out.push_back(HEX_DIGITS[c >> 4]);
                out.push_back(HEX_DIGITS[c & 15]);
            }
        }
        rest.remove_prefix(n);
    }
    return out;
}

// CSV on its way to a terminal rather than a file (--print's): every control character but the tab and
// the line breaks (C0, DEL, C1) becomes U+FFFD, as the screen draws it, and the quoting and line breaks
// stay. Bytes that are not UTF-8 stay as they are: the terminal shows them as it shows any file.
inline std::string terminal_csv_text(std::string_view csv) {
    std::string out;
    out.reserve(csv.size());
    const auto* in = reinterpret_cast<const unsigned char*>(csv.data());
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const unsigned char c = in[i];
        const bool c0 = (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
        const bool c1 = c == 0xC2 && i + 1 < csv.size() && in[i + 1] >= 0x80 && in[i + 1] <= 0x9F;
        if (c0 || c1) {
            out += "\uFFFD";
            if (c1) ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The config file's error lines (its path, a key, a value): every control character and every byte that
// is not UTF-8 is written as an escape, \xNN in upper-case hex, and every other character as it is.
inline std::string config_error_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned value) {
        out += "\\x";
        out.push_back(HEX_DIGITS_UPPER[value >> 4]);
        out.push_back(HEX_DIGITS_UPPER[value & 15]);
    };
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode(text.substr(i));
        if (d.fault != utf8::Fault::None)
            for (std::size_t k = 0; k < d.length; ++k) escape(static_cast<unsigned char>(text[i + k]));
        else if (safe_text_detail::is_control(d.code))
            escape(static_cast<unsigned>(d.code));
        else
            out.append(text.substr(i, d.length));
        i += d.length;
    }
    return out;
}

// A note on standard error that quotes a path (the watchlist's file), and a server's words inside an
// error value (a QUIC peer's close reason, which the log's rule then escapes as well): the C0 controls
// and DEL become '?', every other byte stays.
inline std::string note_text(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace tw
