#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "model/app.hpp"

namespace tw {

// Table rows the screen shows below the table header for a terminal `height`
// rows high; 20 when the height cannot be read.
std::size_t page_size(std::optional<std::uint16_t> height);

// Takes over the terminal, creates the App, hands it to `start_feed`, then
// draws and handles keys until the user quits, and gives the terminal back.
// Failures are thrown after the terminal has been given back.
void run_ui(std::size_t max_rows, const std::function<void(const AppHandle&)>& start_feed);

}  // namespace tw
