/*
 * Turns the environment's colour settings into a palette and recolours a finished frame to suit
 * it. palette_of picks the mode and theme; apply_palette then works out the stripe colours and
 * rewrites the cells in place, so it has to run after the drawing. Cells are recognised by the
 * exact colours they were drawn in, which ties this code to the shared styles. nearest_indexed
 * supplies the stripe for terminals without 24-bit colour.
 */
#include "ui/palette.hpp"

#include <array>
#include <string_view>

#include "ui/styles.hpp"

namespace tw {

namespace {

using term::Color;
namespace colors = term::colors;

// The behind-the-odd-rows colour of the light theme.
constexpr Color LIGHT_STRIPE = Color::rgb(232, 232, 240);

// Fixed entries of the 256-colour palette that read on white, whatever the terminal's first sixteen.
constexpr Color LIGHT_RED = Color::indexed(160);        // #d70000
constexpr Color LIGHT_GREEN = Color::indexed(28);       // #008700
constexpr Color LIGHT_YELLOW = Color::indexed(130);     // #af5f00
constexpr Color LIGHT_CYAN = Color::indexed(30);        // #008787
constexpr Color LIGHT_DARK_GRAY = Color::indexed(243);  // #767676
constexpr Color PURE_WHITE = Color::indexed(231);       // #ffffff

// The steps of one cube channel; an entry's index is 16 + 36 * red step + 6 * green step + blue
// step.
constexpr std::array<std::uint8_t, 6> CUBE_LEVELS = {0, 95, 135, 175, 215, 255};

// Squared distance, so no root is needed to compare. The differences are taken as int because they
// can be negative; the largest sum, 3 * 255 * 255 = 195075, fits easily.
unsigned distance(std::uint8_t r, std::uint8_t g, std::uint8_t b, unsigned r2, unsigned g2, unsigned b2) {
    const auto sq = [](int d) { return static_cast<unsigned>(d * d); };
    return sq(r - static_cast<int>(r2)) + sq(g - static_cast<int>(g2)) + sq(b - static_cast<int>(b2));
}

// In indexed mode the dark stripe (20, 20, 28) becomes entry 233, gray 18, at distance 4 + 4 + 100
// = 108; the light one (232, 232, 240) becomes entry 255, gray 238.
Color stripe(Color rgb, ColorMode mode) {
    return mode == ColorMode::Indexed ? Color::indexed(nearest_indexed(rgb.r, rgb.g, rgb.b)) : rgb;
}

Color light_foreground(Color c) {
    if (c == colors::white) return Color::default_color();
    if (c == colors::red) return LIGHT_RED;
    if (c == colors::green) return LIGHT_GREEN;
    if (c == colors::yellow) return LIGHT_YELLOW;
    if (c == colors::cyan) return LIGHT_CYAN;
    if (c == colors::dark_gray) return LIGHT_DARK_GRAY;
    return c;
}

void paint_light(term::Cell& c, Color light_stripe) {
    // The two active-tab pairs are matched before the foreground is mapped on its own, since they
    // need both colours changed together.
    if (c.fg == colors::black && c.bg == colors::white) {
        // The active tab: a white patch would vanish on a white screen.
        c.fg = c.bg = Color::default_color();
        c.reversed = true;
        return;
    }
    if (c.fg == colors::black && c.bg == colors::cyan) {
        c.fg = PURE_WHITE;
        c.bg = LIGHT_CYAN;
        return;
    }
    c.fg = light_foreground(c.fg);
    if (c.bg == styles::STRIPE) c.bg = light_stripe;
}

void paint_without_colour(term::Cell& c) {
    // Bold and reverse are derived from the colours, so they must be set before the colours are
    // reset below.
    if (c.fg == colors::yellow || c.fg == colors::cyan) c.bold = true;
    // A background is the stripe or an active tab.
    if (c.bg != Color::default_color()) c.reversed = true;
    c.fg = c.bg = Color::default_color();
}

}  // namespace

Palette palette_of(const char* colorterm, const char* no_color, const char* theme) {
    Palette p;
    const std::string_view depth = colorterm != nullptr ? colorterm : "";
    if (no_color != nullptr && *no_color != '\0')
        p.mode = ColorMode::None;
    else if (depth == "truecolor" || depth == "24bit")
        p.mode = ColorMode::Truecolor;
    else
        p.mode = ColorMode::Indexed;
    if (theme != nullptr && std::string_view(theme) == "light") p.theme = Theme::Light;
    return p;
}

std::uint8_t nearest_indexed(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The strict comparison keeps the earlier entry on a tie: (4, 4, 4) is 48 away from both black
    // (16) and gray 8 (232), and gives 16.
    unsigned best_index = 16, best = ~0u;
    for (unsigned i = 0; i < 216; ++i) {
        // For i = 144 the steps are 4, 0, 0, so the levels are 215, 0, 0 and the entry is 160.
        const unsigned d = distance(r, g, b, CUBE_LEVELS[i / 36], CUBE_LEVELS[i / 6 % 6], CUBE_LEVELS[i % 6]);
        if (d < best) best = d, best_index = 16 + i;
    }
    for (unsigned i = 0; i < 24; ++i) {
        const unsigned level = 8 + 10 * i;
        const unsigned d = distance(r, g, b, level, level, level);
        if (d < best) best = d, best_index = 232 + i;
    }
    return static_cast<std::uint8_t>(best_index);
}

void apply_palette(term::Buffer& frame, const Palette& palette) {
    if (palette == Palette{}) return;
    // The stripe is looked up once a frame, not once a cell.
    const Color dark_stripe = stripe(styles::STRIPE, palette.mode);
    const Color light_stripe = stripe(LIGHT_STRIPE, palette.mode);
    const term::Rect a = frame.area();
    for (std::uint16_t y = a.y; y < a.y + a.height; ++y) {
        for (std::uint16_t x = a.x; x < a.x + a.width; ++x) {
            term::Cell& c = frame.at(x, y);
            // The mode is tested first: without colour the theme makes no difference.
            if (palette.mode == ColorMode::None)
                paint_without_colour(c);
            else if (palette.theme == Theme::Light)
                paint_light(c, light_stripe);
            else if (c.bg == styles::STRIPE)
                c.bg = dark_stripe;
        }
    }
}

}  // namespace tw
