/*
 * Turns roles into colours and attributes, and recolours a drawn frame to suit the user's palette.
 * Drawing code takes its styles from styles::of, which uses the default palette and tags each
 * colour with its role. After the drawing, apply_palette reads those tags and puts in the colours
 * that role_style gives for the palette in use. role_style starts from the LOOKS table, lets the
 * preset and then the user's own colours replace the gain and loss colours, and fits the result to
 * the terminal's colour depth last.
 */
#include "ui/palette.hpp"

#include <array>
#include <string_view>
#include <variant>

namespace tw {

namespace {

using term::Color;
using term::Style;
namespace colors = term::colors;

constexpr Color DEFAULT = Color::default_color();
constexpr Color DARK_STRIPE = Color::rgb(20, 20, 28);
constexpr Color LIGHT_STRIPE = Color::rgb(232, 232, 240);

// Fixed entries of the 256-colour palette that read on white, whatever the terminal's first sixteen.
constexpr Color LIGHT_RED = Color::indexed(160);        // #d70000
constexpr Color LIGHT_GREEN = Color::indexed(28);       // #008700
constexpr Color LIGHT_YELLOW = Color::indexed(130);     // #af5f00
constexpr Color LIGHT_CYAN = Color::indexed(30);        // #008787
constexpr Color LIGHT_DARK_GRAY = Color::indexed(243);  // #767676
constexpr Color PURE_WHITE = Color::indexed(231);       // #ffffff

// Okabe and Ito's colour-blind-safe palette: the lighter pair reads on a dark background, the darker on
// a light one.
constexpr Color SKY_BLUE = Color::rgb(0x56, 0xb4, 0xe9);
constexpr Color ORANGE = Color::rgb(0xe6, 0x9f, 0x00);
constexpr Color BLUE = Color::rgb(0x00, 0x72, 0xb2);
constexpr Color VERMILLION = Color::rgb(0xd5, 0x5e, 0x00);

// A role's look in each theme, and the attributes that carry its meaning where there is no colour.
struct RoleLooks {
    Role role;
    Style dark, light;
    // Only bold, underlined and reversed are read from here, and they are added to those of the
    // dark look rather than replacing them.
    Style without_colour;
};

constexpr Style BOLD{.bold = true};
constexpr Style REVERSED{.reversed = true};

// One row a role, in the order of the enumeration.
constexpr std::array<RoleLooks, ROLE_COUNT> LOOKS = {{
    {Role::None, {}, {}, {}},
    {Role::ActiveTab,
     {.fg = colors::black, .bg = colors::white, .bold = true},
     // A white patch would vanish on a white screen.
     {.fg = DEFAULT, .bg = DEFAULT, .bold = true, .reversed = true},
     REVERSED},
    {Role::ActiveAhTab,
     {.fg = colors::black, .bg = colors::cyan, .bold = true},
     {.fg = PURE_WHITE, .bg = LIGHT_CYAN, .bold = true},
     REVERSED},
    {Role::InactiveTab, {.fg = colors::dark_gray}, {.fg = LIGHT_DARK_GRAY}, {}},
    {Role::Search, {.fg = colors::yellow}, {.fg = LIGHT_YELLOW}, BOLD},
    {Role::Filter, {.fg = colors::cyan}, {.fg = LIGHT_CYAN}, BOLD},
    {Role::Header,
     {.fg = colors::white, .bold = true, .underlined = true},
     {.fg = DEFAULT, .bold = true, .underlined = true},
     {}},
    {Role::AhHeader,
     {.fg = colors::cyan, .bold = true, .underlined = true},
     {.fg = LIGHT_CYAN, .bold = true, .underlined = true},
     BOLD},
    {Role::Symbol, {.fg = colors::white, .bold = true}, {.fg = DEFAULT, .bold = true}, {}},
    {Role::Gain, {.fg = colors::green}, {.fg = LIGHT_GREEN}, {}},
    {Role::Loss, {.fg = colors::red}, {.fg = LIGHT_RED}, {}},
    {Role::Unchanged, {.fg = colors::white}, {.fg = DEFAULT}, {}},
    {Role::Rvol, {.fg = colors::white}, {.fg = DEFAULT}, {}},
    {Role::StrongRvol, {.fg = colors::cyan}, {.fg = LIGHT_CYAN}, BOLD},
    {Role::NewHigh, {.fg = colors::yellow}, {.fg = LIGHT_YELLOW}, BOLD},
    {Role::NewHighSymbol, {.fg = colors::yellow, .bold = true}, {.fg = LIGHT_YELLOW, .bold = true}, BOLD},
    {Role::EvenRow, {.bg = DEFAULT}, {.bg = DEFAULT}, {}},
    {Role::Stripe, {.bg = DARK_STRIPE}, {.bg = LIGHT_STRIPE}, REVERSED},
    // Underlined as well, so that it shows without colour too; blue reads on either background.
    {Role::CursorRow, {.bg = colors::blue, .underlined = true}, {.bg = colors::blue, .underlined = true}, REVERSED},
    {Role::Seen,
     {.fg = colors::white, .bold = true, .underlined = true},
     {.fg = DEFAULT, .bold = true, .underlined = true},
     {}},
    {Role::AlertLevel, {.fg = colors::yellow, .bold = true}, {.fg = LIGHT_YELLOW, .bold = true}, BOLD},
    {Role::Pinned, {.fg = colors::yellow, .bold = true}, {.fg = LIGHT_YELLOW, .bold = true}, BOLD},
    {Role::AlertNote, {.fg = colors::yellow, .bold = true}, {.fg = LIGHT_YELLOW, .bold = true}, BOLD},
    {Role::AlertSymbol, {.fg = colors::cyan}, {.fg = LIGHT_CYAN}, {}},
    {Role::AlertWhat, {.fg = colors::yellow}, {.fg = LIGHT_YELLOW}, {}},
    {Role::Muted, {.fg = colors::dark_gray}, {.fg = LIGHT_DARK_GRAY}, {}},
    {Role::Key, {.fg = colors::yellow}, {.fg = LIGHT_YELLOW}, BOLD},
    {Role::Connected, {.fg = colors::green}, {.fg = LIGHT_GREEN}, {}},
    {Role::Disconnected, {.fg = colors::red}, {.fg = LIGHT_RED}, {}},
}};

// role_style finds a row by the role's number, so a row out of place would give one role another's
// look. A row left out at the end is value-initialised with role 0 and fails this check too.
constexpr bool in_role_order() {
    for (std::size_t i = 0; i < LOOKS.size(); ++i)
        if (LOOKS[i].role != static_cast<Role>(i)) return false;
    return true;
}
static_assert(in_role_order(), "LOOKS has one row a role, in the order of Role");

constexpr std::array<std::uint8_t, 6> CUBE_LEVELS = {0, 95, 135, 175, 215, 255};

// The squared distance, which orders colours as the true distance would and needs no root. The
// differences are taken as signed ints because they can be negative; the largest sum, 3 * 255 *
// 255, fits easily.
unsigned distance(std::uint8_t r, std::uint8_t g, std::uint8_t b, unsigned r2, unsigned g2, unsigned b2) {
    const auto sq = [](int d) { return static_cast<unsigned>(d * d); };
    return sq(r - static_cast<int>(r2)) + sq(g - static_cast<int>(g2)) + sq(b - static_cast<int>(b2));
}

// A colour in the palette's depth: as it is, or a 24-bit one as its nearest fixed entry, or none at all.
Color in_depth(Color c, ColorMode mode) {
    if (mode == ColorMode::None) return DEFAULT;
    // Only 24-bit colours are converted; indexed and default ones pass through unchanged.
    if (mode == ColorMode::Indexed && c.kind == Color::Kind::Rgb) return Color::indexed(nearest_indexed(c.r, c.g, c.b));
    return c;
}

// Attributes are only ever added. One that the default look set during drawing stays on the cell
// even if the palette's own look lacks it.
void add_attributes(term::Cell& c, const Style& s) {
    c.bold = c.bold || s.bold;
    c.underlined = c.underlined || s.underlined;
    c.reversed = c.reversed || s.reversed;
}

}  // namespace

// Any argument may be null, which counts as not given. A non-empty `no_color` wins over
// `colorterm`, and a `colorterm` other than the two exact names gives the 256-colour mode.
Palette palette_of(const char* colorterm, const char* no_color, const char* theme, const char* preset) {
    Palette p;
    const std::string_view depth = colorterm != nullptr ? colorterm : "";
    if (no_color != nullptr && *no_color != '\0')
        p.mode = ColorMode::None;
    else if (depth == "truecolor" || depth == "24bit")
        p.mode = ColorMode::Truecolor;
    else
        p.mode = ColorMode::Indexed;
    if (theme != nullptr && std::string_view(theme) == "light") p.theme = Theme::Light;
    static_assert(COLOR_PRESETS.size() == 2 && COLOR_PRESETS[1] == "blue-orange", "Preset is in their order");
    // A preset's place in COLOR_PRESETS is its value in the enumeration, so the two must keep one
    // order. An unknown name leaves the default preset, as an unknown theme leaves the default
    // theme.
    for (std::size_t i = 0; preset != nullptr && i < COLOR_PRESETS.size(); ++i)
        if (COLOR_PRESETS[i] == preset) p.preset = static_cast<Preset>(i);
    return p;
}

term::Color color_of(const UserColor& color) {
    if (const auto* named = std::get_if<NamedColor>(&color)) return Color::indexed(named->index);
    // Throws if the colour holds neither alternative, so a new kind of UserColor needs a branch of
    // its own here.
    const auto& rgb = std::get<RgbColor>(color);
    return Color::rgb(rgb.r, rgb.g, rgb.b);
}

// Searches the 6x6x6 colour cube, entries 16 to 231, and then the grey ramp, 232 to 255. The first
// sixteen are passed over because terminals let users redefine them. DARK_STRIPE (20, 20, 28) is
// 1584 from cube black but 108 from the grey of level 18, so it becomes 233.
std::uint8_t nearest_indexed(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    unsigned best_index = 16, best = ~0u;
    for (unsigned i = 0; i < 216; ++i) {
        // i is 36 * red + 6 * green + blue, each a step from 0 to 5. For #008700 the steps are 0,
        // 2 and 0, so i is 12 and the entry is 28.
        const unsigned d = distance(r, g, b, CUBE_LEVELS[i / 36], CUBE_LEVELS[i / 6 % 6], CUBE_LEVELS[i % 6]);
        if (d < best) best = d, best_index = 16 + i;
    }
    for (unsigned i = 0; i < 24; ++i) {
        const unsigned level = 8 + 10 * i;
        const unsigned d = distance(r, g, b, level, level, level);
        // The comparison is strict, so on a tie the entry found first stays, and a cube colour is
        // kept over an equally near grey.
        if (d < best) best = d, best_index = 232 + i;
    }
    return static_cast<std::uint8_t>(best_index);
}

Style role_style(Role role, const Palette& palette) {
    const RoleLooks& looks = LOOKS[static_cast<std::size_t>(role)];
    // Without colour the theme makes no difference: the dark look is taken for both, its colours
    // become the default, and without_colour supplies the meaning. ActiveTab then shows as bold
    // and reversed.
    const bool dark = palette.mode == ColorMode::None || palette.theme == Theme::Dark;
    Style s = dark ? looks.dark : looks.light;
    if (role == Role::Gain || role == Role::Loss) {
        const bool gain = role == Role::Gain;
        if (palette.preset == Preset::BlueOrange) s.fg = gain ? (dark ? SKY_BLUE : BLUE) : (dark ? ORANGE : VERMILLION);
        // Comes after the preset so that the user's own colour wins over it, in either theme.
        if (const auto& own = gain ? palette.up : palette.down) s.fg = *own;
    }
    if (palette.mode == ColorMode::None) {
        s.bold = s.bold || looks.without_colour.bold;
        s.underlined = s.underlined || looks.without_colour.underlined;
        s.reversed = s.reversed || looks.without_colour.reversed;
    }
    // The depth is applied after every replacement, so preset and user colours are reduced as
    // well. A tag is set only on a side that the role colours, which lets one cell carry one role
    // for its text and another for its background.
    if (s.fg) {
        s.fg = in_depth(*s.fg, palette.mode);
        s.fg_role = tag_of(role);
    }
    if (s.bg) {
        s.bg = in_depth(*s.bg, palette.mode);
        s.bg_role = tag_of(role);
    }
    return s;
}

namespace styles {
// Drawing always uses the default palette, whatever the user chose; apply_palette makes up the
// difference afterwards.
term::Style of(Role role) { return role_style(role, Palette{}); }
}  // namespace styles

void apply_palette(term::Buffer& frame, const Palette& palette) {
    // The frame was drawn with this very palette, so its cells already have the right colours.
    if (palette == Palette{}) return;
    // Each role's look is made once a frame, not once a cell.
    std::array<Style, ROLE_COUNT> looks;
    for (std::size_t i = 0; i < ROLE_COUNT; ++i) looks[i] = role_style(static_cast<Role>(i), palette);
    // A tag outside the enumeration is treated as Role::None, whose look has no colours and no
    // attributes.
    const auto look = [&](term::RoleTag tag) { return tag < ROLE_COUNT ? &looks[tag] : &looks[0]; };
    for (term::Cell& c : frame.cells()) {
        const Style& ink = *look(c.fg_role);
        const Style& ground = *look(c.bg_role);
        // A tagged colour is replaced by its role's; a colour without a role keeps its value and
        // is only brought to the palette's depth.
        c.fg = ink.fg ? *ink.fg : in_depth(c.fg, palette.mode);
        c.bg = ground.bg ? *ground.bg : in_depth(c.bg, palette.mode);
        add_attributes(c, ink);
        // Both roles add their attributes, so without colour a gain on a striped row is reversed
        // by the stripe. Two roles that both reverse a cell do not cancel out.
        add_attributes(c, ground);
    }
}

}  // namespace tw
