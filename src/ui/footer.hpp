#pragma once
// The footer: the key help from the table of bindings, then the position in the tab.

#include <cstddef>

#include "term/buffer.hpp"
#include "term/layout.hpp"

namespace tw {

void render_footer(term::Buffer& frame, term::Rect area, std::size_t scroll, std::size_t count);

}  // namespace tw
