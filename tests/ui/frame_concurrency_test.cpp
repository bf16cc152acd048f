// The frame function against a feed that changes the state at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screen_support.hpp"

namespace tw::testing {
namespace {

// A frame drawn while the feed holds the lock shows the state the feed leaves
// behind, never the state it is changing.
TEST(FrameConcurrency, WaitsForTheLockAndShowsOneConsistentState) {
    auto handle = make_shared_app(50);
    handle->app = market_app();
    term::Buffer buf(term::Rect{0, 0, 100, 30});
    std::atomic<bool> started{false};
    std::thread ui;
    {
        std::lock_guard lock(handle->mutex);
        // Under the lock the state can be left half changed, disconnected and without rows. A
        // frame that did not wait could show just that.
        handle->app.connected = false;
        handle->app.rows.clear();
        ui = std::thread([&] {
            // This only proves that the thread runs, not that it has reached the lock; in both
            // cases the frame has to wait for the release.
            started = true;
            View view;
            draw_frame(buf, handle, view);
        });
        while (!started) std::this_thread::yield();
        handle->app.connected = true;
        handle->app.rows.insert_or_assign("NEW", symbol_row({"NEW", 2.0, NONE, 10, NONE, NONE, 2.0, 0, 20.0, NONE, 0}));
    }
    // Joined outside the scope of the lock: the drawing thread needs the mutex, so waiting for it
    // with the lock still held would never end.
    ui.join();
    EXPECT_EQ(buf.line_text(1), boxed("● Connected  │  1 symbols  │  ▲ 0  ▼ 0  ─ 1", 100));
    // The border character takes three bytes in UTF-8, and the symbol column after it seven.
    EXPECT_EQ(buf.line_text(10).substr(0, 3 + 7), "│ NEW   ");
}

// `n` rows named `prefix` and a number, each up (chg > 0) or down as `chg` says, the volume rising with
// the number so that the table's first page is the last of them.
std::string snapshot(const std::string& prefix, int n, double chg) {
    std::string text = R"({"type":"snapshot","symbols":[)";
    for (int i = 0; i < n; ++i) {
        if (i > 0) text += ",";
        text += R"({"sym":")" + prefix + std::to_string(i) + R"(","last":2.5,"chg":)" + std::to_string(chg) +
                R"(,"vol":)" + std::to_string(100 + i) + R"(,"hod":3,"hodc":0,"dvol":250,"tc":1,"vpm":1})";
    }
    return text + "]}";
}

// Every frame shows one whole snapshot: the summary, the table's rows and the footer agree. The
// snapshots are large, so that a frame whose read were not under the lock would meet the feed
// replacing the rows in the middle of it; the rows are drawn after the lock is let go, from the
// frame's own copies, while the feed frees the rows they came from.
TEST(FrameConcurrency, EveryFrameShowsOneWholeMessage) {
    constexpr std::uint16_t FIRST_ROW = 10;  // the table's first row of symbols
    constexpr int UP = 20000;
    constexpr int DOWN = 25000;
    constexpr int ROUNDS = 20;
    auto handle = make_shared_app(DOWN);  // every row counted in the footer
    const std::string ups = snapshot("U", UP, 1.5);
    const std::string downs = snapshot("D", DOWN, -1.5);
    apply_ws_message(handle, ups);
    std::atomic<bool> done{false};
    std::thread feed([&] {
        for (int i = 0; i < ROUNDS; ++i) apply_ws_message(handle, i % 2 == 0 ? downs : ups);
        done = true;
    });
    struct Shown {
        std::string status;
        std::string footer;
        char prefix;  // of the table's rows
    };
    const std::string keys = "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";
    const Shown up{boxed("● Disconnected  │  20000 symbols  │  ▲ 20000  ▼ 0  ─ 0", 100), boxed(keys + "1/20000", 100),
                   'U'};
    const Shown down{boxed("● Disconnected  │  25000 symbols  │  ▲ 0  ▼ 25000  ─ 0", 100), boxed(keys + "1/25000", 100),
                     'D'};
    int frames = 0;
    std::vector<std::string> mixed;
    while (!done && mixed.size() < 5) {
        term::Buffer buf(term::Rect{0, 0, 100, 20});
        View view;
        draw_frame(buf, handle, view);
        ++frames;
        const std::string status = buf.line_text(1);
        const Shown& expected = status == down.status ? down : up;
        bool whole = status == expected.status && buf.line_text(18) == expected.footer;
        for (std::uint16_t y = FIRST_ROW; y < 18; ++y) whole = whole && buf.line_text(y)[4] == expected.prefix;
        if (!whole) mixed.push_back(status + " / " + buf.line_text(FIRST_ROW) + " / " + buf.line_text(18));
    }
    feed.join();
    EXPECT_EQ(mixed, std::vector<std::string>{});
    EXPECT_GT(frames, 0);
}

}  // namespace
}  // namespace tw::testing
