#include "app/watchlist_store.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/state_file.hpp"
#include "model/watchlist.hpp"

namespace tw {

namespace {

// No list of symbols needs more; what lies beyond is not read.
constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 20;

// A path as it may stand in a note: its control characters as "?", so that nothing reaches the terminal.
std::string printable(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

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
    const std::string named = "watchlist " + printable(path);
    // Never blocks on a FIFO; never follows a link planted in the state folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            out.notes.push_back(named + ": cannot be read (" + std::strerror(error) + "); starting without it");
        return error == ENOENT || error == ENOTDIR ? from_seed() : out;
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.notes.push_back(named + ": not a regular file; starting without it");
        return out;
    }
    char buffer[16384];
    bool cut = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.notes.push_back(named + ": read failed (" + std::strerror(errno) + "); kept what came before");
            break;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > MAX_FILE_SIZE) {
            // Only whole lines of the first MiB.
            text.resize(MAX_FILE_SIZE);
            text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
            cut = true;
            break;
        }
    }
    ::close(fd);
    WatchlistRead read = read_watchlist(text);
    for (const std::string& skipped : read.skipped) {
        std::string note = named;
        note += ": ";
        note += skipped;
        note += ", skipped";
        out.notes.push_back(std::move(note));
    }
    if (cut) out.notes.push_back(named + ": longer than 1 MiB; what follows the first MiB is skipped");
    if (!out.notes.empty())
        out.notes.push_back(named + ": the skipped lines are dropped from the file at the next pin or unpin");
    out.symbols = std::move(read.symbols);
    return out;
}

std::optional<std::string> save_watchlist(const XdgEnv& env, const std::vector<std::string>& symbols) {
    return write_state_file(env, WATCHLIST_FILE, watchlist_text(symbols));
}

}  // namespace tw
