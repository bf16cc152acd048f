#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alerting.hpp"
#include "model/app.hpp"
#include "model/list_sort.hpp"
#include "ui/bindings.hpp"
#include "ui/palette.hpp"

namespace tw {

// Takes over the terminal (input `in_fd`, output `out_fd`), creates the App,
// hands it to `start_feed`, then handles events until the user quits, and gives
// the terminal back. A frame is drawn when something shown may have changed
// (an applied message, the connection state, a key, a resize, a continue after
// a stop), at most 50 a second; an idle screen costs nothing. Failures are
// thrown after the terminal has been given back. Every frame is drawn in `palette`. The view starts
// with `pins` as its watchlist; `pins_changed` is called with the list after each pin or unpin, and
// gives the failure to keep it, if any. `alerts`, when given, follow the App before the feed starts; what
// they find is shown (when their settings put them on the screen, see ui/alerts_view.hpp), written as the
// bell and the notifications between frames, and handed to their delivery. Each list starts in its sort
// of `sorts` (one by a column the list does not show is dropped); `sort_changed` is called with the
// list's name and its new sort (nothing: its own order) after the frame that shows a change (once for
// changes between two frames), and at quitting for one not yet kept.
//
// A failure (the watchlist's, the delivery's) is said once, when it first happens: in the footer in place
// of the key help for NOTICE_TIME, and in the connection log when there is one. The failures said are
// given back, in order, for the line at quitting. Why a key can do nothing shows the same way.
// The keys set off the actions of `bindings`.
std::vector<std::string> run_ui(
    std::size_t max_rows, const std::function<void(const AppHandle&)>& start_feed, int in_fd = 0, int out_fd = 1,
    const Palette& palette = {}, std::vector<std::string> pins = {},
    const std::function<std::optional<std::string>(const std::vector<std::string>&)>& pins_changed = {},
    const Alerting* alerts = nullptr, ListSorts sorts = {},
    const std::function<void(const std::string&, const std::optional<ListSort>&)>& sort_changed = {},
    std::shared_ptr<const TabList> tabs = builtin_tabs(), Bindings bindings = BINDINGS);

}  // namespace tw
