/*
 * Turns the configured rules and settings into running alert parts, an engine with its queue and,
 * when there is a log or a command to serve, a delivery thread, then hooks the engine onto the App
 * so that what it finds reaches that queue.
 */
#include "alerts/alerting.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include "connlog/append_file.hpp"

namespace tw {

std::optional<Alerting> assemble_alerts(const AlertRules& file, const TerminalEnv& terminal,
                                        std::vector<std::string> secrets) {
    if (file.rules.empty()) return std::nullopt;
    const AlertSettings& settings = file.settings;
    std::optional<Alerting> alerts(std::in_place);
    alerts->engine = std::make_shared<AlertEngine>(file.rules, std::chrono::steady_clock::now());
    alerts->settings = settings;
    alerts->form = notify_form(settings.notify, terminal);
    alerts->in_tmux = terminal.tmux.has_value();
    int log_fd = -1;
    if (settings.log && !settings.log->empty()) {
        auto opened = open_append_file(*settings.log);
        // A log that cannot be opened leaves log_fd at -1, so a configured command still gets its
        // delivery.
        if (auto* error = std::get_if<std::string>(&opened))
            alerts->log_fault = *error;
        else
            log_fd = std::get<AppendFile>(opened).fd;
    }
    // The delivery owns log_fd from here and closes it when destroyed.
    if (log_fd >= 0 || !settings.command.empty())
        alerts->delivery = std::make_unique<AlertDelivery>(DeliveryOptions{
            .log_fd = log_fd,
            .command = settings.command,
            .command_interval = settings.command_interval,
            .rules = file.rules.size(),
            .command_timeout = settings.command_timeout,
            .secrets = std::move(secrets),
        });
    return alerts;
}

void follow_app(SharedApp& app, const Alerting& alerts) { follow_with_alerts(app, alerts.engine, alerts.queue); }

}  // namespace tw
