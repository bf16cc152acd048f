#pragma once
// Every setting of a run, resolved in one place from its layers: the command line over the environment
// over the config file over the built-in defaults. A new setting is a field here and one line of
// resolve_settings, besides its option (cli/args.cpp), its variable (read_settings_env) or its key
// (config/config.cpp).

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "cli/args.hpp"
#include "config/config.hpp"

namespace tw {

// The variables that hold settings, each unset told apart from set and empty.
struct SettingsEnv {
    std::optional<std::string> api_key;  // API_KEY_ENV
    std::optional<std::string> log;      // TAPEWATCHER_LOG: the connection log
    std::optional<std::string> record;   // TAPEWATCHER_RECORD: the recording
    std::optional<std::string> theme;    // TAPEWATCHER_THEME
    std::optional<std::string> colors;   // TAPEWATCHER_COLORS: the colour preset
};
SettingsEnv read_settings_env();

struct Settings {
    Args args;                          // the feed's, the table's and --print's
    std::optional<std::string> log;     // the connection log's path; nothing or "": no log
    std::optional<std::string> record;  // the recording's, the same way
    std::optional<std::string> theme;   // nothing: the default theme
    std::optional<std::string> colors;  // the colour preset; nothing: the default one
    std::optional<UserColor> up, down;  // the colours of a gain and a loss over the preset's (the file's alone)

    bool operator==(const Settings&) const = default;
};

// The one precedence of the layers: the first that has a value gives it. A set and empty variable has
// one ("" turns the log off).
template <class T>
std::optional<T> layered(const std::type_identity_t<std::optional<T>>& command_line,
                         const std::type_identity_t<std::optional<T>>& environment, const std::optional<T>& file) {
    if (command_line) return command_line;
    if (environment) return environment;
    return file;
}

// Parses the command line (argv as parse_args reads it) and resolves every setting over `env` and
// `file`. Help, version and a fault of the options end in the ParseExit parse_args gives; so does a key
// variable that is used and is not UTF-8, refused as an argument that is not, without showing it. No
// key appears in any text returned.
std::variant<Settings, ParseExit> resolve_settings(int argc, const char* const* argv, const SettingsEnv& env,
                                                   const Config& file);

}  // namespace tw
