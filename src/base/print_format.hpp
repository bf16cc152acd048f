#pragma once
// The forms --print writes: the one list that the command line checks a --format against and the printer
// writes by.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

enum class PrintFormat : std::uint8_t { Csv, Json, Text };

struct PrintFormatName {
    std::string_view name;
    PrintFormat format;
};

inline constexpr std::array<PrintFormatName, 3> PRINT_FORMATS = {{
    {"csv", PrintFormat::Csv},
    {"json", PrintFormat::Json},
    {"text", PrintFormat::Text},
}};

constexpr std::optional<PrintFormat> print_format(std::string_view name) {
    for (const PrintFormatName& f : PRINT_FORMATS)
        if (f.name == name) return f.format;
    return std::nullopt;
}

// The names in the list's order, `separator` between two and `last` before the last: "csv, json, text",
// "csv, json or text".
inline std::string print_format_names(std::string_view separator, std::string_view last) {
    std::string out;
    for (std::size_t i = 0; i < PRINT_FORMATS.size(); ++i) {
        if (i > 0) out += i + 1 == PRINT_FORMATS.size() ? last : separator;
        out += PRINT_FORMATS[i].name;
    }
    return out;
}

}  // namespace tw
