#pragma once

#include <cstddef>

#include "model/app.hpp"
#include "term/event.hpp"

namespace tw {

// Applies one key press to the view state; true when the program is to quit.
// The caller holds the App lock.
bool handle_key(const term::KeyEvent& key, App& app, std::size_t page_size);

}  // namespace tw
