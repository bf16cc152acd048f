#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "term/widgets.hpp"
#include "ui/align.hpp"
#include "ui/bindings.hpp"
#include "ui/footer.hpp"
#include "ui/styles.hpp"

namespace tw {

void render_footer(term::Buffer& frame, term::Rect area, std::size_t scroll, std::size_t count, std::string_view note,
                   Bindings bindings) {
    render_footer(frame, area, footer_help(styles::of(Role::Key), styles::PLAIN, bindings), scroll, count, note);
}

void render_footer(term::Buffer& frame, term::Rect area, term::Line help, std::size_t scroll, std::size_t count,
                   std::string_view note) {
    const term::Style& gray = styles::GRAY;
    // scroll + 1 stops at the largest size instead of wrapping to 0.
    const std::size_t next = scroll == std::numeric_limits<std::size_t>::max() ? scroll : scroll + 1;
    const std::size_t position = std::min(count, next);
    term::Line line = std::move(help);
    line.push_back({std::to_string(position) + "/" + std::to_string(count), gray});
    const std::uint16_t end = term::draw_line(frame, area, line);
    // The newest alert, at the right end of the room left after a gap of two cells; cut with "…" when
    // the room is short, left out when it is shorter than a symbol and a few words.
    constexpr std::size_t GAP = 2;
    constexpr std::size_t LEAST = 12;
    const std::size_t right = static_cast<std::size_t>(area.x) + area.width;
    if (note.empty() || right < end + GAP + LEAST) return;
    const std::size_t room = right - end - GAP;
    std::string text(note);
    if (char_count(text) > room) {
        std::string cut;
        std::size_t n = 0;
        for (std::size_t i = 0; i < text.size() && n + 1 < room; i = utf8::next(text, i), ++n)
            cut.append(text, i, utf8::next(text, i) - i);
        text = cut + "…";
    }
    const auto width = static_cast<std::uint16_t>(char_count(text));
    term::draw_line(frame, term::Rect{static_cast<std::uint16_t>(right - width), area.y, width, 1},
                    term::Line{{text, styles::of(Role::AlertNote)}});
}

}  // namespace tw
