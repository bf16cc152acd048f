#include "connlog/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tw {

namespace {

std::string fail(int fd, const std::string& path, const char* reason) {
    ::close(fd);
    return path + ": " + reason;
}

}  // namespace

std::variant<AppendFile, std::string> open_append_file(const std::string& path) {
    // O_NONBLOCK: opening a FIFO with no reader would otherwise wait for one.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    // A FIFO without a reader (or a device without its driver) fails a non-blocking open with ENXIO.
    if (fd < 0 && errno == ENXIO) return path + ": Not a regular file";
    // O_NOFOLLOW refuses a link in the file's place with ELOOP, whose words ("Too many levels of symbolic
    // links") would send the user looking for a loop.
    if (struct stat link{}; fd < 0 && errno == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return path + ": is a symbolic link; give the file itself";
    if (fd < 0) return path + ": " + std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(fd, path, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(fd, path, "Not a regular file");
    if (st.st_uid != ::geteuid()) return fail(fd, path, "owned by another user");
    AppendFile file{fd, std::nullopt};
    // A file that existed keeps its mode through open(2): others may read what is about to be written.
    if (const unsigned mode = st.st_mode & 07777; mode != 0600) {
        if (::fchmod(fd, 0600) != 0) return fail(fd, path, std::strerror(errno));
        file.old_mode = mode;
    }
    // Writes to a regular file wait for the disk, as they should.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(fd, path, std::strerror(errno));
    return file;
}

std::string mode_change_text(unsigned old_mode) {
    char text[40];
    std::snprintf(text, sizeof text, "mode %04o changed to 0600", old_mode);
    return text;
}

}  // namespace tw
