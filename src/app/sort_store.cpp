#include "app/sort_store.hpp"

#include <cerrno>
#include <cstring>

#include "base/file_io.hpp"
#include "base/safe_text.hpp"
#include "config/state_file.hpp"

namespace tw {

namespace {

// Far more than SORTS_LIMIT lines need; what lies beyond is not read.
constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 18;

LoadedSorts read_file(const std::string& dir) {
    LoadedSorts out;
    const std::string path = dir + "/" + std::string(SORTS_FILE);
    const std::string named = "sorts " + note_text(path);
    // Never follows a link planted in the state folder.
    CappedRead file = read_capped_file(path, MAX_FILE_SIZE, Longer::Cut, Links::Refuse);
    switch (file.fault) {
        case CappedRead::Fault::None: break;
        case CappedRead::Fault::Open:
            if (file.error == ENOENT || file.error == ENOTDIR) return out;
            out.notes.push_back(named + ": cannot be read (" + std::strerror(file.error) +
                                "); starting without it, and sorts are not kept");
            out.not_kept = named + ": not read, so sorts are not kept in it";
            return out;
        case CappedRead::Fault::Stat:
        case CappedRead::Fault::NotRegular:
            out.notes.push_back(named + ": not a regular file; starting without it, and sorts are not kept");
            out.not_kept = named + ": not read, so sorts are not kept in it";
            return out;
        case CappedRead::Fault::Read:
            out.notes.push_back(named + ": read failed (" + std::strerror(file.error) + "); kept what came before");
            break;
    }
    std::string& text = file.text;
    // Only whole lines.
    if (file.longer) text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    SortsRead read = read_sorts(text);
    for (const std::string& skipped : read.skipped) {
        std::string note = named;
        note += ": ";
        note += skipped;
        note += ", skipped";
        out.notes.push_back(std::move(note));
    }
    if (file.longer) out.notes.push_back(named + ": longer than 256 KiB; what follows is skipped");
    if (!out.notes.empty())
        out.notes.push_back(named + ": the skipped lines are dropped from the file at the next sort");
    out.sorts = std::move(read.sorts);
    return out;
}

}  // namespace

LoadedSorts load_sorts(const XdgEnv& env) {
    const auto dir = state_dir(env);
    if (!dir) return {};
    return read_file(*dir);
}

std::optional<std::string> apply_sort_change(const XdgEnv& env, const std::string& list,
                                             const std::optional<ListSort>& sort) {
    const auto dir = state_dir(env);
    if (!dir) return std::string("no folder for the program's state: neither XDG_STATE_HOME nor HOME is set");
    if (auto error = make_state_dirs(*dir)) return error;
    const StateLock lock(*dir, SORTS_LOCK_FILE);
    if (lock.fault()) return lock.fault();
    LoadedSorts now = read_file(*dir);
    if (now.not_kept) return now.not_kept;
    if (sort)
        now.sorts[list] = *sort;
    else
        now.sorts.erase(list);
    // The lock is held until the new file has replaced the old.
    return write_file_atomically(*dir, SORTS_FILE, sorts_text(now.sorts));
}

}  // namespace tw
