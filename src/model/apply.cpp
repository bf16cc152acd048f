#include <algorithm>
#include <mutex>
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

namespace {

void store_rows(RowMap& map, std::vector<SymbolRow>& rows, std::vector<std::uint32_t>* stored) {
    if (stored != nullptr) stored->clear();
    for (auto& row : rows) {
        std::string key = row.sym;
        const std::uint32_t index = map.insert_or_assign(std::move(key), std::move(row));
        if (stored != nullptr) stored->push_back(index);
    }
}

}  // namespace

void apply_message(const AppHandle& app, WsMessage&& message) {
    if (std::holds_alternative<Ping>(message)) return;  // carries nothing, so no lock is taken
    std::lock_guard applying(app->applying);
    if (auto* snapshot = std::get_if<Snapshot>(&message)) {
        // The new rows and what is kept beside them are built without the lock, then swapped in, so
        // that a frame never waits for a whole snapshot. The map keeps the capacity it had; the old
        // rows are freed after the lock is released. Only appliers write App, and they hold
        // `applying`, so the capacity can be read without the lock.
        RowMap fresh;
        fresh.reserve(std::max(app->app.rows.capacity(), snapshot->symbols.size()));
        store_rows(fresh, snapshot->symbols, nullptr);
        fresh.columns();  // completes the derived data before the swap
        std::uint64_t connection = 0;
        {
            std::lock_guard lock(app->mutex);
            std::swap(app->app.rows, fresh);
            connection = app->connections;
        }
        app->changed.notify();
        if (app->follower) app->follower(RowsApplied{true, &app->app.rows, &fresh, nullptr, connection});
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
            store_rows(state.rows, rows->symbols, app->follower ? &stored : nullptr);
            update = true;
        } else {
            state.ah_rows = std::move(std::get<AfterHoursGainers>(message).symbols);
        }
        connection = app->connections;
    }
    app->changed.notify();
    if (update && app->follower) app->follower(RowsApplied{false, &app->app.rows, nullptr, &stored, connection});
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
