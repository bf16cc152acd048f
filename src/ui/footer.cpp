#include <algorithm>
#include <limits>
#include <string>

#include "term/widgets.hpp"
#include "ui/bindings.hpp"
#include "ui/footer.hpp"
#include "ui/styles.hpp"

namespace tw {

void render_footer(term::Buffer& frame, term::Rect area, std::size_t scroll, std::size_t count) {
    const term::Style key = styles::of(Role::Key);
    const term::Style& plain = styles::PLAIN;
    const term::Style& gray = styles::GRAY;
    // scroll + 1 stops at the largest size instead of wrapping to 0.
    const std::size_t next = scroll == std::numeric_limits<std::size_t>::max() ? scroll : scroll + 1;
    const std::size_t position = std::min(count, next);
    // The key help comes from the table of bindings.
    term::Line line = footer_help(key, plain);
    line.push_back({std::to_string(position) + "/" + std::to_string(count), gray});
    term::draw_line(frame, area, line);
}

}  // namespace tw
