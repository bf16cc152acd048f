// The UI loop on a real pseudo-terminal, in process: it draws when something shown changed (without
// any time-out to wait for), writes nothing while nothing changed, and quits on q.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

#include "../term/pty_helpers.hpp"
#include "../term/vt_screen.hpp"
#include "app/ui_loop.hpp"
#include "model/app.hpp"
#include "term/terminal.hpp"

namespace tw {
namespace {

using term::testing::Pty;

const std::string kFrameEnd = "\x1b[?2026l";

std::string snapshot_with(const std::string& sym) {
    return R"({"type":"snapshot","symbols":[{"sym":")" + sym +
           R"(","last":1.5,"vol":100,"hod":2,"hodc":0,"dvol":150,"tc":3,"vpm":4}]})";
}

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// The loop runs on its own thread over the slave side; the test plays the terminal on the master side.
class UiLoop : public ::testing::Test {
protected:
    void SetUp() override {
        std::promise<AppHandle> handed;
        auto got = handed.get_future();
        loop_ = std::async(std::launch::async, [this, h = std::move(handed)]() mutable {
            run_ui(
                25, [&](const AppHandle& app) { h.set_value(app); }, pty_.slave, pty_.slave);
        });
        ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        app_ = got.get();
        output_ = pty_.read_until([](const std::string& s) { return ends_with_frame(s); });
        ASSERT_TRUE(ends_with_frame(output_)) << "no first frame";
        ASSERT_TRUE(contains(shown(output_), "Disconnected"));
    }

    void TearDown() override {
        if (!loop_.valid()) return;
        leave_search();
        type("q");
        ASSERT_EQ(loop_.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "q did not end the loop";
        loop_.get();
    }

    void type(const std::string& bytes) const {
        ASSERT_EQ(write(pty_.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Esc, and waits until it was taken alone: ESC q in one read would be Alt-q, which search mode types.
    // The view is the loop's own, so the screen tells whether a search is being typed.
    void leave_search() {
        if (!contains(shown(output_), "Search:")) return;
        type("\x1b");
        output_ += pty_.read_until([&](const std::string& s) {
            const std::string all = output_ + s;
            return ends_with_frame(all) && !contains(shown(all), "Search:");
        });
    }

    // What a terminal that was fed all the output so far shows, row after row.
    static std::string shown(const std::string& output) {
        std::string frames = output;
        if (frames.rfind(term::ENTER_SEQUENCE, 0) == 0) frames.erase(0, term::ENTER_SEQUENCE.size());
        term::testing::VtScreen screen(kWidth, kHeight);
        screen.feed(frames);
        std::string text;
        for (unsigned y = 0; y < kHeight; ++y) {
            for (unsigned x = 0; x < kWidth; ++x) text += screen.at(x, y).symbol;
            text += '\n';
        }
        return text;
    }

    // Reads frames until the screen shows `text`; the bound only keeps a broken loop from hanging.
    std::string until_shown(const std::string& text) {
        output_ += pty_.read_until([&](const std::string& s) {
            const std::string all = output_ + s;
            return ends_with_frame(all) && contains(shown(all), text);
        });
        return shown(output_);
    }

    static bool ends_with_frame(const std::string& s) {
        return s.size() >= kFrameEnd.size() && s.compare(s.size() - kFrameEnd.size(), kFrameEnd.size(), kFrameEnd) == 0;
    }

    static constexpr std::uint16_t kWidth = 100, kHeight = 30;
    Pty pty_{kWidth, kHeight};
    AppHandle app_;
    std::future<void> loop_;
    std::string output_;  // everything the loop wrote
};

TEST_F(UiLoop, DrawsWhatChangesAsSoonAsItIsApplied) {
    // No periodic redraw exists: if the feed's changes did not wake the loop, these would never show.
    ASSERT_TRUE(apply_ws_message(app_, snapshot_with("ZQXW")));
    EXPECT_TRUE(contains(until_shown("ZQXW"), "ZQXW"));
    set_connected(app_, true);
    EXPECT_TRUE(contains(until_shown("● Connected"), "● Connected"));
    ASSERT_TRUE(apply_ws_message(app_, snapshot_with("YVUT")));
    const std::string screen = until_shown("YVUT");
    EXPECT_TRUE(contains(screen, "YVUT"));
    EXPECT_FALSE(contains(screen, "ZQXW")) << "a snapshot replaces the rows";
}

TEST_F(UiLoop, WritesNothingWhileNothingShownChanges) {
    // Idle, mouse motion, a focus change, a key that does nothing, a ping and an unchanged connection
    // state: none of them changes a cell, so not a byte reaches the terminal.
    EXPECT_EQ(pty_.read_rest(std::chrono::milliseconds(300)), "");
    type("\x1b[<35;10;5M\x1b[<35;11;5M\x1b[<35;12;6M");
    type("\x1b[I");
    type("x");
    ASSERT_TRUE(apply_ws_message(app_, R"({"type":"ping"})"));
    set_connected(app_, false);
    EXPECT_EQ(pty_.read_rest(std::chrono::milliseconds(300)), "");
    // Still alive and drawing: a key that changes the screen is shown.
    type("/");
    EXPECT_TRUE(contains(until_shown("Search:"), "Search:"));
}

TEST_F(UiLoop, APasteIsHandledWholeBeforeQuitting) {
    // Everything the terminal sent is handled in order: the pasted text lands in the search, Esc drops
    // it, and the q after it quits (TearDown waits for that).
    type("/");
    until_shown("Search:");
    type(std::string(2000, 'a'));
    leave_search();
    type("q");
    ASSERT_EQ(loop_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    loop_.get();
    const std::string last = shown(output_ + pty_.read_rest(std::chrono::milliseconds(100)));
    EXPECT_FALSE(contains(last, "Search:"));
    EXPECT_FALSE(contains(last, "Filter:")) << "Esc emptied the query";
}

}  // namespace
}  // namespace tw
