// Load harness for the WebSocket feed: the simulator plays a snapshot of a
// 3,000-symbol market and then a long run of 100-row updates as fast as it
// can; the feed applies them to App on a two-thread runtime as the program
// does. Reports messages per second and the client's CPU time per message.
//
// usage: feed_load [--messages N] [--symbols N] [--batch N] [--runs N]
// The simulator is the one the build made, or $TW_SCANNER_SIM.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "feed_harness.hpp"
#include "sim_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace tw::testing;

struct Cpu {
    double user = 0;
    double system = 0;
};

Cpu cpu_seconds_self() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(ru.ru_utime), seconds(ru.ru_stime)};
}

// utime + stime of another process, from /proc/PID/stat (fields 14 and 15).
double cpu_seconds_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct RunResult {
    double seconds = 0;
    double client_user = 0;
    double client_system = 0;
    double sim_cpu = 0;
    bool ok = false;
};

RunResult run_once(long messages, long symbols, long batch) {
    std::string script = "snapshot " + std::to_string(symbols) + "\n";
    for (long i = 0; i < messages; ++i) script += "update " + std::to_string(batch) + "\n";
    // A last update naming a symbol the market does not have marks the end.
    script +=
        R"(text {"type":"update","symbols":[{"sym":"ZZZ.END","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1}]})";
    script += "\n";
    TempFile file(script);
    SimProcess sim({"--script", file.path, "--symbols", std::to_string(symbols)});

    RunResult r;
    tw::FeedTimings timings;
    FeedRun feed(sim.ws_url(), timings);
    // Measure from the applied snapshot to the applied end marker.
    if (!wait_for(
            feed.app, [&](const tw::App& a) { return a.rows.size() >= static_cast<std::size_t>(symbols); }, 60s))
        return r;
    const auto t0 = Clock::now();
    const Cpu cpu0 = cpu_seconds_self();
    const double sim0 = cpu_seconds_of(sim.pid);
    // A coarse poll keeps the measuring thread's own CPU time out of the figure.
    const auto deadline = t0 + 600s;
    for (;;) {
        if (has_row(feed.app, "ZZZ.END")) break;
        if (Clock::now() > deadline) return r;
        std::this_thread::sleep_for(5ms);
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const Cpu cpu1 = cpu_seconds_self();
    r.client_user = cpu1.user - cpu0.user;
    r.client_system = cpu1.system - cpu0.system;
    r.sim_cpu = cpu_seconds_of(sim.pid) - sim0;
    r.ok = true;
    return r;
}

long arg_value(int argc, char** argv, std::string_view name, long fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return std::strtol(argv[i + 1], nullptr, 10);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const long messages = arg_value(argc, argv, "--messages", 20000);
    const long symbols = arg_value(argc, argv, "--symbols", 3000);
    const long batch = arg_value(argc, argv, "--batch", 100);
    const long runs = arg_value(argc, argv, "--runs", 3);
    std::printf(
        "feed_load: %ld updates of %ld rows over WebSocket on 127.0.0.1, market of %ld symbols, "
        "client on 2 threads\n",
        messages, batch, symbols);
    for (long i = 0; i < runs; ++i) {
        const RunResult r = run_once(messages, symbols, batch);
        if (!r.ok) {
            std::fprintf(stderr, "feed_load: run %ld did not finish\n", i + 1);
            return 1;
        }
        const double n = static_cast<double>(messages + 1);
        std::printf(
            "run %ld: %.0f messages/s (%.0f rows/s), client CPU %.1f us/message (user %.1f, system %.1f), "
            "simulator CPU %.1f us/message, %.2f s\n",
            i + 1, n / r.seconds, n * static_cast<double>(batch) / r.seconds,
            (r.client_user + r.client_system) / n * 1e6, r.client_user / n * 1e6, r.client_system / n * 1e6,
            r.sim_cpu / n * 1e6, r.seconds);
    }
    return 0;
}
