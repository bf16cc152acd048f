#pragma once
// The help screen, over the table box: every binding in force, topic by topic (ui/bindings.hpp's Topic),
// with what it does; the arrows and pages scroll it, and its footer names its own keys.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"
#include "term/widgets.hpp"
#include "ui/bindings.hpp"
#include "ui/layout.hpp"

namespace tw {

// The help's lines for a table `width` cells wide: each topic's title across the width, then each of
// its actions: its keys, then what it does, wrapped under itself. A topic with no binding is left out.
std::vector<term::Line> help_lines(Bindings bindings, std::uint16_t width);

// The scroll the help is drawn at: no further down than where the last page is full.
std::size_t help_scroll_drawn(std::size_t scroll, std::size_t lines, std::size_t page);

// The help in the table's place, from the line `scroll` (kept as help_scroll_drawn keeps it), and its
// footer with the position (a `notice` standing in its key help); gives the scroll it drew.
std::size_t render_help(Bindings bindings, std::size_t scroll, term::Buffer& frame, const TableBoxAreas& areas,
                        std::string_view notice = {});

}  // namespace tw
