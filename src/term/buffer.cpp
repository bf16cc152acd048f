/*
 * Cuts text into pieces that fill one or two cells and stores them in a grid. next_cluster finds
 * and measures a piece, and both display_width and set_string walk the text through it, so
 * measuring and drawing agree. set_string hands each piece to put, which keeps the grid's main
 * rule: a two-cell character is a head cell followed by a cell whose symbol is empty. Access by
 * coordinates goes through index, which checks bounds and maps absolute positions to row-major
 * storage.
 */
#include "term/buffer.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <utf8proc.h>

#include "base/utf8.hpp"

namespace term {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
// Marks beyond this many bytes in one cluster are dropped, so a run of thousands of combining
// marks cannot make one cell arbitrarily large.
constexpr std::size_t MAX_CLUSTER_BYTES = 48;

struct Decoded {
    char32_t cp = 0;
    std::size_t len = 1;
    bool valid = false;
};

// Strict UTF-8; an invalid or incomplete sequence consumes one byte so that decoding resynchronises
// on the next one.
Decoded decode(std::string_view s, std::size_t pos) {
    const tw::utf8::Decoded d = tw::utf8::decode(s.substr(pos));
    if (d.fault != tw::utf8::Fault::None) return {};
    return {d.code, d.length, true};
}

bool is_control(char32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

unsigned char_width(char32_t cp) {
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    return w < 0 ? 0u : static_cast<unsigned>(w);
}

}  // namespace

namespace detail {

// A call that returns true has moved pos forward by at least one byte, so a loop over it ends.
bool next_cluster(std::string_view text, std::size_t& pos, std::string& symbol, unsigned& width) {
    symbol.clear();
    width = 0;
    if (pos >= text.size()) return false;
    // Printable ASCII followed by ASCII is a cluster of its own: no table look-up needed.
    const auto lead = static_cast<unsigned char>(text[pos]);
    // A non-ASCII byte after the lead may be a combining mark, so "e" before U+0301 takes the
    // slower path.
    if (lead >= 0x20 && lead < 0x7F && (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
        symbol.assign(1, static_cast<char>(lead));
        width = 1;
        ++pos;
        return true;
    }
    const Decoded first = decode(text, pos);
    pos += first.len;
    if (!first.valid || is_control(first.cp)) {
        symbol = REPLACEMENT;
        width = 1;
        return true;
    }
    symbol.append(text.substr(pos - first.len, first.len));
    unsigned w = char_width(first.cp);
    // utf8proc keeps context here between calls, for break rules that look further back than the
    // previous code point, such as the pairing of regional indicators in flags. It must start at 0
    // for each cluster.
    utf8proc_int32_t state = 0;
    auto prev = static_cast<utf8proc_int32_t>(first.cp);
    while (pos < text.size()) {
        const Decoded next = decode(text, pos);
        if (!next.valid || is_control(next.cp)) break;
        const auto cp = static_cast<utf8proc_int32_t>(next.cp);
        if (utf8proc_grapheme_break_stateful(prev, cp, &state)) break;
        // Past the limit the bytes are left out but pos still advances: an "e" with a long run of
        // two-byte marks keeps 23 of them, 47 bytes in all.
        if (symbol.size() + next.len <= MAX_CLUSTER_BYTES) symbol.append(text.substr(pos, next.len));
        // The widest code point counts, not the sum: "e" with U+0301 gives max(1, 0) = 1.
        w = std::max(w, char_width(next.cp));
        prev = cp;
        pos += next.len;
    }
    width = std::min(w, 2u);
    return true;
}

}  // namespace detail

std::uint16_t display_width(std::string_view text) {
    unsigned total = 0;
    for_each_cluster(text, [&](std::string_view, unsigned w) {
        total += w;
        // Stops scanning once the result is saturated; a wide cluster can take total from 65534 to
        // 65536, hence the clamp below.
        return total < std::numeric_limits<std::uint16_t>::max();
    });
    return static_cast<std::uint16_t>(std::min<unsigned>(total, std::numeric_limits<std::uint16_t>::max()));
}

void Cell::apply(const Style& s) {
    if (s.fg) {
        fg = *s.fg;
        fg_role = s.fg_role;
    }
    if (s.bg) {
        bg = *s.bg;
        bg_role = s.bg_role;
    }
    if (s.bold) bold = true;
    if (s.underlined) underlined = true;
    if (s.reversed) reversed = true;
}

Buffer::Buffer(Rect area) : area_(area), cells_(std::size_t{area.width} * area.height) {}

// Takes absolute coordinates: in an area at (2, 1) that is 10 wide, cell (4, 3) is at 2 * 10 + 2 =
// 22.
std::size_t Buffer::index(std::uint16_t x, std::uint16_t y) const {
    if (!area_.contains(x, y)) throw std::out_of_range("cell outside the buffer");
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + static_cast<std::uint16_t>(x - area_.x);
}

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) { return cells_[index(x, y)]; }
const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)]; }

// The caller must keep x + width within the row: with width 2 in the last column, at() throws
// after the head has already been written.
void Buffer::put(std::uint16_t x, std::uint16_t y, std::string_view symbol, unsigned width, const Style& style) {
    // Overwriting half of a wide character leaves its other half as a blank, never half a glyph.
    if (at(x, y).symbol.empty() && x > area_.x) at(static_cast<std::uint16_t>(x - 1), y).symbol = " ";
    const unsigned after = x + width;
    if (after < area_.right() && at(static_cast<std::uint16_t>(after), y).symbol.empty())
        at(static_cast<std::uint16_t>(after), y).symbol = " ";
    Cell& head = at(x, y);
    head.symbol.assign(symbol);
    head.apply(style);
    if (width == 2) {
        Cell& tail = at(static_cast<std::uint16_t>(x + 1), y);
        tail.symbol.clear();
        tail.apply(style);
    }
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style,
                                 std::uint16_t max_width) {
    if (!area_.contains(x, y)) return x;
    const unsigned limit = std::min<unsigned>(area_.right(), unsigned{x} + max_width);
    unsigned cx = x;
    for_each_cluster(text, [&](std::string_view symbol, unsigned w) {
        if (cx >= limit) return false;
        // With limit 10 and cx 9, a width of 2 would reach 11, so column 9 gets a blank and 10 is
        // returned.
        if (cx + w > limit) {
            put(static_cast<std::uint16_t>(cx), y, " ", 1, style);
            ++cx;
            return false;
        }
        put(static_cast<std::uint16_t>(cx), y, symbol, w, style);
        cx += w;
        return true;
    });
    return static_cast<std::uint16_t>(cx);
}

void Buffer::set_style(Rect r, const Style& style) {
    const Rect clip = r.intersection(area_);
    for (unsigned y = clip.y; y < clip.bottom(); ++y)
        for (unsigned x = clip.x; x < clip.right(); ++x)
            at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)).apply(style);
}

bool Buffer::looks_like(const Buffer& other) const {
    return area_ == other.area_ && std::equal(
                                       cells_.begin(), cells_.end(), other.cells_.begin(), other.cells_.end(),
                                       [](const Cell& a, const Cell& b) { return a.looks_like(b); });
}

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

// Continuation cells add nothing, so a wide character appears once; blank cells add their space,
// also at the end of the row.
std::string Buffer::line_text(std::uint16_t y) const {
    std::string out;
    if (y < area_.y || y >= area_.bottom()) return out;
    for (unsigned x = area_.x; x < area_.right(); ++x) out += at(static_cast<std::uint16_t>(x), y).symbol;
    return out;
}

}  // namespace term
