#include "alerts/alerting.hpp"

#include <chrono>
#include <variant>

#include "connlog/append_file.hpp"

namespace tw {

std::optional<Alerting> assemble_alerts(const AlertRules& file, const TerminalEnv& terminal) {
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
        if (auto* error = std::get_if<std::string>(&opened))
            alerts->log_fault = *error;
        else
            log_fd = std::get<AppendFile>(opened).fd;
    }
    if (log_fd >= 0 || !settings.command.empty())
        alerts->delivery = std::make_unique<AlertDelivery>(
            DeliveryOptions{log_fd, settings.command, settings.command_interval, file.rules.size()});
    return alerts;
}

void follow_app(SharedApp& app, const Alerting& alerts) { follow_with_alerts(app, alerts.engine, alerts.queue); }

}  // namespace tw
