#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alerts/delivery.hpp"
#include "alerts/engine.hpp"
#include "alerts/notify.hpp"
#include "model/app.hpp"
#include "ui/palette.hpp"
#include "ui/screen.hpp"

namespace tw {

// The alerts, when rules are set: the engine follows the App the loop creates, before the feed starts;
// the loop takes what it finds, keeps it for the alerts view and the footer (when `settings.screen`),
// writes the bell and the notifications between frames, and hands each batch to `delivery`.
struct UiAlerts {
    std::shared_ptr<AlertEngine> engine;
    std::shared_ptr<AlertQueue> queue = std::make_shared<AlertQueue>();
    AlertSettings settings;
    NotifyForm form = NotifyForm::Off;  // as picked for this terminal
    bool in_tmux = false;
    AlertDelivery* delivery = nullptr;  // the log and the command; none when neither is set
};

// The alerts view keeps this many, the newest.
inline constexpr std::size_t ALERTS_KEPT = 1000;
// How long the footer shows the newest alert.
inline constexpr auto ALERT_NOTE_TIME = std::chrono::seconds(6);

// The levels of the price rules for each symbol they name, for the detail pane's price line.
std::vector<SymbolLevels> symbol_levels(const std::vector<AlertRule>& rules);

// An alert as the view lists it: local time, symbol, rule and the words after the symbol.
AlertRow alert_row(const Alert& alert);

// Takes over the terminal (input `in_fd`, output `out_fd`), creates the App,
// hands it to `start_feed`, then handles keys until the user quits, and gives
// the terminal back. A frame is drawn when something shown may have changed
// (an applied message, the connection state, a key, a resize, a continue after
// a stop), at most 50 a second; an idle screen costs nothing. Failures are
// thrown after the terminal has been given back. Every frame is drawn in `palette`. The view starts
// with `pins` as its watchlist; `pins_changed` is called with the list after each pin or unpin. `alerts`,
// when given, are followed as UiAlerts says.
void run_ui(std::size_t max_rows, const std::function<void(const AppHandle&)>& start_feed, int in_fd = 0,
            int out_fd = 1, const Palette& palette = {}, std::vector<std::string> pins = {},
            const std::function<void(const std::vector<std::string>&)>& pins_changed = {}, UiAlerts* alerts = nullptr);

}  // namespace tw
