// The frame drawn through the real terminal object into a tmux pane reads the
// same as the frame drawn in memory, with its colours.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/build_tree.hpp"
#include "screen_support.hpp"

namespace tw::testing {
namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
    ::pclose(pipe);
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every parameter of every SGR sequence (ESC [ ... m) in the text.
std::vector<unsigned> sgr_parameters(const std::string& text) {
    std::vector<unsigned> out;
    for (std::size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
        const std::size_t end = text.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || text[end] != 'm') continue;
        unsigned n = 0;
        for (std::size_t i = at + 2; i <= end; ++i) {
            if (text[i] == ';' || text[i] == 'm') {
                out.push_back(n);
                n = 0;
            } else {
                n = n * 10 + static_cast<unsigned>(text[i] - '0');
            }
        }
    }
    return out;
}

class TmuxScreen : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/tw-ui-tmux-XXXXXX";
        ASSERT_NE(::mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
        std::ofstream(dir_ + "/tmux.conf") << "set -g status off\n";
        tmux_ = "tmux -L tw-ui-" + std::to_string(::getpid()) + " -f " + dir_ + "/tmux.conf";
        ::setenv("LANG", "C.UTF-8", 1);
    }

    // Runs the probe with the colour settings `env` ("NAME=value ..."), the others unset.
    void start(const std::string& env) {
        const std::string start = tmux_ + " -u new-session -d -x 120 -y 40 'env -u COLORTERM -u NO_COLOR " +
                                  "-u TAPEWATCHER_THEME " + env + " " + testing::in_build_tree(UI_SCREEN_PROBE) + "'";
        ASSERT_EQ(std::system(start.c_str()), 0);
    }

    void TearDown() override {
        // Best effort: the server or the directory may be gone already.
        [[maybe_unused]] const int killed = std::system((tmux_ + " kill-server 2>/dev/null").c_str());
        [[maybe_unused]] const int removed = std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // The pane's rows once the frame's last row is there, or empty after the deadline.
    std::vector<std::string> capture(const std::string& flags) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            auto lines = split_lines(run(tmux_ + " capture-pane -p -N " + flags));
            if (lines.size() == 40 && lines[39].find("┘") != std::string::npos &&
                lines[38].find("1/4") != std::string::npos)
                return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    std::string dir_;
    std::string tmux_;
};

TEST_F(TmuxScreen, TextMatchesTheFrameInMemory) {
    start("COLORTERM=truecolor");
    AppView app = market_app();
    open_layer(app, Layer{Over::Search, {}});
    const auto expected = screen_lines(draw(app, 120, 40));
    EXPECT_EQ(capture(""), expected);
}

TEST_F(TmuxScreen, ColoursReachTheTerminal) {
    start("COLORTERM=truecolor");
    const auto lines = capture("-e");
    ASSERT_EQ(lines.size(), 40u);
    const struct {
        std::size_t row;
        std::string sequence;
    } cases[] = {
        {1, "\x1b[38;5;2m●"},                   // connected: green dot
        {1, "\x1b[38;5;1m▼ 1"},                 // down in red
        {1, "\x1b[38;5;8m─ 1"},                 // flat in dark gray
        {2, "\x1b[38;5;15m+0.0%"},              // a zero average in white
        {3, "\x1b[1m\x1b[38;5;15mABCD"},        // leader symbol white, bold
        {4, "\x1b[1m\x1b[38;5;3mABCD"},         // new-high symbol yellow, bold
        {5, "\x1b[38;5;8m" + version_title()},  // version and revision in dark gray
        {7, "\x1b[38;5;0m\x1b[48;5;15m[1:Volume]"},
        {7, "\x1b[38;5;8m[9:AH]"},
        {7, "\x1b[38;5;3mSearch: _"},
        {9, "\x1b[1;4m\x1b[38;5;15m Sym     Last"},
        {11, "\x1b[48;2;20;20;28m"},  // the odd row's stripe
        {11, "\x1b[38;5;2m   +3.2%"},
        {12, "\x1b[38;5;8m       -"},  // no change: dark gray dash
        {38, "\x1b[38;5;3m1-9"},
        {38, "\x1b[38;5;8m1/4"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(lines[c.row].find(c.sequence), std::string::npos)
            << "row " << c.row << " lacks " << c.sequence.substr(1) << ": " << lines[c.row].substr(0, 300);
    }
    EXPECT_EQ(lines[10].find("48;2;20;20;28"), std::string::npos) << "even rows have no stripe";
}

// Without 24-bit colour the stripe is the nearest entry of the 256-colour palette.
TEST_F(TmuxScreen, StripeIn256ColoursWithoutTruecolor) {
    start("COLORTERM=");
    const auto lines = capture("-e");
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_NE(lines[11].find("\x1b[48;5;233m"), std::string::npos) << lines[11].substr(0, 300);
    EXPECT_NE(lines[7].find("\x1b[38;5;0m\x1b[48;5;15m[1:Volume]"), std::string::npos) << lines[7].substr(0, 300);
    for (std::size_t row = 0; row < lines.size(); ++row)
        EXPECT_EQ(lines[row].find("48;2;"), std::string::npos) << "row " << row << " has a 24-bit colour";
}

// NO_COLOR: the terminal receives no colour at all; reverse video marks the stripes and the active tab,
// bold the search, the keys and the new highs.
TEST_F(TmuxScreen, NoColourLeavesAttributesAlone) {
    start("COLORTERM=truecolor NO_COLOR=1");
    AppView app = market_app();
    open_layer(app, Layer{Over::Search, {}});
    EXPECT_EQ(capture(""), screen_lines(draw(app, 120, 40)));
    const auto lines = capture("-e");
    ASSERT_EQ(lines.size(), 40u);
    for (std::size_t row = 0; row < lines.size(); ++row) {
        for (const unsigned p : sgr_parameters(lines[row])) {
            // tmux writes 39 and 49 (the default colours) after every reset of its own.
            EXPECT_FALSE((p >= 30 && p <= 48 && p != 39) || (p >= 90 && p <= 107)) << "row " << row << " colour " << p;
        }
    }
    const struct {
        std::size_t row;
        std::string sequence;
    } cases[] = {
        {7, "\x1b[1;7m[1:Volume]"},
        {7, "\x1b[1mSearch: _"},
        {9, "\x1b[1;4m Sym     Last"},
        {11, "\x1b[1;7m ABCD  \x1b[0;7m"},  // the symbol bold on the reversed stripe
        {11, "\x1b[1m   2.5x"},             // a strong relative volume
        {38, "\x1b[1m1-9"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(lines[c.row].find(c.sequence), std::string::npos)
            << "row " << c.row << " lacks " << c.sequence.substr(1) << ": " << lines[c.row].substr(0, 300);
    }
    const auto even_row = sgr_parameters(lines[10]);
    EXPECT_EQ(std::count(even_row.begin(), even_row.end(), 7u), 0) << "even rows have no stripe";
}

}  // namespace
}  // namespace tw::testing
