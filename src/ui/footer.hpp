#pragma once
// The footer: the key help from the table of bindings, then the position in the tab.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "term/buffer.hpp"
#include "term/layout.hpp"

namespace tw {

// Whose keys the footer's help names: the tabs' (the lists and the search), or the alerts view's own.
enum class FooterKeys : std::uint8_t { Lists, Alerts };

// The footer: the key help, the position, and the newest alert's `note` in the room left, if any.
void render_footer(term::Buffer& frame, term::Rect area, std::size_t scroll, std::size_t count,
                   std::string_view note = {}, FooterKeys keys = FooterKeys::Lists);

}  // namespace tw
