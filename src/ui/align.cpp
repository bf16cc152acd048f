/*
 * Pads and cuts UTF-8 text by stepping through it with utf8::next, so padding is counted in code
 * points and cuts are limited in bytes.
 */
#include "ui/align.hpp"

#include "base/utf8.hpp"

namespace tw {

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i = utf8::next(text, i)) ++n;
    return n;
}

std::string align_right(std::string_view text, std::size_t width) {
    const std::size_t n = char_count(text);
    std::string out;
    if (n < width) out.assign(width - n, ' ');
    out += text;
    return out;
}

std::string align_left(std::string_view text, std::size_t width) {
    const std::size_t n = char_count(text);
    std::string out(text);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t after = utf8::next(text, end);
        // With "aé" and max_bytes 2, the second character would end at byte 3, so only "a" is
        // kept.
        if (after > max_bytes) break;
        end = after;
    }
    return text.substr(0, end);
}

}  // namespace tw
