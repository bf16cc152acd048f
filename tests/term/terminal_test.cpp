// The terminal object and the take-over guard on real pseudo-terminals; signals in child processes.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pty_helpers.hpp"
#include "term/terminal.hpp"
#include "term/widgets.hpp"
#include "vt_screen.hpp"

namespace term {
namespace {

using testing::Pty;

const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";
const std::string kRestoreAfterSignal = std::string(LEAVE_SEQUENCE) + std::string(SHOW_CURSOR);

void draw_sample(Buffer& frame, const std::string& text) {
    const Rect inner = draw_block(frame, frame.area(), Block{{{" demo ", Style{}}}, {}, Style{}});
    draw_line(frame, inner, Line{{text, Style{.fg = colors::green}}});
}

TEST(Terminal, DrawsWholeFirstThenOnlyChanges) {
    Pty pty(30, 6);
    Terminal t(pty.slave);
    EXPECT_EQ(t.size(), (Size{30, 6}));
    EXPECT_EQ(pty.read_rest(std::chrono::milliseconds(20)), "");  // creating it writes nothing
    EXPECT_FALSE(t.cursor_hidden());

    testing::VtScreen screen(30, 6);
    t.draw([](Buffer& f) { draw_sample(f, "hello"); });
    const std::string first = pty.read_exactly(t.last_frame_bytes());
    EXPECT_EQ(first.rfind(kBegin + "\x1b[?25l\x1b[0m\x1b[2J", 0), 0u) << first;
    screen.feed(first);
    EXPECT_EQ(screen.differences(t.last_frame()), std::vector<std::string>{});
    EXPECT_TRUE(t.cursor_hidden());

    // An unchanged frame writes nothing, not even the synchronized-output markers.
    t.draw([](Buffer& f) { draw_sample(f, "hello"); });
    EXPECT_EQ(t.last_frame_bytes(), 0u);
    EXPECT_EQ(pty.read_rest(std::chrono::milliseconds(50)), "");
    // Nor does one that differs only in what its colours stand for.
    t.draw([](Buffer& f) {
        draw_sample(f, "hello");
        f.set_string(1, 1, "hello", Style{.fg = colors::green, .fg_role = 5}, 5);
    });
    EXPECT_EQ(t.last_frame_bytes(), 0u);
    EXPECT_EQ(pty.read_rest(std::chrono::milliseconds(50)), "");

    t.draw([](Buffer& f) { draw_sample(f, "hallo"); });
    const std::string change = pty.read_exactly(t.last_frame_bytes());
    EXPECT_EQ(change, kBegin + "\x1b[2;3H\x1b[38;5;2ma\x1b[0m" + kEnd);
    screen.feed(change);
    EXPECT_EQ(screen.differences(t.last_frame()), std::vector<std::string>{});
    EXPECT_TRUE(screen.errors.empty());
}

TEST(Terminal, SizeChangeRedrawsWhole) {
    Pty pty(20, 5);
    Terminal t(pty.slave);
    t.draw([](Buffer& f) { draw_sample(f, "one"); });
    pty.read_exactly(t.last_frame_bytes());
    pty.resize(24, 7);
    Rect seen;
    t.draw([&](Buffer& f) {
        seen = f.area();
        draw_sample(f, "one");
    });
    EXPECT_EQ(seen, (Rect{0, 0, 24, 7}));
    const std::string bytes = pty.read_exactly(t.last_frame_bytes());
    EXPECT_EQ(bytes.rfind(kBegin + "\x1b[0m\x1b[2J", 0), 0u);  // the cursor is still hidden
    testing::VtScreen screen(24, 7);
    screen.feed(bytes);
    EXPECT_EQ(screen.differences(t.last_frame()), std::vector<std::string>{});
    EXPECT_EQ(t.last_frame().line_text(6), "└──────────────────────┘");
}

TEST(Terminal, ShowsTheCursorItHid) {
    Pty pty(10, 3);
    {
        Terminal t(pty.slave);
        t.draw([](Buffer&) {});
        pty.read_exactly(t.last_frame_bytes());
        t.show_cursor();
        EXPECT_FALSE(t.cursor_hidden());
        EXPECT_EQ(pty.read_exactly(6), std::string(SHOW_CURSOR));
    }
    EXPECT_EQ(pty.read_rest(std::chrono::milliseconds(20)), "");  // already visible: nothing more
    {
        Terminal t(pty.slave);
        t.draw([](Buffer&) {});
        pty.read_exactly(t.last_frame_bytes());
    }
    EXPECT_EQ(pty.read_exactly(6), std::string(SHOW_CURSOR));  // shown on the way out
}

TEST(Terminal, NotATerminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_THROW(Terminal{fds[1]}, std::system_error);
    EXPECT_EQ(terminal_size(fds[1]), std::nullopt);
    close(fds[0]);
    close(fds[1]);
}

TEST(TerminalGuard, TakesOverAndGivesBack) {
    Pty pty(40, 10, /*raw=*/false);
    const termios before = pty.modes();
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        TerminalGuard guard(pty.slave, pty.slave);
        EXPECT_TRUE(guard.active());
        const termios raw = pty.modes();
        EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
        EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL));
        EXPECT_FALSE(raw.c_oflag & OPOST);
        EXPECT_EQ(raw.c_cc[VMIN], 1);
        EXPECT_EQ(pty.read_exactly(ENTER_SEQUENCE.size()), std::string(ENTER_SEQUENCE));
        EXPECT_THROW(TerminalGuard(pty.slave, pty.slave), std::logic_error);

        guard.restore();
        EXPECT_FALSE(guard.active());
        const termios after = pty.modes();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        // Output processing is back on, so read what the line discipline passes through.
        EXPECT_EQ(pty.read_exactly(LEAVE_SEQUENCE.size()), std::string(LEAVE_SEQUENCE));
        guard.restore();  // idempotent
    }
    EXPECT_EQ(pty.read_rest(std::chrono::milliseconds(20)), "");
}

TEST(TerminalGuard, NotATerminalLeavesNothingBehind) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_THROW(TerminalGuard(fds[0], fds[1]), std::system_error);
    close(fds[0]);
    close(fds[1]);
    Pty pty(10, 3);
    TerminalGuard guard(pty.slave, pty.slave);  // a later take-over still works
    EXPECT_TRUE(guard.active());
}

// Signals are tried in child processes, which take over the slave side of a fresh pty.
enum class Trigger { KillFromParent, Abort, Fault, StackOverflow };

struct SignalCase {
    const char* name;
    int sig;
    Trigger trigger;
    bool ends_by_that_signal;  // false: a sanitizer's own handler may end it with an exit status
};

volatile int g_recursion_limit = 1 << 30;  // never reached: the stack runs out first

// Recurses until the stack overflows; the frames are kept alive so that nothing can fold them.
[[gnu::noinline]] int recurse(int depth) {
    volatile char pad[512];
    pad[depth % 512] = static_cast<char>(depth);
    if (depth >= g_recursion_limit) return pad[0];
    return recurse(depth + 1) + pad[depth % 512];
}

[[noreturn]] void child_main(int slave, int ready_fd, Trigger trigger) try {
    setpgid(0, 0);
    TerminalGuard guard(slave, slave);
    Terminal t(slave);
    t.draw([](Buffer& f) { draw_sample(f, "child"); });
    const char r = 'r';
    if (write(ready_fd, &r, 1) != 1) _exit(90);
    if (trigger == Trigger::Abort) std::abort();
    if (trigger == Trigger::Fault) {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    }
    if (trigger == Trigger::StackOverflow) _exit(92 + recurse(0));
    for (int i = 0; i < 600; ++i) usleep(10'000);
    _exit(91);  // no signal came
} catch (...) {
    _exit(93);
}

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, GivesTheTerminalBack) {
    const SignalCase& c = GetParam();
    Pty pty(40, 10, /*raw=*/false);
    const termios before = pty.modes();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        child_main(pty.slave, ready[1], c.trigger);
    }
    close(ready[1]);
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    if (c.trigger == Trigger::KillFromParent) {
        ASSERT_EQ(kill(pid, c.sig), 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    const std::string out =
        pty.read_until([](const std::string& s) { return testing::ends_with(s, kRestoreAfterSignal); });
    EXPECT_EQ(out.rfind(std::string(ENTER_SEQUENCE) + kBegin, 0), 0u);
    EXPECT_TRUE(testing::ends_with(out, kEnd + kRestoreAfterSignal))
        << "output ends: " << out.substr(out.size() - std::min<std::size_t>(out.size(), 40));
    const termios after = pty.modes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    if (c.ends_by_that_signal) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);  // a shell reports 128 + the signal number
    } else {
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 91) << "the fault did not happen";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SignalTest,
                         ::testing::Values(SignalCase{"sigterm", SIGTERM, Trigger::KillFromParent, true},
                                           SignalCase{"sighup", SIGHUP, Trigger::KillFromParent, true},
                                           SignalCase{"sigint", SIGINT, Trigger::KillFromParent, true},
                                           SignalCase{"sigquit", SIGQUIT, Trigger::KillFromParent, true},
                                           SignalCase{"sigsegv_sent", SIGSEGV, Trigger::KillFromParent, false},
                                           SignalCase{"sigbus_sent", SIGBUS, Trigger::KillFromParent, false},
                                           SignalCase{"abort", SIGABRT, Trigger::Abort, true},
                                           SignalCase{"fault", SIGSEGV, Trigger::Fault, false},
                                           SignalCase{"stack_overflow", SIGSEGV, Trigger::StackOverflow, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A terminal that stops reading (a stalled ssh session) must not keep a terminate signal from ending
// the program: the frame being written is abandoned after a short grace, the settings and the file
// status flags are put back, and the give-back bytes go out only if the terminal takes them.
struct StuckCase {
    const char* name;
    int sig;
    bool other_thread;        // a second thread takes the signal; else it waits blocked on the writer
    bool reads_after_signal;  // the terminal reads again once the signal is sent
};

[[noreturn]] void drawing_child(int slave, int ready_fd, bool other_thread) try {
    setpgid(0, 0);
    TerminalGuard guard(slave, slave);
    Terminal t(slave);
    if (other_thread) {
        std::thread idle([] {
            for (;;) pause();
        });
        idle.detach();
    }
    const char r = 'r';
    if (write(ready_fd, &r, 1) != 1) _exit(90);
    for (unsigned frame = 0;; ++frame) {
        t.draw([&](Buffer& f) {
            const char fill[2] = {static_cast<char>('a' + frame % 26), 0};
            for (std::uint16_t y = 0; y < f.area().height; ++y)
                for (std::uint16_t x = 0; x < f.area().width; ++x) f.at(x, y).symbol = fill;
        });
    }
} catch (...) {
    _exit(93);
}

// Whether the main thread of `pid` sits in poll() on one descriptor: the frame writer's wait for room,
// which it enters only after a write found the terminal's buffer full. A process that is merely not
// running shows no such wait.
bool waits_for_room(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fds;
    std::string count;
    if (!(in >> number >> fds >> count)) return false;  // "running"
#ifdef SYS_poll
    if (number == SYS_poll) return count == "0x1";
#endif
    return number == SYS_ppoll && count == "0x1";
}

// Starts drawing_child on `pty` and returns once its frame write is stuck: nobody reads, the pty's
// buffer is full and the writer waits for room.
pid_t start_stuck_drawing(Pty& pty, bool other_thread) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        drawing_child(pty.slave, ready[1], other_thread);
    }
    close(ready[1]);
    char r = 0;
    const bool started = pid > 0 && read(ready[0], &r, 1) == 1;
    close(ready[0]);
    if (!started) return -1;
    // A generous bound, only so that a writer that never waits cannot hang the test.
    for (int i = 0; i < 1000; ++i) {
        if (waits_for_room(pid)) return pid;
        usleep(10'000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Waits (a generous bound, only so that a failure cannot hang) until the child ends or stops.
std::optional<int> wait_for_child(pid_t pid, int options = 0) {
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG | options) == pid) return status;
        usleep(10'000);
    }
    return std::nullopt;
}

class StuckTerminal : public ::testing::TestWithParam<StuckCase> {};

TEST_P(StuckTerminal, TerminateSignalStillEndsTheProgram) {
    const StuckCase& c = GetParam();
    Pty pty(200, 60, /*raw=*/false);
    const termios before = pty.modes();
    const int flags_before = fcntl(pty.slave, F_GETFL);
    const pid_t pid = start_stuck_drawing(pty, c.other_thread);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.sig), 0);
    std::string out;
    const std::string tail = std::string(LEAVE_SEQUENCE) + std::string(SHOW_CURSOR);
    if (c.reads_after_signal) out = pty.read_until([&](const std::string& s) { return testing::ends_with(s, tail); });
    const auto ended = wait_for_child(pid);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the signal did not end the program while the terminal was not reading";
    }
    const int status = *ended;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
    const termios after = pty.modes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags_before) << "the shell shares the file status flags";
    if (c.reads_after_signal) {
        // The terminal took the bytes in time: the frame was completed, then the terminal given back.
        ASSERT_TRUE(testing::ends_with(out, tail));
        const std::string frames = out.substr(0, out.size() - tail.size());
        EXPECT_TRUE(testing::ends_with(frames, kEnd)) << "the restore bytes cut a frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StuckTerminal,
                         ::testing::Values(StuckCase{"sigterm_blocked_on_writer", SIGTERM, false, false},
                                           StuckCase{"sigterm_other_thread", SIGTERM, true, false},
                                           StuckCase{"sighup_other_thread", SIGHUP, true, false},
                                           StuckCase{"sigint_blocked_on_writer", SIGINT, false, false},
                                           StuckCase{"sigterm_then_reads_again", SIGTERM, true, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A kill -9 in the middle of a stalled write leaves nothing to put back: the terminal's open file
// description, shared with the shell, must never have been switched to non-blocking. The test's own
// descriptor on the same description shows its flags.
TEST(StuckTerminalKilled, TheSharedFileStatusFlagsAreNeverChanged) {
    Pty pty(200, 60, /*raw=*/false);
    const int flags_before = fcntl(pty.slave, F_GETFL);
    ASSERT_FALSE(flags_before & O_NONBLOCK);
    const pid_t pid = start_stuck_drawing(pty, false);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags_before) << "changed during the stalled write";
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    const auto status = wait_for_child(pid);
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    const int flags_after = fcntl(pty.slave, F_GETFL);
    std::printf("file status flags before 0%o, after kill -9 during a stalled write 0%o (O_NONBLOCK 0%o)\n",
                static_cast<unsigned>(flags_before), static_cast<unsigned>(flags_after),
                static_cast<unsigned>(O_NONBLOCK));
    EXPECT_EQ(flags_after, flags_before) << "the shell would be left with a non-blocking terminal";
}

// Ctrl-Z (SIGTSTP from the shell) while the terminal reads nothing is not held for as long as the
// stall lasts: the frame is abandoned after a short grace, the settings are put back and the program
// stops. Continued, it takes the terminal over again.
class StuckTerminalStop : public ::testing::TestWithParam<bool> {};

TEST_P(StuckTerminalStop, StopTakesEffectAndContinueTakesOverAgain) {
    Pty pty(200, 60, /*raw=*/false);
    const termios before = pty.modes();
    const int flags_before = fcntl(pty.slave, F_GETFL);
    const pid_t pid = start_stuck_drawing(pty, GetParam());
    ASSERT_GT(pid, 0);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    const auto stopped = wait_for_child(pid, WUNTRACED);
    std::printf(
        "stopped %lld ms after SIGTSTP\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()));
    if (!stopped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the stop was held while the terminal was not reading";
    }
    ASSERT_TRUE(WIFSTOPPED(*stopped)) << *stopped;
    EXPECT_EQ(pty.modes().c_lflag, before.c_lflag);
    EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags_before);

    pty.read_rest(std::chrono::milliseconds(300));  // what the stalled frames left; the child is stopped
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    // Continued, it takes the terminal over again and goes on drawing.
    pty.read_until([](const std::string& s) {
        const auto enter = s.rfind(std::string(ENTER_SEQUENCE));
        return enter != std::string::npos && s.find(kEnd, enter) != std::string::npos;
    });
    EXPECT_FALSE(pty.modes().c_lflag & (ICANON | ECHO | ISIG));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    waitpid(pid, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, StuckTerminalStop, ::testing::Values(false, true), [](const auto& param_info) {
    return param_info.param ? "other_thread" : "blocked_on_writer";
});

TEST(SignalStop, StopGivesBackAndContinueTakesOverWithWholeRedraw) {
    Pty pty(40, 10, /*raw=*/false);
    const termios before = pty.modes();
    int ready[2], command[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(command), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A process group of its own whose parent is outside it, so that a stop is not discarded.
        setpgid(0, 0);
        close(ready[0]);
        close(command[1]);
        TerminalGuard guard(pty.slave, pty.slave);
        Terminal t(pty.slave);
        t.draw([](Buffer& f) { draw_sample(f, "before"); });
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) _exit(90);
        // Waits in poll(), as the input reader does (a sanitizer delivers signals there at once).
        pollfd p{command[0], POLLIN, 0};
        while (poll(&p, 1, 100) == 0) {}
        if (read(command[0], &c, 1) != 1) _exit(92);  // sent after the continue
        t.draw([](Buffer& f) { draw_sample(f, "before"); });
        guard.restore();
        t.show_cursor();
        _exit(0);
    }
    close(ready[1]);
    close(command[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    pty.read_until([](const std::string& s) { return testing::ends_with(s, kEnd); });

    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(pty.read_until([](const std::string& s) { return testing::ends_with(s, kRestoreAfterSignal); }),
              kRestoreAfterSignal);
    EXPECT_EQ(pty.modes().c_lflag, before.c_lflag);

    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_EQ(pty.read_exactly(ENTER_SEQUENCE.size()), std::string(ENTER_SEQUENCE));
    EXPECT_FALSE(pty.modes().c_lflag & (ICANON | ECHO | ISIG));

    ASSERT_EQ(write(command[1], "d", 1), 1);
    // The same frame again, but drawn whole, cursor hidden again, since the screen was the shell's.
    const std::string redraw = pty.read_until([](const std::string& s) { return s.find(kEnd) != std::string::npos; });
    EXPECT_EQ(redraw.rfind(kBegin + "\x1b[?25l\x1b[0m\x1b[2J", 0), 0u) << redraw.substr(0, 40);
    EXPECT_NE(redraw.find("before"), std::string::npos);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    close(command[1]);
}

}  // namespace
}  // namespace term
