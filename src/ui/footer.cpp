#include <algorithm>
#include <limits>
#include <string>

#include "base/utf8.hpp"
#include "term/widgets.hpp"
#include "ui/align.hpp"
#include "ui/bindings.hpp"
#include "ui/footer.hpp"
#include "ui/styles.hpp"

namespace tw {

namespace {

// `text` in at most `room` cells: cut with "…" when it is longer.
std::string fitted(std::string_view text, std::size_t room) {
    std::string out(text);
    if (char_count(out) <= room) return out;
    std::string cut;
    std::size_t n = 0;
    for (std::size_t i = 0; i < out.size() && n + 1 < room; i = utf8::next(out, i), ++n)
        cut.append(out, i, utf8::next(out, i) - i);
    return cut + "…";
}

}  // namespace

void render_footer(term::Buffer& frame, term::Rect area, std::size_t scroll, std::size_t count, std::string_view note,
                   FooterKeys keys, std::string_view notice, Bindings bindings) {
    const term::Style key = styles::of(Role::Key);
    const term::Style& plain = styles::PLAIN;
    const term::Style& gray = styles::GRAY;
    // scroll + 1 stops at the largest size instead of wrapping to 0.
    const std::size_t next = scroll == std::numeric_limits<std::size_t>::max() ? scroll : scroll + 1;
    const std::size_t position = std::min(count, next);
    const std::string at = std::to_string(position) + "/" + std::to_string(count);
    // The key help comes from the table of bindings; a notice stands in its place, the position kept.
    term::Line line;
    if (notice.empty()) {
        switch (keys) {
            case FooterKeys::Lists: line = footer_help(key, plain, bindings); break;
            case FooterKeys::Alerts: line = alerts_help(key, plain, bindings); break;
            case FooterKeys::Help: line = help_footer(key, plain, bindings); break;
        }
    } else {
        const std::size_t room = area.width > at.size() + 2 ? area.width - at.size() - 2 : 1;
        line.push_back({fitted(notice, room) + "  ", styles::of(Role::AlertNote)});
    }
    line.push_back({at, gray});
    const std::uint16_t end = term::draw_line(frame, area, line);
    // The newest alert, at the right end of the room left after a gap of two cells; cut with "…" when
    // the room is short, left out when it is shorter than a symbol and a few words.
    constexpr std::size_t GAP = 2;
    constexpr std::size_t LEAST = 12;
    const std::size_t right = static_cast<std::size_t>(area.x) + area.width;
    if (note.empty() || right < end + GAP + LEAST) return;
    const std::string text = fitted(note, right - end - GAP);
    const auto width = static_cast<std::uint16_t>(char_count(text));
    term::draw_line(frame, term::Rect{static_cast<std::uint16_t>(right - width), area.y, width, 1},
                    term::Line{{text, styles::of(Role::AlertNote)}});
}

}  // namespace tw
