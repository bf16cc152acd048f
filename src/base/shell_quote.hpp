#pragma once
// Text as a POSIX shell reads it back unchanged: the config's messages suggest commands with a path in
// them, and the completion scripts carry the options' help texts.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace tw {

// `text` inside single quotes, each quote in it closed, escaped and opened again.
inline std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text)
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    return out + "'";
}

// `word` as it is when a shell takes it so, else quoted.
inline std::string shell_word(std::string_view word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("_./+,:@%=-", c) != nullptr;
    });
    return plain ? std::string(word) : shell_quoted(word);
}

}  // namespace tw
