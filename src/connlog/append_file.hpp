#pragma once
// Opening a file the program appends to (the connection log, the recording):
// created with mode 0600 when missing, never through a symbolic link, and only
// when it is a regular file, so that a FIFO, a device or a link planted at the
// path can neither block the start nor redirect what is written. A file that
// belongs to another user is refused (its owner chose who reads it); the
// user's own file is made 0600 before anything is written to it.

#include <optional>
#include <string>
#include <variant>

namespace tw {

struct AppendFile {
    int fd = -1;  // blocking, close-on-exec, appending
    // The permission bits the file had when they were not 0600; they are 0600 now, and the caller says
    // so in the log.
    std::optional<unsigned> old_mode;
};

// The open file, or why it cannot be used ("PATH: Not a regular file", "PATH: owned by another user",
// "PATH: is a symbolic link; give the file itself").
std::variant<AppendFile, std::string> open_append_file(const std::string& path);

// "mode 0644 changed to 0600", for the log line that says what open_append_file did.
std::string mode_change_text(unsigned old_mode);

}  // namespace tw
