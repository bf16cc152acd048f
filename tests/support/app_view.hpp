#pragma once
// A test's App together with the View it is looked at through, so that a case sets up both field by
// field ("app.tab = 3; app.rows...") and reads a tab as the frame and the keys do.

#include <cstddef>
#include <utility>
#include <vector>

#include "model/app.hpp"
#include "model/view.hpp"

namespace tw::testing {

struct AppView : App, View {
    AppView() = default;
    AppView(App app, View view = {}) : App(std::move(app)), View(std::move(view)) {}  // NOLINT: converts
    static AppView create(std::size_t max_rows) { return AppView(App::create(max_rows)); }

    App& feed() { return *this; }
    const App& feed() const { return *this; }
    View& view() { return *this; }
    const View& view() const { return *this; }

    std::vector<SymbolRow> get_rows() const { return App::get_rows(view()); }
    std::vector<AhRow> get_ah_rows() const { return App::get_ah_rows(view()); }
    std::size_t total_rows() const { return App::total_rows(view()); }
};

// Opens `kind` over the list when `on`, else closes it: a case's field set as a table asks.
inline void set_over(View& view, Over kind, bool on) {
    if (on)
        open_layer(view, Layer{kind, {}});
    else
        close_layer(view, kind);
}

}  // namespace tw::testing
