#include "term/signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "term/render.hpp"
#include "term/terminal.hpp"
#include "term/wake.hpp"

namespace term::detail {

namespace {

constexpr int TERMINATE_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS};
constexpr int JOB_SIGNALS[] = {SIGTSTP, SIGCONT};

// How long a frame may wait for a terminal that takes no bytes once a terminate signal waits, and how
// long the give-back bytes may wait. Together well under the two seconds a user waits for a kill.
constexpr long FRAME_GRACE_MS = 700;
constexpr long GIVE_BACK_MS = 500;
// The alternate stack the crash handlers run on: room for them and for a sanitizer's report after.
constexpr std::size_t ALT_STACK_SIZE = 256 * 1024;

enum Phase : int { kIdle = 0, kWriting = 1, kHandling = 2 };

struct Shared {
    std::atomic<int> phase{kIdle};
    std::atomic<unsigned long> pending{0};  // signals held back while a frame was written, one bit each
    std::atomic<bool> installed{false};     // a guard exists and its handlers are in place
    std::atomic<bool> active{false};        // raw mode and the alternate screen are on
    std::atomic<bool> redraw{false};
    // A descriptor switched to non-blocking for one write, and the flags it had before.
    std::atomic<int> nonblocking_fd{-1};
    std::atomic<int> nonblocking_flags{0};
    int tty_fd = -1;
    int out_fd = -1;
    termios saved{};
    termios raw{};
    struct sigaction ours_deferred {};
    struct sigaction old[NSIG] {};
    bool handled[NSIG]{};
    void* alt_stack = nullptr;
    stack_t old_alt_stack{};
    bool alt_stack_set = false;
};

Shared g;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handlers rely on lock-free atomics");
static_assert(NSIG <= 65, "one pending bit per signal");

unsigned long bit(int sig) { return 1ul << (sig - 1); }

unsigned long terminate_bits() {
    unsigned long bits = 0;
    for (int s : TERMINATE_SIGNALS) bits |= bit(s);
    return bits;
}

long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// A terminate signal waits: held back by another thread's handler, or blocked on this one.
bool termination_waiting() {
    if (g.pending.load() & terminate_bits()) return true;
    sigset_t set;
    if (sigpending(&set) != 0) return false;
    for (int s : TERMINATE_SIGNALS)
        if (sigismember(&set, s) == 1) return true;
    return false;
}

void put_flags_back() {
    const int fd = g.nonblocking_fd.exchange(-1);
    if (fd >= 0) fcntl(fd, F_SETFL, g.nonblocking_flags.load());
}

enum class Patience { frame, give_back };

// Async-signal-safe; returns 0 or the errno of the failure. The descriptor is non-blocking for the
// call, so a terminal that stops reading cannot hold it forever: a frame waits for room as long as no
// terminate signal waits (then FRAME_GRACE_MS more), the give-back bytes at most GIVE_BACK_MS.
int write_all(int fd, const char* data, std::size_t size, Patience patience) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK) && g.nonblocking_fd.load() < 0) {
        g.nonblocking_flags.store(flags);
        if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) g.nonblocking_fd.store(fd);
    }
    long stop_at = patience == Patience::give_back ? now_ms() + GIVE_BACK_MS : -1;
    int error = 0;
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stop_at < 0 && termination_waiting()) stop_at = now_ms() + FRAME_GRACE_MS;
            if (stop_at >= 0 && now_ms() >= stop_at) {
                error = ETIMEDOUT;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 50);  // short, so that a signal that arrives meanwhile is noticed
            continue;
        }
        error = n < 0 ? errno : EIO;
        break;
    }
    put_flags_back();
    return error;
}

int write_all(int fd, std::string_view s, Patience patience) { return write_all(fd, s.data(), s.size(), patience); }

void handled_set(sigset_t& set) {
    sigemptyset(&set);
    for (int s : TERMINATE_SIGNALS) sigaddset(&set, s);
    for (int s : JOB_SIGNALS) sigaddset(&set, s);
}

// Async-signal-safe give-back, with the cursor shown as well since no Terminal will do it.
void restore_now() {
    if (!g.active.exchange(false)) return;
    put_flags_back();
    tcsetattr(g.tty_fd, TCSANOW, &g.saved);
    std::string_view leave_and_show[] = {LEAVE_SEQUENCE, SHOW_CURSOR};
    for (std::string_view bytes : leave_and_show)
        if (write_all(g.out_fd, bytes, Patience::give_back) != 0) break;
}

// Async-signal-safe take-over after a stop.
void take_over_now() {
    tcsetattr(g.tty_fd, TCSANOW, &g.raw);
    write_all(g.out_fd, ENTER_SEQUENCE, Patience::give_back);
    g.active.store(true);
    g.redraw.store(true);
    wake_notify();  // the input reader returns at once, so the redraw is not delayed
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
    for (int sig : TERMINATE_SIGNALS)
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

// The crash handlers' own stack on this thread, so that a stack overflow can still be handled.
void set_alt_stack() {
    if (g.alt_stack == nullptr) {
        void* p = mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;  // the handlers then run on the normal stack, as without one
        g.alt_stack = p;
    }
    stack_t ss{};
    ss.ss_sp = g.alt_stack;
    ss.ss_size = ALT_STACK_SIZE;
    g.alt_stack_set = sigaltstack(&ss, &g.old_alt_stack) == 0;
}

void unset_alt_stack() {
    if (!g.alt_stack_set) return;
    sigaltstack(&g.old_alt_stack, nullptr);
    g.alt_stack_set = false;
}

void install_handlers() {
    sigset_t mask;
    handled_set(mask);
    for (int s : FATAL_SIGNALS) sigaddset(&mask, s);

    g.ours_deferred = {};
    g.ours_deferred.sa_handler = on_deferred_signal;
    g.ours_deferred.sa_mask = mask;
    g.ours_deferred.sa_flags = SA_RESTART;

    struct sigaction fatal {};
    fatal.sa_sigaction = on_fatal_signal;
    fatal.sa_mask = mask;
    fatal.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;

    const auto install = [&](int sig, const struct sigaction& action, bool keep_ignored) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (keep_ignored && old.sa_handler == SIG_IGN) return;
        g.old[sig] = old;
        g.handled[sig] = true;
        sigaction(sig, &action, nullptr);
    };
    set_alt_stack();
    for (int s : TERMINATE_SIGNALS) install(s, g.ours_deferred, true);
    for (int s : JOB_SIGNALS) install(s, g.ours_deferred, s == SIGTSTP);
    for (int s : FATAL_SIGNALS) install(s, fatal, false);
}

void uninstall_handlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!g.handled[sig]) continue;
        sigaction(sig, &g.old[sig], nullptr);
        g.handled[sig] = false;
    }
    unset_alt_stack();
}

// Holds the terminal's output with the handled signals blocked on this thread; on release, handles
// what arrived meanwhile.
class Hold {
public:
    explicit Hold(int phase) {
        sigset_t mask;
        handled_set(mask);
        pthread_sigmask(SIG_BLOCK, &mask, &old_mask_);
        acquire(phase);
    }
    ~Hold() {
        g.phase.store(kIdle);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        drain_pending();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    sigset_t old_mask_;
};

}  // namespace

int take_over(int tty_fd, int out_fd, const termios& saved, const termios& raw, std::string_view enter) {
    wake_read_fd();
    g.tty_fd = tty_fd;
    g.out_fd = out_fd;
    g.saved = saved;
    g.raw = raw;
    static const bool hooked = std::atexit(at_exit_restore) == 0;
    (void)hooked;

    Hold hold(kHandling);
    if (tcsetattr(tty_fd, TCSANOW, &raw) != 0) return errno;
    g.active.store(true);
    install_handlers();
    g.installed.store(true);
    const int error = write_all(out_fd, enter, Patience::frame);
    if (error != 0) {
        g.installed.store(false);
        uninstall_handlers();
        g.active.store(false);
        tcsetattr(tty_fd, TCSANOW, &saved);
    }
    return error;
}

bool taken_over() { return g.installed.load(); }

int give_back(std::string_view leave) {
    if (!g.installed.load()) return 0;
    int error = 0;
    unsigned long pending = 0;
    {
        sigset_t mask, old_mask;
        handled_set(mask);
        pthread_sigmask(SIG_BLOCK, &mask, &old_mask);
        acquire(kHandling);
        g.installed.store(false);
        uninstall_handlers();
        if (g.active.exchange(false)) {
            if (tcsetattr(g.tty_fd, TCSANOW, &g.saved) != 0) error = errno;
            std::fflush(stdout);
            const int write_error = write_all(g.out_fd, leave, Patience::give_back);
            if (error == 0) error = write_error;
        }
        pending = g.pending.exchange(0);
        g.phase.store(kIdle);
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }
    // Signals held back during the last frame now act as they would have without us.
    for (int sig : TERMINATE_SIGNALS)
        if (pending & bit(sig)) raise(sig);
    if (pending & bit(SIGTSTP)) raise(SIGTSTP);
    return error;
}

int write_frame(int fd, std::string_view bytes) {
    Hold hold(kWriting);
    return write_all(fd, bytes, Patience::frame);
}

bool take_redraw_request() { return g.redraw.exchange(false); }

}  // namespace term::detail
