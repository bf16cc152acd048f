#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "model/app.hpp"

namespace tw {

App App::create(std::size_t max_rows) {
    App app;
    app.max_rows = max_rows;
    return app;
}

AppHandle make_shared_app(std::size_t max_rows) { return std::make_shared<SharedApp>(max_rows); }

void add_follower(SharedApp& app, RowFollower follower) { app.followers.push_back(std::move(follower)); }

namespace {

// Rows of a snapshot whose lines are settled under one holding of the lock: a frame waits for no more.
constexpr std::size_t LINES_AT_ONCE = 2048;

// An update's rows, each price recorded on its row's line by the index the store gave: no second
// lookup. `stored`, when given, gets each row's index in the message's order.
void store_update(App& state, std::vector<SymbolRow>& rows, std::vector<std::uint32_t>* stored) {
    if (stored != nullptr) stored->clear();
    // The rows of one message arrived together: one reading of the clock for all of them.
    const PriceLines::Moment now = state.lines.moment();
    for (auto& row : rows) {
        const double price = row.last;
        std::string key = row.sym;
        const std::uint32_t index = state.rows.insert_or_assign(std::move(key), std::move(row));
        if (stored != nullptr) stored->push_back(index);
        if (index >= state.line_of.size()) state.line_of.resize(index + 1, PriceLines::NO_LINE);
        std::uint32_t& line = state.line_of[index];
        if (line == PriceLines::NO_LINE) line = state.lines.take();
        state.lines.record(line, price, now);
    }
}

// The price lines after a snapshot, by its index map: a row that stays keeps its line at its new index;
// the lines of the rows it left out are freed, and the new rows' lines taken, after the swap.
struct LinesMoved {
    std::vector<std::uint32_t> line_of;  // by new index; NO_LINE for a row new to the map
    std::vector<std::uint32_t> left;     // the lines to free
};

LinesMoved move_lines(const std::vector<std::uint32_t>& line_of, const Reindex& map) {
    LinesMoved moved;
    moved.line_of.assign(map.old_of.size(), PriceLines::NO_LINE);
    for (std::size_t i = 0; i < map.old_of.size(); ++i)
        if (const auto was = map.old_of[i]; was && *was < line_of.size()) moved.line_of[i] = line_of[*was];
    for (std::size_t j = 0; j < line_of.size(); ++j)
        if (line_of[j] != PriceLines::NO_LINE && !(j < map.new_of.size() && map.new_of[j]))
            moved.left.push_back(line_of[j]);
    return moved;
}

}  // namespace

void apply_message(const AppHandle& app, WsMessage&& message) {
    if (std::holds_alternative<Ping>(message)) return;  // carries nothing, so no lock is taken
    std::lock_guard applying(app->applying);
    if (auto* snapshot = std::get_if<Snapshot>(&message)) {
        // The new rows and what is kept beside them are built without the lock, then swapped in, so
        // that a frame never waits for a whole snapshot. The map keeps the capacity it had; the old
        // rows are freed after the lock is released. Only appliers write App, and they hold
        // `applying`, so the old rows can be read without the lock.
        const App& old = app->app;
        RowMap fresh;
        fresh.reserve(std::max(old.rows.capacity(), snapshot->symbols.size()));
        for (SymbolRow& row : snapshot->symbols) {
            std::string key = row.sym;
            fresh.insert_or_assign(std::move(key), std::move(row));
        }
        // The rows were moved out, but their room (a quarter of a kilobyte a row) would stay until the
        // message is gone, after the price lines below: under a large snapshot, all three at once.
        std::vector<SymbolRow>().swap(snapshot->symbols);
        // Where each row went, found once: the price lines and every follower take it from here.
        const Reindex map = fresh.reindex_from(old.rows);
        LinesMoved lines = move_lines(old.line_of, map);
        std::uint64_t connection = 0;
        {
            std::lock_guard lock(app->mutex);
            std::swap(app->app.rows, fresh);
            std::swap(app->app.line_of, lines.line_of);
            ++app->app.snapshots;
            ++app->app.arrivals;
            connection = app->connections;
        }
        // The lines are settled in steps; meanwhile a new symbol's line is empty.
        std::size_t freed = 0;
        std::uint32_t next = 0;
        const auto count = static_cast<std::uint32_t>(app->app.rows.size());
        const std::vector<std::uint32_t>& left = lines.left;
        while (freed < left.size() || next < count) {
            {
                std::lock_guard lock(app->mutex);
                App& state = app->app;
                for (std::size_t n = 0; n < LINES_AT_ONCE && freed < left.size(); ++n) state.lines.free(left[freed++]);
                for (std::size_t n = 0; n < LINES_AT_ONCE && next < count; ++n, ++next) {
                    std::uint32_t& line = state.line_of[next];
                    if (line == PriceLines::NO_LINE) line = state.lines.take();
                    state.lines.record(line, state.rows.entries()[next].second.last);
                }
            }
            // The mutex is not fair: taken again at once, it would keep a waiting frame out for every
            // step, not one. A pause lets the thread it woke have its turn.
            std::this_thread::sleep_for(std::chrono::microseconds(1));
        }
        app->changed.notify();
        const RowsApplied applied{true, &app->app.rows, &fresh, &map, nullptr, connection};
        for (const RowFollower& follow : app->followers) follow(applied);
        return;
    }
    // The indices stored, kept from message to message so that their room is allocated once.
    thread_local std::vector<std::uint32_t> stored;
    std::uint64_t connection = 0;
    bool update = false;
    {
        std::lock_guard lock(app->mutex);
        App& state = app->app;
        if (auto* rows = std::get_if<Update>(&message)) {
            const std::size_t before = state.rows.size();
            store_update(state, rows->symbols, app->followers.empty() ? nullptr : &stored);
            update = true;
            if (state.rows.size() > before) ++state.arrivals;
        } else {
            state.ah_rows = std::move(std::get<AfterHoursGainers>(message).symbols);
            ++state.ah_lists;
        }
        connection = app->connections;
    }
    app->changed.notify();
    if (!update) return;
    const RowsApplied applied{false, &app->app.rows, nullptr, nullptr, &stored, connection};
    for (const RowFollower& follow : app->followers) follow(applied);
}

bool apply_ws_message(const AppHandle& app, std::string_view text, std::string* drop_reason) {
    auto message = read_ws_message(text, drop_reason);
    if (!message) return false;
    apply_message(app, std::move(*message));
    return true;
}

void set_connected(const AppHandle& app, bool connected) {
    {
        std::lock_guard lock(app->mutex);
        if (app->app.connected == connected) return;
        app->app.connected = connected;
        if (connected) ++app->connections;
    }
    app->changed.notify();
}

}  // namespace tw
