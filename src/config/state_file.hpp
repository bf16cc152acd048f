#pragma once
// The files of the program's own state (a watchlist, for example), kept under the XDG state
// directory. The program never writes its config; what it keeps between runs goes here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/xdg.hpp"

namespace tw {

// Replaces DIR/NAME with `content` so that a crash or a full disk leaves either the old file or the
// new one, never a part: a temporary file in DIR (mode 0600), written, flushed to the disk, renamed
// over NAME, and then DIR flushed so that the rename itself lasts. DIR must exist. NAME is a plain
// file name (no "/", not "." or ".."). Returns why it failed, or nullopt; a failure leaves no
// temporary file behind.
std::optional<std::string> write_file_atomically(const std::string& dir, std::string_view name,
                                                 std::string_view content);

// Makes DIR (mode 0700, with its missing parents) when missing; why it could not, or nullopt.
std::optional<std::string> make_state_dirs(const std::string& dir);

// The same in state_dir(env), which is made (mode 0700, with its missing parents) when missing.
std::optional<std::string> write_state_file(const XdgEnv& env, std::string_view name, std::string_view content);

// A state file's text as a store reads it at start: at most `cap` bytes, whole lines only, never through
// a link. `named` is how the notes name the file ("watchlist '/path'") and `kept` what the file keeps
// ("pins"). Without `text`, the file was absent (`absent`) or could not be read (then `not_kept` says so,
// and the store must not save over a file it did not read).
struct StateText {
    std::optional<std::string> text;
    bool absent = false;
    bool longer = false;  // the file went on past `cap`; what followed was dropped
    std::vector<std::string> notes;
    std::optional<std::string> not_kept;
};
StateText read_state_text(const std::string& path, const std::string& named, std::size_t cap, std::string_view kept);

// The notes on what a store's reader skipped: each skipped line, the part past the cap (`longer_note`), and
// when the file drops them (`dropped_when`, e.g. "at the next pin or unpin"), added to `notes`.
void note_skipped(std::vector<std::string>& notes, const std::string& named, const std::vector<std::string>& skipped,
                  bool longer, std::string_view longer_note, std::string_view dropped_when);

// An exclusive flock on DIR/NAME (made mode 0600, never through a link), held until destroyed: whoever
// re-reads and replaces a state file that clients share holds the lock beside it meanwhile.
class StateLock {
public:
    StateLock(const std::string& dir, std::string_view name);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    StateLock(StateLock&&) = delete;
    StateLock& operator=(StateLock&&) = delete;

    // Why the lock is not held, or nullopt.
    [[nodiscard]] const std::optional<std::string>& fault() const { return fault_; }

private:
    int fd_ = -1;
    std::optional<std::string> fault_;
};

}  // namespace tw
