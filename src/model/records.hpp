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
// Members are grouped, and the row aligned to a cache line, so that the
// fields the tabs filter and sort on (all but "vpm") share one cache line;
// the JSON keys are listed beside them.
struct alignas(64) SymbolRow {
    double last = 0.0;                         // "last"
    std::optional<double> chg;                 // "chg"
    std::optional<double> gap;                 // "gap"
    std::int64_t vol = 0;                      // "vol"
    std::int64_t tc = 0;                       // "tc"
    std::uint32_t hodc = 0;                    // "hodc"
    std::int64_t vpm = 0;                      // "vpm"
    double hod = 0.0;                          // "hod"
    double dvol = 0.0;                         // "dvol"
    std::optional<double> rvol;                // "rvol"
    std::optional<double> mcap;                // "mcap"
    std::optional<std::int64_t> float_shares;  // "float"
    std::string sym;                           // "sym"
    std::optional<std::string> name;           // "name"
    std::optional<std::string> sector;         // "sector"

    bool operator==(const SymbolRow&) const = default;
};

// A row has a price when its last trade is above zero: only such a row is listed by a tab and
// counted in the summary.
inline bool has_price(const SymbolRow& row) { return row.last > 0.0; }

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
std::optional<WsMessage> read_ws_message(std::string_view text, std::string* drop_reason = nullptr);

// Bytes that a caller of read_padded_ws_message keeps readable after the text.
inline constexpr std::size_t READ_PADDING = 64;
// read_ws_message without copying the text: `text.data()` is followed by READ_PADDING readable bytes
// (their values do not matter). For large messages, where a copy would double the memory.
std::optional<WsMessage> read_padded_ws_message(std::string_view text, std::string* drop_reason = nullptr);

// A JSON number literal (already checked against the grammar) as the nearest double, the same on every
// simdjson release: the one a correctly rounding parser gives. A literal too small for any double reads as
// zero with its sign; one beyond the double range gives nothing.
std::optional<double> read_json_double(std::string_view literal);

}  // namespace tw
