#pragma once

#include <cstddef>
#include <functional>

#include "model/app.hpp"

namespace tw {

// Takes over the terminal, creates the App, hands it to `start_feed`, then
// draws and handles keys until the user quits, and gives the terminal back.
// Failures are thrown after the terminal has been given back.
void run_ui(std::size_t max_rows, const std::function<void(const AppHandle&)>& start_feed);

}  // namespace tw
