#include "feed/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw {

std::variant<int, std::string> open_append_file(const std::string& path) {
    // O_NONBLOCK: opening a FIFO with no reader would otherwise wait for one.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    // A FIFO without a reader (or a device without its driver) fails a non-blocking open with ENXIO.
    if (fd < 0 && errno == ENXIO) return path + ": Not a regular file";
    if (fd < 0) return path + ": " + std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return path + ": " + std::strerror(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return path + ": Not a regular file";
    }
    // Writes to a regular file wait for the disk, as they should.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return path + ": " + std::strerror(error);
    }
    return fd;
}

}  // namespace tw
