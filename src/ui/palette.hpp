#pragma once
// How the screen's colours reach the terminal: what the terminal can show and what reads on its
// background.
//
// The screen is drawn in its named colours (the palette entries of term::colors, and STRIPE behind
// every other table row); a palette then maps the finished frame cell by cell:
// - truecolor: as drawn; the stripe in the 24-bit form;
// - indexed: the stripe as the nearest fixed entry of the 256-colour palette, for terminals without
//   24-bit colour;
// - none (NO_COLOR): no colour at all. Bold carries what yellow and cyan mark (keys, the search, new
//   highs, a strong relative volume, the after-hours header), reverse video the stripes and the active
//   tab; the signs of the changes and the words of the status line carry what green and red say.
// The light theme puts the terminal's default foreground where the dark one has white, a light
// stripe behind the odd rows, and darker fixed entries of the 256-colour palette for red, green,
// yellow, cyan and dark gray, so that every mark reads on a white background; the active tab is
// shown in reverse video.

#include <cstdint>

#include "term/buffer.hpp"

namespace tw {

enum class ColorMode : std::uint8_t { Truecolor, Indexed, None };
enum class Theme : std::uint8_t { Dark, Light };

struct Palette {
    ColorMode mode = ColorMode::Truecolor;
    Theme theme = Theme::Dark;
    bool operator==(const Palette&) const = default;
};

// The palette that the environment asks for; each argument is the variable's value, nullptr when it
// is unset. NO_COLOR set and not empty: none. Otherwise COLORTERM "truecolor" or "24bit": truecolor,
// anything else: indexed. TAPEWATCHER_THEME "light": light; unset, "dark" or any other value: dark.
Palette palette_of(const char* colorterm, const char* no_color, const char* theme);

// The index of the entry of the 256-colour palette nearest to the colour, among the entries whose
// colour every terminal agrees on: the 6x6x6 cube (16 to 231) and the gray ramp (232 to 255).
std::uint8_t nearest_indexed(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Maps every cell of a frame drawn in the named colours. The dark truecolor palette changes nothing.
void apply_palette(term::Buffer& frame, const Palette& palette);

}  // namespace tw
