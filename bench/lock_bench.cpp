// How long each side waits for the other's hold of the App lock, at 100,000 symbols. A prober takes
// and releases the lock over and over, as often as the other side lets it, and records how long each
// take waited: the longest wait is the longest hold by the other side.
//
// - frames: the UI draws 200x60 frames back to back, on every tab in turn, with a prober on the
//   feed's side: the waits are the feed's wait for a frame's hold. Once in each tab's own order, once
//   with every list sorted by a column the user picked (RVol, and Chg% on the after-hours tab), and the
//   hold itself (read_frame under the lock) timed apart.
// - flood: the feed applies updates of 100 rows 1,000 times a second (100,000 rows a second), while
//   the UI draws 50 frames a second and takes the lock every 100 us between frames, as a key does:
//   the UI's waits.
// - snapshot: the feed applies a 100,000-symbol snapshot, already read, five times, with the UI's
//   prober: the UI's waits while a snapshot arrives.
//
// With --scans, eight scans are configured (each three limits and its own order by RVol): the frames
// and the flood then run once more on those scans, beside the same figures on the nine tabs.
//
// usage: lock_bench [--symbols N] [--max-rows N] [--scans]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "market_fixture.hpp"
#include "model/app.hpp"
#include "model/list_sort.hpp"
#include "model/views.hpp"
#include "term/buffer.hpp"
#include "ui/screen.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Waits {
    std::vector<double> us;

    void report(const char* what) {
        if (us.empty()) {
            std::printf("%-44s no samples\n", what);
            return;
        }
        std::sort(us.begin(), us.end());
        const auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
        std::printf("%-44s n=%-7zu p50 %8.1f us  p99 %8.1f us  p99.9 %8.1f us  max %8.1f us\n", what, us.size(),
                    at(0.5), at(0.99), at(0.999), us.back());
    }
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes the lock and lets it go until `stop`, pausing `pause` between takes; records each wait.
Waits probe(tw::SharedApp& shared, const std::atomic<bool>& stop, std::chrono::microseconds pause) {
    Waits w;
    while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = Clock::now();
        { std::lock_guard lock(shared.mutex); }
        w.us.push_back(micros(Clock::now() - t0));
        std::this_thread::sleep_for(pause);
    }
    return w;
}

std::vector<tw::SymbolRow> read_rows(const std::string& text) {
    auto message = tw::read_ws_message(text);
    if (!message) {
        std::fprintf(stderr, "the fixture does not read\n");
        std::exit(1);
    }
    if (auto* snapshot = std::get_if<tw::Snapshot>(&*message)) return std::move(snapshot->symbols);
    if (auto* update = std::get_if<tw::Update>(&*message)) return std::move(update->symbols);
    return {};
}

// Eight scans of three limits each, in their own order by RVol: a trader's usual kind of scan.
std::shared_ptr<const tw::TabList> eight_scans() {
    std::vector<tw::TabSpec> scans;
    for (int i = 0; i < 8; ++i) {
        tw::TabSpec spec;
        spec.label = "Scan " + std::to_string(i + 1);
        spec.filter.limits = {{tw::FieldId::Last, 1.0 + i, 20.0 + 10 * i},
                              {tw::FieldId::Rvol, 0.5 + 0.25 * i, std::nullopt},
                              {tw::FieldId::Gap, -5.0 + i, std::nullopt}};
        spec.sort_key = tw::FieldId::Rvol;
        spec.ties_by_symbol = true;
        scans.push_back(std::move(spec));
    }
    return tw::tabs_with(std::move(scans));
}

// Which lists the frames and the flood go through: the nine tabs, or the scans after them.
struct Lists {
    std::shared_ptr<const tw::TabList> tabs = tw::builtin_tabs();
    std::size_t first = 0;
    std::size_t count = tw::BUILTIN_TABS;
    const char* name = "";
};

void frames(std::size_t symbols, bool sorted, std::size_t max_rows, const Lists& lists) {
    const tw::AppHandle app = tw::make_shared_app(max_rows, lists.tabs);
    tw::apply_ws_message(app, tw::bench::market_message("snapshot", symbols));
    std::atomic<bool> stop{false};
    Waits feed_waits;
    std::thread feed([&] { feed_waits = probe(*app, stop, 50us); });
    Waits frame_times, holds;
    term::Buffer frame(term::Rect{0, 0, 200, 60});
    const auto end = Clock::now() + 3s;
    tw::View view;
    view.tabs = lists.tabs;
    if (sorted)
        for (view.tab = lists.first; view.tab < lists.first + lists.count; ++view.tab)
            view.sorts[tw::list_name(view)] = tw::ListSort{view.tab == tw::AH_TAB ? "chg" : "rvol", false};
    for (std::size_t i = 0; Clock::now() < end; ++i) {
        view.tab = lists.first + i % lists.count;
        frame.reset();
        const auto t0 = Clock::now();
        const tw::FrameLayout layout = tw::draw_frame(frame, app, view);
        frame_times.us.push_back(micros(Clock::now() - t0));
        std::lock_guard lock(app->mutex);
        const auto t1 = Clock::now();
        const tw::FrameData data = tw::read_frame(app->app, view, layout);
        holds.us.push_back(micros(Clock::now() - t1));
    }
    stop = true;
    feed.join();
    const std::string order = std::string(lists.name) + (sorted ? " (sorted)" : " (own order)");
    frame_times.report(("frames: draw_frame" + order).c_str());
    holds.report(("frames: read_frame's hold" + order).c_str());
    feed_waits.report(("frames: feed waits" + order).c_str());
}

void flood(std::size_t symbols, const Lists& lists) {
    const tw::AppHandle app = tw::make_shared_app(50, lists.tabs);
    tw::apply_ws_message(app, tw::bench::market_message("snapshot", symbols));
    // Two passes over every symbol with new values, in messages of 100 rows.
    constexpr std::size_t ROWS_PER_MESSAGE = 100;
    std::vector<std::vector<tw::SymbolRow>> messages;
    for (const std::uint32_t seed : {7u, 42u}) {
        std::vector<tw::SymbolRow> rows = read_rows(tw::bench::market_message("update", symbols, seed));
        for (std::size_t i = 0; i < rows.size(); i += ROWS_PER_MESSAGE) {
            const auto last = rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), i + ROWS_PER_MESSAGE));
            messages.emplace_back(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(i)),
                                  std::make_move_iterator(last));
        }
    }
    std::atomic<bool> stop{false};
    Waits apply_times;
    std::thread feed([&] {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < messages.size(); ++i) {
            std::this_thread::sleep_until(start + i * 1ms);  // 1,000 messages a second
            const auto t0 = Clock::now();
            tw::apply_message(app, tw::WsMessage{tw::Update{std::move(messages[i])}});
            apply_times.us.push_back(micros(Clock::now() - t0));
        }
        stop = true;
    });
    Waits ui_waits;
    term::Buffer frame(term::Rect{0, 0, 200, 60});
    auto next_frame = Clock::now();
    tw::View view;
    view.tabs = lists.tabs;
    view.tab = lists.first;
    for (std::size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        if (Clock::now() >= next_frame) {
            next_frame += 20ms;
            frame.reset();
            tw::draw_frame(frame, app, view);
        }
        const auto t0 = Clock::now();
        {
            std::lock_guard lock(app->mutex);
            if (i % 500 == 0) view.tab = lists.first + (view.tab - lists.first + 1) % lists.count;
        }
        ui_waits.us.push_back(micros(Clock::now() - t0));
        std::this_thread::sleep_for(100us);
    }
    feed.join();
    apply_times.report((std::string("flood: apply_message (100 rows)") + lists.name).c_str());
    ui_waits.report((std::string("flood: UI waits for the lock") + lists.name).c_str());
}

void snapshot(std::size_t symbols) {
    const tw::AppHandle app = tw::make_shared_app(50);
    tw::apply_ws_message(app, tw::bench::market_message("snapshot", symbols));
    std::vector<std::vector<tw::SymbolRow>> snapshots;
    for (std::uint32_t seed = 1; seed <= 5; ++seed)
        snapshots.push_back(read_rows(tw::bench::market_message("snapshot", symbols, seed)));
    std::atomic<bool> stop{false};
    Waits ui_waits;
    std::thread ui([&] { ui_waits = probe(*app, stop, 100us); });
    Waits apply_times;
    for (auto& rows : snapshots) {
        std::this_thread::sleep_for(50ms);
        const auto t0 = Clock::now();
        tw::apply_message(app, tw::WsMessage{tw::Snapshot{std::move(rows)}});
        apply_times.us.push_back(micros(Clock::now() - t0));
    }
    std::this_thread::sleep_for(50ms);
    stop = true;
    ui.join();
    apply_times.report("snapshot: apply_message");
    ui_waits.report("snapshot: UI waits for the lock");
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t symbols = 100'000;
    std::size_t max_rows = 50;  // the frames' tabs; the flood and the snapshot keep 50
    bool scans = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--scans") == 0)
            scans = true;
        else if (i + 1 < argc && std::strcmp(argv[i], "--symbols") == 0)
            symbols = std::strtoul(argv[i + 1], nullptr, 10);
        else if (i + 1 < argc && std::strcmp(argv[i], "--max-rows") == 0)
            max_rows = std::strtoul(argv[i + 1], nullptr, 10);
    std::printf("%zu symbols, frames of tabs of at most %zu rows\n", symbols, max_rows);
    Lists tabs;
    Lists with_scans{eight_scans(), tw::BUILTIN_TABS, 8, " [scans]"};
    Lists tabs_beside_scans{with_scans.tabs, 0, tw::BUILTIN_TABS, " [tabs, scans set]"};
    frames(symbols, false, max_rows, tabs);
    frames(symbols, true, max_rows, tabs);
    if (scans) {
        frames(symbols, false, max_rows, with_scans);
        frames(symbols, true, max_rows, with_scans);
    }
    flood(symbols, tabs);
    if (scans) {
        flood(symbols, tabs_beside_scans);
        flood(symbols, with_scans);
    }
    snapshot(symbols);
}
