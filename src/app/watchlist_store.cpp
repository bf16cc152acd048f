/*
 * Keeps the pinned symbols in a text file of the state folder, and works out and applies single
 * changes to it. `pin_change` compares two lists and yields the one symbol that differs;
 * `apply_pin_change` then repeats that step on the file's current list, under the lock, instead of
 * writing this client's whole list over it.
 */
#include "app/watchlist_store.hpp"

#include <algorithm>

#include "base/safe_text.hpp"
#include "config/state_file.hpp"
#include "model/watchlist.hpp"

namespace tw {

namespace {

// No list of symbols needs more; what lies beyond is not read.
constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 20;

// The list in DIR's watchlist file; `seed` when that file does not exist.
LoadedWatchlist read_list(const std::string& dir, const std::optional<std::vector<std::string>>& seed) {
    LoadedWatchlist out;
    const std::string path = dir + "/" + std::string(WATCHLIST_FILE);
    const std::string named = "watchlist " + note_text(path);
    StateText file = read_state_text(path, named, MAX_FILE_SIZE, "pins");
    out.notes = std::move(file.notes);
    out.not_kept = std::move(file.not_kept);
    // Only a missing file takes the seed. One that exists but holds no symbols gives an empty
    // list, so unpinning everything does not bring the seed back at the next start.
    if (file.absent && seed) out.symbols = *seed;
    if (!file.text) return out;
    WatchlistRead read = read_watchlist(*file.text);
    note_skipped(out.notes, named, read.skipped, file.longer,
                 "longer than 1 MiB; what follows the first MiB is skipped", "at the next pin or unpin");
    out.symbols = std::move(read.symbols);
    return out;
}

}  // namespace

LoadedWatchlist load_watchlist(const XdgEnv& env, const std::optional<std::vector<std::string>>& seed) {
    const auto dir = state_dir(env);
    if (!dir) {
        LoadedWatchlist out;
        if (seed) out.symbols = *seed;
        return out;
    }
    return read_list(*dir, seed);
}

// Writes the list whole, without merging in what the file holds by then; `apply_pin_change` is the
// one that merges.
std::optional<std::string> save_watchlist(const XdgEnv& env, const std::vector<std::string>& symbols) {
    return write_state_file(env, WATCHLIST_FILE, watchlist_text(symbols));
}

std::optional<PinChange> pin_change(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    const bool pinned = after.size() == before.size() + 1;
    // The lengths must differ by exactly one. From {A, B} to {A, B, C}, 3 == 2 + 1, so C was
    // pinned; from {A, B} to {B}, 2 == 1 + 1, so A was unpinned. A mere reordering ends here.
    if (!pinned && before.size() != after.size() + 1) return std::nullopt;
    const std::vector<std::string>& longer = pinned ? after : before;
    const std::vector<std::string>& shorter = pinned ? before : after;
    for (const std::string& symbol : longer)
        if (std::find(shorter.begin(), shorter.end(), symbol) == shorter.end()) return PinChange{symbol, pinned};
    // Reached when the extra entry only repeats a symbol, as from {A} to {A, A}.
    return std::nullopt;
}

std::optional<std::string> apply_pin_change(const XdgEnv& env, const PinChange& change,
                                            const std::vector<std::string>& mine) {
    const auto dir = state_dir(env);
    if (!dir) return std::string("no folder for the program's state: neither XDG_STATE_HOME nor HOME is set");
    if (auto error = make_state_dirs(*dir)) return error;
    const StateLock lock(*dir, WATCHLIST_LOCK_FILE);
    if (lock.fault()) return lock.fault();
    // With no file yet, `mine` is the base: {A, B} and a pin of C write A, B and C, not C alone.
    LoadedWatchlist now = read_list(*dir, mine);
    if (now.not_kept) return now.not_kept;
    std::vector<std::string>& symbols = now.symbols;
    const auto at = std::find(symbols.begin(), symbols.end(), change.symbol);
    // Erasing makes `at` invalid; the next test looks at `change.pinned` first, which is false
    // then, and so does not touch it.
    if (!change.pinned && at != symbols.end()) symbols.erase(at);
    if (change.pinned && at == symbols.end()) {
        // Only a new symbol meets the limit; an unpin, or a pin already there, goes through on a
        // full list.
        if (symbols.size() >= PINS_LIMIT)
            return "watchlist " + note_text(*dir + "/" + std::string(WATCHLIST_FILE)) + ": holds " +
                   std::to_string(PINS_LIMIT) + " symbols already, so " + note_text(change.symbol) + " is not kept";
        symbols.push_back(change.symbol);
    }
    // The lock is held until the new file has replaced the old.
    return write_file_atomically(*dir, WATCHLIST_FILE, watchlist_text(symbols));
}

}  // namespace tw
