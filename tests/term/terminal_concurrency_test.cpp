// A signal that arrives while a frame is being written, on whichever thread the kernel picks, gives
// the terminal back only after the frame is complete: the restore bytes never land inside a frame.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pty_helpers.hpp"
#include "term/terminal.hpp"

namespace term {
namespace {

const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + what.size())) ++n;
    return n;
}

// Draws large frames without end; a second thread is there for the signal to land on.
[[noreturn]] void child_main(int slave, int ready_fd, bool main_thread_blocks) try {
    setpgid(0, 0);
    TerminalGuard guard(slave, slave);
    Terminal t(slave);
    std::thread idle([] {
        for (;;) pause();
    });
    idle.detach();
    if (main_thread_blocks) {
        // The kernel must then deliver SIGTERM to the other thread, in the middle of a frame.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    const char r = 'r';
    if (write(ready_fd, &r, 1) != 1) _exit(90);
    for (unsigned frame = 0; frame < 100000; ++frame) {
        t.draw([&](Buffer& f) {
            const char fill[2] = {static_cast<char>('a' + frame % 26), 0};
            for (std::uint16_t y = 0; y < f.area().height; ++y)
                for (std::uint16_t x = 0; x < f.area().width; ++x) {
                    f.at(x, y).symbol = fill;
                    f.at(x, y).fg = Color::indexed(static_cast<std::uint8_t>((x + y + frame) % 256));
                }
        });
    }
    _exit(91);
} catch (...) {
    _exit(93);
}

TEST(SignalDuringFrame, RestoreBytesFollowACompleteFrame) {
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testing::Pty pty(200, 60, /*raw=*/false);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            child_main(pty.slave, ready[1], round % 2 == 0);
        }
        close(ready[1]);
        char r = 0;
        ASSERT_EQ(read(ready[0], &r, 1), 1);
        close(ready[0]);
        // Let some frames through, a different amount each round, then signal mid-stream.
        const std::size_t before = 30'000 + static_cast<std::size_t>(round) * 17'389;
        std::string out = pty.read_until([&](const std::string& s) { return s.size() >= before; });
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        const std::string tail = std::string(LEAVE_SEQUENCE) + std::string(SHOW_CURSOR);
        out += pty.read_until([&](const std::string& s) { return testing::ends_with(s, tail); });
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

        ASSERT_TRUE(testing::ends_with(out, tail));
        EXPECT_EQ(count(out, std::string(LEAVE_SEQUENCE)), 1u);
        const std::string frames = out.substr(0, out.size() - tail.size());
        EXPECT_TRUE(testing::ends_with(frames, kEnd)) << "the restore bytes cut a frame";
        EXPECT_EQ(count(frames, kBegin), count(frames, kEnd));
        EXPECT_GT(count(frames, kEnd), 0u);
    }
}

}  // namespace
}  // namespace term
