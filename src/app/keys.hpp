#pragma once
// What each action of the table of bindings (ui/bindings.hpp) does to the view.

#include <cstddef>

#include "model/app.hpp"
#include "model/view.hpp"
#include "term/event.hpp"
#include "ui/bindings.hpp"
#include "ui/screen.hpp"

namespace tw {

// What an action needs beyond the view.
struct ActionInput {
    std::size_t page_size = 0;
    std::size_t count = 0;  // the rows of the active tab; read only when needs_row_count
    char32_t ch = 0;        // the typed character, or the digit of ShowTab
    std::size_t tab = 0;    // ClickTab: the tab clicked
    std::size_t row = 0;    // ClickRow: the table row clicked, 0 the first below the header
};

// Whether the action reads the row count of the active tab, for which the caller takes the App lock.
bool needs_row_count(Action action, const View& view);

// Whether the action needs the cursor's symbol as the rows stand now: a cursor the user moved since the
// last frame is then first brought to its row with settle_cursor (the caller holds the App lock).
bool needs_settled_cursor(Action action, const View& view);
void settle_cursor(View& view, const App& app, std::size_t page_size);

// Applies the action to the view; true when the program is to quit.
bool perform(Action action, View& view, const ActionInput& input);

// Applies one key press to the view; true when the program is to quit. App is read only for the row
// count of the actions that need it; the caller holds the App lock.
bool handle_key(const term::KeyEvent& key, View& view, const App& app, std::size_t page_size);

// The action a mouse event sets off where it lands in the layout of the frame on screen, and what it
// needs but the row count; nothing for an event that does nothing (motion without a button, a release).
struct MouseAction {
    Action action;
    ActionInput input;
};
std::optional<MouseAction> mouse_action(const term::MouseEvent& event, const View& view, const FrameLayout& layout);

}  // namespace tw
