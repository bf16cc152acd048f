// The frame function against a feed that changes the state at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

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

// All n symbols get the same change, so the sign of chg decides whether they count as up or as
// down.
std::string snapshot(int n, double chg) {
    std::string text = R"({"type":"snapshot","symbols":[)";
    for (int i = 0; i < n; ++i) {
        if (i > 0) text += ",";
        text += R"({"sym":"S)" + std::to_string(i) + R"(","last":2.5,"chg":)" + std::to_string(chg) +
                R"(,"vol":100,"hod":3,"hodc":0,"dvol":250,"tc":1,"vpm":1})";
    }
    return text + "]}";
}

// Every frame shows one whole snapshot: the summary and the table agree.
TEST(FrameConcurrency, EveryFrameShowsOneWholeMessage) {
    auto handle = make_shared_app(50);
    const std::string three_up = snapshot(3, 1.5);
    const std::string five_down = snapshot(5, -1.5);
    // Applied before the thread starts, so that even the first frame has one of the two expected
    // states to show.
    apply_ws_message(handle, three_up);
    constexpr int ROUNDS = 300;
    std::thread feed([&] {
        for (int i = 0; i < ROUNDS; ++i) apply_ws_message(handle, i % 2 == 0 ? five_down : three_up);
    });
    const std::string a = boxed("● Disconnected  │  3 symbols  │  ▲ 3  ▼ 0  ─ 0", 100);
    const std::string b = boxed("● Disconnected  │  5 symbols  │  ▲ 0  ▼ 5  ─ 0", 100);
    const std::string keys = "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";
    int mixed = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        term::Buffer buf(term::Rect{0, 0, 100, 20});
        View view;
        draw_frame(buf, handle, view);
        const std::string status = buf.line_text(1);
        const std::string footer = buf.line_text(18);
        // Status and footer must come from the same message: 3 symbols in one with 1/5 in the
        // other matches neither screen and counts as mixed.
        const bool is_a = status == a && footer == boxed(keys + "1/3", 100);
        const bool is_b = status == b && footer == boxed(keys + "1/5", 100);
        if (!is_a && !is_b) ++mixed;
    }
    feed.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace tw::testing
