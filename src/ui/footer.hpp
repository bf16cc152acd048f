#pragma once
// The footer: the key help from the table of bindings, then the position in the tab.

#include <cstddef>
#include <string_view>

#include "term/buffer.hpp"
#include "term/layout.hpp"
#include "term/widgets.hpp"
#include "ui/bindings.hpp"

namespace tw {

// The footer: the key help of the bindings in force, the position, and the newest alert's `note` in the
// room left, if any.
void render_footer(term::Buffer& frame, term::Rect area, std::size_t scroll, std::size_t count,
                   std::string_view note = {}, Bindings bindings = BINDINGS);
// The same with a view's own key help.
void render_footer(term::Buffer& frame, term::Rect area, term::Line help, std::size_t scroll, std::size_t count,
                   std::string_view note = {});

}  // namespace tw
