/*
 * Turns alert rules and fired alerts into text: a rule's display name, a one-line message, and a
 * JSON line for each alert. The public functions hand the kind variant to std::visit, which picks
 * an overload of rule_words, alert_words or json_fields, so a new kind needs an overload in each
 * set or the build fails. Message and JSON are built separately from the same alert:
 * alert_json_line writes the stored text and does not call alert_text.
 */
#include "alerts/alert.hpp"

#include <charconv>
#include <cmath>

#include "base/json_string.hpp"
#include "base/number_text.hpp"

namespace tw {

// Uses the largest unit that divides the duration exactly, so nothing is rounded: 90,000 ms is not
// whole minutes and gives "90s", while 120,000 gives "2m". Zero divides by everything and gives
// "0h".
std::string duration_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + "h";
    if (ms % 60'000 == 0) return std::to_string(ms / 60'000) + "m";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // Fixed notation writes out every digit, so a huge value such as 1e100 does not fit in the 64
    // bytes and becomes "?".
    if (result.ec != std::errc()) return "?";
    return std::string(text, result.ptr);
}

// A number as JSON takes it: the shortest text that reads back the same; null when not finite.
std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    return shortest_text(value);
}

// The leading space belongs to the result, so callers can append it directly and Either adds
// nothing.
std::string way(AlertDirection direction) {
    return direction == AlertDirection::Either ? "" : std::string(" ") + direction_name(direction);
}

// Each kind's words: its rule's name, the alert's text after the symbol, and the alert's own fields of
// its JSON line.
std::string rule_words(const NewHighRule&) { return "new high"; }
std::string rule_words(const RvolRule& k) { return "rvol over " + number_text(k.level); }
std::string rule_words(const MoveRule& k) {
    return "move " + number_text(k.percent) + "% in " + duration_text(k.within) + way(k.direction);
}
std::string rule_words(const PriceRule& k) { return "price " + price_text(k.level) + way(k.direction); }
std::string rule_words(const ScanRule& k) { return "scan " + k.scan; }

std::string alert_words(const Alert& a, const Found<NewHighRule>& f) {
    return " new high " + price_text(a.hod) + " (HOD# " + std::to_string(a.hodc) + ")" +
           (f.reconnect ? ", found on reconnect" : "");
}
std::string alert_words(const Alert& a, const Found<RvolRule>& f) {
    return " relative volume " + fixed(a.rvol.value_or(0.0), 1) + "x, over " + number_text(f.level) + "x";
}
std::string alert_words(const Alert& a, const Found<MoveRule>& f) {
    // The sign becomes the word, hence fabs: -3.24 reads "down 3.2%". Zero counts as up.
    return (f.percent >= 0 ? " up " : " down ") + fixed(std::fabs(f.percent), 1) + "% from " + price_text(f.from) +
           " to " + price_text(a.last);
}
std::string alert_words(const Alert& a, const Found<PriceRule>& f) {
    return " crossed " + price_text(f.level) + (f.direction == AlertDirection::Up ? " up" : " down") + " at " +
           price_text(a.last);
}

std::string alert_words(const Alert& a, const Found<ScanRule>& f) {
    return " entered scan " + screen_text(f.scan) + " at " + price_text(a.last) +
           (f.reconnect ? ", found on reconnect" : "");
}

std::string json_fields(const Alert& a, const Found<NewHighRule>& f) {
    // The reconnect field is written only when true; a reader must take its absence as false.
    return ",\"hod\":" + json_number(a.hod) + ",\"hodc\":" + std::to_string(a.hodc) +
           (f.reconnect ? ",\"reconnect\":true" : "");
}
std::string json_fields(const Alert& a, const Found<RvolRule>& f) {
    // A missing rvol becomes NAN and so null here, whereas the message shows it as 0.0x.
    return ",\"rvol\":" + json_number(a.rvol.value_or(NAN)) + ",\"level\":" + json_number(f.level);
}
std::string json_fields(const Alert&, const Found<MoveRule>& f) {
    return ",\"from\":" + json_number(f.from) + ",\"percent\":" + json_number(f.percent) + ",\"direction\":\"" +
           direction_name(f.direction) + "\"";
}
std::string json_fields(const Alert&, const Found<PriceRule>& f) {
    return ",\"from\":" + json_number(f.from) + ",\"level\":" + json_number(f.level) + ",\"direction\":\"" +
           direction_name(f.direction) + "\"";
}

std::string json_fields(const Alert&, const Found<ScanRule>& f) {
    return ",\"scan\":" + json_string(alert_safe_text(f.scan)) + (f.reconnect ? ",\"reconnect\":true" : "");
}

}  // namespace

// Prices below 1 in size keep four decimals: 0.1234 stays "0.1234", 12.345 gets two.
std::string price_text(double price) { return fixed(price, std::fabs(price) < 1.0 ? 4 : 2); }

std::string rule_name(const AlertRule& rule) {
    if (!rule.name.empty()) return rule.name;
    return std::visit([](const auto& k) { return rule_words(k); }, rule.kind);
}

std::string alert_text(const Alert& a) {
    return screen_text(a.sym) + std::visit([&](const auto& f) { return alert_words(a, f); }, a.kind);
}

std::string alert_safe_text(std::string_view text) {
    std::string safe = screen_text(text);
    std::size_t end = 0;  // the bytes of the first ALERT_TEXT_LIMIT - 1 characters
    for (std::size_t count = 0; end < safe.size(); ++count) {
        const std::size_t length = utf8::decode(std::string_view(safe).substr(end)).length;
        // Cuts only if more text follows this character. With a limit of 5, "abcde" stays whole
        // and "abcdef" becomes "abcd…", so the ellipsis counts towards the limit and no character
        // is split.
        if (count == ALERT_TEXT_LIMIT - 1 && end + length < safe.size()) {
            safe.resize(end);
            safe += "\xE2\x80\xA6";  // …
            break;
        }
        end += length;
    }
    return safe;
}

std::string alert_json_line(const Alert& a) {
    // Texts are shortened before json_string quotes them, so the cut cannot land inside an escape.
    std::string out = "{\"time\":\"" + rfc3339(a.time) + "\",\"sym\":" + json_string(alert_safe_text(a.sym)) +
                      ",\"kind\":\"" + kind_name(a.kind) + "\",\"rule\":" + json_string(alert_safe_text(a.rule_name)) +
                      ",\"text\":" + json_string(alert_safe_text(a.text)) + ",\"last\":" + json_number(a.last);
    // Each json_fields result starts with its own comma, so it must follow an existing field and
    // precede the closing brace.
    out += std::visit([&](const auto& f) { return json_fields(a, f); }, a.kind);
    out += "}\n";
    return out;
}

}  // namespace tw
