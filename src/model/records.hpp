#pragma once
// Feed records as the scanner server sends them, and the reader that turns one
// message text into a WsMessage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

// One regular-hours scanner row for one ticker symbol.
struct SymbolRow {
    std::string sym;
    std::optional<std::string> name;
    double last = 0.0;
    std::optional<double> chg;
    std::int64_t vol = 0;
    std::optional<double> rvol;
    std::optional<std::int64_t> float_shares;  // JSON key "float"
    std::optional<double> gap;
    double hod = 0.0;
    std::uint32_t hodc = 0;
    double dvol = 0.0;
    std::optional<double> mcap;
    std::optional<std::string> sector;
    std::int64_t tc = 0;
    std::int64_t vpm = 0;

    bool operator==(const SymbolRow&) const = default;
};

// One row of the after-hours list.
struct AhRow {
    std::string sym;
    std::optional<std::string> name;
    double last = 0.0;
    double prev = 0.0;
    double chg = 0.0;
    std::int64_t vol = 0;
    double dvol = 0.0;

    bool operator==(const AhRow&) const = default;
};

struct Snapshot {
    std::vector<SymbolRow> symbols;
};
struct Update {
    std::vector<SymbolRow> symbols;
};
struct AfterHoursGainers {
    std::vector<AhRow> symbols;
};
struct Ping {};

using WsMessage = std::variant<Snapshot, Update, AfterHoursGainers, Ping>;

// Reads one message text. Any violation of the message format gives nothing:
// a message is accepted whole or not at all.
std::optional<WsMessage> read_ws_message(std::string_view text);

}  // namespace tw
