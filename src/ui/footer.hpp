#pragma once
// The footer: the key help from the table of bindings, then the position in the tab.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "term/buffer.hpp"
#include "term/layout.hpp"
#include "ui/bindings.hpp"

namespace tw {

// A line the footer shows in place of the key help for NOTICE_TIME: a failure as it happens (the alert
// log, the watchlist's file, the alert command), or why a key can do nothing now.
struct Notice {
    std::string text;
    std::chrono::steady_clock::time_point until;
};
inline constexpr auto NOTICE_TIME = std::chrono::seconds(5);

// Whose keys the footer's help names: the tabs' (the lists and the search), the alerts view's own, or
// the help screen's.
enum class FooterKeys : std::uint8_t { Lists, Alerts, Help };

// The footer: the key help of `bindings` (or the `notice` in its place), the position, and the newest
// alert's `note` in the room left, if any.
void render_footer(term::Buffer& frame, term::Rect area, std::size_t scroll, std::size_t count,
                   std::string_view note = {}, FooterKeys keys = FooterKeys::Lists, std::string_view notice = {},
                   Bindings bindings = BINDINGS);

}  // namespace tw
