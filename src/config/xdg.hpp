#pragma once
// Where the config file and the program's own state live: the XDG base directories, read from the
// variables of the environment once.

#include <optional>
#include <string>
#include <string_view>

namespace tw {

inline constexpr std::string_view CONFIG_ENV = "TAPEWATCHER_CONFIG";

// The variables that place the files; nullopt when one is not set.
struct XdgEnv {
    std::optional<std::string> config;       // TAPEWATCHER_CONFIG
    std::optional<std::string> config_home;  // XDG_CONFIG_HOME
    std::optional<std::string> state_home;   // XDG_STATE_HOME
    std::optional<std::string> home;         // HOME

    bool operator==(const XdgEnv&) const = default;
};

XdgEnv read_xdg_env();

struct ConfigLocation {
    std::string path;
    // Named by TAPEWATCHER_CONFIG, so a missing file is an error; at the default path it only means
    // that the user has no config.
    bool named = false;

    bool operator==(const ConfigLocation&) const = default;
};

// TAPEWATCHER_CONFIG when set, else $XDG_CONFIG_HOME/tapewatcher/config.toml, else
// ~/.config/tapewatcher/config.toml. Nullopt when there is no config to read: TAPEWATCHER_CONFIG set
// and empty, or no usable XDG_CONFIG_HOME and no HOME. XDG_CONFIG_HOME counts only when it is an
// absolute path: a relative one would depend on the folder the program was started in.
std::optional<ConfigLocation> config_location(const XdgEnv& env);

// $XDG_STATE_HOME/tapewatcher (absolute only), else ~/.local/state/tapewatcher; nullopt without either.
std::optional<std::string> state_dir(const XdgEnv& env);

// A leading "~/" replaced by the home directory; other paths as they are. Nullopt when the path needs
// the home directory and `home` is unset or empty.
std::optional<std::string> expand_home(std::string_view path, const std::optional<std::string>& home);

}  // namespace tw
