// The screen in each colour mode and theme: the text never changes, only the colours and
// attributes, written out cell by cell as a map of marks.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "model/views.hpp"
#include "screen_support.hpp"
#include "term/render.hpp"
#include "ui/palette.hpp"

namespace tw::testing {
namespace {

using term::Color;
namespace colors = term::colors;
// Compared with an unset colour in a Style this is a value of its own, so the tables below keep
// the two apart: a style may leave a colour out or set it to the default.
constexpr Color DEFAULT = Color::default_color();

// The values come in as arguments, with a null pointer for a variable that isn't set, so the test
// leaves the environment of the process alone. The rows show the order of precedence: a non-empty
// no_color wins over any colorterm, only the exact words truecolor and 24bit give 24-bit colour,
// and the theme is read whatever the mode, even when no colour is left to show it.
TEST(PaletteOf, ReadsTheEnvironmentValues) {
    const struct {
        const char *colorterm, *no_color, *theme;
        Palette expected;
    } cases[] = {
        {"truecolor", nullptr, nullptr, {ColorMode::Truecolor, Theme::Dark}},
        {"24bit", nullptr, nullptr, {ColorMode::Truecolor, Theme::Dark}},
        {nullptr, nullptr, nullptr, {ColorMode::Indexed, Theme::Dark}},
        {"", nullptr, nullptr, {ColorMode::Indexed, Theme::Dark}},
        {"yes", nullptr, nullptr, {ColorMode::Indexed, Theme::Dark}},
        {"TrueColor", nullptr, nullptr, {ColorMode::Indexed, Theme::Dark}},  // the values are lower case
        {"truecolor", "1", nullptr, {ColorMode::None, Theme::Dark}},
        {nullptr, "0", nullptr, {ColorMode::None, Theme::Dark}},          // any non-empty value
        {"truecolor", "", nullptr, {ColorMode::Truecolor, Theme::Dark}},  // empty: as if unset
        {"truecolor", nullptr, "light", {ColorMode::Truecolor, Theme::Light}},
        {"truecolor", nullptr, "dark", {ColorMode::Truecolor, Theme::Dark}},
        {"truecolor", nullptr, "", {ColorMode::Truecolor, Theme::Dark}},
        {"truecolor", nullptr, "solarized", {ColorMode::Truecolor, Theme::Dark}},  // unknown: dark
        {"truecolor", nullptr, "Light", {ColorMode::Truecolor, Theme::Dark}},
        {nullptr, nullptr, "light", {ColorMode::Indexed, Theme::Light}},
        {nullptr, "1", "light", {ColorMode::None, Theme::Light}},
    };
    for (const auto& c : cases) {
        const Palette got = palette_of(c.colorterm, c.no_color, c.theme);
        // The message spells out a null pointer as (unset), which keeps it apart from an empty
        // string, a different input with rows of its own.
        EXPECT_EQ(got, c.expected) << (c.colorterm ? c.colorterm : "(unset)") << " / "
                                   << (c.no_color ? c.no_color : "(unset)") << " / " << (c.theme ? c.theme : "(unset)");
    }
}

// The preset is the fourth value and falls back to the default for null, empty, unknown or wrongly
// cased names.
TEST(PaletteOf, ReadsThePreset) {
    const struct {
        const char* preset;
        Preset expected;
    } cases[] = {
        {nullptr, Preset::Default},
        {"default", Preset::Default},
        {"blue-orange", Preset::BlueOrange},
        {"Blue-Orange", Preset::Default},  // the names are lower case
        {"", Preset::Default},
        {"blue", Preset::Default},  // unknown: the default
    };
    for (const auto& c : cases) {
        // The other inputs are held at 24-bit colour and the light theme, so the comparison also
        // shows that the preset leaves the mode and the theme as they were read.
        const Palette got = palette_of("truecolor", nullptr, "light", c.preset);
        // The extra parentheses are needed: the preprocessor would split the macro's arguments at
        // the commas inside the braces.
        EXPECT_EQ(got, (Palette{ColorMode::Truecolor, Theme::Light, c.expected})) << (c.preset ? c.preset : "(unset)");
    }
}

// Reading takes two steps: read_color turns text into the user's choice or nothing, and color_of
// turns that choice into a terminal colour. Names must match exactly, hyphen and lower case
// included. A hex colour needs the # and exactly six digits, in either case: #E69F00 gives 230,
// 159, 0. The bright names lie 8 above the plain ones, so bright-blue is 4 + 8 = 12. Note that
// colors::white is the bright white, while plain white is entry 7.
TEST(ColorOf, NamedColoursAreTheTerminalsOwnAndHexIsTwentyFourBit) {
    const struct {
        const char* text;
        std::optional<Color> expected;
    } cases[] = {
        {"black", Color::indexed(0)},
        {"red", colors::red},
        {"white", Color::indexed(7)},
        {"bright-black", colors::dark_gray},
        {"bright-blue", Color::indexed(12)},
        {"bright-white", colors::white},
        {"#56b4e9", Color::rgb(0x56, 0xb4, 0xe9)},
        {"#E69F00", Color::rgb(0xe6, 0x9f, 0x00)},
        {"#000000", Color::rgb(0, 0, 0)},
        {"Red", std::nullopt},
        {"bright red", std::nullopt},
        {"brightred", std::nullopt},
        {"#56b4e", std::nullopt},
        {"#56b4e9f", std::nullopt},
        {"56b4e9", std::nullopt},
        {"#56b4eg", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = read_color(c.text);
        EXPECT_EQ(read.has_value(), c.expected.has_value()) << c.text;
        // Both sides are tested before either is dereferenced, so a row that reads when it
        // shouldn't, or the reverse, fails above and doesn't touch an empty optional here.
        if (read && c.expected) {
            EXPECT_EQ(color_of(*read), *c.expected) << c.text;
        }
    }
    // Ties the order of the names to their numbers: the name at index i must read as the named
    // colour i. Moving a name in the array would change the colour it gives.
    for (std::size_t i = 0; i < COLOR_NAMES.size(); ++i) {
        EXPECT_EQ(read_color(COLOR_NAMES[i]), std::optional<UserColor>(NamedColor{static_cast<std::uint8_t>(i)}))
            << COLOR_NAMES[i];
    }
}

// Only entries 16 to 255 are candidates, because terminals let users change the first 16; black is
// therefore 16 and not 0. The colour cube has the levels 0, 95, 135, 175, 215 and 255 and the
// index 16 + 36r + 6g + b, so 95, 135, 175 is 16 + 36 + 12 + 3 = 67. The grays run from 232 in
// steps of 10 starting at 8, so 128 is 232 + 12 = 244.
TEST(NearestIndexed, PicksTheClosestFixedEntry) {
    const struct {
        std::uint8_t r, g, b, index;
    } cases[] = {
        {20, 20, 28, 233},     // the dark stripe: gray 18
        {232, 232, 240, 255},  // the light stripe: gray 238
        {0, 0, 0, 16},        {255, 255, 255, 231}, {255, 0, 0, 196}, {95, 135, 175, 67},
        {128, 128, 128, 244}, {8, 8, 8, 232},       {100, 0, 0, 52},  {0, 140, 0, 28},
    };
    for (const auto& c : cases) {
        // The components are widened to int for the message, since a std::uint8_t would be printed
        // as a character.
        EXPECT_EQ(nearest_indexed(c.r, c.g, c.b), c.index) << int{c.r} << "," << int{c.g} << "," << int{c.b};
    }
}

// One entry of a legend: the character that stands for a look in the maps below. A cell matches
// only if both colours and all three attributes are equal.
struct Mark {
    char code;
    Look look;
};

// One character per cell: the code of the cell's look, '?' for a look the legend lacks.
std::vector<std::string> marks(const term::Buffer& buf, std::span<const Mark> legend) {
    std::vector<std::string> rows;
    for (std::uint16_t y = 0; y < buf.area().height; ++y) {
        std::string row;
        for (std::uint16_t x = 0; x < buf.area().width; ++x) {
            const Look l = look_at(buf, x, y);
            // No expected map holds a question mark, so a cell whose look isn't in the legend
            // makes the comparison fail, and the map printed shows where it is.
            char code = '?';
            // The first match wins, so the order of a legend counts when two entries have the same
            // look. That happens in the light theme, where white is the default colour: 'w' then
            // equals ' ' and 'v' equals 's', and the earlier code of each pair is the one that
            // appears.
            for (const Mark& m : legend) {
                if (m.look == l) {
                    code = m.code;
                    break;
                }
            }
            row += code;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Shortens the tables below. The three flags go by position, bold, underlined, reversed, so a
// reversed look has to spell out the two before it.
Look look(Color fg, Color bg, bool bold = false, bool underlined = false, bool reversed = false) {
    return Look{fg, bg, bold, underlined, reversed};
}

// The market in search mode on the first tab, with every kind of mark on the screen.
AppView searching() {
    AppView app = market_app();
    // The layer is opened with nothing typed yet, so the bar shows the prompt and the cursor mark
    // while all four rows stay in the table.
    open_layer(app, Layer{Over::Search, {}});
    return app;
}

// The size is chosen by what it shows: 104 columns hold every tab's full name and the search
// prompt, and 16 rows hold the summary box (6), the borders, tab bar, blank line, header and
// footer (6) and the four symbols. The fixed rows used further down follow from it: the tab bar is
// row 7, the header row 9 and the first symbol row 10, counted from 0.
constexpr std::uint16_t WIDTH = 104, HEIGHT = 16;

TEST(PaletteScreens, TextIsTheSameInEveryPalette) {
    // This is the one place where the text of these frames is written out; the maps of marks below
    // say nothing about it. A palette that swapped or dropped a character would show up only here.
    const auto expected = screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                                           │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%                                    │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                                                │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                                         │
└─────────────────────────────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]  Search: _   │
│                                                                                                      │
│ Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM                    │
│LONGSY…     3.00    +0.0%     7.0M    2.0x    +0.0%     3.10       1      $1K      1K                 │
│ ABCD      12.50    +3.2%     1.2M    2.5x    +1.0%    13.00       5  $812.4M     12K                 │
│ QRS        5.00        -      50K       -        -     5.00       0     $95K     999                 │
│ WXYZ     0.7500    -1.2%      999    2.0x    -7.5%   0.8000       3  $640.0M      50                 │
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  1/4                               │
└──────────────────────────────────────────────────────────────────────────────────────────────────────┘)");
    // All six pairs of the three colour modes and the two themes, in the default preset. The text
    // under the other preset is compared in a test of its own near the end.
    for (const Palette p : {Palette{ColorMode::Truecolor, Theme::Dark}, Palette{ColorMode::Indexed, Theme::Dark},
                            Palette{ColorMode::None, Theme::Dark}, Palette{ColorMode::Truecolor, Theme::Light},
                            Palette{ColorMode::Indexed, Theme::Light}, Palette{ColorMode::None, Theme::Light}}) {
        EXPECT_EQ(screen_lines(draw(searching(), WIDTH, HEIGHT, p)), expected);
    }
}

// The marks of a palette that has colours: what each named colour of the screen becomes.
struct Colours {
    // The constants below fill these by position, and all seven have the same type, so two values
    // in the wrong order would still compile. The names follow the dark theme: in the light one,
    // white holds the terminal's default colour.
    Color white, red, green, yellow, cyan, gray, stripe;
    // These two are whole looks, not colours, because the themes build them differently: the dark
    // active tab is black on white, while the light one is the default colours in reverse video.
    Look active_tab, active_ah_tab;
};

// Builds the legend from the colours of a theme, so that one map of marks can serve two depths. An
// upper-case letter has no single meaning: W, H and Y are bold on the plain ground, V is bold on
// the stripe, and R, G, E, C and K are ordinary weight on the stripe. The blank and 's' come
// before the white entries, which decides the code shown when white is the default colour.
std::vector<Mark> legend(const Colours& c) {
    return {
        {' ', look(DEFAULT, DEFAULT)},
        {'w', look(c.white, DEFAULT)},
        {'W', look(c.white, DEFAULT, true)},
        {'H', look(c.white, DEFAULT, true, true)},
        {'r', look(c.red, DEFAULT)},
        {'g', look(c.green, DEFAULT)},
        {'y', look(c.yellow, DEFAULT)},
        {'Y', look(c.yellow, DEFAULT, true)},
        {'c', look(c.cyan, DEFAULT)},
        {'k', look(c.gray, DEFAULT)},
        {'A', c.active_tab},
        {'N', c.active_ah_tab},
        // On the stripe.
        {'s', look(DEFAULT, c.stripe)},
        {'v', look(c.white, c.stripe)},
        {'V', look(c.white, c.stripe, true)},
        {'R', look(c.red, c.stripe)},
        {'G', look(c.green, c.stripe)},
        {'E', look(c.yellow, c.stripe)},
        {'C', look(c.cyan, c.stripe)},
        {'K', look(c.gray, c.stripe)},
    };
}

// Apart from the stripe, these colours are named ones, which the terminal shows in its own shades,
// so they hold in both depths.
const Colours DARK = {colors::white,
                      colors::red,
                      colors::green,
                      colors::yellow,
                      colors::cyan,
                      colors::dark_gray,
                      Color::rgb(20, 20, 28),
                      look(colors::black, colors::white, true),
                      look(colors::black, colors::cyan, true)};

// Copies the 24-bit set and replaces the stripe, the one colour in it that a 256-colour terminal
// can't be sent as it is.
Colours dark_indexed() {
    Colours c = DARK;
    // The nearest fixed entry to 20, 20, 28 is the gray of level 18, the second of the gray steps:
    // 232 + 1.
    c.stripe = Color::indexed(233);
    return c;
}

// The light theme uses fixed entries of the 256-colour palette even in 24-bit mode, so again only
// the stripe depends on the depth. Entry 28, for instance, is 16 + 6 * 2, a green of level 135
// with no red or blue. Text that is white in the dark theme takes the terminal's default colour,
// which stays readable on a light ground.
const Colours LIGHT = {DEFAULT,
                       Color::indexed(160),
                       Color::indexed(28),
                       Color::indexed(130),
                       Color::indexed(30),
                       Color::indexed(243),
                       Color::rgb(232, 232, 240),
                       look(DEFAULT, DEFAULT, true, false, true),
                       look(Color::indexed(231), Color::indexed(30), true)};

Colours light_indexed() {
    Colours c = LIGHT;
    // The nearest fixed entry to 232, 232, 240 is the last gray, of level 238: 232 + 23.
    c.stripe = Color::indexed(255);
    return c;
}

// A legend of its own for frames without colour, in which only the attributes differ. Its letters
// are not those of the coloured legend: R here is plain reverse video, which stands in for the
// stripe, and Q is bold in reverse video, such as a symbol on a striped row or the active tab.
const std::vector<Mark> NO_COLOUR = {
    {' ', look(DEFAULT, DEFAULT)},
    {'B', look(DEFAULT, DEFAULT, true)},
    {'U', look(DEFAULT, DEFAULT, true, true)},
    {'R', look(DEFAULT, DEFAULT, false, false, true)},
    {'Q', look(DEFAULT, DEFAULT, true, false, true)},
};

// The marks of a theme are the same in 24-bit colour and in the 256-colour palette; only the legend's
// colours differ.
const std::vector<std::string> DARK_MARKS = screen(R"(
                                                                                                        
 g                             ggg  rrr  kkk                                                            
 kkkkkkkkkk           ggggg            rrrrr                  wwwww                                     
 kkkkkkkkkkkkWWWW             WWWW             WWW                                                      
 kkkkkkkkkkkkk                   YYYYyyy  YYYYyyy  YYYYYYYYyyy                                          
                                                                                    kkkkkkkkkkkkkkkkkkk 
                                                                                                        
 AAAAAAAAAA kkkkkkkkkkk kkkkkkkkkk kkkkkkkk kkkkkkkkkk kkkkkkk kkkkkkkkkkk kkkkkkk kkkkkk  yyyyyyyyy    
                                                                                                        
 HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH 
 WWWWWWW          wwwwwwww          ccccccc wwwwwwww          yyyyyyy                                   
 VVVVVVVssssssssssGGGGGGGGssssssssssCCCCCCCsGGGGGGGGssssssssssEEEEEEEssssssssssssssssssssssssssssssssss 
 WWWWWWW          kkkkkkkk          kkkkkkk kkkkkkkk          kkkkkkk                                   
 VVVVVVVssssssssssRRRRRRRRssssssssssvvvvvvvsRRRRRRRRssssssssssEEEEEEEssssssssssssssssssssssssssssssssss 
 yyy       yyyy         yyyyyyyyy       y         yyy        y       kkk                                
                                                                                                        )");

// Differs from the dark map only where that one has 'w' or 'v': the unchanged sector, the changes
// of zero and the weak relative volume. White is the default colour here, so those cells show as a
// blank or as 's'. Bold white stays visible as 'W' and 'V', because the attribute still sets it
// apart.
const std::vector<std::string> LIGHT_MARKS = screen(R"(
                                                                                                        
 g                             ggg  rrr  kkk                                                            
 kkkkkkkkkk           ggggg            rrrrr                                                            
 kkkkkkkkkkkkWWWW             WWWW             WWW                                                      
 kkkkkkkkkkkkk                   YYYYyyy  YYYYyyy  YYYYYYYYyyy                                          
                                                                                    kkkkkkkkkkkkkkkkkkk 
                                                                                                        
 AAAAAAAAAA kkkkkkkkkkk kkkkkkkkkk kkkkkkkk kkkkkkkkkk kkkkkkk kkkkkkkkkkk kkkkkkk kkkkkk  yyyyyyyyy    
                                                                                                        
 HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH 
 WWWWWWW                            ccccccc                   yyyyyyy                                   
 VVVVVVVssssssssssGGGGGGGGssssssssssCCCCCCCsGGGGGGGGssssssssssEEEEEEEssssssssssssssssssssssssssssssssss 
 WWWWWWW          kkkkkkkk          kkkkkkk kkkkkkkk          kkkkkkk                                   
 VVVVVVVssssssssssRRRRRRRRssssssssssssssssssRRRRRRRRssssssssssEEEEEEEssssssssssssssssssssssssssssssssss 
 yyy       yyyy         yyyyyyyyy       y         yyy        y       kkk                                
                                                                                                        )");

TEST(PaletteScreens, EachThemeInEachColourDepth) {
    const AppView app = searching();
    // The dark 24-bit look is the one the screen is drawn in: the palette changes nothing.
    EXPECT_EQ(draw(app, WIDTH, HEIGHT, Palette{}), draw(app, WIDTH, HEIGHT));
    const struct {
        const char* name;
        Palette palette;
        Colours colours;
        // A reference, so each case points at the map shared by the two depths of its theme and
        // makes no copy. The maps are at namespace scope and outlive the cases.
        const std::vector<std::string>& expected;
    } cases[] = {
        {"DarkTruecolor", Palette{}, DARK, DARK_MARKS},
        {"DarkIndexed", {ColorMode::Indexed, Theme::Dark}, dark_indexed(), DARK_MARKS},
        {"LightTruecolor", {ColorMode::Truecolor, Theme::Light}, LIGHT, LIGHT_MARKS},
        {"LightIndexed", {ColorMode::Indexed, Theme::Light}, light_indexed(), LIGHT_MARKS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The legend changes with the depth while the map stays. Were the stripe left in 24-bit
        // colour in an indexed frame, its cells would match no entry and come out as question
        // marks.
        EXPECT_EQ(marks(draw(app, WIDTH, HEIGHT, c.palette), legend(c.colours)), c.expected);
    }
}

// One map serves both themes, as the theme only chooses colours. Gains, losses and muted text have
// become plain cells here, while symbols, the search prompt, new highs and a strong relative
// volume are bold. The stripe turns into reverse video, so alternate rows can still be told apart.
TEST(PaletteScreens, NoColourInEitherTheme) {
    for (const Theme theme : {Theme::Dark, Theme::Light}) {
        EXPECT_EQ(marks(draw(searching(), WIDTH, HEIGHT, {ColorMode::None, theme}), NO_COLOUR), screen(R"(
                                                                                                        
                                                                                                        
                                                                                                        
             BBBB             BBBB             BBB                                                      
                                 BBBBBBB  BBBBBBB  BBBBBBBBBBB                                          
                                                                                                        
                                                                                                        
 QQQQQQQQQQ                                                                                BBBBBBBBB    
                                                                                                        
 UUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUU 
 BBBBBBB                            BBBBBBB                   BBBBBBB                                   
 QQQQQQQRRRRRRRRRRRRRRRRRRRRRRRRRRRRQQQQQQQRRRRRRRRRRRRRRRRRRRQQQQQQQRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR 
 BBBBBBB                                                                                                
 QQQQQQQRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRQQQQQQQRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR 
 BBB       BBBB         BBBBBBBBB       B         BBB        B                                          
                                                                                                        )"));
    }
}

// What reaches the terminal under NO_COLOR: attributes, and not one colour parameter (not even the
// default colours, 39 and 49), in a first frame and in the frame after a scroll.
TEST(PaletteScreens, NoColourSendsNoColourSequence) {
    AppView app = searching();
    const Palette none{ColorMode::None, Theme::Dark};
    const term::Buffer first = draw(app, WIDTH, HEIGHT, none);
    // The first frame is sent whole and the second as a difference from it, because the two take
    // separate paths to the terminal and either could send a colour.
    app.scroll = 1;
    const term::Buffer second = draw(app, WIDTH, HEIGHT, none);
    term::RenderState state;
    const std::string bytes = term::render_full(first, state) + term::render_diff(first, second, state);
    std::vector<unsigned> params;
    // Walks over every control sequence that starts with ESC and a bracket. The next search begins
    // one byte after the last start, so the loop always moves on, even when a sequence is skipped.
    for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
        // The first byte that is neither a digit nor a semicolon ends the parameters. Only a
        // sequence closed by 'm' sets attributes or colours; cursor moves end in another letter
        // and are passed over, and so is one with a question mark, where the scan stops at once.
        const std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || bytes[end] != 'm') continue;
        unsigned n = 0;
        // The closing 'm' is included in the loop because it ends the last number. With 0;1 before
        // the 'm', the semicolon stores 0 and the 'm' stores 1. A sequence with no number stores
        // 0, which is also what a terminal takes it to mean: a reset.
        for (std::size_t i = at + 2; i <= end; ++i) {
            if (bytes[i] == ';' || bytes[i] == 'm') {
                params.push_back(n);
                n = 0;
            } else {
                n = n * 10 + static_cast<unsigned>(bytes[i] - '0');
            }
        }
    }
    // Without this the check below would pass on an empty list, for example if the scan above
    // found no sequence at all.
    EXPECT_NE(std::count(params.begin(), params.end(), 7u), 0) << "reverse video is sent";
    // The list names what may be sent, so anything else fails, whatever form a colour takes: 31 is
    // not in it, nor is the 38 or 48 that opens a 256-colour or 24-bit one.
    const std::vector<unsigned> attributes = {0, 1, 4, 7, 22, 24, 27};  // reset, bold, underline, reverse, offs
    for (const unsigned p : params)
        EXPECT_NE(std::find(attributes.begin(), attributes.end(), p), attributes.end()) << "parameter " << p;
}

// Every role in every theme and depth. The looks without colour are the same in both themes.
TEST(RoleStyle, EveryRoleInEveryPalette) {
    // Sets only the text colour and leaves the ground unset. An unset ground doesn't equal one set
    // to the default, so the table also pins which of the two colours a role touches.
    const auto ink = [](Color c, bool bold = false, bool underlined = false, bool reversed = false) {
        return term::Style{.fg = c, .bold = bold, .underlined = underlined, .reversed = reversed};
    };
    // The counterpart for roles that only set the ground. It has no bold flag, so its second
    // argument is the underline: the cursor's row without colour is written as default,
    // underlined, reversed.
    const auto ground = [](Color c, bool underlined = false, bool reversed = false) {
        return term::Style{.bg = c, .underlined = underlined, .reversed = reversed};
    };
    const auto both = [](Color fg, Color bg, bool bold, bool reversed = false) {
        return term::Style{.fg = fg, .bg = bg, .bold = bold, .reversed = reversed};
    };
    const Color dark_stripe = Color::rgb(20, 20, 28), light_stripe = Color::rgb(232, 232, 240);
    const Color light_red = Color::indexed(160), light_green = Color::indexed(28), light_yellow = Color::indexed(130),
                light_cyan = Color::indexed(30), light_gray = Color::indexed(243);
    // Each row gives a role's look in five columns. The last one is for both themes, since without
    // colour they have to agree. Two depths differ only in the stripe's row, the one place where a
    // 24-bit colour is used.
    const struct {
        Role role;
        term::Style dark, dark_indexed, light, light_indexed, none;
    } cases[] = {
        {Role::None, {}, {}, {}, {}, {}},
        {Role::ActiveTab, both(colors::black, colors::white, true), both(colors::black, colors::white, true),
         both(DEFAULT, DEFAULT, true, true), both(DEFAULT, DEFAULT, true, true), both(DEFAULT, DEFAULT, true, true)},
        {Role::ActiveAhTab, both(colors::black, colors::cyan, true), both(colors::black, colors::cyan, true),
         both(Color::indexed(231), light_cyan, true), both(Color::indexed(231), light_cyan, true),
         both(DEFAULT, DEFAULT, true, true)},
        {Role::InactiveTab, ink(colors::dark_gray), ink(colors::dark_gray), ink(light_gray), ink(light_gray),
         ink(DEFAULT)},
        {Role::Search, ink(colors::yellow), ink(colors::yellow), ink(light_yellow), ink(light_yellow),
         ink(DEFAULT, true)},
        {Role::Filter, ink(colors::cyan), ink(colors::cyan), ink(light_cyan), ink(light_cyan), ink(DEFAULT, true)},
        {Role::Header, ink(colors::white, true, true), ink(colors::white, true, true), ink(DEFAULT, true, true),
         ink(DEFAULT, true, true), ink(DEFAULT, true, true)},
        {Role::AhHeader, ink(colors::cyan, true, true), ink(colors::cyan, true, true), ink(light_cyan, true, true),
         ink(light_cyan, true, true), ink(DEFAULT, true, true)},
        {Role::Symbol, ink(colors::white, true), ink(colors::white, true), ink(DEFAULT, true), ink(DEFAULT, true),
         ink(DEFAULT, true)},
        {Role::Gain, ink(colors::green), ink(colors::green), ink(light_green), ink(light_green), ink(DEFAULT)},
        {Role::Loss, ink(colors::red), ink(colors::red), ink(light_red), ink(light_red), ink(DEFAULT)},
        {Role::Unchanged, ink(colors::white), ink(colors::white), ink(DEFAULT), ink(DEFAULT), ink(DEFAULT)},
        {Role::Rvol, ink(colors::white), ink(colors::white), ink(DEFAULT), ink(DEFAULT), ink(DEFAULT)},
        {Role::StrongRvol, ink(colors::cyan), ink(colors::cyan), ink(light_cyan), ink(light_cyan), ink(DEFAULT, true)},
        {Role::NewHigh, ink(colors::yellow), ink(colors::yellow), ink(light_yellow), ink(light_yellow),
         ink(DEFAULT, true)},
        {Role::NewHighSymbol, ink(colors::yellow, true), ink(colors::yellow, true), ink(light_yellow, true),
         ink(light_yellow, true), ink(DEFAULT, true)},
        {Role::EvenRow, ground(DEFAULT), ground(DEFAULT), ground(DEFAULT), ground(DEFAULT), ground(DEFAULT)},
        {Role::Stripe, ground(dark_stripe), ground(Color::indexed(233)), ground(light_stripe),
         ground(Color::indexed(255)), ground(DEFAULT, false, true)},
        {Role::CursorRow, ground(colors::blue, true), ground(colors::blue, true), ground(colors::blue, true),
         ground(colors::blue, true), ground(DEFAULT, true, true)},
        {Role::Seen, ink(colors::white, true, true), ink(colors::white, true, true), ink(DEFAULT, true, true),
         ink(DEFAULT, true, true), ink(DEFAULT, true, true)},
        {Role::AlertLevel, ink(colors::yellow, true), ink(colors::yellow, true), ink(light_yellow, true),
         ink(light_yellow, true), ink(DEFAULT, true)},
        {Role::Pinned, ink(colors::yellow, true), ink(colors::yellow, true), ink(light_yellow, true),
         ink(light_yellow, true), ink(DEFAULT, true)},
        {Role::AlertNote, ink(colors::yellow, true), ink(colors::yellow, true), ink(light_yellow, true),
         ink(light_yellow, true), ink(DEFAULT, true)},
        {Role::AlertSymbol, ink(colors::cyan), ink(colors::cyan), ink(light_cyan), ink(light_cyan), ink(DEFAULT)},
        {Role::AlertWhat, ink(colors::yellow), ink(colors::yellow), ink(light_yellow), ink(light_yellow), ink(DEFAULT)},
        {Role::Muted, ink(colors::dark_gray), ink(colors::dark_gray), ink(light_gray), ink(light_gray), ink(DEFAULT)},
        {Role::Key, ink(colors::yellow), ink(colors::yellow), ink(light_yellow), ink(light_yellow), ink(DEFAULT, true)},
        {Role::Connected, ink(colors::green), ink(colors::green), ink(light_green), ink(light_green), ink(DEFAULT)},
        {Role::Disconnected, ink(colors::red), ink(colors::red), ink(light_red), ink(light_red), ink(DEFAULT)},
    };
    // An ASSERT, as the loop below relies on it: together with the check that row i holds role i,
    // it makes sure that each role appears exactly once. A new role therefore needs a row here, at
    // its place in the enum.
    ASSERT_EQ(std::size(cases), ROLE_COUNT) << "every role has a row";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Stops at the first row out of order, because all the rows after it would be reported
        // under the wrong role.
        ASSERT_EQ(c.role, static_cast<Role>(i));
        // Five looks become six palettes: the look without colour is expected twice, once for each
        // theme.
        const std::pair<Palette, term::Style> looks[] = {
            {{ColorMode::Truecolor, Theme::Dark}, c.dark},   {{ColorMode::Indexed, Theme::Dark}, c.dark_indexed},
            {{ColorMode::Truecolor, Theme::Light}, c.light}, {{ColorMode::Indexed, Theme::Light}, c.light_indexed},
            {{ColorMode::None, Theme::Dark}, c.none},        {{ColorMode::None, Theme::Light}, c.none},
        };
        for (const auto& [palette, expected] : looks) {
            // A copy, because the tags are cleared from it below. A tag goes only with a colour
            // that is set: a gain has one on its text and 0 on its ground, and the empty style of
            // Role::None has 0 on both.
            term::Style got = role_style(c.role, palette);
            // Each colour is tagged with the role; the rest is the look.
            EXPECT_EQ(got.fg_role, got.fg ? tag_of(c.role) : 0) << i;
            EXPECT_EQ(got.bg_role, got.bg ? tag_of(c.role) : 0) << i;
            // The expected styles carry no tags and the comparison takes in every field, so the
            // tags, already checked, are cleared first.
            got.fg_role = got.bg_role = 0;
            EXPECT_EQ(got, expected) << "role " << i << ", mode " << static_cast<int>(palette.mode) << ", theme "
                                     << static_cast<int>(palette.theme);
        }
        // The frame is drawn with styles::of and only then mapped to the palette, so the two
        // sources of the dark 24-bit look have to agree for every role.
        EXPECT_EQ(styles::of(c.role), role_style(c.role, Palette{})) << "drawn in the dark 24-bit look: " << i;
    }
}

// What a colour marks is still there without colour: the roles that only colour told apart from plain
// text are bold or in reverse video, except those whose text says it all (the signs of a change, the
// words of the status line) and those that only set text back (muted, a weak relative volume).
TEST(RoleStyle, WithoutColourEveryMarkThatNeedsOneKeepsIt) {
    // The roles allowed to look like plain text once colour is gone. A role that is added must
    // either get an attribute or be entered here.
    const Role said_by_text[] = {Role::None,      Role::InactiveTab, Role::Gain,      Role::Loss,
                                 Role::Unchanged, Role::Rvol,        Role::EvenRow,   Role::AlertSymbol,
                                 Role::AlertWhat, Role::Muted,       Role::Connected, Role::Disconnected};
    for (std::size_t i = 0; i < ROLE_COUNT; ++i) {
        const Role role = static_cast<Role>(i);
        // The dark theme alone is enough, since the table above expects the same look without
        // colour in both themes.
        const term::Style s = role_style(role, {ColorMode::None, Theme::Dark});
        EXPECT_TRUE(!s.fg || *s.fg == DEFAULT) << i;
        EXPECT_TRUE(!s.bg || *s.bg == DEFAULT) << i;
        const bool marked = s.bold || s.underlined || s.reversed;
        const bool by_text =
            std::find(std::begin(said_by_text), std::end(said_by_text), role) != std::end(said_by_text);
        // The two must differ, which checks both directions: a role outside the list needs an
        // attribute, and a role in the list must have none. So an entry left behind after its role
        // became bold fails as well.
        EXPECT_NE(marked, by_text) << "role " << i;
    }
}

// The palette maps cells by their roles, never by their colours: a cell tagged with a role takes the
// role's look whatever it was drawn in, and a colour drawn without a role means nothing (the old
// active tab's black on white is not taken for the active tab, nor yellow for a mark to make bold).
TEST(PaletteRoles, CellsAreMappedByRoleNotByColour) {
    // Five cells, each a different pairing of colour and tag: two drawn in colours that roles use
    // but with no tag, one tagged as a gain but drawn in blue, one in the stripe's exact colour
    // with no tag, and one tagged as the stripe but drawn in magenta. The colour and the tag point
    // to different answers, so the result shows which of them was followed.
    term::Buffer buf(term::Rect{0, 0, 5, 1});
    buf.set_string(0, 0, "a", term::Style{.fg = colors::black, .bg = colors::white}, 1);
    buf.set_string(1, 0, "b", term::Style{.fg = colors::yellow}, 1);
    buf.set_string(2, 0, "c", term::Style{.fg = colors::blue, .fg_role = tag_of(Role::Gain)}, 1);
    buf.set_string(3, 0, "d", term::Style{.bg = Color::rgb(20, 20, 28)}, 1);
    buf.set_string(4, 0, "e", term::Style{.bg = colors::magenta, .bg_role = tag_of(Role::Stripe)}, 1);
    // In the indexed row the fourth cell becomes 233 although it has no role: a 24-bit colour has
    // to be reduced for the terminal in any case. The light row shows that no role was read into
    // it, as it keeps 20, 20, 28 while the tagged stripe beside it turns light. Without colour,
    // the untagged cells lose their colours and get no attribute in return.
    const struct {
        Palette palette;
        std::vector<Look> looks;
    } cases[] = {
        {{ColorMode::Truecolor, Theme::Dark},
         {look(colors::black, colors::white), look(colors::yellow, DEFAULT), look(colors::blue, DEFAULT),
          look(DEFAULT, Color::rgb(20, 20, 28)), look(DEFAULT, colors::magenta)}},  // as drawn
        {{ColorMode::Indexed, Theme::Dark},
         {look(colors::black, colors::white), look(colors::yellow, DEFAULT), look(colors::green, DEFAULT),
          look(DEFAULT, Color::indexed(233)), look(DEFAULT, Color::indexed(233))}},
        {{ColorMode::Truecolor, Theme::Light},
         {look(colors::black, colors::white), look(colors::yellow, DEFAULT), look(Color::indexed(28), DEFAULT),
          look(DEFAULT, Color::rgb(20, 20, 28)), look(DEFAULT, Color::rgb(232, 232, 240))}},
        {{ColorMode::None, Theme::Light},
         {look(DEFAULT, DEFAULT), look(DEFAULT, DEFAULT), look(DEFAULT, DEFAULT), look(DEFAULT, DEFAULT),
          look(DEFAULT, DEFAULT, false, false, true)}},
    };
    for (const auto& c : cases) {
        // The palette is applied in place, so each case starts from a fresh copy. On a frame
        // already mapped, the second case would get the colours left by the first.
        term::Buffer frame = buf;
        apply_palette(frame, c.palette);
        for (std::uint16_t x = 0; x < 5; ++x)
            EXPECT_EQ(look_at(frame, x, 0), c.looks[x])
                << "cell " << x << ", mode " << static_cast<int>(c.palette.mode);
    }
}

// The roles survive the palette, so every cell of a frame in any palette still says what it shows:
// the same roles as the dark frame, cell by cell, on the after-hours tab with the cursor too.
TEST(PaletteRoles, EveryCellKeepsItsRoleInEveryPalette) {
    // The after-hours tab with a cursor brings in roles that the search frame lacks, such as its
    // own header and active tab and the cursor's row.
    AppView ah = market_app();
    ah.tab = AH_TAB;
    ah.cursor = RowCursor{"AFTR", 0, true};
    for (const AppView& app : {searching(), ah}) {
        // The default palette leaves the frame as drawn, so its tags are the ones the others are
        // held to.
        const term::Buffer dark = draw(app, WIDTH, HEIGHT);
        for (const Palette p : {Palette{ColorMode::Indexed, Theme::Dark}, Palette{ColorMode::None, Theme::Dark},
                                Palette{ColorMode::Truecolor, Theme::Light}, Palette{ColorMode::None, Theme::Light}}) {
            const term::Buffer other = draw(app, WIDTH, HEIGHT, p);
            for (std::uint16_t y = 0; y < HEIGHT; ++y) {
                for (std::uint16_t x = 0; x < WIDTH; ++x) {
                    // The two tags are compared apart because a cell can carry different roles in
                    // its text and its ground, as a symbol on a striped row does.
                    EXPECT_EQ(other.at(x, y).fg_role, dark.at(x, y).fg_role) << x << "," << y;
                    EXPECT_EQ(other.at(x, y).bg_role, dark.at(x, y).bg_role) << x << "," << y;
                }
            }
        }
    }
}

// Without colour, the roles of the frame are what tell its marks apart: the active after-hours tab
// and the cursor's row in reverse video, the cursor's row underlined as well, its header bold.
TEST(PaletteRoles, NoColourShowsTheAfterHoursTabAndTheCursor) {
    AppView app = market_app();
    app.tab = AH_TAB;
    app.cursor = RowCursor{"AFTR", 0, true};
    const term::Buffer buf = draw(app, WIDTH, HEIGHT, {ColorMode::None, Theme::Dark});
    // Reads the role of the text only. Where the ground is what counts, as for the active tab and
    // the cursor's row, the checks below read the other tag directly.
    const auto role_at = [&](std::uint16_t x, std::uint16_t y) { return role_of(buf.at(x, y).fg_role); };
    expect_look(buf, 7, "[9:AH]", look(DEFAULT, DEFAULT, true, false, true));
    EXPECT_EQ(role_at(1, 7), Role::InactiveTab);
    // The tab's column is looked up by its text, because it depends on the names of the tabs
    // before it.
    EXPECT_EQ(role_of(buf.at(static_cast<std::uint16_t>(*column_of(buf, 7, "[9:AH]")), 7).bg_role), Role::ActiveAhTab);
    expect_look(buf, 9, " Sym", look(DEFAULT, DEFAULT, true, true));
    EXPECT_EQ(role_at(1, 9), Role::AhHeader);
    // The cursor's row: the first row, its symbol bold as well.
    expect_look(buf, 10, "AFTR", look(DEFAULT, DEFAULT, true, true, true));
    // Column WIDTH - 1 is the box's border, so this is the last cell inside it. It shows that the
    // cursor's look runs across the whole row, while bold belongs to the symbol.
    EXPECT_EQ(look_at(buf, WIDTH - 2, 10), look(DEFAULT, DEFAULT, false, true, true));  // past the columns
    EXPECT_EQ(role_of(buf.at(1, 10).bg_role), Role::CursorRow);
    // Column 1 is the space before the symbol and column 2 its first letter. With the check above
    // this shows both roles on one row: the symbol in the text, the cursor in the ground.
    EXPECT_EQ(role_at(2, 10), Role::Symbol);
}

// The colours of a gain and a loss: each preset in each theme and depth, the user's own over it, and
// none at all under NO_COLOR. A 24-bit colour is the nearest fixed entry where the terminal lacks 24-bit
// colour; one of the 16 names is the terminal's own colour in every depth.
TEST(DirectionColours, EachPresetThemeDepthAndOverride) {
    // Their indexed forms in the table follow from the cube's levels. Sky blue, 86, 180, 233, is
    // nearest to 95, 175, 215, the steps 1, 3, 4: 16 + 36 + 18 + 4 = 74. Orange is nearest to 215,
    // 175, 0, which is 178, blue to 0, 95, 175, which is 25, and vermillion to 215, 95, 0, which
    // is 166.
    const Color sky_blue = Color::rgb(0x56, 0xb4, 0xe9), orange = Color::rgb(0xe6, 0x9f, 0x00),
                blue = Color::rgb(0x00, 0x72, 0xb2), vermillion = Color::rgb(0xd5, 0x5e, 0x00);
    // Fills the place of the gain's colour in a palette given by position, so that a case can set
    // the loss alone and expect the preset's colour for the gain.
    const std::optional<Color> own_none;
    const struct {
        const char* name;
        Palette palette;
        Color gain, loss;
    } cases[] = {
        {"DefaultDark", {ColorMode::Truecolor, Theme::Dark}, colors::green, colors::red},
        {"DefaultLightIndexed", {ColorMode::Indexed, Theme::Light}, Color::indexed(28), Color::indexed(160)},
        {"BlueOrangeDark", {ColorMode::Truecolor, Theme::Dark, Preset::BlueOrange}, sky_blue, orange},
        {"BlueOrangeDarkIndexed",
         {ColorMode::Indexed, Theme::Dark, Preset::BlueOrange},
         Color::indexed(74),
         Color::indexed(178)},
        {"BlueOrangeLight", {ColorMode::Truecolor, Theme::Light, Preset::BlueOrange}, blue, vermillion},
        {"BlueOrangeLightIndexed",
         {ColorMode::Indexed, Theme::Light, Preset::BlueOrange},
         Color::indexed(25),
         Color::indexed(166)},
        {"BlueOrangeNoColour", {ColorMode::None, Theme::Dark, Preset::BlueOrange}, DEFAULT, DEFAULT},
        // Red for a gain, as East Asian markets read it: named colours over the default preset.
        {"NamedOverDefault",
         {ColorMode::Truecolor, Theme::Dark, Preset::Default, colors::red, colors::green},
         colors::red,
         colors::green},
        {"NamedOverDefaultLight",
         {ColorMode::Truecolor, Theme::Light, Preset::Default, colors::red, colors::green},
         colors::red,
         colors::green},
        {"NamedOverDefaultIndexed",
         {ColorMode::Indexed, Theme::Dark, Preset::Default, colors::red, colors::green},
         colors::red,
         colors::green},
        // Only `up` given: the loss keeps the preset's colour.
        {"RgbUpOverBlueOrange",
         {ColorMode::Truecolor, Theme::Light, Preset::BlueOrange, Color::rgb(255, 0, 0)},
         Color::rgb(255, 0, 0),
         vermillion},
        {"RgbUpOverBlueOrangeIndexed",
         {ColorMode::Indexed, Theme::Dark, Preset::BlueOrange, Color::rgb(255, 0, 0)},
         Color::indexed(196),
         Color::indexed(178)},
        {"DownOnly",
         {ColorMode::Truecolor, Theme::Dark, Preset::Default, own_none, Color::rgb(1, 2, 3)},
         colors::green,
         Color::rgb(1, 2, 3)},
        {"OverrideNoColour",
         {ColorMode::None, Theme::Light, Preset::Default, colors::red, colors::green},
         DEFAULT,
         DEFAULT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tag is part of what is compared, so it must be there even without colour, where the
        // style still sets the default colour and keeps its role.
        EXPECT_EQ(role_style(Role::Gain, c.palette), (term::Style{.fg = c.gain, .fg_role = tag_of(Role::Gain)}));
        EXPECT_EQ(role_style(Role::Loss, c.palette), (term::Style{.fg = c.loss, .fg_role = tag_of(Role::Loss)}));
        // Nothing else changes: not the status mark, which is said in words, nor a change of zero.
        const Palette plain{c.palette.mode, c.palette.theme};
        for (std::size_t i = 0; i < ROLE_COUNT; ++i) {
            const Role role = static_cast<Role>(i);
            if (role != Role::Gain && role != Role::Loss) {
                EXPECT_EQ(role_style(role, c.palette), role_style(role, plain)) << "role " << i;
            }
        }
    }
}

// The preset reaches every cell that shows a direction, in the summary and the table, and only those.
TEST(DirectionColours, FrameInTheBlueOrangePreset) {
    // Indexed colour is used so that the two directions come out as the fixed entries 74 and 178,
    // neither of which the plain frame uses for them.
    const Palette palette{ColorMode::Indexed, Theme::Dark, Preset::BlueOrange};
    const AppView app = searching();
    // Drawn in the same depth and theme, so that the preset is the only difference between the two
    // frames.
    const term::Buffer plain = draw(app, WIDTH, HEIGHT, {ColorMode::Indexed, Theme::Dark});
    const term::Buffer frame = draw(app, WIDTH, HEIGHT, palette);
    EXPECT_EQ(screen_lines(frame), screen_lines(plain));
    unsigned gains = 0, losses = 0;
    for (std::uint16_t y = 0; y < HEIGHT; ++y) {
        for (std::uint16_t x = 0; x < WIDTH; ++x) {
            // Starts from the look in the plain frame and changes just the text colour, and only
            // for the two direction roles. Any other difference, in the ground, an attribute or a
            // cell with another role, fails.
            Look expected = look_at(plain, x, y);
            const auto role = role_of(frame.at(x, y).fg_role);
            if (role == Role::Gain) {
                expected.fg = Color::indexed(74);
                ++gains;
            }
            if (role == Role::Loss) {
                expected.fg = Color::indexed(178);
                ++losses;
            }
            EXPECT_EQ(look_at(frame, x, y), expected) << x << "," << y;
        }
    }
    // Both directions must have been met, or the loop would only have shown that two equal frames
    // are equal.
    EXPECT_GT(gains, 0u);
    EXPECT_GT(losses, 0u);
}

// No colour carries a direction alone: every run of cells shown as a gain holds a plus sign or an up
// arrow, and every run shown as a loss a minus sign or a down arrow, in each tab's table and the summary.
TEST(DirectionColours, EveryDirectionIsInTheTextToo) {
    AppView ah = market_app();
    ah.tab = AH_TAB;
    AppView gaps = market_app();
    // Tabs are counted from 0, so this is the one with the digit 4 in the bar.
    gaps.tab = 3;
    for (const AppView& app : {searching(), gaps, ah}) {
        const term::Buffer buf = draw(app, WIDTH, HEIGHT);
        unsigned runs = 0;
        for (std::uint16_t y = 0; y < HEIGHT; ++y) {
            std::uint16_t x = 0;
            // There is no step in the loop's head, so both branches have to move x on: by one cell
            // outside a direction, and past the whole run inside one.
            while (x < WIDTH) {
                const auto role = role_of(buf.at(x, y).fg_role);
                if (role != Role::Gain && role != Role::Loss) {
                    ++x;
                    continue;
                }
                std::string text;
                // A run ends where the role changes or the row does, and takes in the column's
                // padding: ABCD's change is eight cells, three spaces and then +3.2%. The sign is
                // therefore looked for in the run as a whole, not in each cell.
                for (; x < WIDTH && role_of(buf.at(x, y).fg_role) == role; ++x) text += buf.at(x, y).symbol;
                ++runs;
                // The arrows are searched for as strings because each takes several bytes in UTF-8
                // and doesn't fit in one char.
                const bool signed_up = text.find('+') != std::string::npos || text.find("▲") != std::string::npos;
                const bool signed_down = text.find('-') != std::string::npos || text.find("▼") != std::string::npos;
                // The opposite sign must be missing too, so a loss shown in a gain's colour fails
                // even if a plus sign stands in the same run. The lone dash of a missing value is
                // drawn as muted text and never gets here.
                EXPECT_TRUE(role == Role::Gain ? signed_up && !signed_down : signed_down && !signed_up)
                    << "row " << y << ": \"" << text << "\"";
            }
        }
        // Asks for at least three runs in each frame, so the test can't pass on a screen that
        // shows no directions.
        EXPECT_GT(runs, 2u) << "tab " << app.tab;
    }
}

}  // namespace
}  // namespace tw::testing
