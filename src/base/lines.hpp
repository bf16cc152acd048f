#pragma once
// The lines of a file the program keeps one record a line (the watchlist, the sorts).

#include <cstddef>
#include <string_view>

namespace tw {

// Calls `take(number, line)` for each line of `text` that holds something, numbered from 1 as an editor
// numbers them, a "\r" before its "\n" dropped (a file written on another system), until `take` returns
// false.
template <class Take>
void for_each_line(std::string_view text, Take take) {
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && !take(number, line)) return;
    }
}

}  // namespace tw
