#pragma once
// A colour as a user writes it in the config file: "#rrggbb", or one of the 16 colours every terminal
// numbers 0 to 15, by name.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/hex.hpp"

namespace tw {

// One of the terminal's 16 colours: its number, 0 to 15, as the terminal's own settings show it.
struct NamedColor {
    std::uint8_t index = 0;
    bool operator==(const NamedColor&) const = default;
};
struct RgbColor {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const RgbColor&) const = default;
};
using UserColor = std::variant<NamedColor, RgbColor>;

// The names of the terminal's 16 colours, in their numbers' order.
inline constexpr std::array<std::string_view, 16> COLOR_NAMES = {
    "black",       "red",          "green",      "yellow",       "blue",          "magenta",     "cyan",
    "white",       "bright-black", "bright-red", "bright-green", "bright-yellow", "bright-blue", "bright-magenta",
    "bright-cyan", "bright-white",
};

// The names of the colour presets: the colours a gain and a loss are shown in, before the config's own.
inline constexpr std::array<std::string_view, 2> COLOR_PRESETS = {"default", "blue-orange"};

// The colour the text names: "#" and six hex digits (either case), or a name of COLOR_NAMES exactly;
// std::nullopt for anything else.
inline std::optional<UserColor> read_color(std::string_view text) {
    for (std::size_t i = 0; i < COLOR_NAMES.size(); ++i)
        if (text == COLOR_NAMES[i]) return NamedColor{static_cast<std::uint8_t>(i)};
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::array<std::uint8_t, 3> parts{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int high = hex_value(text[1 + 2 * i]), low = hex_value(text[2 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        parts[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return RgbColor{parts[0], parts[1], parts[2]};
}

}  // namespace tw
