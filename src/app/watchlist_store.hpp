#pragma once
// The watchlist kept between runs: read from the state folder at start-up, and changed in the file
// one pin or unpin at a time, so that clients sharing the folder keep each other's pins. A client
// sees what another pinned at its next start.

#include <optional>
#include <string>
#include <vector>

#include "config/xdg.hpp"

namespace tw {

inline constexpr std::string_view WATCHLIST_FILE = "watchlist";
// Beside the file; whoever changes the file holds an exclusive flock on it meanwhile.
inline constexpr std::string_view WATCHLIST_LOCK_FILE = "watchlist.lock";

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

struct PinChange {
    std::string symbol;
    bool pinned = true;  // false: unpinned
};

// The one symbol pinned or unpinned from `before` to `after`; nullopt unless they differ by one symbol.
std::optional<PinChange> pin_change(const std::vector<std::string>& before, const std::vector<std::string>& after);

// Applies `change` to the file as it is now: read and atomically replaced under the lock, so that
// what another client wrote meanwhile is kept. A pin already there or an unpin of a symbol not there
// changes no symbol. A missing file stands for `mine`, this client's list before the change. Never
// writes over what it cannot read (a link, a folder), nor past PINS_LIMIT. Why it failed, or nullopt.
std::optional<std::string> apply_pin_change(const XdgEnv& env, const PinChange& change,
                                            const std::vector<std::string>& mine);

}  // namespace tw
