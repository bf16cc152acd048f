/*
 * Spawns the simulator with its stdout on a pipe and polls that pipe until the listening line
 * gives the port, from which the tests build their URLs. The first constructor only adds the
 * WebSocket arguments and delegates to the second, which does the spawning and waiting. The
 * child's pid and the pipe's read end are held until stop() gives both up, and the destructor
 * calls it too. Scripts for the simulator are passed as temp files, which must outlive the process
 * reading them.
 */
#include "sim_process.hpp"

#include "../support/build_tree.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tw::testing {

std::string sim_path() {
    if (const char* env = std::getenv("TW_SCANNER_SIM")) return env;
    return in_build_tree(TW_SCANNER_SIM);
}

TempFile::TempFile(const std::string& text, const std::string& suffix) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("tw-feed-XXXXXX" + suffix)).string();
    // The suffix length tells mkstemps where the X's end; it writes the chosen name into pattern,
    // so path is copied only afterwards.
    const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::runtime_error("cannot create a temp file");
    close(fd);
    path = pattern;
    std::ofstream(path, std::ios::binary) << text;
}

TempFile::~TempFile() {
    // With an error_code, remove reports failure without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

namespace {

std::vector<std::string> ws_only(const std::vector<std::string>& extra_args) {
    std::vector<std::string> args{"--ws-addr", "127.0.0.1:0", "--no-quic"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& extra_args, std::chrono::milliseconds startup_limit)
    : SimProcess(ws_only(extra_args), "ws", startup_limit) {}

SimProcess::SimProcess(const std::vector<std::string>& sim_args, const std::string& listener,
                       std::chrono::milliseconds startup_limit) {
    std::vector<std::string> args{sim_path()};
    args.insert(args.end(), sim_args.begin(), sim_args.end());
    if (std::getenv("TW_SIM_VERBOSE") != nullptr) args.push_back("-v");  // the simulator's log, for debugging a test
    // These pointers refer into the strings of args, so args must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both pipe ends from leaking into the child; the copy that dup2 makes on its
    // stdout stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this, the parent's own write end would keep read() from seeing end of file when the
    // child exits early.
    close(fds[1]);
    stdout_fd = fds[0];
    if (rc != 0) {
        // The destructor does not run when a constructor throws, so each failure path cleans up
        // itself.
        close(stdout_fd);
        throw std::runtime_error("cannot start the simulator at " + args[0]);
    }

    // Read stdout until the listening line; other lines are skipped.
    const auto deadline = std::chrono::steady_clock::now() + startup_limit;
    std::string out;
    const std::string marker = listener + " listening on ";
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{stdout_fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[512];
        const ssize_t n = read(stdout_fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // A read may end mid-line, so the whole output is searched and the port is taken only once
        // its newline is there.
        const auto at = out.find(marker);
        if (at == std::string::npos) continue;
        const auto eol = out.find('\n', at);
        if (eol == std::string::npos) continue;
        const std::string addr = out.substr(at + marker.size(), eol - at - marker.size());
        // The last colon precedes the port even for IPv6: "[::1]:4567" gives 4567.
        port = static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1)));
        return;
    }
    stop();
    throw std::runtime_error("the simulator did not report its port; output so far: " + out);
}

SimProcess::~SimProcess() { stop(); }

// Can be called repeatedly: pid and stdout_fd become -1 once released. SIGKILL follows after about
// 2 s (200 waits of 10 ms).
void SimProcess::stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        // Give it a moment for a clean exit, then make sure it is gone.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    if (stdout_fd >= 0) {
        close(stdout_fd);
        stdout_fd = -1;
    }
}

std::string SimProcess::ws_url(const std::string& path_and_query, bool tls, const std::string& host) const {
    return std::string(tls ? "wss://" : "ws://") + host + ":" + std::to_string(port) + path_and_query;
}

}  // namespace tw::testing
