#pragma once
// The watchlist kept between runs: read from the state folder at start-up, written after every change.

#include <optional>
#include <string>
#include <vector>

#include "config/xdg.hpp"

namespace tw {

inline constexpr std::string_view WATCHLIST_FILE = "watchlist";

struct LoadedWatchlist {
    std::vector<std::string> symbols;
    // What the user is to be told, one line each ("watchlist PATH: line 3 skipped: a control character").
    std::vector<std::string> notes;
    // Set when something stands in the file's place that was not read (a link, a folder, a file that
    // cannot be opened): a save would replace it, so this run's pins are not saved, and this says why.
    std::optional<std::string> not_kept;
};

// The list in state_dir(env)/watchlist; when that file does not exist, `seed` (the config file's
// list). A file that cannot be read whole gives what could be read, and a note for each part skipped.
LoadedWatchlist load_watchlist(const XdgEnv& env, const std::optional<std::vector<std::string>>& seed);

// Replaces the file with `symbols`, atomically; why it failed, or nullopt.
std::optional<std::string> save_watchlist(const XdgEnv& env, const std::vector<std::string>& symbols);

}  // namespace tw
