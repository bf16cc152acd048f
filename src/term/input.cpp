/*
 * Waits on the terminal, on a wake-up descriptor that the SIGWINCH handler triggers and on one
 * optional descriptor, and turns terminal bytes and resizes into queued events. wait goes through
 * poll_ready until the queue holds something, the optional descriptor is ready or time is up.
 * take_events then gathers what else has arrived and empties the queue. Reads follow a poll that
 * reported the terminal ready, so they do not block on an idle terminal.
 */
#include "term/input.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "term/wake.hpp"

namespace term {

namespace {

struct sigaction g_old_winch {};

// A signal handler is limited to async-signal-safe work, so the new size is read later, in
// take_resize.
void on_winch(int) { detail::wake_notify(); }

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, timeout_ms);
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

Input::Input(int in_fd, int size_fd) : in_fd_(in_fd), size_fd_(size_fd) {
    detail::wake_drain();  // a notification from before this reader existed is no news to it
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGWINCH, &sa, &g_old_winch) != 0) throw std::system_error(errno, std::generic_category());
}

Input::~Input() { sigaction(SIGWINCH, &g_old_winch, nullptr); }

void Input::take_resize() {
    // Drained before the size is read: a resize that arrives in between notifies again and is
    // picked up next time, while several earlier ones merge into one event.
    detail::wake_drain();
    winsize ws{};
    if (ioctl(size_fd_, TIOCGWINSZ, &ws) != 0) return;
    queue_.push_back(ResizeEvent{ws.ws_col, ws.ws_row});
}

// After 16 rounds, at most 65,536 bytes, it returns without a flush, so a sequence cut off there
// stays in the decoder for the next call.
void Input::read_available() {
    // Bounded, so that a flood of input (mouse motion) cannot keep one call busy.
    for (int round = 0; round < 16; ++round) {
        char data[4096];
        const ssize_t n = read(in_fd_, data, sizeof data);
        if (n == 0) throw std::runtime_error("the terminal's input has ended");
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) return;
            throw std::system_error(errno, std::generic_category());
        }
        scratch_.clear();
        decoder_.feed(std::string_view(data, static_cast<std::size_t>(n)), scratch_);
        queue_.insert(queue_.end(), scratch_.begin(), scratch_.end());
        if (!readable(in_fd_, 0)) {
            // Nothing more waiting: a lone ESC is the Esc key, not the start of a sequence.
            scratch_.clear();
            decoder_.flush(scratch_);
            queue_.insert(queue_.end(), scratch_.begin(), scratch_.end());
            return;
        }
    }
}

bool Input::poll_ready(int other_fd, int wait_ms) {
    pollfd fds[3] = {{in_fd_, POLLIN, 0}, {detail::wake_read_fd(), POLLIN, 0}, {other_fd, POLLIN, 0}};
    const int n = poll(fds, other_fd >= 0 ? 3 : 2, wait_ms);
    if (n < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category());
        // SA_RESTART does not restart poll, so a resize signal ends up here; wait loops and its
        // next poll sees the wake-up.
        return false;
    }
    if (n == 0) return false;
    if (fds[1].revents & POLLIN) take_resize();
    if (fds[0].revents & POLLNVAL) throw std::system_error(EBADF, std::generic_category());
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_available();
    return other_fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void Input::read_waiting() {
    if (readable(detail::wake_read_fd(), 0)) take_resize();
    // A flood cannot keep this busy for long: it stops after this many bytes and takes the rest later.
    for (int round = 0; round < 16 && readable(in_fd_, 0); ++round) read_available();
}

bool Input::wait(int other_fd, std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        int wait_ms = -1;
        if (!queue_.empty()) {
            // Still polls once, without waiting, so that other_fd is reported even when events are
            // queued.
            wait_ms = 0;
        } else if (timeout) {
            // Rounding up keeps the last fraction of a millisecond from becoming 0 and spinning.
            // The cap makes the value fit an int; a 90 s time-out takes a poll of 60 s and one of
            // 30 s.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
        }
        const bool other = poll_ready(other_fd, wait_ms);
        if (other || !queue_.empty()) return other;
        if (timeout && Clock::now() >= deadline) return false;
    }
}

// If reading throws, the events already queued stay there.
void Input::take_events(std::vector<Event>& out) {
    read_waiting();
    out.insert(out.end(), queue_.begin(), queue_.end());
    queue_.clear();
}

}  // namespace term
