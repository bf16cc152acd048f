// Feeds arbitrary bytes through the reader and apply, then checks that the
// state still holds together, that the data kept beside the rows equals what
// the rows give when stored afresh, and that every view can be computed.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/app.hpp"
#include "model/views.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tw::AppHandle app = tw::make_shared_app(25);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string why;
    const auto message = tw::read_ws_message(text, &why);
    check(message.has_value() == why.empty());
    check(tw::apply_ws_message(app, text) == message.has_value());

    std::lock_guard lock(app->mutex);
    tw::App& state = app->app;
    for (const auto& [key, row] : state.rows) check(key == row.sym);
    tw::RowMap fresh;
    for (const auto& [key, row] : state.rows) fresh.insert_or_assign(key, tw::SymbolRow(row));
    check(state.rows.summary() == fresh.summary());
    tw::RowColumns columns;
    columns.recompute(state.rows.entries());
    check(state.rows.columns() == columns);
    if (message) {
        if (const auto* snap = std::get_if<tw::Snapshot>(&*message)) {
            check(state.rows.size() <= snap->symbols.size());
            for (const auto& row : snap->symbols) check(state.rows.contains(row.sym));
        }
        if (const auto* ah = std::get_if<tw::AfterHoursGainers>(&*message)) check(state.ah_rows == ah->symbols);
    }
    // Use the first bytes as the search text when they form a valid query.
    state.search_query = size > 0 && data[0] < 0x80 ? std::string(text.substr(0, 1)) : "";
    for (std::size_t tab = 0; tab <= tw::AH_TAB; ++tab) {
        state.tab = tab;
        const auto total = state.total_rows();
        if (tab < tw::AH_TAB) {
            const auto rows = state.get_rows();
            check(rows.size() == total && rows.size() <= state.max_rows);
            for (const auto& r : rows) check(r.last > 0.0);
        } else {
            check(state.get_ah_rows().size() == total);
        }
    }
    return 0;
}
