#pragma once
// Numbers as the program writes them in its own words (an alert rule's name, an alert's text, the config
// file's error lines, the alert command's environment) and as data (the alert log's JSON, --print's CSV
// and JSON).

#include <charconv>
#include <cstdio>
#include <string>

namespace tw {

// printf's %g with at most `significant` digits: "5", "2.5", "0.001", "1e+06" with the default six, as a
// user reads a threshold; the command's environment takes more.
inline std::string number_text(double value, int significant = 6) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", significant, value);
    return text;
}

// The shortest text that reads back as the same double ("0.1", "1e+22", "inf" for an infinity).
inline std::string shortest_text(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace tw
