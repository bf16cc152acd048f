#pragma once
// One alert: what a rule found in the feed, with the values that fired it, and the words that tell it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/safe_text.hpp"  // screen_text: the rule every alert text is shown by
#include "base/utc_time.hpp"   // rfc3339: the alert log's and the command's time
#include "config/alert_rules.hpp"

namespace tw {

// What fired an alert, by its rule's kind: Found<MoveRule> for a move, and so on.
template <typename Kind>
struct Found;
template <>
struct Found<NewHighRule> {
    bool reconnect = false;  // a new high made while the feed was away, found in the reconnect's snapshot
    bool operator==(const Found&) const = default;
};
template <>
struct Found<RvolRule> {
    double level = 0.0;  // the rule's threshold
    bool operator==(const Found&) const = default;
};
template <>
struct Found<MoveRule> {
    double from = 0.0;                                  // the price it moved from
    double percent = 0.0;                               // by how much, in percent (negative: down)
    AlertDirection direction = AlertDirection::Either;  // the way it went
    bool operator==(const Found&) const = default;
};
template <>
struct Found<PriceRule> {
    double level = 0.0;                                 // the rule's price
    double from = 0.0;                                  // the last price before it crossed
    AlertDirection direction = AlertDirection::Either;  // the way it crossed
    bool operator==(const Found&) const = default;
};

template <>
struct Found<ScanRule> {
    std::string scan;        // the scan's name
    bool reconnect = false;  // it entered while the feed was away, found in the reconnect's snapshot
    bool operator==(const Found&) const = default;
};

template <typename Kinds>
struct FoundOf;
template <typename... Kinds>
struct FoundOf<std::variant<Kinds...>> {
    using type = std::variant<Found<Kinds>...>;
};
// An alert's kind, with what fired it: one alternative for each of AlertKind's, in its order.
using AlertFound = FoundOf<AlertKind>::type;

inline const char* kind_name(const AlertFound& kind) { return ALERT_KINDS[kind.index()].name.data(); }

struct Alert {
    std::chrono::system_clock::time_point time;  // when the message that fired it arrived
    std::string sym;                             // as the feed wrote it; shown only through screen_text
    std::size_t rule = 0;                        // its index in AlertRules::rules
    AlertFound kind;
    double last = 0.0;
    double hod = 0.0;
    std::uint32_t hodc = 0;
    std::optional<double> rvol;
    std::string rule_name;  // the rule as the view names it
    std::string text;       // the words shown, filtered as screen text is

    bool operator==(const Alert&) const = default;
};

// A rule's name: the user's, or its kind and numbers ("move 5% in 5m up").
std::string rule_name(const AlertRule& rule);

// A time as the config writes it, in its largest whole unit: "5m", "90s", "250ms".
std::string duration_text(std::chrono::milliseconds d);

// A price as the alerts write it: two decimals, four under 1.
std::string price_text(double price);

// The words of an alert ("ABCD new high 12.34 (HOD# 5)"), made from its fields.
std::string alert_text(const Alert& alert);

// The most characters of outside text (an alert's words, its symbol, its rule's name) that reach the
// terminal, a command or the alert log: a 200 KB symbol must not make a 200 KB notification or log line.
inline constexpr std::size_t ALERT_TEXT_LIMIT = 200;

// Text made screen-safe and cut to ALERT_TEXT_LIMIT characters: a longer one keeps its first
// ALERT_TEXT_LIMIT - 1 characters and ends with "…". Cut between characters, never inside one.
std::string alert_safe_text(std::string_view text);

// The alert as one line of the alert log: a JSON object with time (RFC 3339, UTC, milliseconds), sym,
// kind, rule, text (each cut by alert_safe_text) and the values that fired it; ends with a newline.
std::string alert_json_line(const Alert& alert);

}  // namespace tw
