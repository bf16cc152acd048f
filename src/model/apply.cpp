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

void store_rows(RowMap& map, std::vector<SymbolRow>& rows) {
    for (auto& row : rows) {
        std::string key = row.sym;
        map.insert_or_assign(std::move(key), std::move(row));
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
        store_rows(fresh, snapshot->symbols);
        {
            std::lock_guard lock(app->mutex);
            std::swap(app->app.rows, fresh);
        }
    } else {
        std::lock_guard lock(app->mutex);
        App& state = app->app;
        if (auto* update = std::get_if<Update>(&message))
            store_rows(state.rows, update->symbols);
        else
            state.ah_rows = std::move(std::get<AfterHoursGainers>(message).symbols);
    }
    app->changed.notify();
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
    }
    app->changed.notify();
}

}  // namespace tw
