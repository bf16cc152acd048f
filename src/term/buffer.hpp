#pragma once
// A grid of cells, each holding one grapheme cluster with its colours and attributes.
//
// Text written into a buffer is measured with utf8proc (ambiguous-width characters count 1) and split
// into grapheme clusters, so combining marks and emoji sequences stay in one cell. Text from outside
// can never reach the terminal as a command: every control character (C0 0x00-0x1f, DEL 0x7f and
// C1 U+0080-U+009F) and every byte that is not valid UTF-8 is written as U+FFFD, the replacement
// character, one cell each. Clusters of no display width of their own (a lone combining mark, a
// zero-width space, a bidirectional override) are dropped, since they would join the neighbouring cell.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/layout.hpp"

namespace term {

struct Color {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0, r = 0, g = 0, b = 0;

    static constexpr Color default_color() { return Color{}; }
    static constexpr Color indexed(std::uint8_t i) { return Color{Kind::Indexed, i, 0, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color{Kind::Rgb, 0, r, g, b}; }
    bool operator==(const Color&) const = default;
};

namespace colors {
inline constexpr Color black = Color::indexed(0);
inline constexpr Color red = Color::indexed(1);
inline constexpr Color green = Color::indexed(2);
inline constexpr Color yellow = Color::indexed(3);
inline constexpr Color blue = Color::indexed(4);
inline constexpr Color magenta = Color::indexed(5);
inline constexpr Color cyan = Color::indexed(6);
inline constexpr Color gray = Color::indexed(7);
inline constexpr Color dark_gray = Color::indexed(8);
inline constexpr Color white = Color::indexed(15);
}  // namespace colors

// What a colour stands for, as an opaque tag that the drawing code gives it and a palette maps to the
// colours of the user's theme; 0 is none (a colour shown as it is). The buffer and the renderer attach
// no meaning to it.
using RoleTag = std::uint8_t;

// A patch: std::nullopt leaves the cell's colour unchanged; false leaves an attribute unchanged.
// `reversed` is reverse video: the terminal swaps the cell's two colours. A colour that the patch sets
// takes its role tag with it (none unless the patch names one).
struct Style {
    std::optional<Color> fg = std::nullopt, bg = std::nullopt;
    bool bold = false, underlined = false, reversed = false;
    RoleTag fg_role = 0, bg_role = 0;

    Style& with_fg(Color c) {
        fg = c;
        return *this;
    }
    Style& with_bg(Color c) {
        bg = c;
        return *this;
    }
    Style& with_bold() {
        bold = true;
        return *this;
    }
    Style& with_underlined() {
        underlined = true;
        return *this;
    }
    Style& with_reversed() {
        reversed = true;
        return *this;
    }
    bool operator==(const Style&) const = default;
};

struct Cell {
    std::string symbol = " ";  // one grapheme cluster; "" for the continuation cell of a wide character
    Color fg, bg;
    bool bold = false, underlined = false, reversed = false;
    RoleTag fg_role = 0, bg_role = 0;  // what the two colours stand for

    void apply(const Style& s);
    // The same on the terminal: the symbol, the colours and the attributes, whatever the role tags.
    bool looks_like(const Cell& other) const {
        return symbol == other.symbol && fg == other.fg && bg == other.bg && bold == other.bold &&
               underlined == other.underlined && reversed == other.reversed;
    }
    bool operator==(const Cell&) const = default;
};

class Buffer {
public:
    explicit Buffer(Rect area);

    Rect area() const { return area_; }
    // Absolute coordinates; a cell outside the area is a programming error and throws std::out_of_range.
    Cell& at(std::uint16_t x, std::uint16_t y);
    const Cell& at(std::uint16_t x, std::uint16_t y) const;

    // Writes text from (x, y), at most max_width cells and never past the buffer's right edge;
    // returns the x after the last cell written. A wide character that would only half fit is not
    // drawn: a blank takes its one remaining cell.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style,
                             std::uint16_t max_width);
    void set_style(Rect r, const Style& style);    // patch every cell of r that lies inside the buffer
    void reset();                                  // every cell blank, default colours, no attributes
    std::string line_text(std::uint16_t y) const;  // the row's symbols concatenated (for tests)
    // All cells, row by row from the area's top-left corner.
    std::span<const Cell> cells() const { return cells_; }
    std::span<Cell> cells() { return cells_; }

    bool operator==(const Buffer&) const = default;
    // The same on the terminal, cell by cell (Cell::looks_like).
    bool looks_like(const Buffer& other) const;

private:
    std::size_t index(std::uint16_t x, std::uint16_t y) const;
    void put(std::uint16_t x, std::uint16_t y, std::string_view symbol, unsigned width, const Style& style);

    Rect area_;
    std::vector<Cell> cells_;
};

// The number of cells `text` takes when written with Buffer::set_string and no clipping (saturating).
std::uint16_t display_width(std::string_view text);

// Calls fn(symbol, width) for every cell-sized piece of `text` as set_string lays it out: grapheme
// clusters with controls and invalid bytes replaced, width 1 or 2; zero-width clusters are skipped.
// Stops early when fn returns false.
template <class Fn>
void for_each_cluster(std::string_view text, Fn&& fn);

namespace detail {
// Splits off the next cluster of `text` from `pos`. Returns false at the end of the text.
// `symbol` receives the cluster's bytes (replacements applied), `width` its cells (0 = skip it).
bool next_cluster(std::string_view text, std::size_t& pos, std::string& symbol, unsigned& width);
}  // namespace detail

template <class Fn>
void for_each_cluster(std::string_view text, Fn&& fn) {
    std::size_t pos = 0;
    std::string symbol;
    unsigned width = 0;
    while (detail::next_cluster(text, pos, symbol, width)) {
        if (width == 0) continue;
        if (!fn(std::string_view{symbol}, width)) return;
    }
}

}  // namespace term
