#pragma once
// How the screen's colours reach the terminal: what the terminal can show and what reads on its
// background.
//
// The screen is drawn with roles (styles.hpp), each in its dark 24-bit look; the palette then gives
// every cell the look of its roles in the user's theme and colour depth, from one table of roles:
// - truecolor: the theme's look as it is;
// - indexed: the same with every 24-bit colour (the stripes) as the nearest fixed entry of the
//   256-colour palette, for terminals without 24-bit colour;
// - none (NO_COLOR): no colour at all. Bold carries what yellow and cyan mark (keys, the search and
//   the filter, new highs, a strong relative volume, the after-hours header), reverse video the
//   stripes, the row cursor and the active tab; the signs of the changes and the words of the status
//   line carry what green and red say.
// The light theme puts the terminal's default foreground where the dark one has white, a light
// stripe behind the odd rows, and darker fixed entries of the 256-colour palette for red, green,
// yellow, cyan and dark gray, so that every mark reads on a white background; the active tab is
// shown in reverse video.
// A colour drawn with no role is shown as it is in either theme, reduced to the 256 colours where the
// terminal lacks 24-bit colour, and dropped with NO_COLOR.
// The colours of a gain and a loss (Role::Gain and Role::Loss: the table's changes and gaps, the
// summary's counts and sectors, the detail pane's price line) come from the preset: green and red, or
// Okabe and Ito's colour-blind-safe blue and orange (sky blue #56b4e9 and orange #e69f00 on a dark
// background, blue #0072b2 and vermillion #d55e00 on a light one); the user's own `up` and `down` go
// over either, in both themes. Every place that shows a direction by colour also shows it in its text
// (the sign of a change, ▲ and ▼), so no colour carries it alone.

#include <cstdint>
#include <optional>

#include "base/color_text.hpp"
#include "term/buffer.hpp"
#include "ui/styles.hpp"

namespace tw {

enum class ColorMode : std::uint8_t { Truecolor, Indexed, None };
enum class Theme : std::uint8_t { Dark, Light };
// In the order of COLOR_PRESETS.
enum class Preset : std::uint8_t { Default, BlueOrange };

struct Palette {
    ColorMode mode = ColorMode::Truecolor;
    Theme theme = Theme::Dark;
    Preset preset = Preset::Default;
    // The colours of a gain and a loss over the preset's, in every theme; reduced to the depth as the
    // preset's are.
    std::optional<term::Color> up = std::nullopt, down = std::nullopt;
    bool operator==(const Palette&) const = default;
};

// The palette that the environment asks for; each argument is the variable's value (or the setting's,
// for the theme and the preset), nullptr when it is unset. NO_COLOR set and not empty: none. Otherwise
// COLORTERM "truecolor" or "24bit": truecolor, anything else: indexed. The theme "light": light; unset,
// "dark" or any other value: dark. The preset "blue-orange": blue-orange; unset, "default" or any other
// value: the default.
Palette palette_of(const char* colorterm, const char* no_color, const char* theme, const char* preset = nullptr);

// The colour a user wrote: one of the terminal's 16 as its index, or a 24-bit one.
term::Color color_of(const UserColor& color);

// The index of the entry of the 256-colour palette nearest to the colour, among the entries whose
// colour every terminal agrees on: the 6x6x6 cube (16 to 231) and the gray ramp (232 to 255).
std::uint8_t nearest_indexed(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The look of the role in the palette: its colours (tagged with the role) and attributes; a role shows
// only on the colours it sets.
term::Style role_style(Role role, const Palette& palette);

// Gives every cell of a frame the look of its roles in the palette. The dark truecolor palette is the
// look the frame is drawn in and changes nothing.
void apply_palette(term::Buffer& frame, const Palette& palette);

}  // namespace tw
