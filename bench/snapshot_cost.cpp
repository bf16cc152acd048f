// What one snapshot costs the applier's thread at 100,000 symbols: the rows stored with their columns
// and statistics, where each row went found, the price lines moved and settled, and then the alerts
// engine (six rules) following, against the same snapshots with no follower. Each snapshot keeps 98% of
// the symbols, leaves 2% out and brings 2% back that an earlier one left out; its rows come in the order
// of the one before, or shuffled. The two Apps take their snapshots in turn, so that both see the same
// machine. Wall time includes the pauses between the price lines' holdings of the lock. The allocator
// keeps its default here, so a snapshot reuses the memory the last one freed: the figures are the
// applier's work, not the page faults of fresh memory (which the client's M_MMAP_THRESHOLD adds, alike
// for every version).
//
// usage: snapshot_cost [--symbols N] [--snapshots N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "alert_rules_fixture.hpp"
#include "alerts/engine.hpp"
#include "config/config.hpp"
#include "market_fixture.hpp"
#include "model/app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Costs {
    std::vector<double> wall_ms, cpu_ms;
    // The value a fraction `q` of the way up the sorted values.
    static double at(std::vector<double> v, double q) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
    }
    void report(const char* what) const {
        std::printf("  %-26s CPU least %6.1f ms  p25 %6.1f  median %6.1f   wall least %6.1f ms  median %6.1f\n", what,
                    at(cpu_ms, 0), at(cpu_ms, 0.25), at(cpu_ms, 0.5), at(wall_ms, 0), at(wall_ms, 0.5));
    }
};

void apply_timed(const tw::AppHandle& app, std::vector<tw::SymbolRow> rows, Costs& costs) {
    const double c0 = 1e3 * tw::bench::thread_cpu_seconds();
    const auto t0 = Clock::now();
    tw::apply_message(app, tw::WsMessage{tw::Snapshot{std::move(rows)}});
    costs.wall_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    costs.cpu_ms.push_back(1e3 * tw::bench::thread_cpu_seconds() - c0);
}

void run(std::size_t symbols, int snapshots, bool shuffled, const tw::AlertRules& rules) {
    // The pool: the symbols of the snapshots and 2% more, of which each snapshot leaves a window out.
    const std::size_t out = symbols / 50;
    auto message = tw::read_ws_message(tw::bench::market_message("snapshot", symbols + out));
    if (!message) {
        std::fprintf(stderr, "the fixture does not read\n");
        std::exit(1);
    }
    std::vector<tw::SymbolRow> pool = std::move(std::get<tw::Snapshot>(*message).symbols);
    std::mt19937 rng(7);
    std::vector<std::size_t> order(pool.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Snapshot s leaves out pool[s*out/2 .. s*out/2+out) (cyclically): half of what it leaves out was in
    // the one before, half of what the one before left out comes back.
    const auto rows_of = [&](int s) {
        if (shuffled) std::shuffle(order.begin(), order.end(), rng);
        const std::size_t first = static_cast<std::size_t>(s) * (out / 2) % pool.size();
        std::vector<tw::SymbolRow> rows;
        rows.reserve(symbols);
        for (const std::size_t i : order)
            if ((i + pool.size() - first) % pool.size() >= out) {
                rows.push_back(pool[i]);
                rows.back().last *= 1.0 + 0.001 * s;
            }
        return rows;
    };
    const tw::AppHandle plain = tw::make_shared_app(50);
    const tw::AppHandle followed = tw::make_shared_app(50);
    auto engine = std::make_shared<tw::AlertEngine>(rules.rules, Clock::now());
    auto queue = std::make_shared<tw::AlertQueue>();
    tw::follow_with_alerts(*followed, engine, queue);
    Costs without, with;
    Costs ignored;
    for (int s = 0; s <= snapshots; ++s) {
        std::vector<tw::SymbolRow> rows = rows_of(s);
        // The first snapshot only sets what the others replace.
        apply_timed(s % 2 ? plain : followed, rows, s == 0 ? ignored : (s % 2 ? without : with));
        apply_timed(s % 2 ? followed : plain, std::move(rows), s == 0 ? ignored : (s % 2 ? with : without));
        queue->take();
    }
    std::printf("%zu symbols, %d snapshots, rows %s, %zu out and %zu back each\n", symbols, snapshots,
                shuffled ? "shuffled" : "in the same order", out / 2, out / 2);
    without.report("no follower");
    with.report("the alerts engine follows");
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t symbols = 100'000;
    int snapshots = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--symbols") == 0) {
            symbols = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--snapshots") == 0) {
            snapshots = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: snapshot_cost [--symbols N] [--snapshots N]\n");
            return 2;
        }
    }
    const tw::Config config =
        tw::parse_config(tw::bench::SIX_RULES, tw::ConfigSource{"bench.toml", 0600, std::nullopt});
    for (const bool shuffled : {false, true}) run(symbols, snapshots, shuffled, config.alerts);
    return 0;
}
