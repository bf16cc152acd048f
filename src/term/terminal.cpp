#include "term/terminal.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "term/wake.hpp"

namespace term {

namespace {

constexpr int kTerminateSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS};
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT};

// Who is using the terminal's output: nobody, the frame writer, or a signal being handled.
enum Phase : int { kIdle = 0, kWriting = 1, kHandling = 2 };

struct Shared {
    std::atomic<int> phase{kIdle};
    std::atomic<unsigned long> pending{0};  // signals held back while a frame was written, one bit each
    std::atomic<bool> installed{false};     // a guard exists and its handlers are in place
    std::atomic<bool> active{false};        // raw mode and the alternate screen are on
    std::atomic<bool> redraw{false};
    int tty_fd = -1;
    int out_fd = -1;
    termios saved{};
    termios raw{};
    struct sigaction ours_deferred {};
    struct sigaction old[NSIG]{};
    bool handled[NSIG]{};
};

Shared g;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free, "the signal handlers rely on lock-free atomics");
static_assert(NSIG <= 65, "one pending bit per signal");

unsigned long bit(int sig) { return 1ul << (sig - 1); }

// Async-signal-safe; returns 0 or the errno of the failure.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) >= 0) continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}

int write_all(int fd, std::string_view s) { return write_all(fd, s.data(), s.size()); }

void handled_set(sigset_t& set) {
    sigemptyset(&set);
    for (int s : kTerminateSignals) sigaddset(&set, s);
    for (int s : kJobSignals) sigaddset(&set, s);
}

// Async-signal-safe give-back, with the cursor shown as well since no Terminal will do it.
void restore_now() {
    if (!g.active.exchange(false)) return;
    tcsetattr(g.tty_fd, TCSANOW, &g.saved);
    write_all(g.out_fd, kLeaveSequence);
    write_all(g.out_fd, kShowCursor);
}

// Async-signal-safe take-over after a stop.
void take_over_now() {
    tcsetattr(g.tty_fd, TCSANOW, &g.raw);
    write_all(g.out_fd, kEnterSequence);
    g.active.store(true);
    g.redraw.store(true);
    detail::wake_notify();  // the input reader returns at once, so the redraw is not delayed
}

void raise_unblocked(int sig) {
    sigset_t one, old;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, &old);
    raise(sig);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void terminate_now(int sig) {
    restore_now();
    sigaction(sig, &g.old[sig], nullptr);
    raise_unblocked(sig);  // by default the process ends here
}

void suspend_now() {
    restore_now();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    raise_unblocked(SIGTSTP);  // stopped here until SIGCONT
    if (g.installed.load()) sigaction(SIGTSTP, &g.ours_deferred, nullptr);
}

// Runs with phase == kHandling.
void run_pending() {
    const unsigned long p = g.pending.exchange(0);
    for (int sig : kTerminateSignals)
        if (p & bit(sig)) terminate_now(sig);
    if (p & bit(SIGTSTP)) suspend_now();
    if ((p & bit(SIGCONT)) && g.installed.load()) take_over_now();
}

// Handles what is pending unless someone else holds the terminal; that holder drains it afterwards.
void drain_pending() {
    while (g.pending.load() != 0) {
        int expected = kIdle;
        if (!g.phase.compare_exchange_strong(expected, kHandling)) return;
        run_pending();
        g.phase.store(kIdle);
    }
}

void on_deferred_signal(int sig) {
    const int saved_errno = errno;
    g.pending.fetch_or(bit(sig));
    drain_pending();
    errno = saved_errno;
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    // A crash cannot wait for a frame to finish: the crashing thread may be the writer.
    restore_now();
    sigaction(sig, &g.old[sig], nullptr);
    // A fault raised by the kernel repeats when the handler returns; a sent one must be sent again.
    if (info == nullptr || info->si_code <= 0) raise(sig);
    errno = saved_errno;
}

void at_exit_restore() { restore_now(); }

// Waits for the terminal's output to be free, then holds it. A holder that handles a signal either
// ends the process or finishes quickly (a stop lasts until the process is continued).
void acquire(int phase) {
    for (;;) {
        int expected = kIdle;
        if (g.phase.compare_exchange_strong(expected, phase)) return;
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
}

void install_handlers() {
    sigset_t mask;
    handled_set(mask);
    for (int s : kFatalSignals) sigaddset(&mask, s);

    g.ours_deferred = {};
    g.ours_deferred.sa_handler = on_deferred_signal;
    g.ours_deferred.sa_mask = mask;
    g.ours_deferred.sa_flags = SA_RESTART;

    struct sigaction fatal {};
    fatal.sa_sigaction = on_fatal_signal;
    fatal.sa_mask = mask;
    fatal.sa_flags = SA_SIGINFO | SA_RESTART;

    const auto install = [&](int sig, const struct sigaction& action, bool keep_ignored) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (keep_ignored && old.sa_handler == SIG_IGN) return;
        g.old[sig] = old;
        g.handled[sig] = true;
        sigaction(sig, &action, nullptr);
    };
    for (int s : kTerminateSignals) install(s, g.ours_deferred, true);
    for (int s : kJobSignals) install(s, g.ours_deferred, s == SIGTSTP);
    for (int s : kFatalSignals) install(s, fatal, false);
}

void uninstall_handlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!g.handled[sig]) continue;
        sigaction(sig, &g.old[sig], nullptr);
        g.handled[sig] = false;
    }
}

}  // namespace

std::optional<Size> terminal_size(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    return Size{ws.ws_col, ws.ws_row};
}

TerminalGuard::TerminalGuard(int tty_fd, int out_fd) {
    if (g.installed.load()) throw std::logic_error("the terminal is already taken over");
    termios saved{};
    if (tcgetattr(tty_fd, &saved) != 0) throw std::system_error(errno, std::generic_category());
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    detail::wake_read_fd();

    g.tty_fd = tty_fd;
    g.out_fd = out_fd;
    g.saved = saved;
    g.raw = raw;
    static const bool hooked = std::atexit(at_exit_restore) == 0;
    (void)hooked;

    sigset_t mask, old_mask;
    handled_set(mask);
    pthread_sigmask(SIG_BLOCK, &mask, &old_mask);
    acquire(kHandling);
    int error = 0;
    if (tcsetattr(tty_fd, TCSANOW, &raw) != 0) {
        error = errno;
    } else {
        g.active.store(true);
        install_handlers();
        g.installed.store(true);
        error = write_all(out_fd, kEnterSequence);
        if (error != 0) {
            g.installed.store(false);
            uninstall_handlers();
            g.active.store(false);
            tcsetattr(tty_fd, TCSANOW, &saved);
        }
    }
    g.phase.store(kIdle);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    drain_pending();
    if (error != 0) throw std::system_error(error, std::generic_category());
}

TerminalGuard::~TerminalGuard() {
    try {
        restore();
    } catch (const std::system_error&) {
        // The program is ending anyway; there is nobody left to tell.
    }
}

bool TerminalGuard::active() const { return g.installed.load(); }

void TerminalGuard::restore() {
    if (!g.installed.load()) return;
    sigset_t mask, old_mask;
    handled_set(mask);
    pthread_sigmask(SIG_BLOCK, &mask, &old_mask);
    acquire(kHandling);
    g.installed.store(false);
    uninstall_handlers();
    int error = 0;
    if (g.active.exchange(false)) {
        if (tcsetattr(g.tty_fd, TCSANOW, &g.saved) != 0) error = errno;
        std::fflush(stdout);
        const int write_error = write_all(g.out_fd, kLeaveSequence);
        if (error == 0) error = write_error;
    }
    const unsigned long pending = g.pending.exchange(0);
    g.phase.store(kIdle);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    // Signals held back during the last frame now act as they would have without us.
    for (int sig : kTerminateSignals)
        if (pending & bit(sig)) raise(sig);
    if (pending & bit(SIGTSTP)) raise(SIGTSTP);
    if (error != 0) throw std::system_error(error, std::generic_category());
}

namespace detail {

int write_frame(int fd, std::string_view bytes) {
    sigset_t mask, old_mask;
    handled_set(mask);
    pthread_sigmask(SIG_BLOCK, &mask, &old_mask);
    acquire(kWriting);
    const int error = write_all(fd, bytes);
    g.phase.store(kIdle);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    drain_pending();
    return error;
}

bool take_redraw_request() { return g.redraw.exchange(false); }

}  // namespace detail

Terminal::Terminal(int fd) : fd_(fd), previous_(Rect{}), current_(Rect{}) {
    const std::optional<Size> s = terminal_size(fd);
    if (!s) throw std::system_error(errno, std::generic_category());
    previous_ = Buffer(Rect{0, 0, s->width, s->height});
    current_ = previous_;
}

Terminal::~Terminal() {
    if (state_.cursor_hidden) detail::write_frame(fd_, kShowCursor);
}

Buffer& Terminal::begin_frame() {
    const std::optional<Size> s = terminal_size(fd_);
    if (!s) throw std::system_error(errno, std::generic_category());
    const Rect area{0, 0, s->width, s->height};
    if (area != current_.area()) {
        previous_ = Buffer(area);
        current_ = Buffer(area);
        whole_ = true;
    }
    if (detail::take_redraw_request()) {
        // The terminal was given back and taken over again: it shows something else, cursor included.
        state_ = RenderState{};
        whole_ = true;
    }
    current_.reset();
    return current_;
}

void Terminal::end_frame() {
    out_.clear();
    if (whole_) render_full_into(out_, current_, state_);
    else render_diff_into(out_, previous_, current_, state_);
    last_bytes_ = out_.size();
    // Until the write succeeds the screen's content is unknown.
    whole_ = true;
    const int error = detail::write_frame(fd_, out_);
    if (error != 0) {
        state_ = RenderState{};
        throw std::system_error(error, std::generic_category());
    }
    whole_ = false;
    std::swap(previous_, current_);
}

void Terminal::show_cursor() {
    const int error = detail::write_frame(fd_, kShowCursor);
    if (error != 0) throw std::system_error(error, std::generic_category());
    state_.cursor_hidden = false;
}

}  // namespace term
