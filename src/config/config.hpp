#pragma once
// The config file: what a user wants to keep (the server's address, the key, the theme...), in TOML.
// Its keys are named after the options and variables they stand for; the command line wins over the
// environment, which wins over the file, which wins over the built-in default. The program reads the
// file and never writes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/color_text.hpp"
#include "config/alert_rules.hpp"
#include "config/xdg.hpp"
#include "model/fields.hpp"
#include "model/filter.hpp"
#include "model/views.hpp"

namespace tw {

// One [[scan]]: a list of the user's own, shown after the nine tabs.
struct ScanConfig {
    std::string name;  // unique, ignoring letter case, among the scans and the tabs' names
    RowFilter filter;  // min, max, sectors, exclude_sectors, symbols
    FieldId sort = FieldId::Vol;
    bool ascending = false;                       // order = "asc"; the default for sort = "sym"
    std::optional<std::vector<FieldId>> columns;  // nothing: the [table] columns
    std::optional<std::uint64_t> max_rows;        // nothing: the max_rows setting
    unsigned line = 0;                            // the line of its [[scan]] table in the file
    bool operator==(const ScanConfig&) const = default;
};

// The most [[scan]] tables a file may hold, and the longest name of one, in characters.
inline constexpr std::size_t MAX_SCANS = 32;
inline constexpr std::size_t MAX_SCAN_NAME = 24;
// Where a key or a value stands in the file.
struct ConfigPlace {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool operator==(const ConfigPlace&) const = default;
};

// One line of [keys]: an action's name and the key names given for it, each with its place, as the
// file writes them. Which names are actions and keys is the bindings table's to say (ui/keymap.hpp).
struct KeyChoice {
    std::string action;
    ConfigPlace at;
    std::vector<std::pair<std::string, ConfigPlace>> keys;
    bool operator==(const KeyChoice&) const = default;
};

// [colors]: the colours that show a gain and a loss.
struct ColorsConfig {
    std::optional<std::string> preset;  // one of COLOR_PRESETS, as TAPEWATCHER_COLORS
    std::optional<UserColor> up, down;  // over the preset's colours

    bool operator==(const ColorsConfig&) const = default;
};

// The values the file gives; a key that is absent is nullopt.
struct Config {
    std::string path;  // the file they came from; empty when none was read
    std::optional<std::string> url;
    std::optional<std::string> protocol;
    std::optional<std::string> quic_url;
    std::optional<std::string> api_key;
    std::optional<std::uint64_t> max_rows;
    std::optional<std::string> theme;
    std::optional<std::string> log;     // "~/" expanded; "" is no log, as for TAPEWATCHER_LOG
    std::optional<std::string> record;  // the same, as for TAPEWATCHER_RECORD
    // [watchlist] symbols: the list the watchlist starts from when its state file does not exist yet.
    std::optional<std::vector<std::string>> watchlist;
    AlertRules alerts;  // [alerts] and each [[alert]]
    // [table] columns: the market tabs' columns, left to right.
    std::optional<std::vector<FieldId>> columns;
    std::vector<ScanConfig> scans;  // each [[scan]], in the file's order
    // [keys], in the file's order
    std::vector<KeyChoice> keys;
    ColorsConfig colors;

    bool operator==(const Config&) const = default;
};

// A config that cannot be used: "PATH:LINE:COLUMN: what is wrong", or "PATH: what is wrong" for the file
// as a whole. Outside text in it (the path, a key) is shown with its control characters escaped, and
// the value of api_key never.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What parse_config needs to know of the file beside its text.
struct ConfigSource {
    std::string path;
    unsigned mode = 0600;             // its permission bits: a key in a file others can read is refused
    std::optional<std::string> home;  // for paths that start with "~/"
    bool foreign = false;             // owned by another user: its owner could change it, so a key is refused
};

// The lists of a run: the nine tabs, then the file's scans, each with its filter, order, columns (its
// own, else the [table] columns) and row cap.
std::shared_ptr<const TabList> tabs_of(const Config& config);
// A syntax error of the TOML reader (its description), made to read after "PATH:LINE:COLUMN: ": in the
// user's words where the fault is known ("unclosed string"), else in the reader's own ("invalid decimal
// integer: ..."). `at` is the byte of the text at the fault's place, std::nullopt past the end.
std::string syntax_fault_text(std::string_view description, std::optional<char> at);

// Reads the text of a config file; throws ConfigError at the first fault in the file's order.
Config parse_config(std::string_view text, const ConfigSource& source);

// Reads the file at config_location(env); a Config with no values when there is none to read.
// Throws ConfigError when the file is bad, or when a file named by TAPEWATCHER_CONFIG is missing.
Config load_config(const XdgEnv& env);

}  // namespace tw
