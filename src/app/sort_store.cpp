/*
 * Keeps each list's sort in one small text file of the state folder. Start-up loading and changes
 * go through the same reader, so both skip the same lines and stop at the same size. A change
 * makes the folder, takes the lock, reads the file afresh, alters one entry and replaces the whole
 * file.
 */
#include "app/sort_store.hpp"

#include "base/safe_text.hpp"
#include "config/state_file.hpp"

namespace tw {

namespace {

// Far more than SORTS_LIMIT lines need; what lies beyond is not read.
constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 18;

LoadedSorts read_file(const std::string& dir) {
    LoadedSorts out;
    const std::string named = "sorts " + note_text(dir + "/" + std::string(SORTS_FILE));
    StateText file = read_state_text(dir + "/" + std::string(SORTS_FILE), named, MAX_FILE_SIZE, "sorts");
    out.notes = std::move(file.notes);
    out.not_kept = std::move(file.not_kept);
    // The sorts stay empty here; a caller that means to write must look at `not_kept` first.
    if (!file.text) return out;
    SortsRead read = read_sorts(*file.text);
    note_skipped(out.notes, named, read.skipped, file.longer, "longer than 256 KiB; what follows is skipped",
                 "at the next sort");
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
    // The lock file lies in this folder, so the folder has to exist before the lock is taken.
    if (auto error = make_state_dirs(*dir)) return error;
    const StateLock lock(*dir, SORTS_LOCK_FILE);
    if (lock.fault()) return lock.fault();
    // Read only once the lock is held: a copy from before could lack another client's change, and
    // writing it back would undo that.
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
