#pragma once
// The one application state, its shared handle, and the only path by which
// feed messages change it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/waker.hpp"
#include "model/records.hpp"
#include "model/row_map.hpp"

namespace tw {

struct App {
    RowMap rows;  // symbol -> row
    std::vector<AhRow> ah_rows;
    std::size_t tab = 0;  // an index into TABS
    std::size_t scroll = 0;
    std::size_t max_rows = 0;
    std::string search_query;
    bool search_mode = false;
    bool connected = false;

    // App::new: an empty state showing tab 0, not connected.
    static App create(std::size_t max_rows);

    // Views of the active tab; the caller holds the lock.
    std::vector<SymbolRow> get_rows() const;
    std::vector<AhRow> get_ah_rows() const;
    std::size_t total_rows() const;
};

// The mutex-protected cell shared by the UI loop and the feed task.
struct SharedApp {
    explicit SharedApp(std::size_t max_rows) : app(App::create(max_rows)) {}
    std::mutex mutex;
    App app;
    Waker changed;  // notified after the lock is released, whenever a message or the connection state changed App
};
using AppHandle = std::shared_ptr<SharedApp>;

AppHandle make_shared_app(std::size_t max_rows);

// Reads the text without the lock, then applies it under one holding of the
// lock. A text that does not read changes nothing: the result is false and,
// when `drop_reason` is given, it receives a short description of the fault.
bool apply_ws_message(const AppHandle& app, std::string_view text, std::string* drop_reason = nullptr);

// Applies an already read message; the caller does not hold the lock.
void apply_message(const AppHandle& app, WsMessage&& message);

void set_connected(const AppHandle& app, bool connected);

}  // namespace tw
