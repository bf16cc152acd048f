/*
 * Turns a buffer into the escape sequences and text that make a terminal show it, writing just the
 * cells that look different from the previous frame. Writer walks the cells row by row, and for
 * each one it writes it picks a short cursor move, then a short style change, then the symbol.
 * RenderState carries what is known of the terminal's cursor, style and cursor visibility from one
 * frame to the next. It is updated as bytes are appended, so the output of each call must reach
 * the terminal whole and in order.
 */
#include "term/render.hpp"

#include <charconv>
#include <span>

#include "base/utf8.hpp"

namespace term {

namespace {

void append_number(std::string& out, unsigned n) {
    char digits[12];
    const auto res = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, res.ptr);
}

// A count of 1 is left out because it is the default for cursor moves: one step right is ESC[C,
// three are ESC[3C. Callers pass at least 1.
void append_csi(std::string& out, unsigned n, char final_byte) {
    out += "\x1b[";
    if (n != 1) append_number(out, n);
    out += final_byte;
}

// Appends bare parameters, without the introducer or the final m, so that several can share one
// sequence; red as a foreground of Kind::Rgb gives 38;2;255;0;0.
void append_color(std::string& out, const Color& c, bool foreground) {
    switch (c.kind) {
        case Color::Kind::Default: out += foreground ? "39" : "49"; return;
        case Color::Kind::Indexed:
            out += foreground ? "38;5;" : "48;5;";
            append_number(out, c.index);
            return;
        case Color::Kind::Rgb:
            out += foreground ? "38;2;" : "48;2;";
            append_number(out, c.r);
            out += ';';
            append_number(out, c.g);
            out += ';';
            append_number(out, c.b);
            return;
    }
}

void append_param(std::string& params, std::string_view p) {
    if (!params.empty()) params += ';';
    params += p;
}

void append_color_param(std::string& params, const Color& c, bool foreground) {
    if (!params.empty()) params += ';';
    append_color(params, c, foreground);
}

// Names just the differences. The result is empty when both styles are equal, and ESC[m with no
// parameters is a full reset, so set_sgr has to return before that case.
std::string sgr_incremental(const Sgr& from, const Sgr& to) {
    std::string params;
    if (from.bold != to.bold) append_param(params, to.bold ? "1" : "22");
    if (from.underlined != to.underlined) append_param(params, to.underlined ? "4" : "24");
    if (from.reversed != to.reversed) append_param(params, to.reversed ? "7" : "27");
    if (from.fg != to.fg) append_color_param(params, to.fg, true);
    if (from.bg != to.bg) append_color_param(params, to.bg, false);
    return params;
}

// Independent of the current style, so it also works when that is unknown; after the 0, defaults
// need no mention.
std::string sgr_from_reset(const Sgr& to) {
    std::string params = "0";
    if (to.bold) append_param(params, "1");
    if (to.underlined) append_param(params, "4");
    if (to.reversed) append_param(params, "7");
    if (to.fg != Color{}) append_color_param(params, to.fg, true);
    if (to.bg != Color{}) append_color_param(params, to.bg, false);
    return params;
}

void set_sgr(std::string& out, RenderState& state, const Sgr& target) {
    // An unknown style (no value) never equals the target, so it always leads to output.
    if (state.sgr == target) return;
    std::string params = sgr_from_reset(target);
    if (state.sgr) {
        std::string inc = sgr_incremental(*state.sgr, target);
        // Adding bold to indexed colour 1 takes "1" rather than "0;1;38;5;1", while going from
        // bold to plain takes "0" rather than "22".
        if (inc.size() < params.size()) params = std::move(inc);
    }
    out += "\x1b[";
    out += params;
    out += 'm';
    state.sgr = target;
}

Sgr sgr_of(const Cell& c) { return Sgr{c.fg, c.bg, c.bold, c.underlined, c.reversed}; }

// Terminals disagree on the width of emoji and of multi-code-point clusters; after writing one the
// cursor position is treated as unknown, so the next cell is placed with an explicit move.
bool width_uncertain(std::string_view symbol, bool wide) {
    if (symbol.empty() || static_cast<unsigned char>(symbol[0]) < 0x80) return false;
    // A symbol longer than its lead byte announces holds more than one code point.
    if (tw::utf8::sequence_length(static_cast<unsigned char>(symbol[0])) != symbol.size()) return true;
    if (!wide) return false;
    const char32_t cp = tw::utf8::decode(symbol).code;
    return cp >= 0x1F000 || (cp >= 0x2300 && cp <= 0x2BFF);
}

// Positions count from 0 and the terminal from 1, and omitted parameters mean 1: (4, 0) gives
// ESC[1;5H, (0, 4) gives ESC[5H.
std::string absolute_move(Position to) {
    std::string s = "\x1b[";
    if (to.x == 0 && to.y == 0) return s + "H";
    append_number(s, to.y + 1u);
    if (to.x != 0) {
        s += ';';
        append_number(s, to.x + 1u);
    }
    s += 'H';
    return s;
}

// Moves vertically first, which keeps the column, then horizontally by the shorter of a step count
// and an absolute column. From column 100 to 3, ESC[4G beats ESC[97D.
std::string relative_move(Position from, Position to) {
    std::string s;
    if (to.y > from.y)
        append_csi(s, to.y - from.y, 'B');
    else if (to.y < from.y)
        append_csi(s, from.y - to.y, 'A');
    if (to.x == from.x) return s;
    if (to.x == 0) return s + "\r";
    std::string rel, abs;
    if (to.x > from.x)
        append_csi(rel, to.x - from.x, 'C');
    else
        append_csi(rel, from.x - to.x, 'D');
    abs = "\x1b[";
    append_number(abs, to.x + 1u);
    abs += 'G';
    return s + (rel.size() <= abs.size() ? rel : abs);
}

// Lives for one pass and holds references and spans into its arguments, which must outlive it.
// Both buffers must have the same area, since one index serves both; render_diff_into checks this
// and full_body builds its blank buffer to match.
class Writer {
public:
    Writer(std::string& out, const Buffer& prev, const Buffer& cur, RenderState& state)
        : out_(out), prev_(prev.cells()), cur_(cur.cells()), area_(cur.area()), state_(state) {}

    void run() {
        for (unsigned y = 0; y < area_.height; ++y) {
            row_ = std::size_t{y} * area_.width;
            y_ = static_cast<std::uint16_t>(area_.y + y);
            unsigned x = 0;
            while (x < area_.width) x = visit(x);
        }
    }

private:
    // x is relative to the area's left edge, within the current row.
    const Cell& cur(unsigned x) const { return cur_[row_ + x]; }
    // A role tag that changes with no change of look needs no bytes.
    bool changed(unsigned x) const { return !cur_[row_ + x].looks_like(prev_[row_ + x]); }
    // The head is recognised by the empty symbol after it, so the last column never counts as one
    // and visit can step by two without leaving the row.
    bool is_wide_head(unsigned x) const {
        return !cur(x).symbol.empty() && x + 1 < area_.width && cur(x + 1).symbol.empty();
    }
    std::uint16_t column(unsigned x) const { return static_cast<std::uint16_t>(area_.x + x); }

    // Handles the cell at x; returns the next x to look at.
    unsigned visit(unsigned x) {
        const Cell& c = cur(x);
        if (is_wide_head(x)) {
            // The terminal draws both halves as one glyph, so a change in either rewrites the
            // whole, in the head's style.
            if (changed(x) || changed(x + 1)) write(x, c.symbol, sgr_of(c), true);
            return x + 2u;
        }
        if (!changed(x)) return x + 1u;
        // A continuation cell without its wide character before it is shown as a blank.
        write(x, c.symbol.empty() ? std::string_view{" "} : std::string_view{c.symbol}, sgr_of(c), false);
        return x + 1u;
    }

    void move_to(Position to) {
        // Without a known cursor, just the absolute move is possible. Otherwise the shortest
        // candidate wins, and on a tie the absolute move stays.
        if (state_.cursor == to) return;
        std::string best = absolute_move(to);
        if (state_.cursor) {
            const Position from = *state_.cursor;
            std::string rel = relative_move(from, to);
            if (rel.size() < best.size()) best = std::move(rel);
            // Each gap cell costs one byte, so a distance not below best's length is not worth
            // trying. From column 10 to 12 in row 3, ESC[4;13H takes 7 bytes, ESC[2C takes 4 and
            // rewriting the two cells takes 2.
            if (from.y == to.y && from.x < to.x && std::size_t{to.x} - from.x < best.size()) {
                std::string gap;
                if (gap_rewrite(from.x, to.x, gap) && gap.size() < best.size()) best = std::move(gap);
            }
        }
        out_ += best;
        state_.cursor = to;
    }

    // Rewriting unchanged plain cells is shorter than a move over a gap of a cell or two.
    bool gap_rewrite(unsigned from, unsigned to, std::string& gap) const {
        for (unsigned x = from - area_.x; x < to - area_.x; ++x) {
            const Cell& c = cur(x);
            if (c.symbol.size() != 1 || static_cast<unsigned char>(c.symbol[0]) >= 0x80) return false;
            // The gap is written without a style change, so its cells must already have the
            // terminal's current style, and that style must be known.
            if (is_wide_head(x) || !state_.sgr || sgr_of(c) != *state_.sgr) return false;
            gap += c.symbol;
        }
        return true;
    }

    // The move comes before the style change, while the previous cell's style is still active, so
    // a gap in that style can be filled by rewriting it.
    void write(unsigned x, std::string_view symbol, const Sgr& sgr, bool wide) {
        move_to(Position{column(x), y_});
        set_sgr(out_, state_, sgr);
        out_ += symbol;
        const unsigned next = x + (wide ? 2u : 1u);
        // At the right edge the terminal holds a pending wrap, so the position is not reliable.
        if (next >= area_.width || width_uncertain(symbol, wide))
            state_.cursor.reset();
        else
            state_.cursor = Position{column(next), y_};
    }

    std::string& out_;
    std::span<const Cell> prev_;
    std::span<const Cell> cur_;
    Rect area_;
    RenderState& state_;
    std::size_t row_ = 0;
    std::uint16_t y_ = 0;
};

void begin_frame(std::string& out, RenderState& state) {
    out += BEGIN_SYNC;
    // The flag lives in the state, so the cursor is hidden once and not in each frame.
    if (!state.cursor_hidden) {
        out += HIDE_CURSOR;
        state.cursor_hidden = true;
    }
}

void end_frame(std::string& out, RenderState& state) {
    // Leave the default colours behind so that nothing written after the program sees ours.
    if (state.sgr && *state.sgr != Sgr{}) set_sgr(out, state, Sgr{});
    // Comes last so that the style reset is still part of the synchronised update.
    out += END_SYNC;
}

// Clears the screen and then draws as a difference from a blank buffer, so default blank cells
// cost nothing. The state must be set to match the reset before Writer runs, because Writer trusts
// it.
void full_body(std::string& out, const Buffer& cur, RenderState& state) {
    out += "\x1b[0m\x1b[2J";  // reset first: the clear fills with the current background
    state.sgr = Sgr{};
    state.cursor.reset();  // some terminals move the cursor when they resize
    const Buffer blank(cur.area());
    Writer(out, blank, cur, state).run();
}

}  // namespace

void render_full_into(std::string& out, const Buffer& cur, RenderState& state) {
    begin_frame(out, state);
    full_body(out, cur, state);
    end_frame(out, state);
}

// prev must be what the terminal shows now, as cells that look the same in both are skipped. A
// changed area makes the cell indexes incomparable, so everything is redrawn. An unchanged frame
// still yields the sync markers.
void render_diff_into(std::string& out, const Buffer& prev, const Buffer& cur, RenderState& state) {
    begin_frame(out, state);
    if (prev.area() != cur.area())
        full_body(out, cur, state);
    else
        Writer(out, prev, cur, state).run();
    end_frame(out, state);
}

std::string render_full(const Buffer& cur, RenderState& state) {
    std::string out;
    render_full_into(out, cur, state);
    return out;
}

std::string render_diff(const Buffer& prev, const Buffer& cur, RenderState& state) {
    std::string out;
    render_diff_into(out, prev, cur, state);
    return out;
}

}  // namespace term
