#pragma once
// Turning buffers into the bytes that put them on the terminal.
//
// Only the cells that changed are written. The cursor is moved only when it is not already where the
// next cell goes, by whichever of an absolute, a relative or a rewrite-the-gap move is shortest; colours
// and attributes are sent only when they change, incrementally or as a reset plus the full set,
// whichever is shorter. Palette colours go out in the 256-colour form (38;5;N / 48;5;N), 24-bit colours
// as 38;2;R;G;B / 48;2;R;G;B, the default colours as 39 / 49, reverse
// video as 7 / 27. Each frame is wrapped in synchronized
// output (CSI ?2026h ... CSI ?2026l); the first frame hides the cursor and the state remembers it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "term/buffer.hpp"

namespace term {

inline constexpr std::string_view BEGIN_SYNC = "\x1b[?2026h";
inline constexpr std::string_view END_SYNC = "\x1b[?2026l";
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

// Colours and attributes as the terminal currently has them.
struct Sgr {
    Color fg, bg;
    bool bold = false, underlined = false, reversed = false;
    bool operator==(const Sgr&) const = default;
};

struct Position {
    std::uint16_t x = 0, y = 0;
    bool operator==(const Position&) const = default;
};

// What the renderer knows about the terminal between frames. Unknown parts are re-sent in full.
struct RenderState {
    std::optional<Position> cursor;
    std::optional<Sgr> sgr;
    bool cursor_hidden = false;
    bool operator==(const RenderState&) const = default;
};

// Buffers are screens: the cell at (x, y) is drawn at row y + 1, column x + 1.
// Bytes that turn `prev` on screen into `cur`, markers included. When the two areas differ the
// screen is cleared and `cur` drawn whole, as render_full does.
std::string render_diff(const Buffer& prev, const Buffer& cur, RenderState& state);
// Clears the screen and draws every cell of `cur` that is not a blank in the default colours.
std::string render_full(const Buffer& cur, RenderState& state);

// The same, appending to `out` so that a caller can reuse its allocation.
void render_diff_into(std::string& out, const Buffer& prev, const Buffer& cur, RenderState& state);
void render_full_into(std::string& out, const Buffer& cur, RenderState& state);

}  // namespace term
