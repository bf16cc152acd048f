#pragma once
// The alert rules of the config file ([alerts] and each [[alert]]), as plain records: the config reads
// them, the alerts module evaluates them and delivers what they find.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw {

enum class AlertKind : std::uint8_t { NewHigh, Rvol, Move, Price };
enum class AlertDirection : std::uint8_t { Up, Down, Either };
// How a notification reaches the desktop through the terminal; Auto picks one from the environment.
enum class NotifyForm : std::uint8_t { Auto, Osc9, Osc777, Osc99, Off };

// The file's name of each.
const char* kind_name(AlertKind kind);
const char* direction_name(AlertDirection direction);

struct AlertRule {
    AlertKind kind = AlertKind::NewHigh;
    // The filters; each that is given must hold for the row at the time of the alert.
    std::optional<double> min_price;   // last >= min_price
    std::optional<double> min_dvol;    // dvol >= min_dvol
    std::vector<std::string> sectors;  // the row's sector is one of these (empty: any)
    std::vector<std::string> symbols;  // the row's symbol is one of these (empty: any)
    // One symbol alerts for this rule at most once in this time.
    std::chrono::milliseconds cooldown{std::chrono::minutes(5)};
    double percent = 0.0;                                       // move: the least change, in percent
    std::chrono::milliseconds within{std::chrono::minutes(5)};  // move: the time it happens in
    AlertDirection direction = AlertDirection::Either;          // move, price
    double level = 0.0;                                         // rvol: the threshold; price: the price
    std::string name;   // the user's name for it; empty: it is named by its kind and numbers
    unsigned line = 0;  // the line of its [[alert]] table in the file

    bool operator==(const AlertRule&) const = default;
};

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
