#pragma once
// The files of the program's own state (a watchlist, for example), kept under the XDG state
// directory. The program never writes its config; what it keeps between runs goes here.

#include <optional>
#include <string>
#include <string_view>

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
