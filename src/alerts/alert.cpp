#include "alerts/alert.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/utf8.hpp"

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
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A JSON string of text that screen_text has made safe (no control characters, valid UTF-8).
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string number_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

std::string duration_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + "h";
    if (ms % 60'000 == 0) return std::to_string(ms / 60'000) + "m";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

std::string screen_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode(text.substr(i));
        const bool control = d.code < 0x20 || d.code == 0x7F || (d.code >= 0x80 && d.code < 0xA0);
        if (d.fault != utf8::Fault::None || control)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(i, d.length));
        i += d.length;
    }
    return out;
}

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

std::string rfc3339(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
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
