#pragma once
// The feed's state, its shared handle, and the only path by which feed messages change it. What the
// user looks at (tab, scroll, search, cursor) is the UI's View (view.hpp), outside the lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/waker.hpp"
#include "model/history.hpp"
#include "model/records.hpp"
#include "model/row_map.hpp"
#include "model/view.hpp"

namespace tw {

// The feed has no mark for the end of a snapshot, and one too large for a message (a QUIC record holds
// at most 2,000,000 bytes) comes as a snapshot and then updates that add the rest. Its parts count as
// ended once SNAPSHOT_PARTS_QUIET passes with no message that brings a symbol new to the rows; nothing
// waits for them longer than SNAPSHOT_PARTS_LIMIT.
constexpr std::chrono::milliseconds SNAPSHOT_PARTS_QUIET{500};
constexpr std::chrono::seconds SNAPSHOT_PARTS_LIMIT{10};

struct App {
    RowMap rows;  // symbol -> row, and the columns and statistics derived from them
    // The price line of each row: line_of[i] is the line of rows.entries()[i] (NO_LINE while it has none).
    // A snapshot moves them by its index map, as the followers move their own.
    PriceLines lines;
    std::vector<std::uint32_t> line_of;
    std::vector<AhRow> ah_rows;
    std::size_t max_rows = 0;
    bool connected = false;
    std::uint64_t snapshots = 0;  // the snapshots applied so far
    std::uint64_t ah_lists = 0;   // the after-hours lists applied so far
    std::uint64_t arrivals = 0;   // the messages that brought a symbol new to the rows, snapshots included

    // App::new: an empty state, not connected.
    static App create(std::size_t max_rows);

    // The rows of the view's active tab, after its filter and the view's search; the caller holds the lock.
    std::vector<SymbolRow> get_rows(const View& view) const;
    std::vector<AhRow> get_ah_rows(const View& view) const;
    std::size_t total_rows(const View& view) const;

    // The price line of `symbol` brought to now, and the seconds since the lines began; nothing when
    // the rows have no such symbol. The caller holds the lock.
    std::optional<PriceLine> price_line(std::string_view symbol, double* seconds_now = nullptr) const;
};

// What one applied message did to the rows, for the followers of the changes.
struct RowsApplied {
    bool snapshot = false;
    const RowMap* rows = nullptr;      // the rows now
    const RowMap* replaced = nullptr;  // a snapshot's: the rows it replaced, in their old indices
    // A snapshot's: where each row went, the one index map that every store kept by row index follows.
    const Reindex* reindex = nullptr;
    // An update's: the index of each row it stored, in the message's order (a symbol listed twice, twice).
    const std::vector<std::uint32_t>* stored = nullptr;
    std::uint64_t connection = 0;  // connections established so far, this one included
};

// A store kept beside the rows outside the App (the alerts engine), by the rows' indices. It runs on
// the applier's thread right after each snapshot and update is applied, while `applying` is still held
// and the App lock is not: it may read the rows without the lock, as an applier does, and must not take
// it. It is handed a snapshot's index map rather than looking the rows up again.
using RowFollower = std::function<void(const RowsApplied&)>;

// The mutex-protected cell shared by the UI loop and the feed task.
struct SharedApp {
    explicit SharedApp(std::size_t max_rows) : app(App::create(max_rows)) {}
    // Held to change App and to read what a frame needs of it, never longer (see ARCHITECTURE.md).
    std::mutex mutex;
    App app;
    // Taken by the appliers only, never by the UI: one message is applied at a time, so an applier may
    // read App without `mutex` and build a snapshot's rows before it takes `mutex` to swap them in.
    std::mutex applying;
    Waker changed;  // notified after the lock is released, whenever a message or the connection state changed App
    // Added before the feed starts (add_follower), never after; called in that order for each snapshot
    // and update applied.
    std::vector<RowFollower> followers;
    std::uint64_t connections = 0;  // under `mutex`: each time `connected` turns true
};
using AppHandle = std::shared_ptr<SharedApp>;

AppHandle make_shared_app(std::size_t max_rows);

// Adds a follower of the rows; before the feed starts.
void add_follower(SharedApp& app, RowFollower follower);

// Reads the text without the lock, then applies it under one holding of the
// lock. A text that does not read changes nothing: the result is false and,
// when `drop_reason` is given, it receives a short description of the fault.
bool apply_ws_message(const AppHandle& app, std::string_view text, std::string* drop_reason = nullptr);

// Applies an already read message; the caller does not hold the lock.
void apply_message(const AppHandle& app, WsMessage&& message);

void set_connected(const AppHandle& app, bool connected);

}  // namespace tw
