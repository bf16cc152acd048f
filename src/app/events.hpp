#pragma once
// The one road of an event: a key, a mouse event or a resize is taken to its action in the table of
// bindings (ui/bindings.hpp), the action to its effect on the view, and the caller is told what must
// follow. The UI loop hands every event to `dispatch`, and so do the tests.

#include <mutex>
#include <optional>
#include <string>

#include "model/app.hpp"
#include "model/view.hpp"
#include "term/event.hpp"
#include "term/terminal.hpp"
#include "ui/alerts_view.hpp"
#include "ui/bindings.hpp"

namespace tw {

// What an event's effect depends on beside the view.
struct EventContext {
    std::optional<term::Size> screen;     // the terminal's size, for the layout the next frame draws; nothing
                                          // when it cannot be read (the keys then page by PAGE_WITHOUT_SIZE)
    bool alerts_view = true;              // false when the config keeps the alerts off the screen
    const AlertsShown* alerts = nullptr;  // what the alerts view lists, for its cursor and Enter
    Bindings bindings = BINDINGS;         // the table in force (ui/keymap.hpp)
};

// What must follow an event.
struct Reaction {
    bool redraw = false;        // something the screen shows may have changed
    bool pins_changed = false;  // the watchlist changed: save it now, a list kept until quitting is lost to a crash
    bool sort_changed = false;  // the shown list's picked sort changed: keep it now, as the pins are
    bool quit = false;
    bool suspend = false;  // stop as the shell's job until it is continued (fg)
    // Why a key added since the first keys (p, w, a, Enter) can do nothing in this state, for the footer.
    std::optional<std::string> notice;
};

// Applies one event to the view. A key always asks for a redraw; a mouse event only when it sets off a
// binding where it lands in the frame's layout (motion and a release do nothing). `app` is read only
// under `app_mutex`, and only by the actions that need the tab's rows as they stand: a row count, or
// the cursor's symbol after a move no frame has shown yet.
Reaction dispatch(const term::Event& event, View& view, const App& app, std::mutex& app_mutex,
                  const EventContext& context);

}  // namespace tw
