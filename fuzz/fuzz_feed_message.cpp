// Feeds arbitrary bytes through the reader and apply, then checks that every
// number field of an accepted message holds what a correctly rounding parser
// makes of its literal, that the state still holds together, that the data
// kept beside the rows equals what the rows give when stored afresh, that each
// row has a price line of its own, and that every view can be computed.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "model/app.hpp"
#include "model/views.hpp"

namespace {

namespace od = simdjson::ondemand;

void check(bool ok) {
    if (!ok) std::abort();
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// std::from_chars's double; out of its range, zero with the sign for a tiny literal (the reader keeps
// the message) or nothing for a huge one (the reader drops it, so it is never seen here).
double reference(std::string_view literal) {
    while (!literal.empty() && std::strchr(" \t\r\n", literal.back()) != nullptr) literal.remove_suffix(1);
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc{}) return value;
    check(ec == std::errc::result_out_of_range);
    return literal.front() == '-' ? -0.0 : 0.0;
}

// The value a number field of row `index` holds, by its key.
const double* symbol_number(const tw::SymbolRow& r, std::string_view key) {
    if (key == "last") return &r.last;
    if (key == "hod") return &r.hod;
    if (key == "dvol") return &r.dvol;
    if (key == "chg") return r.chg ? &*r.chg : nullptr;
    if (key == "gap") return r.gap ? &*r.gap : nullptr;
    if (key == "rvol") return r.rvol ? &*r.rvol : nullptr;
    if (key == "mcap") return r.mcap ? &*r.mcap : nullptr;
    return nullptr;
}

const double* ah_number(const tw::AhRow& r, std::string_view key) {
    if (key == "last") return &r.last;
    if (key == "prev") return &r.prev;
    if (key == "chg") return &r.chg;
    if (key == "dvol") return &r.dvol;
    return nullptr;
}

// Walks the accepted message's rows a second time and compares every number field with its literal.
template <class Row, class NumberOf>
void check_numbers(std::string_view text, const std::vector<Row>& rows, NumberOf number_of) {
    od::parser parser;
    const simdjson::padded_string padded(text);
    od::document doc = parser.iterate(padded);
    for (auto field : doc.get_object()) {
        if (field.unescaped_key().value() != "symbols") continue;
        std::size_t index = 0;
        for (auto element : field.value().get_array()) {
            check(index < rows.size());
            for (auto row_field : element.get_object()) {
                const std::string_view key = row_field.unescaped_key().value();
                od::value v = row_field.value();
                if (v.type().value() != od::json_type::number) continue;
                if (const double* got = number_of(rows[index], key))
                    check(same_bits(*got, reference(v.raw_json_token())));
            }
            ++index;
        }
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tw::AppHandle app = tw::make_shared_app(25);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string why;
    const auto message = tw::read_ws_message(text, &why);
    check(message.has_value() == why.empty());
    check(tw::apply_ws_message(app, text) == message.has_value());

    if (message) {
        if (const auto* snap = std::get_if<tw::Snapshot>(&*message)) check_numbers(text, snap->symbols, symbol_number);
        if (const auto* update = std::get_if<tw::Update>(&*message))
            check_numbers(text, update->symbols, symbol_number);
        if (const auto* ah = std::get_if<tw::AfterHoursGainers>(&*message)) check_numbers(text, ah->symbols, ah_number);
    }

    std::lock_guard lock(app->mutex);
    tw::App& state = app->app;
    for (const auto& [key, row] : state.rows) check(key == row.sym);
    tw::RowMap fresh;
    for (const auto& [key, row] : state.rows) fresh.insert_or_assign(key, tw::SymbolRow(row));
    check(state.rows.summary() == fresh.summary());
    tw::RowColumns columns;
    for (std::size_t i = 0; i < state.rows.size(); ++i) columns.set(i, state.rows.entries()[i].second);
    check(state.rows.columns() == columns);
    // The price lines follow the rows: every row has a line of its own.
    check(state.line_of.size() == state.rows.size());
    std::vector<bool> taken(state.lines.size(), false);
    for (const std::uint32_t line : state.line_of) {
        check(line < taken.size() && !taken[line]);
        taken[line] = true;
    }
    if (message) {
        if (const auto* snap = std::get_if<tw::Snapshot>(&*message)) {
            check(state.rows.size() <= snap->symbols.size());
            for (const auto& row : snap->symbols) check(state.rows.contains(row.sym));
        }
        if (const auto* ah = std::get_if<tw::AfterHoursGainers>(&*message)) check(state.ah_rows == ah->symbols);
    }
    // Use the first bytes as the search text when they form a valid query.
    tw::View view;
    view.search_query = size > 0 && data[0] < 0x80 ? std::string(text.substr(0, 1)) : "";
    for (std::size_t tab = 0; tab <= tw::AH_TAB; ++tab) {
        view.tab = tab;
        const auto total = state.total_rows(view);
        if (tab < tw::AH_TAB) {
            const auto rows = state.get_rows(view);
            check(rows.size() == total && rows.size() <= state.max_rows);
            for (const auto& r : rows) check(r.last > 0.0);
        } else {
            check(state.get_ah_rows(view).size() == total);
        }
    }
    return 0;
}
