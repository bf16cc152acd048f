#include "term/wake.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace term::detail {

namespace {

std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

int create() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category());
    g_write_fd.store(fds[1]);
    return fds[0];
}

}  // namespace

int wake_read_fd() {
    // Lives as long as the process: a handler may still write to it while the program exits.
    static const int read_fd = create();
    return read_fd;
}

void wake_notify() {
    const int fd = g_write_fd.load();
    if (fd < 0) return;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);  // a full pipe already wakes the reader
    errno = saved;
}

void wake_drain() {
    char sink[64];
    while (read(wake_read_fd(), sink, sizeof sink) > 0) {}
}

}  // namespace term::detail
