#include "app/watchlist_store.hpp"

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

}  // namespace

LoadedWatchlist load_watchlist(const XdgEnv& env, const std::optional<std::vector<std::string>>& seed) {
    LoadedWatchlist out;
    const auto dir = state_dir(env);
    const auto from_seed = [&] {
        if (seed) out.symbols = *seed;
        return out;
    };
    if (!dir) return from_seed();
    const std::string path = *dir + "/" + std::string(WATCHLIST_FILE);
    const std::string named = "watchlist " + note_text(path);
    // Never follows a link planted in the state folder.
    CappedRead file = read_capped_file(path, MAX_FILE_SIZE, Longer::Cut, Links::Refuse);
    switch (file.fault) {
        case CappedRead::Fault::None: break;
        case CappedRead::Fault::Open:
            if (file.error == ENOENT || file.error == ENOTDIR) return from_seed();
            out.notes.push_back(named + ": cannot be read (" + std::strerror(file.error) + "); starting without it");
            return out;
        case CappedRead::Fault::Stat:
        case CappedRead::Fault::NotRegular:
            out.notes.push_back(named + ": not a regular file; starting without it");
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

std::optional<std::string> save_watchlist(const XdgEnv& env, const std::vector<std::string>& symbols) {
    return write_state_file(env, WATCHLIST_FILE, watchlist_text(symbols));
}

}  // namespace tw
