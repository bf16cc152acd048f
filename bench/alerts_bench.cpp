// The alerts engine's cost under a flood: 100,000 symbols, 100,000 rows a second in messages of 100 rows
// (random-walk prices, so that some rows make new highs, cross levels and move), six rules on. The feed
// thread's CPU time with the engine following the App is compared with the same flood without it, in
// alternating runs; also the bytes of the move windows at 100,000 symbols.
//
//     alerts_bench [seconds per run, default 5] [runs, default 2]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "alert_rules_fixture.hpp"
#include "alerts/engine.hpp"
#include "config/config.hpp"
#include "market_fixture.hpp"
#include "model/app.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t SYMBOLS = 100'000;
constexpr std::size_t ROWS_PER_MESSAGE = 100;
constexpr std::size_t MESSAGES_PER_SECOND = 1000;

// The next state of each row: a small random step of the price, the high and its count kept by it.
std::vector<tw::SymbolRow> step(std::vector<tw::SymbolRow>& market, std::mt19937& rng, std::size_t first,
                                std::size_t n) {
    std::normal_distribution<double> move(0.0, 0.004);
    std::normal_distribution<double> drift(0.0, 0.05);
    std::vector<tw::SymbolRow> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        tw::SymbolRow& r = market[(first + k) % market.size()];
        r.last = std::max(0.01, r.last * (1.0 + move(rng)));
        if (r.last > r.hod) {
            r.hod = r.last;
            ++r.hodc;
        }
        r.rvol = std::max(0.0, r.rvol.value_or(1.0) + drift(rng));
        out.push_back(r);
    }
    return out;
}

// One run: the flood for `seconds`; gives the feed thread's CPU seconds and the alerts found.
std::pair<double, std::size_t> run(bool with_engine, double seconds, const tw::AlertRules& rules,
                                   std::size_t* window_bytes) {
    const tw::AppHandle app = tw::make_shared_app(50);
    auto queue = std::make_shared<tw::AlertQueue>();
    auto engine = std::make_shared<tw::AlertEngine>(rules.rules, Clock::now());
    if (with_engine) tw::follow_with_alerts(*app, engine, queue);
    tw::apply_ws_message(app, tw::bench::market_message("snapshot", SYMBOLS));
    std::vector<tw::SymbolRow> market;
    for (const auto& [sym, row] : app->app.rows.entries()) market.push_back(row);
    std::mt19937 rng(7);
    const std::size_t messages = static_cast<std::size_t>(seconds * MESSAGES_PER_SECOND);
    // The messages are made beforehand: only the applying (and the engine) is timed.
    std::vector<std::vector<tw::SymbolRow>> flood;
    flood.reserve(messages);
    for (std::size_t i = 0; i < messages; ++i)
        flood.push_back(step(market, rng, i * ROWS_PER_MESSAGE, ROWS_PER_MESSAGE));
    std::size_t alerts = 0;
    double cpu = 0.0;
    std::thread feed([&] {
        const double c0 = tw::bench::thread_cpu_seconds();
        const auto start = Clock::now();
        for (std::size_t i = 0; i < messages; ++i) {
            std::this_thread::sleep_until(start + i * 1ms);
            tw::apply_message(app, tw::WsMessage{tw::Update{std::move(flood[i])}});
            if (i % 100 == 0) alerts += queue->take().size();  // as the UI thread would, now and then
        }
        cpu = tw::bench::thread_cpu_seconds() - c0;
    });
    feed.join();
    alerts += queue->take().size();
    if (window_bytes) *window_bytes = engine->window_bytes();
    return {cpu, alerts};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
    const tw::Config config =
        tw::parse_config(tw::bench::SIX_RULES, tw::ConfigSource{"bench.toml", 0600, std::nullopt});
    std::printf("alerts: %zu symbols, %zu rows/s in messages of %zu rows, %zu rules, %.0f s a run\n", SYMBOLS,
                ROWS_PER_MESSAGE * MESSAGES_PER_SECOND, ROWS_PER_MESSAGE, config.alerts.rules.size(), seconds);
    double with_sum = 0.0;
    double without_sum = 0.0;
    std::size_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
        const auto [without, none] = run(false, seconds, config.alerts, nullptr);
        const auto [with, found] = run(true, seconds, config.alerts, &bytes);
        std::printf(
            "  run %d: feed thread %.1f%% of one core without the engine, %.1f%% with it (+%.2f points); "
            "%zu alerts\n",
            r + 1, 100 * without / seconds, 100 * with / seconds, 100 * (with - without) / seconds, found);
        (void)none;
        with_sum += with;
        without_sum += without;
    }
    std::printf("  mean extra CPU: %.2f points of one core\n", 100 * (with_sum - without_sum) / (seconds * runs));
    std::printf("  move windows: %zu bytes (%.2f MB) at %zu symbols, %zu bytes a window\n", bytes, bytes / 1e6, SYMBOLS,
                sizeof(tw::AlertEngine::MoveWindow));
    return 0;
}
