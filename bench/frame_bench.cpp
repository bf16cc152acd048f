#include <benchmark/benchmark.h>

#include "market_fixture.hpp"
#include "model/app.hpp"
#include "term/buffer.hpp"
#include "term/render.hpp"
#include "ui/screen.hpp"

namespace tw {
namespace {

AppHandle market(std::size_t n) {
    AppHandle app = make_shared_app(50);
    apply_ws_message(app, bench::market_message("snapshot", n));
    return app;
}

// One whole frame of a 200x60 screen, built from the state under the lock.
void BM_DrawFrame(benchmark::State& state) {
    AppHandle app = market(static_cast<std::size_t>(state.range(0)));
    View view;
    view.tab = static_cast<std::size_t>(state.range(1));
    term::Buffer frame(term::Rect{0, 0, 200, 60});
    for (auto _ : state) {
        frame.reset();
        draw_frame(frame, app, view);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_DrawFrame)->ArgsProduct({{3000, 100000}, {0, 1, 2, 3, 4, 5, 6, 7}})->Unit(benchmark::kMicrosecond);

// The palette's pass over a finished 200x60 frame: 256 colours, the light theme, NO_COLOR, and the
// dark truecolor palette, which changes nothing (the copy of the frame alone).
void BM_ApplyPalette(benchmark::State& state) {
    AppHandle app = market(3000);
    term::Buffer drawn(term::Rect{0, 0, 200, 60});
    View view;
    draw_frame(drawn, app, view);
    const Palette palettes[] = {
        {ColorMode::Indexed, Theme::Dark}, {ColorMode::Truecolor, Theme::Light}, {ColorMode::None, Theme::Dark}, {}};
    const Palette palette = palettes[state.range(0)];
    term::Buffer frame = drawn;
    for (auto _ : state) {
        frame = drawn;
        apply_palette(frame, palette);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_ApplyPalette)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_SummaryStats(benchmark::State& state) {
    AppHandle app = market(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(summary_stats(app->app));
}
BENCHMARK(BM_SummaryStats)->Arg(3000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tw

BENCHMARK_MAIN();
