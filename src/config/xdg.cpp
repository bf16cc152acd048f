/*
 * Turns environment variables into the paths of the config file and the state directory.
 * read_xdg_env takes the snapshot; the other functions work from their arguments alone and only
 * build strings, so a path returned here need not exist.
 */
#include "config/xdg.hpp"

#include <cstdlib>

#include "base/env.hpp"

namespace tw {

namespace {

// A base directory from a variable, kept only when absolute: a relative one would move with the
// folder the program was started in.
std::optional<std::string> absolute(const std::optional<std::string>& dir) {
    if (dir && dir->starts_with('/')) return dir;
    return std::nullopt;
}

std::optional<std::string> home_dir(const XdgEnv& env) {
    if (env.home && !env.home->empty()) return env.home;
    return std::nullopt;
}

// Trailing slashes go first, so "/home/u//" and "x" give "/home/u/x", while the root stays "/" and
// gives "/x". An empty `dir` would turn into a path under the root; callers rule it out
// beforehand.
std::string joined(std::string dir, std::string_view rest) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir != "/") dir += '/';
    dir += rest;
    return dir;
}

}  // namespace

XdgEnv read_xdg_env() {
    XdgEnv env;
    env.config = env_value(std::string(CONFIG_ENV).c_str());
    env.config_home = env_value("XDG_CONFIG_HOME");
    env.state_home = env_value("XDG_STATE_HOME");
    env.home = env_value("HOME");
    return env;
}

std::optional<ConfigLocation> config_location(const XdgEnv& env) {
    if (env.config) {
        // Set but empty stops here, without falling back to the default paths.
        if (env.config->empty()) return std::nullopt;
        return ConfigLocation{*env.config, true};
    }
    if (auto dir = absolute(env.config_home)) return ConfigLocation{joined(*dir, "tapewatcher/config.toml"), false};
    if (auto home = home_dir(env)) return ConfigLocation{joined(*home, ".config/tapewatcher/config.toml"), false};
    return std::nullopt;
}

std::optional<std::string> state_dir(const XdgEnv& env) {
    if (auto dir = absolute(env.state_home)) return joined(*dir, "tapewatcher");
    if (auto home = home_dir(env)) return joined(*home, ".local/state/tapewatcher");
    return std::nullopt;
}

std::optional<std::string> expand_home(std::string_view path, const std::optional<std::string>& home) {
    // Only "~/" expands: "~" alone and "~name/x" come back unchanged.
    if (!path.starts_with("~/")) return std::string(path);
    if (!home || home->empty()) return std::nullopt;
    return joined(*home, path.substr(2));
}

}  // namespace tw
