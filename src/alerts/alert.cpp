#include "alerts/alert.hpp"

#include <charconv>
#include <cmath>

#include "base/json_string.hpp"
#include "base/number_text.hpp"

namespace tw {

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "?";
    return std::string(text, result.ptr);
}

// A number as JSON takes it: the shortest text that reads back the same; null when not finite.
std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    return shortest_text(value);
}

std::string duration_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + "h";
    if (ms % 60'000 == 0) return std::to_string(ms / 60'000) + "m";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

}  // namespace

std::string price_text(double price) { return fixed(price, std::fabs(price) < 1.0 ? 4 : 2); }

std::string rule_name(const AlertRule& rule) {
    if (!rule.name.empty()) return rule.name;
    switch (rule.kind) {
        case AlertKind::NewHigh: return "new high";
        case AlertKind::Rvol: return "rvol over " + number_text(rule.level);
        case AlertKind::Move:
            return "move " + number_text(rule.percent) + "% in " + duration_text(rule.within) +
                   (rule.direction == AlertDirection::Either ? "" : std::string(" ") + direction_name(rule.direction));
        case AlertKind::Price:
            return "price " + price_text(rule.level) +
                   (rule.direction == AlertDirection::Either ? "" : std::string(" ") + direction_name(rule.direction));
    }
    return "";
}

std::string alert_text(const Alert& a) {
    std::string sym = screen_text(a.sym);
    switch (a.kind) {
        case AlertKind::NewHigh:
            return sym + " new high " + price_text(a.hod) + " (HOD# " + std::to_string(a.hodc) + ")" +
                   (a.reconnect ? ", found on reconnect" : "");
        case AlertKind::Rvol:
            return sym + " relative volume " + fixed(a.rvol.value_or(0.0), 1) + "x, over " + number_text(a.level) + "x";
        case AlertKind::Move:
            return sym + (a.percent >= 0 ? " up " : " down ") + fixed(std::fabs(a.percent), 1) + "% from " +
                   price_text(a.from) + " to " + price_text(a.last);
        case AlertKind::Price:
            return sym + " crossed " + price_text(a.level) + (a.direction == AlertDirection::Up ? " up" : " down") +
                   " at " + price_text(a.last);
    }
    return sym;
}

std::string alert_json_line(const Alert& a) {
    std::string out = "{\"time\":\"" + rfc3339(a.time) + "\",\"sym\":" + json_string(screen_text(a.sym)) +
                      ",\"kind\":\"" + kind_name(a.kind) + "\",\"rule\":" + json_string(screen_text(a.rule_name)) +
                      ",\"text\":" + json_string(screen_text(a.text)) + ",\"last\":" + json_number(a.last);
    switch (a.kind) {
        case AlertKind::NewHigh:
            out += ",\"hod\":" + json_number(a.hod) + ",\"hodc\":" + std::to_string(a.hodc);
            if (a.reconnect) out += ",\"reconnect\":true";
            break;
        case AlertKind::Rvol:
            out += ",\"rvol\":" + json_number(a.rvol.value_or(NAN)) + ",\"level\":" + json_number(a.level);
            break;
        case AlertKind::Move:
            out += ",\"from\":" + json_number(a.from) + ",\"percent\":" + json_number(a.percent) + ",\"direction\":\"" +
                   direction_name(a.direction) + "\"";
            break;
        case AlertKind::Price:
            out += ",\"from\":" + json_number(a.from) + ",\"level\":" + json_number(a.level) + ",\"direction\":\"" +
                   direction_name(a.direction) + "\"";
            break;
    }
    out += "}\n";
    return out;
}

}  // namespace tw
