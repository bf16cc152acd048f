#pragma once
// The alert rules of the config file ([alerts] and each [[alert]]), as plain records: the config reads
// them, the alerts module evaluates them and delivers what they find.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/filter.hpp"

namespace tw {

enum class AlertDirection : std::uint8_t { Up, Down, Either };
// How a notification reaches the desktop through the terminal; Auto picks one from the environment.
enum class NotifyForm : std::uint8_t { Auto, Osc9, Osc777, Osc99, Off };

// Each kind of rule is a record of the keys it takes, each member named as its key.
// new-high: the row's hod goes up, or its hodc counts up.
struct NewHighRule {
    bool operator==(const NewHighRule&) const = default;
};
// rvol: the relative volume crosses `level` upward.
struct RvolRule {
    double level = 0.0;
    bool operator==(const RvolRule&) const = default;
};
// move: the price moves by `percent` or more within `within`.
struct MoveRule {
    double percent = 0.0;
    std::chrono::milliseconds within{std::chrono::minutes(5)};
    AlertDirection direction = AlertDirection::Either;
    bool operator==(const MoveRule&) const = default;
};
// price: the last price crosses `level`.
struct PriceRule {
    double level = 0.0;
    AlertDirection direction = AlertDirection::Either;
    bool operator==(const PriceRule&) const = default;
};
// scan: a symbol newly passes the filter of the [[scan]] named `scan` (not its row cap). The config
// gives `filter` from that scan and `scan` the scan's name as its [[scan]] writes it.
struct ScanRule {
    std::string scan;
    RowFilter filter;
    bool operator==(const ScanRule&) const = default;
};
// A rule's kind, with its keys. A new kind is its record here and its row in ALERT_KINDS, its alert's
// record (Found, alerts/alert.hpp), its words (alerts/alert.cpp), its evaluation (alerts/engine.cpp)
// and its keys in doc/config.md; the compiler refuses a kind that lacks one of the code's parts, and
// a test one that the doc leaves out.
using AlertKind = std::variant<NewHighRule, RvolRule, MoveRule, PriceRule, ScanRule>;

// A kind as the file knows it: its name, the keys it takes beside those every rule takes, and the
// keys it needs.
struct AlertKindKeys {
    std::string_view name;
    std::array<std::string_view, 3> takes;
    std::array<std::string_view, 2> needs;
};
// One row for each alternative of AlertKind, in its order.
inline constexpr std::array<AlertKindKeys, std::variant_size_v<AlertKind>> ALERT_KINDS = {{
    {"new-high", {}, {}},
    {"rvol", {"level"}, {"level"}},
    {"move", {"percent", "within", "direction"}, {"percent"}},
    {"price", {"level", "direction"}, {"level", "symbols"}},
    {"scan", {"scan"}, {"scan"}},
}};
static_assert(std::none_of(ALERT_KINDS.begin(), ALERT_KINDS.end(),
                           [](const AlertKindKeys& k) { return k.name.empty(); }),
              "every alternative of AlertKind has its row in ALERT_KINDS");

// The file's name of each (the rows' names are literals, so each ends in a NUL).
inline const char* kind_name(const AlertKind& kind) { return ALERT_KINDS[kind.index()].name.data(); }
const char* direction_name(AlertDirection direction);

struct AlertRule {
    AlertKind kind;
    // The filters; each that is given must hold for the row at the time of the alert.
    std::optional<double> min_price;   // last >= min_price
    std::optional<double> min_dvol;    // dvol >= min_dvol
    std::vector<std::string> sectors;  // the row's sector is one of these (empty: any)
    std::vector<std::string> symbols;  // the row's symbol is one of these (empty: any)
    std::vector<FieldLimit> limits;    // the min and max tables, a limit for each field they name
    // One symbol alerts for this rule at most once in this time.
    std::chrono::milliseconds cooldown{std::chrono::minutes(5)};
    std::string name;   // the user's name for it; empty: it is named by its kind and numbers
    unsigned line = 0;  // the line of its [[alert]] table in the file

    bool operator==(const AlertRule&) const = default;
};

// The rows a rule judges, as the one filter of the tabs and scans: min_price a least last price,
// min_dvol a least dollar volume, then the min and max tables.
inline RowFilter rule_filter(const AlertRule& rule) {
    RowFilter filter;
    if (rule.min_price) filter.limits.push_back({FieldId::Last, rule.min_price, std::nullopt});
    if (rule.min_dvol) filter.limits.push_back({FieldId::Dvol, rule.min_dvol, std::nullopt});
    filter.limits.insert(filter.limits.end(), rule.limits.begin(), rule.limits.end());
    filter.sectors = rule.sectors;
    filter.symbols = rule.symbols;
    return filter;
}

struct AlertSettings {
    bool screen = true;  // the alerts view and the footer's line
    bool bell = true;
    NotifyForm notify = NotifyForm::Auto;
    std::vector<std::string> command;  // empty: none; the alert's text is added as the last argument
    // The least time between two starts of the command for one rule.
    std::chrono::milliseconds command_interval{std::chrono::seconds(10)};
    // A run that lasts longer is ended.
    std::chrono::milliseconds command_timeout{std::chrono::seconds(30)};
    std::optional<std::string> log;  // "~/" expanded; "" or absent: no log

    bool operator==(const AlertSettings&) const = default;
};

struct AlertRules {
    AlertSettings settings;
    std::vector<AlertRule> rules;  // in the file's order

    bool operator==(const AlertRules&) const = default;
};

// The most [[alert]] tables a file may hold.
inline constexpr std::size_t MAX_ALERT_RULES = 64;

}  // namespace tw
