/*
 * Picks the notification form a terminal takes and builds the escape bytes for each batch of
 * alerts. The environment is read into a plain record, and notify_form turns that record and the
 * setting into one concrete form. terminal_alert_bytes then takes the form, decides by the
 * caller's AlertRate what is due, and has the sequence built and, inside tmux, wrapped. Nothing is
 * written here: the bytes are returned, and the state between batches is in that AlertRate.
 */
#include "alerts/notify.hpp"

#include <cstdlib>

#include "base/env.hpp"

namespace tw {

namespace {

bool starts_with(const std::optional<std::string>& text, std::string_view prefix) {
    return text && text->starts_with(prefix);
}

constexpr std::string_view OSC = "\x1b]";
constexpr char BEL = '\a';

// kitty's identifier takes letters, digits and - _ + . only: other bytes of the symbol are written as
// their hex value, so that two symbols never share one.
std::string kitty_id(std::string_view sym) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "tw-";
    for (const char c : sym) {
        // Unsigned first: where char is signed, a byte from 0x80 up would give HEX a negative
        // index.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.') {
            out += c;
        } else {
            // The underscore is itself escaped, which keeps the mapping one to one: "A/B" becomes
            // "tw-A_2fB", while "A_2fB" becomes "tw-A_5f2fB".
            out += '_';
            out += HEX[u >> 4];
            out += HEX[u & 15];
        }
    }
    return out;
}

}  // namespace

TerminalEnv read_terminal_env() {
    return {
        env_value("TERM"),        env_value("TERM_PROGRAM"),    env_value("LC_TERMINAL"),  env_value("KITTY_WINDOW_ID"),
        env_value("VTE_VERSION"), env_value("KONSOLE_VERSION"), env_value("WEZTERM_PANE"), env_value("TMUX")};
}

NotifyForm notify_form(NotifyForm setting, const TerminalEnv& env) {
    if (setting != NotifyForm::Auto) return setting;
    // Variables that the terminal itself sets come first: inside tmux, TERM and TERM_PROGRAM are tmux's.
    if (env.kitty_window || env.term == "xterm-kitty") return NotifyForm::Osc99;
    if (env.term_program == "iTerm.app" || env.lc_terminal == "iTerm2" || env.term_program == "WezTerm" ||
        env.wezterm || env.term_program == "ghostty" || env.term == "xterm-ghostty" || env.term == "wezterm")
        return NotifyForm::Osc9;
    if (starts_with(env.term, "foot") || env.vte_version || env.konsole) return NotifyForm::Osc777;
    return NotifyForm::Off;
}

std::string notification(NotifyForm form, const Alert& alert, std::string_view more) {
    // `more` is joined after the alert's text is cut, so a long text cannot push the count out.
    const std::string text = alert_safe_text(alert.text) + std::string(more);
    switch (form) {
        case NotifyForm::Osc9: return std::string(OSC) + "9;tapewatcher: " + text + BEL;
        case NotifyForm::Osc777: return std::string(OSC) + "777;notify;tapewatcher;" + text + BEL;
        case NotifyForm::Osc99: {
            // The title, then the body; the same identifier replaces the symbol's earlier notification.
            const std::string id = kitty_id(alert_safe_text(alert.sym));
            return std::string(OSC) + "99;i=" + id + ":d=0:p=title;tapewatcher " + alert_safe_text(alert.rule_name) +
                   BEL + std::string(OSC) + "99;i=" + id + ":d=1:p=body;" + text + BEL;
        }
        case NotifyForm::Auto:
        case NotifyForm::Off: break;
    }
    // Auto gives nothing here: it has to be resolved by notify_form first.
    return "";
}

std::string tmux_passthrough(std::string_view sequence) {
    std::string out = "\x1bPtmux;";
    for (const char c : sequence) {
        if (c == '\x1b') out += '\x1b';
        out += c;
    }
    out += "\x1b\\";
    return out;
}

std::string terminal_alert_bytes(AlertRate& rate, std::chrono::steady_clock::time_point now,
                                 const std::vector<Alert>& alerts, bool bell, NotifyForm form, bool in_tmux) {
    std::string out;
    if (alerts.empty()) return out;
    // A record with no time yet is due at once, and so is a gap of exactly the interval.
    const auto due = [&](const std::optional<std::chrono::steady_clock::time_point>& last) {
        return !last || now - *last >= ALERT_RATE_INTERVAL;
    };
    // BEL goes through tmux as it is: tmux marks the window and passes it on by its bell-action.
    if (bell && due(rate.last_bell)) {
        out += BEL;
        rate.last_bell = now;
    }
    // Returns before anything is counted as held, so `held` does not grow while no form is set.
    if (form == NotifyForm::Off || form == NotifyForm::Auto) return out;
    if (!due(rate.last_notification)) {
        // The whole batch is held and last_notification stays as it was, so a steady flood cannot
        // put off the next notification.
        rate.held += alerts.size();
        return out;
    }
    // All but the one shown: with 3 held and a batch of 2, the text ends with ", and 4 more
    // alerts".
    const std::size_t others = rate.held + alerts.size() - 1;
    const std::string more =
        others == 0 ? "" : ", and " + std::to_string(others) + " more alert" + (others == 1 ? "" : "s");
    const std::string sequence = notification(form, alerts.back(), more);
    out += in_tmux ? tmux_passthrough(sequence) : sequence;
    rate.last_notification = now;
    rate.held = 0;
    return out;
}

}  // namespace tw
