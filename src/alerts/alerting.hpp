#pragma once
// The alerts as a run of the program uses them, assembled in one place from the config file's rules and
// [alerts] settings: the engine, its queue to the UI thread, the notification form picked for this
// terminal, and the delivery to the alert log and the command.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/delivery.hpp"
#include "alerts/engine.hpp"
#include "alerts/notify.hpp"
#include "config/alert_rules.hpp"
#include "model/app.hpp"

namespace tw {

struct Alerting {
    std::shared_ptr<AlertEngine> engine;
    std::shared_ptr<AlertQueue> queue = std::make_shared<AlertQueue>();
    AlertSettings settings;
    NotifyForm form = NotifyForm::Off;  // as picked for this terminal
    bool in_tmux = false;
    std::unique_ptr<AlertDelivery> delivery;  // the log and the command; none when neither is set
    std::optional<std::string> log_fault;     // why the alert log could not be opened; the alerts go on without it
};

// The alerts of `file`, or nothing when it has no rules. The log is opened as the connection log is
// (connlog/append_file.hpp). `secrets`: the API key in each form it is sent in, which no variable of the
// command's environment may hold. Destroying the result writes what the delivery still has queued.
std::optional<Alerting> assemble_alerts(const AlertRules& file, const TerminalEnv& terminal,
                                        std::vector<std::string> secrets);

// Makes the engine follow the App, before its feed starts: each message's alerts go into the queue.
void follow_app(SharedApp& app, const Alerting& alerts);

}  // namespace tw
