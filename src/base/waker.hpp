#pragma once
// A wake-up call from any thread, or from a signal handler, to one thread that waits in poll(): an
// eventfd that becomes readable on notify() and stays so until drain(). Notifications that come close
// together cost one write: notify() writes only when none is pending.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

namespace tw {

class Waker {
public:
    Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category());
    }
    ~Waker() { close(fd_); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // Thread-safe and async-signal-safe.
    void notify() noexcept {
        if (pending_.exchange(true)) return;
        const int saved = errno;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
        errno = saved;
    }

    // Readable while a notification is pending.
    int fd() const noexcept { return fd_; }

    // Takes the pending notification, if any; true when there was one. Whatever the notifier changed
    // before notify() is visible to the caller after this returns, and a notify() that comes after the
    // read is never lost: it either writes again or finds the flag still set before it is cleared, in
    // which case the caller, who looks at the state after this call, sees that change too.
    bool drain() noexcept {
        std::uint64_t count = 0;
        const bool had = read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
        pending_.store(false);
        return had;
    }

private:
    int fd_;
    std::atomic<bool> pending_{false};
};

}  // namespace tw
