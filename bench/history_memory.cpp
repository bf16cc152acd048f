// What the price lines cost at 100,000 symbols: the bytes they hold, and the process's resident memory
// after a snapshot and after a whole day of updates of every symbol (the line never grows past its
// buckets). The day is played on a clock of the bench's own: 200 rounds, each 432 s after the last.

#include <malloc.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "model/app.hpp"

namespace {

double now_s = 0.0;
double bench_clock() { return now_s; }

long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main() {
    // As the program does: large blocks go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    constexpr int SYMBOLS = 100'000;
    constexpr int ROUNDS = 200;
    std::vector<tw::SymbolRow> rows(SYMBOLS);
    for (int i = 0; i < SYMBOLS; ++i) {
        rows[i].sym = "S" + std::to_string(i);
        rows[i].last = 10.0 + i % 100;
        rows[i].hod = rows[i].last;
        rows[i].vol = i;
    }
    const tw::AppHandle app = tw::make_shared_app(50);
    app->app.lines = tw::PriceLines(bench_clock);
    const long before = rss_kb();
    tw::apply_message(app, tw::Snapshot{rows});
    const long after_snapshot = rss_kb();
    const std::size_t line_bytes = app->app.lines.bytes() + app->app.line_of.capacity() * sizeof(std::uint32_t);
    long peak_day = after_snapshot;
    for (int round = 1; round <= ROUNDS; ++round) {
        now_s = round * 86'400.0 / ROUNDS;
        for (auto& r : rows) r.last += 0.01;
        tw::apply_message(app, tw::Update{rows});
        peak_day = std::max(peak_day, rss_kb());
    }
    double seconds = 0;
    const auto line = app->app.price_line("S7", &seconds);
    std::size_t filled = 0;
    for (float v : line->close) filled += v == v;
    std::printf("symbols                        %d\n", SYMBOLS);
    std::printf("price line                     %zu bytes a symbol (%zu buckets)\n", sizeof(tw::PriceLine),
                tw::LINE_BUCKETS);
    std::printf("lines held                     %.2f MB (chunks, free list, line numbers)\n", line_bytes / 1e6);
    std::printf("RSS: snapshot applied          +%.2f MB (rows, derived data and lines)\n",
                (after_snapshot - before) / 1024.0);
    std::printf("RSS: a day of updates after it +%.2f MB at the peak (%d rounds of every symbol)\n",
                (peak_day - after_snapshot) / 1024.0, ROUNDS);
    std::printf("line after the day             %.0f s, bucket span %.0f s, %zu buckets filled\n", seconds,
                tw::PriceLine::span(line->level), filled);
    return 0;
}
