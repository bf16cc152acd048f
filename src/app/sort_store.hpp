#pragma once
// Each list's sort kept between runs in the state folder, read at start-up and changed in the file one
// list at a time, so that clients sharing the folder keep each other's sorts. The config file is never
// written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/xdg.hpp"
#include "model/list_sort.hpp"

namespace tw {

inline constexpr std::string_view SORTS_FILE = "sorts";
// Beside the file; whoever changes the file holds an exclusive flock on it meanwhile.
inline constexpr std::string_view SORTS_LOCK_FILE = "sorts.lock";

struct LoadedSorts {
    ListSorts sorts;
    // What the user is to be told, one line each ("sorts PATH: line 3 skipped: …").
    std::vector<std::string> notes;
    // Set when something stands in the file's place that was not read (a link, a folder, a file that
    // cannot be opened): a change would replace it, so this run's sorts are not kept, and this says why.
    std::optional<std::string> not_kept;
};

// The sorts in state_dir(env)/sorts; none when the file does not exist or there is no state folder. A
// file that cannot be read whole gives what could be read, and a note for each part skipped; it never
// stops the program.
LoadedSorts load_sorts(const XdgEnv& env);

// Sets `list`'s sort to `sort` (nothing: the list's own order) in the file as it is now: read and
// atomically replaced under the lock, so that what another client wrote meanwhile is kept. Never
// writes over what it cannot read (a link, a folder). Why it failed, or nullopt.
std::optional<std::string> apply_sort_change(const XdgEnv& env, const std::string& list,
                                             const std::optional<ListSort>& sort);

}  // namespace tw
