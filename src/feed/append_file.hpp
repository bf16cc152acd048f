#pragma once
// Opening a file the program appends to (the connection log, the recording):
// created with mode 0600 when missing, never through a symbolic link, and only
// when it is a regular file, so that a FIFO, a device or a link planted at the
// path can neither block the start nor redirect what is written.

#include <string>
#include <variant>

namespace tw {

// The descriptor (blocking, close-on-exec, appending), or why the file cannot
// be used ("PATH: Not a regular file").
std::variant<int, std::string> open_append_file(const std::string& path);

}  // namespace tw
