// The toolkit's demo program in tmux, run from a plain shell: it draws, takes keys and mouse
// reports, quits, and the shell's screen, echo and line editing are back afterwards; the same after
// signals. A private tmux server and configuration keep the user's tmux out of it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/build_tree.hpp"

extern char** environ;

namespace {

struct Result {
    int status = -1;
    std::string out;
};

// Runs a program (no shell) and collects its standard output.
Result run(const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec, so that only standard output carries the pipe: a tmux server started here
    // must not keep it open.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Result r;
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class TmuxDemo : public ::testing::Test {
protected:
    void SetUp() override {
        if (run({"tmux", "-V"}).status != 0) GTEST_SKIP() << "tmux is not installed";
        char dir_template[] = "/tmp/term-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
        // A server of its own for every test: one being killed may still hold the previous name.
        static int serial = 0;
        socket_ = "term-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        std::ofstream(dir_ + "/tmux.conf") << "set -g status off\nset -g default-terminal screen-256color\n";
        // dash, so that echo and line editing are the terminal's own, not a line editor's.
        const std::string shell = "env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=" + dir_ + " PS1='$ ' /bin/sh -i";
        ASSERT_EQ(tmux({"-u", "new-session", "-d", "-x", "120", "-y", "40", "-s", "t", shell}).status, 0);
        socket_path_ = tmux({"display-message", "-p", "#{socket_path}"}).out;
        if (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
        ASSERT_TRUE(wait_for_prompt()) << screen();
    }

    void TearDown() override {
        if (socket_.empty()) return;
        tmux({"kill-server"});
        // The server leaves its socket behind.
        if (!socket_path_.empty()) std::remove(socket_path_.c_str());
        run({"rm", "-rf", dir_});
    }

    Result tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-L", socket_, "-f", dir_ + "/tmux.conf"});
        return run(args);
    }
    std::string screen(bool colours = false) {
        std::vector<std::string> args = {"capture-pane", "-p", "-N", "-t", "t"};
        if (colours) args.insert(args.begin() + 2, "-e");
        return tmux(args).out;
    }
    std::string flags() {
        return tmux({"display-message", "-p", "-t", "t",
                     "#{alternate_on} #{cursor_flag} #{mouse_any_flag} #{mouse_sgr_flag}"})
            .out;
    }
    void type(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }
    void key(const std::string& name) { tmux({"send-keys", "-t", "t", name}); }
    void line(const std::string& text) {
        type(text);
        key("Enter");
    }

    template <class Pred>
    bool poll(Pred pred, std::chrono::seconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred();
    }
    bool wait_for_text(const std::string& text) {
        return poll([&] { return screen().find(text) != std::string::npos; });
    }
    // A whole line (trailing blanks ignored), so that the echo of a typed command does not count.
    bool wait_for_line(const std::string& text) {
        return poll([&] {
            for (const std::string& l : split_lines(screen()))
                if (l == text) return true;
            return false;
        });
    }

    // The shell waits for a command: its prompt is the last line on the screen. Typing before that
    // would mix the typed line's echo into the program's last moments.
    bool wait_for_prompt() {
        return poll([&] {
            const std::vector<std::string> lines = split_lines(screen());
            for (auto it = lines.rbegin(); it != lines.rend(); ++it)
                if (!it->empty()) return *it == "$";
            return false;
        });
    }

    pid_t start_demo(bool with_exit_status = true) {
        const std::string pid_file = dir_ + "/demo.pid";
        std::remove(pid_file.c_str());
        std::string cmd = tw::testing::in_build_tree(TERM_DEMO_PATH) + " " + pid_file;
        if (with_exit_status) cmd += "; echo EXIT=$?";
        line(cmd);
        EXPECT_TRUE(wait_for_text("DEMO-READY")) << screen();
        EXPECT_TRUE(poll([&] { return flags() == "1 0 1 1\n"; })) << flags();
        pid_t pid = 0;
        std::ifstream(pid_file) >> pid;
        return pid;
    }

    // The shell is back as it was: the normal screen with its earlier lines, cursor shown, mouse
    // reporting off, the same terminal modes, and echo and line editing working.
    void expect_shell_restored(const std::string& earlier_line) {
        EXPECT_TRUE(poll([&] { return flags() == "0 1 0 0\n"; })) << flags();
        const std::string s = screen();
        EXPECT_EQ(s.find("DEMO-READY"), std::string::npos) << s;
        bool earlier = false;
        for (const std::string& l : split_lines(s)) earlier = earlier || l == earlier_line;
        EXPECT_TRUE(earlier) << "the shell's screen is not back:\n" << s;
        ASSERT_TRUE(wait_for_prompt()) << screen();

        line("stty -g > " + dir_ + "/after; cmp -s " + dir_ + "/before " + dir_ + "/after && echo SAME-MODES");
        EXPECT_TRUE(wait_for_line("SAME-MODES")) << screen();
        type("echo LINEX");
        key("BSpace");
        type("Y");
        key("Enter");
        EXPECT_TRUE(wait_for_line("LINEY")) << screen();         // the terminal erased the X
        EXPECT_TRUE(wait_for_line("$ echo LINEY")) << screen();  // and echoed what was typed
    }

    void save_modes(const std::string& marker) {
        line("stty -g > " + dir_ + "/before; echo " + marker);
        ASSERT_TRUE(wait_for_line(marker)) << screen();
    }

    std::string dir_, socket_, socket_path_;
};

TEST_F(TmuxDemo, DrawsTakesKeysAndQuits) {
    save_modes("BEFORE-DEMO");
    start_demo();
    const std::string s = screen();
    EXPECT_NE(s.find("┌ term demo ─"), std::string::npos) << s;
    EXPECT_NE(s.find("─ q quits ┘"), std::string::npos) << s;  // the bottom-right title, at 120 columns
    EXPECT_NE(s.find("size: 120x40"), std::string::npos) << s;
    EXPECT_NE(s.find("漢字 ok"), std::string::npos) << s;
    // Escape bytes in drawn text arrive as visible replacement characters, not as commands.
    EXPECT_NE(s.find("outside text \xEF\xBF\xBD[31mstays text\xEF\xBF\xBD"), std::string::npos) << s;
    const std::string coloured = screen(true);
    EXPECT_NE(coloured.find("38;5;1m"), std::string::npos) << coloured;         // palette red, 256-colour form
    EXPECT_NE(coloured.find("48;2;20;20;28m"), std::string::npos) << coloured;  // 24-bit stripe

    key("x");
    EXPECT_TRUE(wait_for_text("last key: Char x (1 keys)")) << screen();
    key("C-c");  // raw mode: a key, not a signal
    EXPECT_TRUE(wait_for_text("last key: Ctrl+c (2 keys)")) << screen();
    key("Up");
    EXPECT_TRUE(wait_for_text("last key: Up (3 keys)")) << screen();
    key("Escape");
    EXPECT_TRUE(wait_for_text("last key: Esc (4 keys)")) << screen();
    type("é");
    EXPECT_TRUE(wait_for_text("last key: Char é (5 keys)")) << screen();
    tmux({"send-keys", "-t", "t", "-H", "1b", "5b", "3c", "30", "3b", "35", "3b", "33", "4d"});  // SGR click at 5,3
    EXPECT_TRUE(wait_for_text("mouse: Down Left at 4,2")) << screen();

    tmux({"resize-window", "-t", "t", "-x", "90", "-y", "30"});
    EXPECT_TRUE(wait_for_text("size: 90x30")) << screen();
    EXPECT_TRUE(poll([&] { return screen().find("─ q quits ┘\n") != std::string::npos; })) << screen();

    key("q");
    EXPECT_TRUE(wait_for_line("EXIT=0")) << screen();
    expect_shell_restored("BEFORE-DEMO");
}

struct SignalCase {
    const char* name;
    int sig;
    int status;  // as the shell reports it
};

class TmuxDemoSignal : public TmuxDemo, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TmuxDemoSignal, GivesTheTerminalBack) {
    const SignalCase& c = GetParam();
    save_modes("BEFORE-DEMO");
    // Alone on its command line: after an interrupt the shell drops the rest of the line.
    const pid_t pid = start_demo(/*with_exit_status=*/false);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.sig), 0);
    EXPECT_TRUE(poll([&] { return flags() == "0 1 0 0\n"; })) << flags();
    ASSERT_TRUE(wait_for_prompt()) << screen();
    line("echo EXIT=$?");
    EXPECT_TRUE(wait_for_line("EXIT=" + std::to_string(c.status))) << screen();
    expect_shell_restored("BEFORE-DEMO");
}

INSTANTIATE_TEST_SUITE_P(Table, TmuxDemoSignal,
                         ::testing::Values(SignalCase{"sigterm", SIGTERM, 143}, SignalCase{"sighup", SIGHUP, 129},
                                           SignalCase{"sigint", SIGINT, 130}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TmuxDemo, StopAndContinue) {
    save_modes("BEFORE-DEMO");
    const pid_t pid = start_demo(/*with_exit_status=*/false);
    ASSERT_GT(pid, 0);
    key("x");
    ASSERT_TRUE(wait_for_text("last key: Char x")) << screen();
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    // The shell takes over with its own screen; the stopped program's frame is gone.
    EXPECT_TRUE(poll([&] { return flags() == "0 1 0 0\n"; })) << flags();
    EXPECT_TRUE(wait_for_text("BEFORE-DEMO")) << screen();
    ASSERT_TRUE(wait_for_prompt()) << screen();
    line("fg");
    EXPECT_TRUE(poll([&] { return flags() == "1 0 1 1\n"; })) << flags();
    EXPECT_TRUE(wait_for_text("last key: Char x (1 keys)")) << screen();  // drawn whole again, same state
    key("q");
    EXPECT_TRUE(poll([&] { return flags() == "0 1 0 0\n"; })) << flags();
    ASSERT_TRUE(wait_for_prompt()) << screen();
    line("echo EXIT=$?");
    EXPECT_TRUE(wait_for_line("EXIT=0")) << screen();
    expect_shell_restored("BEFORE-DEMO");
}

}  // namespace
