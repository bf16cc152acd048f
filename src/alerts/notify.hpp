#pragma once
// The bytes that tell the terminal of alerts: BEL, and a desktop notification in the form the terminal
// takes (OSC 9, OSC 777 or kitty's OSC 99), wrapped for tmux's passthrough inside tmux. The UI thread
// writes them between frames, through the terminal's own writer.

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

// One notification's sequence for an alert (not wrapped for tmux). The text is the alert's, already
// filtered; OSC 9's starts with "tapewatcher: " so that it never begins with a digit and ';'.
std::string notification(NotifyForm form, const Alert& alert);

// A sequence wrapped for tmux's passthrough: ESC P tmux; then the sequence with every ESC doubled,
// then ESC \. tmux passes it on only with `set -g allow-passthrough on`.
std::string tmux_passthrough(std::string_view sequence);

// The most notifications one batch of alerts sends; a larger batch sends the newest ones and a line
// that counts the others.
inline constexpr std::size_t NOTIFY_LIMIT = 3;

// All the bytes for a batch of alerts (oldest first): one BEL when `bell`, then the notifications.
// Nothing for an empty batch.
std::string terminal_alert_bytes(const std::vector<Alert>& alerts, bool bell, NotifyForm form, bool in_tmux);

}  // namespace tw
