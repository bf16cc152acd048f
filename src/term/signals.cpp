#include "term/signals.hpp"

#include <algorithm>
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
#include <sys/stat.h>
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
// A stop (Ctrl-Z) waits less: with the give-back bytes, it takes effect within a second.
constexpr long STOP_GRACE_MS = 300;
// Without a private non-blocking descriptor, a write after the terminal reported room is kept this small.
constexpr std::size_t BLOCKING_CHUNK = 512;
// The alternate stack the crash handlers run on: room for them and for a sanitizer's report after.
constexpr std::size_t ALT_STACK_SIZE = std::size_t{256} * 1024;

enum Phase : int { Idle = 0, Writing = 1, Handling = 2 };

struct Shared {
    std::atomic<int> phase{Idle};
    std::atomic<unsigned long> pending{0};  // signals held back while a frame was written, one bit each
    std::atomic<bool> installed{false};     // a guard exists and its handlers are in place
    std::atomic<bool> active{false};        // raw mode and the alternate screen are on
    std::atomic<bool> redraw{false};
    int tty_fd = -1;
    int out_fd = -1;
    // The terminal opened again, non-blocking, for our writes alone: O_NONBLOCK belongs to the open file
    // description, and the one behind standard output is the shell's too. -1 when it cannot be opened.
    int write_fd = -1;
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

long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// What waits for the terminal's output: held back by another thread's handler, or blocked on this one.
enum class Waiting { Nothing, Stop, Termination };

bool signal_waits(const sigset_t& blocked, int sig) {
    return (g.pending.load() & bit(sig)) != 0 || sigismember(&blocked, sig) == 1;
}

Waiting signal_waiting() {
    sigset_t set;
    if (sigpending(&set) != 0) sigemptyset(&set);
    for (int s : TERMINATE_SIGNALS)
        if (signal_waits(set, s)) return Waiting::Termination;
    // A stop counts only where our handler takes it: an ignored SIGTSTP stays ignored.
    if (g.handled[SIGTSTP] && signal_waits(set, SIGTSTP)) return Waiting::Stop;
    return Waiting::Nothing;
}

enum class Patience { Frame, GiveBack };

// Status of a frame abandoned because the user asked to stop the program: not a failure, the frame is
// drawn whole when the program is continued.
constexpr int ABANDONED_FOR_STOP = -1;

// The descriptor our bytes for `fd` go through: the private non-blocking one when `fd` is the terminal's.
int writer_for(int fd) { return fd == g.out_fd && g.write_fd >= 0 ? g.write_fd : fd; }

// Async-signal-safe; returns 0, ABANDONED_FOR_STOP or the errno of the failure. A terminal that stops
// reading cannot hold a write forever: a frame waits for room as long as no terminate or stop signal
// waits (then FRAME_GRACE_MS or STOP_GRACE_MS more), the give-back bytes at most GIVE_BACK_MS. Without
// a private non-blocking descriptor, the wait for room is a poll before each write.
int write_all(int fd, const char* data, std::size_t size, Patience patience) {
    fd = writer_for(fd);
    const bool nonblocking = fd == g.write_fd;
    long stop_at = patience == Patience::GiveBack ? now_ms() + GIVE_BACK_MS : -1;
    Waiting why = Waiting::Nothing;
    while (size > 0) {
        ssize_t n = -1;
        if (nonblocking)
            n = write(fd, data, size);
        else if (pollfd ready{fd, POLLOUT, 0}; poll(&ready, 1, 0) > 0)
            n = write(fd, data, std::min(size, BLOCKING_CHUNK));
        else
            errno = EAGAIN;
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stop_at < 0 && (why = signal_waiting()) != Waiting::Nothing)
                stop_at = now_ms() + (why == Waiting::Termination ? FRAME_GRACE_MS : STOP_GRACE_MS);
            if (stop_at >= 0 && now_ms() >= stop_at)
                return why == Waiting::Stop && signal_waiting() != Waiting::Termination ? ABANDONED_FOR_STOP
                                                                                        : ETIMEDOUT;
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 50);  // short, so that a signal that arrives meanwhile is noticed
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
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
    tcsetattr(g.tty_fd, TCSANOW, &g.saved);
    std::string_view leave_and_show[] = {LEAVE_SEQUENCE, SHOW_CURSOR};
    for (std::string_view bytes : leave_and_show)
        if (write_all(g.out_fd, bytes, Patience::GiveBack) != 0) break;
}

// Async-signal-safe take-over after a stop.
void take_over_now() {
    tcsetattr(g.tty_fd, TCSANOW, &g.raw);
    write_all(g.out_fd, ENTER_SEQUENCE, Patience::GiveBack);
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

// Runs with phase == Handling.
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
        int expected = Idle;
        if (!g.phase.compare_exchange_strong(expected, Handling)) return;
        run_pending();
        g.phase.store(Idle);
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
        int expected = Idle;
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
        g.phase.store(Idle);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        drain_pending();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    sigset_t old_mask_;
};

// The terminal behind `out_fd` opened again, non-blocking, or -1.
int open_private_writer(int out_fd) {
    char path[256];
    if (ttyname_r(out_fd, path, sizeof path) != 0) return -1;
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    // The same terminal, not another one that took its name.
    struct stat ours {
    }, theirs{};
    if (fstat(fd, &ours) != 0 || fstat(out_fd, &theirs) != 0 || ours.st_rdev != theirs.st_rdev) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int take_over(int tty_fd, int out_fd, const termios& saved, const termios& raw, std::string_view enter) {
    wake_read_fd();
    g.tty_fd = tty_fd;
    if (g.write_fd >= 0 && g.out_fd != out_fd) {
        close(g.write_fd);
        g.write_fd = -1;
    }
    g.out_fd = out_fd;
    if (g.write_fd < 0) g.write_fd = open_private_writer(out_fd);
    g.saved = saved;
    g.raw = raw;
    static const bool hooked = std::atexit(at_exit_restore) == 0;
    (void)hooked;

    Hold hold(Handling);
    if (tcsetattr(tty_fd, TCSANOW, &raw) != 0) return errno;
    g.active.store(true);
    install_handlers();
    g.installed.store(true);
    int error = write_all(out_fd, enter, Patience::Frame);
    if (error == ABANDONED_FOR_STOP) error = ETIMEDOUT;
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
        Hold hold(Handling);
        g.installed.store(false);
        uninstall_handlers();
        if (g.active.exchange(false)) {
            if (tcsetattr(g.tty_fd, TCSANOW, &g.saved) != 0) error = errno;
            std::fflush(stdout);
            const int write_error = write_all(g.out_fd, leave, Patience::GiveBack);
            if (error == 0 && write_error > 0) error = write_error;
        }
        // Taken here, so that the hold's release finds nothing to handle: with the handlers gone, the
        // signals are raised below to act as they would have without us.
        pending = g.pending.exchange(0);
    }
    for (int sig : TERMINATE_SIGNALS)
        if (pending & bit(sig)) raise(sig);
    if (pending & bit(SIGTSTP)) raise(SIGTSTP);
    return error;
}

int write_frame(int fd, std::string_view bytes) {
    Hold hold(Writing);
    const int error = write_all(fd, bytes, Patience::Frame);
    if (error != ABANDONED_FOR_STOP) return error;
    // The terminal shows part of a frame: once continued, the next frame is drawn whole.
    g.redraw.store(true);
    return 0;
}

bool take_redraw_request() { return g.redraw.exchange(false); }

}  // namespace term::detail
