#pragma once
// A pseudo-terminal pair for tests: the code under test gets the slave side, the test reads what it
// wrote from the master side.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace term::testing {

struct Pty {
    int master = -1;
    int slave = -1;

    Pty(std::uint16_t width, std::uint16_t height, bool raw = true) {
        winsize ws{};
        ws.ws_col = width;
        ws.ws_row = height;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        if (raw) {
            // Output processing off, so the master side reads exactly the bytes written.
            termios t{};
            tcgetattr(slave, &t);
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void resize(std::uint16_t width, std::uint16_t height) const {
        winsize ws{};
        ws.ws_col = width;
        ws.ws_row = height;
        ioctl(master, TIOCSWINSZ, &ws);
    }

    termios modes() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }

    // Reads from the master side until `done(text)` holds or the deadline passes; returns all read.
    template <class Done>
    std::string read_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(got)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[65536];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    std::string read_exactly(std::size_t n) const {
        return read_until([n](const std::string& s) { return s.size() >= n; });
    }

    // Whatever arrives within a short while (for checking that nothing more was written).
    std::string read_rest(std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) const {
        return read_until([](const std::string&) { return false; }, quiet);
    }
};

inline bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace term::testing
