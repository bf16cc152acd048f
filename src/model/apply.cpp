#include <type_traits>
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

void store_rows(App& app, std::vector<SymbolRow>& rows) {
    for (auto& row : rows) {
        std::string key = row.sym;
        app.rows.insert_or_assign(std::move(key), std::move(row));
    }
}

}  // namespace

void apply_message(const AppHandle& app, WsMessage&& message) {
    std::visit(
        [&](auto&& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Ping>) {
                return;  // carries nothing, so the lock is not taken
            } else {
                std::lock_guard lock(app->mutex);
                App& state = app->app;
                if constexpr (std::is_same_v<T, Snapshot>) {
                    state.rows.clear();  // keeps the bucket array
                    store_rows(state, m.symbols);
                } else if constexpr (std::is_same_v<T, Update>) {
                    store_rows(state, m.symbols);
                } else {
                    state.ah_rows = std::move(m.symbols);
                }
            }
            if constexpr (!std::is_same_v<T, Ping>) app->changed.notify();
        },
        std::move(message));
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
