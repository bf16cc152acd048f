#include "alerts/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace tw {

namespace {

constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::min() / 2;
constexpr double EMPTY_LOW = std::numeric_limits<double>::infinity();
constexpr double EMPTY_HIGH = -std::numeric_limits<double>::infinity();
// Symbols kept apart at most; beyond it the oldest departures are forgotten all at once (a feed that
// churns symbols cannot grow the engine without bound).
constexpr std::size_t DEPARTED_LIMIT = 200'000;

bool no_rvol(double rvol) { return std::isnan(rvol); }

// A window with no price in it; the newest bucket is `bucket`.
void empty_window(AlertEngine::MoveWindow& w, std::uint32_t bucket) {
    w.newest = bucket;
    std::fill(std::begin(w.low), std::end(w.low), EMPTY_LOW);
    std::fill(std::begin(w.high), std::end(w.high), EMPTY_HIGH);
}

void reset_window(AlertEngine::MoveWindow& w, std::uint32_t bucket, double price) {
    empty_window(w, bucket);
    w.low[bucket % AlertEngine::BUCKETS] = price;
    w.high[bucket % AlertEngine::BUCKETS] = price;
}

// Moves the window's newest bucket to `bucket`, emptying those it passes over.
void advance(AlertEngine::MoveWindow& w, std::uint32_t bucket) {
    if (bucket <= w.newest) return;
    const std::uint32_t steps = std::min<std::uint32_t>(bucket - w.newest, AlertEngine::BUCKETS);
    for (std::uint32_t k = 1; k <= steps; ++k) {
        const std::uint32_t b = (bucket - steps + k) % AlertEngine::BUCKETS;
        w.low[b] = EMPTY_LOW;
        w.high[b] = EMPTY_HIGH;
    }
    w.newest = bucket;
}

// What one message shows of a row, for its rules to judge.
struct Change {
    const SymbolRow& row;
    double old_last;  // the last price kept from before the message
    double old_rvol;  // and the relative volume (NaN: none)
    bool snapshot;
    bool reconnect;  // a snapshot after a connection was lost
    bool new_high;
    const double* lows;  // each move window's lowest price before this message (not for a snapshot)
    const double* highs;
    std::size_t window = 0;  // the window of the move rule judged
    const char* entered;     // by rule: the row newly passes the scan rule's filter
    std::size_t rule = 0;    // the rule judged
};

// Each kind's evaluation: what its rule finds in a change, if anything.
std::optional<Found<NewHighRule>> judge(const NewHighRule&, const Change& c) {
    if (!c.new_high) return std::nullopt;
    return Found<NewHighRule>{c.reconnect};
}

std::optional<Found<RvolRule>> judge(const RvolRule& k, const Change& c) {
    if (c.snapshot || !c.row.rvol || *c.row.rvol < k.level || (!no_rvol(c.old_rvol) && c.old_rvol >= k.level))
        return std::nullopt;
    return Found<RvolRule>{k.level};
}

std::optional<Found<MoveRule>> judge(const MoveRule& k, const Change& c) {
    if (c.snapshot) return std::nullopt;
    const double low = c.lows[c.window];
    const double high = c.highs[c.window];
    const double up = low > 0.0 && std::isfinite(low) ? (c.row.last - low) / low * 100.0 : 0.0;
    const double down = high > 0.0 && std::isfinite(high) ? (high - c.row.last) / high * 100.0 : 0.0;
    const bool want_up = k.direction != AlertDirection::Down && up >= k.percent;
    const bool want_down = k.direction != AlertDirection::Up && down >= k.percent;
    if (!want_up && !want_down) return std::nullopt;
    // Either way: the larger move is the one told.
    const bool is_up = want_up && (!want_down || up >= down);
    return Found<MoveRule>{is_up ? low : high, is_up ? up : -down, is_up ? AlertDirection::Up : AlertDirection::Down};
}

std::optional<Found<PriceRule>> judge(const PriceRule& k, const Change& c) {
    if (c.snapshot) return std::nullopt;
    const bool up = c.old_last < k.level && c.row.last >= k.level;
    const bool down = c.old_last > k.level && c.row.last <= k.level;
    if (!((up && k.direction != AlertDirection::Down) || (down && k.direction != AlertDirection::Up)))
        return std::nullopt;
    return Found<PriceRule>{k.level, c.old_last, up ? AlertDirection::Up : AlertDirection::Down};
}

std::optional<Found<ScanRule>> judge(const ScanRule& k, const Change& c) {
    if (c.entered[c.rule] == 0) return std::nullopt;
    return Found<ScanRule>{k.scan, c.reconnect};
}

}  // namespace

AlertEngine::AlertEngine(std::vector<AlertRule> rules, std::chrono::steady_clock::time_point start)
    : rules_(std::move(rules)), start_(start) {
    window_of_.assign(rules_.size(), 0);
    for (const AlertRule& rule : rules_) filters_.push_back(rule_filter(rule));
    entered_.assign(rules_.size(), 0);
    for (std::size_t r = 0; r < rules_.size(); ++r) {
        names_.push_back(screen_text(rule_name(rules_[r])));
        if (std::holds_alternative<ScanRule>(rules_[r].kind)) scans_.push_back(r);
        const auto* move = std::get_if<MoveRule>(&rules_[r].kind);
        if (move == nullptr) continue;
        // The window covers between 7/8 and all of `within`: a move is never found over a longer time.
        const std::int64_t span = std::max<std::int64_t>(1, move->within.count() / BUCKETS);
        const auto it = std::find(spans_.begin(), spans_.end(), span);
        window_of_[r] = static_cast<std::size_t>(it - spans_.begin());
        if (it == spans_.end()) spans_.push_back(span);
    }
    lows_.resize(spans_.size());
    highs_.resize(spans_.size());
    const auto words = [](std::size_t bytes) { return (bytes + 7) / 8; };
    cooldown_at_ = words(sizeof(RowState));
    inside_at_ = cooldown_at_ + rules_.size();
    windows_at_ = inside_at_ + (scans_.size() + 63) / 64;
    stride_ = windows_at_ + spans_.size() * words(sizeof(MoveWindow));
}

AlertEngine::RowState AlertEngine::state(std::uint32_t index) const {
    RowState s;
    std::memcpy(static_cast<void*>(&s), data_.data() + static_cast<std::size_t>(index) * stride_, sizeof s);
    return s;
}
void AlertEngine::set_state(std::uint32_t index, const RowState& s) { std::memcpy(block(index), &s, sizeof s); }
std::int64_t AlertEngine::cooldown(std::uint32_t index, std::size_t rule) const {
    std::int64_t at = 0;
    std::memcpy(&at, data_.data() + static_cast<std::size_t>(index) * stride_ + cooldown_at_ + rule, sizeof at);
    return at;
}
void AlertEngine::set_cooldown(std::uint32_t index, std::size_t rule, std::int64_t at) {
    std::memcpy(block(index) + cooldown_at_ + rule, &at, sizeof at);
}
bool AlertEngine::inside(std::uint32_t index, std::size_t scan) const {
    const std::uint64_t word = data_[static_cast<std::size_t>(index) * stride_ + inside_at_ + scan / 64];
    return ((word >> (scan % 64)) & 1U) != 0;
}
void AlertEngine::set_inside(std::uint32_t index, std::size_t scan, bool in) {
    std::uint64_t& word = block(index)[inside_at_ + scan / 64];
    const std::uint64_t bit = std::uint64_t{1} << (scan % 64);
    word = in ? word | bit : word & ~bit;
}
AlertEngine::MoveWindow AlertEngine::window(std::uint32_t index, std::size_t w) const {
    MoveWindow win;
    std::memcpy(static_cast<void*>(&win),
                data_.data() + static_cast<std::size_t>(index) * stride_ + windows_at_ + w * ((sizeof win + 7) / 8),
                sizeof win);
    return win;
}
void AlertEngine::set_window(std::uint32_t index, std::size_t w, const MoveWindow& win) {
    std::memcpy(block(index) + windows_at_ + w * ((sizeof win + 7) / 8), &win, sizeof win);
}

std::size_t AlertEngine::window_bytes() const {
    const std::size_t per_row = spans_.size() * ((sizeof(MoveWindow) + 7) / 8) * 8;
    return (data_.capacity() / std::max<std::size_t>(stride_, 1) + departed_.size()) * per_row;
}

void AlertEngine::grow(std::size_t n) {
    const std::size_t before = rows();
    if (before >= n) return;
    data_.resize(n * stride_);
    for (std::size_t i = before; i < n; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        set_state(index, RowState{});
        for (std::size_t r = 0; r < rules_.size(); ++r) set_cooldown(index, r, NEVER);
        for (std::size_t w = inside_at_; w < windows_at_; ++w) block(index)[w] = 0;
        for (std::size_t w = 0; w < spans_.size(); ++w) set_window(index, w, MoveWindow{});
    }
}

void AlertEngine::baseline(std::uint32_t index, const SymbolRow& row, std::int64_t now) {
    if (!has_price(row)) return;
    set_state(index, RowState::seen(row, RowState{}));
    for (std::size_t k = 0; k < scans_.size(); ++k)
        set_inside(index, k, filter_keeps(std::get<ScanRule>(rules_[scans_[k]].kind).filter, row));
    for (std::size_t w = 0; w < spans_.size(); ++w) {
        MoveWindow win;
        reset_window(win, static_cast<std::uint32_t>(now / spans_[w]), row.last);
        set_window(index, w, win);
    }
}

bool AlertEngine::cooled(std::uint32_t index, std::size_t rule, std::int64_t now) {
    const std::int64_t last = cooldown(index, rule);
    if (last != NEVER && now - last < rules_[rule].cooldown.count()) return false;
    set_cooldown(index, rule, now);
    return true;
}

void AlertEngine::fire(std::size_t rule, const SymbolRow& row, const AlertClock& clock, const AlertFound& found,
                       std::vector<Alert>& out) {
    Alert alert;
    alert.time = clock.system;
    alert.sym = row.sym;
    alert.rule = rule;
    alert.kind = found;
    alert.last = row.last;
    alert.hod = row.hod;
    alert.hodc = row.hodc;
    alert.rvol = row.rvol;
    alert.rule_name = names_[rule];
    alert.text = alert_text(alert);
    out.push_back(std::move(alert));
}

void AlertEngine::evaluate(std::uint32_t index, const SymbolRow& row, bool snapshot, bool reconnect, std::int64_t now,
                           const AlertClock& clock, std::vector<Alert>& out) {
    const RowState old = state(index);
    if (!old.known) {
        baseline(index, row, now);
        return;
    }
    const std::size_t windows = spans_.size();
    if (!has_price(row)) {
        // Nothing to compare: what was kept stays. After a snapshot the windows hold nothing from
        // before it, and its next price is judged as the snapshot's.
        if (!snapshot) return;
        RowState kept = old;
        kept.pending = std::max<std::uint8_t>(old.pending, reconnect ? 2 : 1);
        set_state(index, kept);
        for (std::size_t w = 0; w < windows; ++w) {
            MoveWindow win;
            empty_window(win, static_cast<std::uint32_t>(now / spans_[w]));
            set_window(index, w, win);
        }
        return;
    }
    if (!snapshot && old.pending != 0) {
        snapshot = true;
        reconnect = old.pending == 2;
    }
    set_state(index, RowState::seen(row, old));
    const double price = row.last;
    if (snapshot) {
        // The windows start again from the snapshot's price: a move over the gap is not one seen.
        for (std::size_t w = 0; w < windows; ++w) {
            MoveWindow win;
            reset_window(win, static_cast<std::uint32_t>(now / spans_[w]), price);
            set_window(index, w, win);
        }
    }
    const bool new_high = row.hod > old.hod || row.hodc > old.hodc;
    // The lowest and highest price of each window before this one, then this one added.
    double* const lows = lows_.data();
    double* const highs = highs_.data();
    if (!snapshot) {
        for (std::size_t w = 0; w < windows; ++w) {
            MoveWindow win = window(index, w);
            advance(win, static_cast<std::uint32_t>(now / spans_[w]));
            double low = EMPTY_LOW;
            double high = EMPTY_HIGH;
            for (unsigned b = 0; b < BUCKETS; ++b) {
                low = std::min(low, win.low[b]);
                high = std::max(high, win.high[b]);
            }
            lows[w] = low;
            highs[w] = high;
            const unsigned b = win.newest % BUCKETS;
            win.low[b] = std::min(win.low[b], price);
            win.high[b] = std::max(win.high[b], price);
            set_window(index, w, win);
        }
    }
    // Which scans the row enters: it passes the scan's filter now and did not when last judged.
    for (std::size_t k = 0; k < scans_.size(); ++k) {
        const bool in = filter_keeps(std::get<ScanRule>(rules_[scans_[k]].kind).filter, row);
        entered_[scans_[k]] = in && !inside(index, k) ? 1 : 0;
        set_inside(index, k, in);
    }
    Change change{row, old.last, old.rvol, snapshot, reconnect, new_high, lows, highs, 0, entered_.data()};
    for (std::size_t r = 0; r < rules_.size(); ++r) {
        const AlertRule& rule = rules_[r];
        change.window = window_of_[r];
        change.rule = r;
        const std::optional<AlertFound> found = std::visit(
            [&](const auto& kind) -> std::optional<AlertFound> {
                if (auto f = judge(kind, change)) return *f;
                return std::nullopt;
            },
            rule.kind);
        if (!found || !filter_keeps(filters_[r], row) || !cooled(index, r, now)) continue;
        fire(r, row, clock, *found, out);
    }
}

void AlertEngine::restore(std::uint32_t index, const Departed& kept) {
    if (kept.size() == stride_) std::copy(kept.begin(), kept.end(), block(index));
}

void AlertEngine::follow(const RowsApplied& applied, const AlertClock& clock, std::vector<Alert>& out) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady - start_).count();
    const auto& entries = applied.rows->entries();
    if (applied.snapshot) {
        const bool first = !baseline_set_;
        const bool reconnect = baseline_set_ && applied.connection != connection_;
        baseline_set_ = true;
        connection_ = applied.connection;
        parts_from_ = now;
        parts_last_ = now;
        parts_reconnect_ = reconnect;
        // The blocks of the replaced rows move to their new indices by the snapshot's index map.
        std::vector<std::uint64_t> old = std::move(data_);
        data_.clear();
        grow(entries.size());
        const std::size_t old_rows = stride_ == 0 ? 0 : old.size() / stride_;
        const auto old_block = [&](std::size_t j) { return old.begin() + static_cast<std::ptrdiff_t>(j * stride_); };
        const Reindex& map = *applied.reindex;
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            const auto& [sym, row] = entries[i];
            if (first) {
                baseline(i, row, now);
                continue;
            }
            if (const std::optional<std::uint32_t> was = map.old_of[i]; was && *was < old_rows) {
                std::copy_n(old_block(*was), stride_, block(i));
            } else if (!departed_.empty()) {
                // New to the rows: it may be one a snapshot left out, back.
                if (auto it = departed_.find(sym); it != departed_.end()) {
                    restore(i, it->second);
                    departed_.erase(it);
                }
            }
            evaluate(i, row, true, reconnect, now, clock, out);
        }
        if (first) return;
        // The rows this snapshot left out (no new index) wait apart, by symbol, for their return.
        const auto& replaced = applied.replaced->entries();
        for (std::uint32_t j = 0; j < replaced.size() && j < old_rows; ++j) {
            if (map.new_of[j]) continue;
            RowState s;
            std::memcpy(static_cast<void*>(&s), &*old_block(j), sizeof s);
            if (!s.known) continue;
            if (departed_.size() >= DEPARTED_LIMIT) departed_.clear();
            departed_.insert_or_assign(replaced[j].first, Departed(old_block(j), old_block(j + 1)));
        }
        return;
    }
    const std::size_t before = rows();
    // Within the last snapshot's parts, the rows new to the map are its own.
    const bool parts = parts_from_ && now - parts_last_ <= SNAPSHOT_PARTS_QUIET.count() &&
                       now - *parts_from_ <= std::chrono::milliseconds(SNAPSHOT_PARTS_LIMIT).count();
    if (!parts) parts_from_.reset();
    if (entries.size() > before) {
        if (parts) parts_last_ = now;
        grow(entries.size());
        // Rows new to the map: one that a snapshot left out comes back with what was kept of it.
        if (!departed_.empty())
            for (std::size_t i = before; i < entries.size(); ++i)
                if (auto it = departed_.find(entries[i].first); it != departed_.end()) {
                    restore(static_cast<std::uint32_t>(i), it->second);
                    departed_.erase(it);
                }
    }
    // The blocks of the rows a few places ahead are fetched while this one is evaluated: the rows of an
    // update lie anywhere in the map, and each block would otherwise be a cache miss of its own.
    constexpr std::size_t AHEAD = 8;
    const std::vector<std::uint32_t>& stored = *applied.stored;
    const std::size_t bytes = stride_ * sizeof(std::uint64_t);
    for (std::size_t k = 0; k < stored.size(); ++k) {
        if (k + AHEAD < stored.size() && stored[k + AHEAD] < rows()) {
            const char* ahead = reinterpret_cast<const char*>(block(stored[k + AHEAD]));
            for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(ahead + b);
        }
        const std::uint32_t i = stored[k];
        const bool part = parts && i >= before;
        evaluate(i, entries[i].second, part, part && parts_reconnect_, now, clock, out);
    }
}

std::vector<double> alert_levels_for(const AlertRules& rules, std::string_view sym) {
    std::vector<double> levels;
    for (const AlertRule& rule : rules.rules)
        if (const auto* price = std::get_if<PriceRule>(&rule.kind);
            price != nullptr && std::find(rule.symbols.begin(), rule.symbols.end(), sym) != rule.symbols.end() &&
            std::find(levels.begin(), levels.end(), price->level) == levels.end())
            levels.push_back(price->level);
    return levels;
}

void AlertQueue::push(std::vector<Alert>& alerts) {
    std::lock_guard lock(mutex_);
    for (Alert& a : alerts) queue_.push_back(std::move(a));
    if (queue_.size() > LIMIT) {
        const std::size_t over = queue_.size() - LIMIT;
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(over));
        dropped_ += over;
    }
}

std::vector<Alert> AlertQueue::take(std::size_t* dropped) {
    std::vector<Alert> out;
    std::lock_guard lock(mutex_);
    out.swap(queue_);
    if (dropped != nullptr) *dropped = dropped_;
    dropped_ = 0;
    return out;
}

void follow_with_alerts(SharedApp& app, std::shared_ptr<AlertEngine> engine, std::shared_ptr<AlertQueue> queue) {
    Waker* const changed = &app.changed;
    add_follower(app, [engine = std::move(engine), queue = std::move(queue), changed](const RowsApplied& applied) {
        thread_local std::vector<Alert> found;
        found.clear();
        engine->follow(applied, AlertClock::now(), found);
        if (found.empty()) return;
        queue->push(found);
        changed->notify();
    });
}

}  // namespace tw
