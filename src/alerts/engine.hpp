#pragma once
// The alerts engine: it follows every snapshot and update the applier stores (model/app.hpp's
// RowsApplied) and finds what the rules ask for. It runs on the applier's thread right after a
// message is applied, one message at a time, and keeps its state by the row map's index, so that an
// update costs no lookup by symbol. A snapshot gives the rows new indices: the state moves by the index
// map the applier found (RowsApplied::reindex), and only a row new to the map, while some symbols are
// kept apart, is looked up by its symbol.
//
// No false alerts: the first snapshot sets what the rules compare with and alerts nothing. A later
// snapshot is compared with the state kept from before it: a new high alerts (marked as found on
// reconnect when a connection was lost in between), nothing else does, and the move windows start
// again from its prices. A row that a snapshot leaves out is kept apart by its symbol; when it comes
// back it is compared with what was kept, so it does not count as new. A row seen for the first time
// only sets its baseline.
//
// A snapshot too large for one message comes in parts, the rest as updates (model/app.hpp's
// SNAPSHOT_PARTS_QUIET is where they end): until then, an update's rows new to the map are compared as
// the snapshot's own, so a row back after a reconnect gives no move over the gap and its new high is
// found on reconnect. The rows the updates only change are live.
//
// A scan rule alerts when a row passes its scan's filter and did not when last judged: the first
// snapshot and a row's first sight set what it passed, a later snapshot's entries are found on
// reconnect when a connection was lost before it, and a row a snapshot left out keeps what it passed.
//
// A row without a price (which no tab lists) is not a value to compare with, nor is a field the feed
// left out (an rvol of null): what was kept before it stays, and the next real value is compared with
// that. A row a snapshot gives without a price has its next price judged as that snapshot's would be.
//
// What is compared is kept as the feed's doubles, so an alert's numbers are the values the feed sent.
//
// Times are the messages' arrival on this machine: the cooldowns and move windows on the steady clock,
// the alerts' time stamps on the system clock.

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "alerts/alert.hpp"
#include "config/alert_rules.hpp"
#include "model/app.hpp"
#include "model/keyed_hash.hpp"

namespace tw {

// The time the engine is given for a message.
struct AlertClock {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point system;
    static AlertClock now() { return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()}; }
};

class AlertEngine {
public:
    explicit AlertEngine(std::vector<AlertRule> rules, std::chrono::steady_clock::time_point start = {});

    // Follows one applied message; appends what it finds to `out`, in the order of the rows and, for
    // one row, of the rules.
    void follow(const RowsApplied& applied, const AlertClock& clock, std::vector<Alert>& out);

    const std::vector<AlertRule>& rules() const { return rules_; }
    // Bytes held for the move windows (the windows of every row the engine keeps).
    std::size_t window_bytes() const;
    // The symbols kept apart since a snapshot left them out.
    std::size_t departed() const { return departed_.size(); }

    // A time bucket of a move window: the lowest and highest price in it.
    static constexpr unsigned BUCKETS = 8;
    // Kept as plain words in a row's block, so copied with memcpy.
    struct MoveWindow {
        std::uint32_t newest = 0;  // the number of the newest bucket (time / bucket span)
        double low[BUCKETS];
        double high[BUCKETS];
    };

private:
    // What is kept of one row besides its windows and cooldowns.
    struct RowState {
        double last = 0.0;
        double hod = 0.0;
        double rvol = std::numeric_limits<double>::quiet_NaN();  // NaN: none
        std::uint32_t hodc = 0;
        bool known = false;  // the row was seen with a price: a baseline is set
        // A snapshot gave the row without a price: its next price is judged as that snapshot's would be
        // (1, or 2 when a connection was lost before it).
        std::uint8_t pending = 0;

        // What is kept of a row with a price as it was just seen, after `old`: an rvol left out keeps
        // the one before it.
        static RowState seen(const SymbolRow& row, const RowState& old) {
            return {row.last, row.hod, row.rvol.value_or(old.rvol), row.hodc, true, 0};
        }
    };
    // A row a snapshot left out, kept by symbol until it comes back: its block.
    using Departed = std::vector<std::uint64_t>;

    void evaluate(std::uint32_t index, const SymbolRow& row, bool snapshot, bool reconnect, std::int64_t now,
                  const AlertClock& clock, std::vector<Alert>& out);
    void baseline(std::uint32_t index, const SymbolRow& row, std::int64_t now);
    bool cooled(std::uint32_t index, std::size_t rule, std::int64_t now);
    void grow(std::size_t rows);
    void fire(std::size_t rule, const SymbolRow& row, const AlertClock& clock, const AlertFound& found,
              std::vector<Alert>& out);
    void restore(std::uint32_t index, const Departed& kept);

    // Each row's state, its cooldowns and its windows lie side by side in one block of `stride_` words,
    // so that an update's row costs one run of cache lines instead of a miss in each of three arrays.
    // They are read and written by copy (memcpy), as the block is plain words.
    std::uint64_t* block(std::uint32_t index) { return data_.data() + static_cast<std::size_t>(index) * stride_; }
    RowState state(std::uint32_t index) const;
    void set_state(std::uint32_t index, const RowState& s);
    std::int64_t cooldown(std::uint32_t index, std::size_t rule) const;
    void set_cooldown(std::uint32_t index, std::size_t rule, std::int64_t at);
    // Whether the row passed the filter of the scan rule scans_[scan] when last judged.
    bool inside(std::uint32_t index, std::size_t scan) const;
    void set_inside(std::uint32_t index, std::size_t scan, bool in);
    MoveWindow window(std::uint32_t index, std::size_t w) const;
    void set_window(std::uint32_t index, std::size_t w, const MoveWindow& win);
    std::size_t rows() const { return stride_ == 0 ? 0 : data_.size() / stride_; }

    std::vector<AlertRule> rules_;
    std::vector<RowFilter> filters_;  // each rule's
    std::vector<std::string> names_;
    std::chrono::steady_clock::time_point start_;
    // The move windows: one per distinct `within`, shared by the move rules that have it.
    std::vector<std::int64_t> spans_;     // each window's bucket span, in ms
    std::vector<std::size_t> window_of_;  // rule -> window (move rules only)
    std::size_t stride_ = 0;              // words a row's block takes
    std::vector<std::size_t> scans_;      // the scan rules, by their index in rules_
    std::vector<char> entered_;           // by rule: the row being judged enters the scan rule's filter
    std::size_t cooldown_at_ = 0;         // where in a block its cooldowns (the time of each rule's last alert) start
    std::size_t inside_at_ = 0;           // its scan bits (inside), one for each scan rule
    std::size_t windows_at_ = 0;          // and its windows
    std::vector<std::uint64_t> data_;     // the blocks, by row index
    std::vector<double> lows_, highs_;    // one row's windows before its new price
    // The rows a snapshot left out: they have no index in the rows, so they are kept by symbol.
    std::unordered_map<std::string, Departed, KeyedHash> departed_;
    bool baseline_set_ = false;     // the first snapshot was seen
    std::uint64_t connection_ = 0;  // the connection of the last snapshot
    // The last snapshot's parts, in ms from the start: when it came, and the last message since that
    // brought a new symbol; and whether it came after a connection was lost.
    std::optional<std::int64_t> parts_from_;
    std::int64_t parts_last_ = 0;
    bool parts_reconnect_ = false;
};

// The price levels of the price rules that apply to the symbol, for a chart or a detail view.
std::vector<double> alert_levels_for(const AlertRules& rules, std::string_view sym);

// What the engine found, on its way from the applier's thread to the UI thread. Bounded: when the UI
// does not take them, the oldest beyond LIMIT are dropped and counted. Its mutex is never held with
// the App lock.
class AlertQueue {
public:
    static constexpr std::size_t LIMIT = 10'000;
    void push(std::vector<Alert>& alerts);
    // Everything queued, oldest first; `dropped` receives the count dropped since the last take.
    std::vector<Alert> take(std::size_t* dropped = nullptr);

private:
    std::mutex mutex_;
    std::vector<Alert> queue_;
    std::size_t dropped_ = 0;
};

// Adds the engine to the App's followers (before the feed starts): each message's alerts go into
// `queue`, and the App's waker is notified so that the UI thread takes them.
void follow_with_alerts(SharedApp& app, std::shared_ptr<AlertEngine> engine, std::shared_ptr<AlertQueue> queue);

}  // namespace tw
