#pragma once

#include <cstddef>

#include "model/app.hpp"
#include "model/view.hpp"
#include "term/event.hpp"

namespace tw {

// Applies one key press to the view; true when the program is to quit. App is read only for the row
// count of a move down, for which the caller holds the App lock.
bool handle_key(const term::KeyEvent& key, View& view, const App& app, std::size_t page_size);

}  // namespace tw
