#pragma once
// The bytes that tell the terminal of alerts: BEL, and a desktop notification in the form the terminal
// takes (OSC 9, OSC 777 or kitty's OSC 99), wrapped for tmux's passthrough inside tmux. The UI thread
// writes them between frames, through the terminal's own writer.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert.hpp"
#include "config/alert_rules.hpp"

namespace tw {

// What the environment says of the terminal; nullopt when a variable is not set.
struct TerminalEnv {
    std::optional<std::string> term;          // TERM
    std::optional<std::string> term_program;  // TERM_PROGRAM
    std::optional<std::string> lc_terminal;   // LC_TERMINAL (iTerm2 sets it, and ssh passes it on)
    std::optional<std::string> kitty_window;  // KITTY_WINDOW_ID
    std::optional<std::string> vte_version;   // VTE_VERSION
    std::optional<std::string> konsole;       // KONSOLE_VERSION
    std::optional<std::string> wezterm;       // WEZTERM_PANE
    std::optional<std::string> tmux;          // TMUX
};
TerminalEnv read_terminal_env();

// The form a setting picks: Auto looks at the terminal (kitty: OSC 99; foot, VTE's terminals and
// Konsole: OSC 777; iTerm2, WezTerm, ghostty: OSC 9; any other: none, the bell alone).
NotifyForm notify_form(NotifyForm setting, const TerminalEnv& env);

// One notification's sequence for an alert (not wrapped for tmux). The text is the alert's, made safe and
// cut by alert_safe_text, then `more` (may be empty); OSC 9's starts with "tapewatcher: " so that it never begins with
// a digit and ';'.
std::string notification(NotifyForm form, const Alert& alert, std::string_view more = "");

// A sequence wrapped for tmux's passthrough: ESC P tmux; then the sequence with every ESC doubled,
// then ESC \. tmux passes it on only with `set -g allow-passthrough on`.
std::string tmux_passthrough(std::string_view sequence);

// The terminal's share of a flood of alerts: at most one bell and one notification in each
// ALERT_RATE_INTERVAL. The UI owns this record and passes it to each batch with the batch's time.
inline constexpr std::chrono::milliseconds ALERT_RATE_INTERVAL{1000};
struct AlertRate {
    std::optional<std::chrono::steady_clock::time_point> last_bell;
    std::optional<std::chrono::steady_clock::time_point> last_notification;
    std::size_t held = 0;  // alerts not notified since the last notification, counted in the next one
};

// All the bytes for a batch of alerts (oldest first) that arrived at `now`: a BEL when `bell` and none
// rang within ALERT_RATE_INTERVAL, then, when none was sent within ALERT_RATE_INTERVAL, one
// notification of the newest alert whose text ends with ", and N more alerts" for the alerts held
// back since the last one. Nothing for an empty batch. The alerts view and the log get every alert.
std::string terminal_alert_bytes(AlertRate& rate, std::chrono::steady_clock::time_point now,
                                 const std::vector<Alert>& alerts, bool bell, NotifyForm form, bool in_tmux);

}  // namespace tw
