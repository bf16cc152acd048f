/*
 * Input bytes are split into printable runs, control bytes and escape sequences. Runs end up as
 * cells in a row-major grid, while sequences move the cursor, change the drawing style or switch a
 * mode. Cursor, pending wrap and style persist between feed() calls, so a test can send several
 * frames and compare the screen after each one. No partial input is kept, so a sequence or
 * multibyte character must arrive whole within one call.
 */
#pragma once
// A small model of a terminal screen that understands exactly the sequences the renderer may send,
// with xterm's rules for pending wraps and for overwriting half of a wide character. Anything else
// is recorded as an error, so a test sees both a wrong screen and an unexpected byte.

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"
#include "term/render.hpp"

namespace term::testing {

class VtScreen {
public:
    // The product is taken in std::size_t because two 16-bit sides, such as 65535 by 65535, would
    // overflow int.
    VtScreen(std::uint16_t width, std::uint16_t height)
        : width_(width), height_(height), cells_(std::size_t{width} * height) {}

    // Collects over all feed() calls; nothing here clears it.
    std::vector<std::string> errors;
    bool cursor_visible = true;
    // Zero when begins and ends balance, negative when an end comes without its begin.
    int open_frames = 0;  // synchronized-output begins minus ends

    // Unchecked: x must be below the width, or the index runs into the next row. On a screen 10
    // wide, (3,2) is index 23.
    const Cell& at(unsigned x, unsigned y) const { return cells_[y * width_ + x]; }

    void feed(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const char c = bytes[i];
            if (c == '\x1b') {
                i = escape(bytes, i);
            } else if (c == '\r') {
                // Dropping the pending wrap matters after a full row: otherwise the next text
                // would be reported as wrapping.
                x_ = 0, wrap_ = false, ++i;
            } else if (c == '\n') {
                // The column is kept, since a line feed only moves down. On the last row the
                // cursor stays and the contents do not scroll.
                if (y_ + 1u >= height_)
                    errors.push_back("line feed on the last row scrolls");
                else
                    ++y_;
                wrap_ = false, ++i;
            } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                errors.push_back("control byte " + std::to_string(static_cast<int>(c)));
                ++i;
            } else {
                std::size_t end = i;
                // The casts keep UTF-8 bytes from 0x80 up in the run; where char is signed they
                // would be negative and pass for control bytes.
                while (end < bytes.size() && bytes[end] != '\x1b' && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
                       bytes[end] != 0x7f)
                    ++end;
                text(bytes.substr(i, end - i));
                i = end;
            }
        }
    }

    // Differences from `buf`, one text per differing cell (empty when the screen shows the buffer).
    std::vector<std::string> differences(const Buffer& buf) const {
        std::vector<std::string> out;
        for (unsigned y = 0; y < height_; ++y)
            for (unsigned x = 0; x < width_; ++x) {
                const Cell& want = buf.at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
                const Cell& got = at(x, y);
                // A wide character's second cell shows the first one's colours, whatever the buffer says.
                const bool same = want.symbol.empty() ? got.symbol.empty() : want == got;
                // The message names symbols only, so a mismatch in colour alone reads as want 'a'
                // got 'a'.
                if (!same)
                    out.push_back("(" + std::to_string(x) + "," + std::to_string(y) + ") want '" + want.symbol +
                                  "' got '" + got.symbol + "'");
            }
        return out;
    }

private:
    Cell& cell(unsigned x, unsigned y) { return cells_[y * width_ + x]; }

    void text(std::string_view run) {
        std::size_t pos = 0;
        std::string symbol;
        unsigned w = 0;
        while (term::detail::next_cluster(run, pos, symbol, w)) {
            // A cluster without width takes no cell and is dropped.
            if (w == 0) continue;
            // The last column was already filled. On a screen 5 wide, "abcde" leaves x_ at 4 with
            // the wrap pending, and a following "f" is reported and lands in column 0 of the next
            // row, or of the same row at the bottom.
            if (wrap_) {
                errors.push_back("text written past the right edge wraps");
                wrap_ = false;
                x_ = 0;
                if (y_ + 1u < height_) ++y_;
            }
            // The rest of the run is dropped too.
            if (x_ + w > width_) {
                errors.push_back("wide character at the last column");
                return;
            }
            // An empty symbol marks the second half of a wide character. Writing there destroys
            // the character, so its first half becomes a blank. Both neighbour checks must come
            // before put(), which overwrites the evidence.
            if (cell(x_, y_).symbol.empty() && x_ > 0) cell(x_ - 1, y_).symbol = " ";
            // The mirror case: the first half is being overwritten, so the orphaned second half
            // becomes a blank and keeps its colours.
            if (x_ + w < width_ && cell(x_ + w, y_).symbol.empty()) cell(x_ + w, y_).symbol = " ";
            put(x_, symbol);
            if (w == 2) put(x_ + 1, "");
            x_ += w;
            // The cursor never rests outside the row: at width 5, an x_ of 5 goes back to 4 and
            // the wrap is remembered instead.
            if (x_ >= width_) x_ = width_ - 1u, wrap_ = true;
        }
    }

    void put(unsigned x, std::string_view symbol) {
        Cell& c = cell(x, y_);
        c.symbol = symbol;
        c.fg = sgr_.fg, c.bg = sgr_.bg, c.bold = sgr_.bold, c.underlined = sgr_.underlined, c.reversed = sgr_.reversed;
    }

    // Splits at semicolons, keeping empty places as 0: "5;;7" gives 5, 0, 7. A part that is not a
    // number or does not fit also stays 0, because from_chars then leaves v alone.
    static std::vector<unsigned> numbers(std::string_view params) {
        std::vector<unsigned> out;
        if (params.empty()) return out;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = params.find(';', start);
            const std::string_view part = params.substr(start, end == std::string_view::npos ? end : end - start);
            unsigned v = 0;
            std::from_chars(part.data(), part.data() + part.size(), v);
            out.push_back(v);
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        return out;
    }

    // Returns the index where feed() goes on. For "\x1b[2;5H" at i the parameters are "2;5", the
    // final byte is 'H' and the result is i + 6.
    std::size_t escape(std::string_view b, std::size_t i) {
        if (i + 1 >= b.size() || b[i + 1] != '[') {
            errors.push_back("escape that is not a control sequence");
            // Skips the escape byte alone, so what follows is read as ordinary input.
            return i + 1;
        }
        std::size_t j = i + 2;
        while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x30 && static_cast<unsigned char>(b[j]) <= 0x3f)
            ++j;
        if (j >= b.size()) {
            errors.push_back("unterminated control sequence");
            return j;
        }
        const std::string_view params = b.substr(i + 2, j - i - 2);
        const char f = b[j];
        if (!params.empty() && params[0] == '?')
            private_mode(params.substr(1), f);
        else
            csi(params, f);
        return j + 1;
    }

    // The whole parameter text must match, so a combined list such as "25;2026" is an error.
    void private_mode(std::string_view p, char f) {
        if (p == "2026" && f == 'h')
            ++open_frames;
        else if (p == "2026" && f == 'l')
            --open_frames;
        else if (p == "25" && (f == 'h' || f == 'l'))
            cursor_visible = f == 'h';
        else
            errors.push_back("private mode ?" + std::string(p) + f);
    }

    void csi(std::string_view params, char f) {
        const std::vector<unsigned> n = numbers(params);
        // A missing or zero parameter counts as 1, so a bare 'H' goes to the top left corner.
        const auto arg = [&](std::size_t k) { return k < n.size() && n[k] != 0 ? n[k] : 1u; };
        // Signed arithmetic lets a move past the left or top edge go negative and clamp to 0
        // instead of wrapping round. Clamping needs a screen of at least one cell each way.
        const auto clamp_x = [&](long v) { return static_cast<unsigned>(std::clamp<long>(v, 0, width_ - 1L)); };
        const auto clamp_y = [&](long v) { return static_cast<unsigned>(std::clamp<long>(v, 0, height_ - 1L)); };
        switch (f) {
            case 'H': y_ = clamp_y(arg(0) - 1L), x_ = clamp_x(arg(1) - 1L); break;
            case 'A': y_ = clamp_y(long{y_} - arg(0)); break;
            case 'B': y_ = clamp_y(long{y_} + arg(0)); break;
            case 'C': x_ = clamp_x(long{x_} + arg(0)); break;
            case 'D': x_ = clamp_x(long{x_} - arg(0)); break;
            case 'G': x_ = clamp_x(arg(0) - 1L); break;
            case 'J':
                if (params != "2") errors.push_back("erase " + std::string(params));
                // Blanks take the current background but no other attribute, and the cursor stays
                // put. This runs even for an erase reported as an error.
                for (Cell& c : cells_) c = Cell{" ", Color{}, sgr_.bg, false, false};
                break;
            case 'm': sgr(n); break;
            default: errors.push_back(std::string("control sequence final ") + f);
        }
        wrap_ = false;
    }

    void sgr(const std::vector<unsigned>& n) {
        if (n.empty()) {
            sgr_ = Sgr{};
            return;
        }
        // Codes apply from left to right, so a later one overrides an earlier one.
        for (std::size_t k = 0; k < n.size(); ++k) {
            const unsigned v = n[k];
            if (v == 0)
                sgr_ = Sgr{};
            else if (v == 1)
                sgr_.bold = true;
            else if (v == 22)
                sgr_.bold = false;
            else if (v == 4)
                sgr_.underlined = true;
            else if (v == 24)
                sgr_.underlined = false;
            else if (v == 7)
                sgr_.reversed = true;
            else if (v == 27)
                sgr_.reversed = false;
            else if (v == 39)
                sgr_.fg = Color{};
            else if (v == 49)
                sgr_.bg = Color{};
            else if ((v == 38 || v == 48) && k + 2 < n.size() && n[k + 1] == 5) {
                (v == 38 ? sgr_.fg : sgr_.bg) = Color::indexed(static_cast<std::uint8_t>(n[k + 2]));
                // Steps over the colour's arguments; the loop adds one more. In 38;5;10;1 the
                // index goes from 0 to 2, then 3, where 1 sets bold.
                k += 2;
            } else if ((v == 38 || v == 48) && k + 4 < n.size() && n[k + 1] == 2) {
                (v == 38 ? sgr_.fg : sgr_.bg) =
                    Color::rgb(static_cast<std::uint8_t>(n[k + 2]), static_cast<std::uint8_t>(n[k + 3]),
                               static_cast<std::uint8_t>(n[k + 4]));
                k += 4;
            } else {
                // A colour cut short also ends here, and its arguments are then read as codes of
                // their own: 38;5 reports both 38 and 5.
                errors.push_back("SGR " + std::to_string(v));
            }
        }
    }

    unsigned width_, height_;
    std::vector<Cell> cells_;
    unsigned x_ = 0, y_ = 0;
    bool wrap_ = false;
    Sgr sgr_;
};

}  // namespace term::testing
