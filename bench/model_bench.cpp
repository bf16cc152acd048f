/*
 * Measures how fast market messages are parsed, read and applied, and how fast the resulting model
 * answers row queries and a key press. Message text comes from the shared fixture, except the
 * 60,000-symbol snapshot, which is put together by hand. Each benchmark builds its text or its
 * filled app before the timed loop, so only the loop body counts. The raw simdjson parse and the
 * plain pass over the map serve as baselines for the reader and for the row queries.
 */
#include <benchmark/benchmark.h>

#include <simdjson.h>

#include "../tests/model/colliding_keys.hpp"
#include "app/events.hpp"
#include "market_fixture.hpp"
#include "model/app.hpp"
#include "model/records.hpp"
#include "model/views.hpp"

namespace tw {
namespace {

void BM_SimdjsonParse(benchmark::State& state) {
    const std::string text = bench::market_message("snapshot", static_cast<std::size_t>(state.range(0)));
    // One parser serves all iterations, so its buffers are reused and their first allocation is
    // spread over the run.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        // The true lets simdjson copy the text into a padded buffer when needed, since a
        // std::string does not promise the padding its parser reads past the end.
        if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) state.SkipWithError("parse");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonParse)->Arg(100)->Arg(10000);

// The reader alone: the message text to a WsMessage, every field checked.
void BM_ReadMessage(benchmark::State& state, const char* type) {
    const std::string text = bench::market_message(type, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto message = read_ws_message(text);
        if (!message) state.SkipWithError("not read");
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_ReadMessage, snapshot, "snapshot")->Arg(10000);
BENCHMARK_CAPTURE(BM_ReadMessage, update, "update")->Arg(100);

void BM_ReadAndApply(benchmark::State& state, const char* type) {
    const std::string text = bench::market_message(type, static_cast<std::size_t>(state.range(0)));
    AppHandle app = make_shared_app(50);
    // Loading 10,000 symbols first means the 100-row update meets a populated market, not an empty
    // map.
    apply_ws_message(app, bench::market_message("snapshot", 10000));
    for (auto _ : state) apply_ws_message(app, text);
    if (app->app.rows.empty()) state.SkipWithError("nothing applied");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // One item is one message, so items per second counts messages, not rows.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_ReadAndApply, snapshot, "snapshot")->Arg(10000);
BENCHMARK_CAPTURE(BM_ReadAndApply, update, "update")->Arg(100);

// A snapshot of 60,000 symbols: ordinary ones, or ones that all share one
// std::hash value (printable, so they stand in JSON as they are).
void BM_ApplySnapshot60k(benchmark::State& state) {
    const bool colliding = state.range(0) != 0;
    std::string text = R"({"type":"snapshot","symbols":[)";
    const auto keys = tw::testing::colliding_keys(60000, true);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Multiplying by 7919 modulo the prime 1000003 scatters the numbers without repeats, as
        // there are far fewer than 1000003 keys: i = 1 gives S7919, i = 127 gives S5710.
        const std::string sym = colliding ? keys[i] : "S" + std::to_string(i * 7919 % 1000003);
        text += (i ? "," : "") + std::string(R"({"sym":")") + sym +
                R"(","last":1.5,"vol":100,"hod":2,"hodc":0,"dvol":150,"tc":3,"vpm":4})";
    }
    text += "]}";
    AppHandle app = make_shared_app(50);
    // The first pass fills an empty app; the two after it replace a full set of rows.
    for (auto _ : state)
        if (!apply_ws_message(app, text)) state.SkipWithError("dropped");
    // Symbols that share a hash must still be kept as separate rows.
    if (app->app.rows.size() != keys.size()) state.SkipWithError("lost rows");
    state.SetLabel(colliding ? "colliding" : "ordinary");
}
BENCHMARK(BM_ApplySnapshot60k)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

AppHandle market(std::size_t n) {
    AppHandle app = make_shared_app(50);
    apply_ws_message(app, bench::market_message("snapshot", n));
    return app;
}

// The floor: one pass over the map reading one field of every row.
void BM_PlainPass(benchmark::State& state) {
    AppHandle app = market(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& [sym, row] : app->app.rows) sum += row.vol;
        // Without a visible use of the sum the compiler could drop the whole loop.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PlainPass)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The arguments are the row count, the index into the built-in tabs and a search flag: 3 x 8 x 2 =
// 48 runs. The index also picks the label, so it must stay within the tab list.
void BM_GetRows(benchmark::State& state) {
    AppHandle app = market(static_cast<std::size_t>(state.range(0)));
    View view;
    view.tab = static_cast<std::size_t>(state.range(1));
    view.search_query = state.range(2) ? "hold" : "";
    for (auto _ : state) benchmark::DoNotOptimize(app->app.get_rows(view));
    state.SetLabel((*builtin_tabs())[view.tab].label + (state.range(2) ? " search" : ""));
}
BENCHMARK(BM_GetRows)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_GetRowsNonAsciiSearch(benchmark::State& state) {
    AppHandle app = market(100000);
    View view;
    view.search_query = "straße";
    for (auto _ : state) benchmark::DoNotOptimize(app->app.get_rows(view));
}
BENCHMARK(BM_GetRowsNonAsciiSearch)->Unit(benchmark::kMicrosecond);

// A move down through the loop's own road: the layout, the binding, the row count under the lock.
void BM_HandleKeyDown(benchmark::State& state) {
    AppHandle app = market(100000);
    View view;
    const term::Event down = term::KeyEvent::key(term::KeyCode::Down);
    EventContext context;
    context.screen = term::Size{120, 32};  // a table of 20 rows
    for (auto _ : state) {
        // Every key press starts from the top; otherwise the scroll left by one iteration would
        // carry into the next.
        view.scroll = 0;
        benchmark::DoNotOptimize(dispatch(down, view, app->app, app->mutex, context));
    }
}
BENCHMARK(BM_HandleKeyDown)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tw

BENCHMARK_MAIN();
