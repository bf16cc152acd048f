#include "app/watchlist_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_io.hpp"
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
    const auto from_seed = [&] {
        if (seed) out.symbols = *seed;
        return out;
    };
    const std::string path = dir + "/" + std::string(WATCHLIST_FILE);
    const std::string named = "watchlist " + note_text(path);
    // Never follows a link planted in the state folder.
    CappedRead file = read_capped_file(path, MAX_FILE_SIZE, Longer::Cut, Links::Refuse);
    switch (file.fault) {
        case CappedRead::Fault::None: break;
        case CappedRead::Fault::Open:
            if (file.error == ENOENT || file.error == ENOTDIR) return from_seed();
            out.notes.push_back(named + ": cannot be read (" + std::strerror(file.error) +
                                "); starting without it, and pins are not kept");
            out.not_kept = named + ": not read, so pins are not kept in it";
            return out;
        case CappedRead::Fault::Stat:
        case CappedRead::Fault::NotRegular:
            out.notes.push_back(named + ": not a regular file; starting without it, and pins are not kept");
            out.not_kept = named + ": not read, so pins are not kept in it";
            return out;
        case CappedRead::Fault::Read:
            out.notes.push_back(named + ": read failed (" + std::strerror(file.error) + "); kept what came before");
            break;
    }
    std::string& text = file.text;
    // Only whole lines of the first MiB.
    if (file.longer) text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    WatchlistRead read = read_watchlist(text);
    for (const std::string& skipped : read.skipped) {
        std::string note = named;
        note += ": ";
        note += skipped;
        note += ", skipped";
        out.notes.push_back(std::move(note));
    }
    if (file.longer) out.notes.push_back(named + ": longer than 1 MiB; what follows the first MiB is skipped");
    if (!out.notes.empty())
        out.notes.push_back(named + ": the skipped lines are dropped from the file at the next pin or unpin");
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

std::optional<std::string> save_watchlist(const XdgEnv& env, const std::vector<std::string>& symbols) {
    return write_state_file(env, WATCHLIST_FILE, watchlist_text(symbols));
}

std::optional<PinChange> pin_change(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    const bool pinned = after.size() == before.size() + 1;
    if (!pinned && before.size() != after.size() + 1) return std::nullopt;
    const std::vector<std::string>& longer = pinned ? after : before;
    const std::vector<std::string>& shorter = pinned ? before : after;
    for (const std::string& symbol : longer)
        if (std::find(shorter.begin(), shorter.end(), symbol) == shorter.end()) return PinChange{symbol, pinned};
    return std::nullopt;
}

std::optional<std::string> apply_pin_change(const XdgEnv& env, const PinChange& change,
                                            const std::vector<std::string>& mine) {
    const auto dir = state_dir(env);
    if (!dir) return std::string("no folder for the program's state: neither XDG_STATE_HOME nor HOME is set");
    if (auto error = make_state_dirs(*dir)) return error;
    const StateLock lock(*dir, WATCHLIST_LOCK_FILE);
    if (lock.fault()) return lock.fault();
    LoadedWatchlist now = read_list(*dir, mine);
    if (now.not_kept) return now.not_kept;
    std::vector<std::string>& symbols = now.symbols;
    const auto at = std::find(symbols.begin(), symbols.end(), change.symbol);
    if (!change.pinned && at != symbols.end()) symbols.erase(at);
    if (change.pinned && at == symbols.end()) {
        if (symbols.size() >= PINS_LIMIT)
            return "watchlist " + note_text(*dir + "/" + std::string(WATCHLIST_FILE)) + ": holds " +
                   std::to_string(PINS_LIMIT) + " symbols already, so " + note_text(change.symbol) + " is not kept";
        symbols.push_back(change.symbol);
    }
    // The lock is held until the new file has replaced the old.
    return write_file_atomically(*dir, WATCHLIST_FILE, watchlist_text(symbols));
}

}  // namespace tw
