// Peak memory of the client while one large snapshot arrives over WebSocket:
// the simulator sends a snapshot of N symbols as one message (100,000 symbols
// are about 22 MB of JSON), and the feed reads and applies it on a two-thread
// runtime as the program does. Reports the resident set before connecting,
// its peak (VmHWM, reset before the connection) while the snapshot arrives and
// is applied, and what stays resident afterwards.
//
// usage: snapshot_memory [--symbols N]
// The simulator is the one the build made, or $TW_SCANNER_SIM.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <malloc.h>

#include "feed_harness.hpp"
#include "sim_process.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tw::testing;

// A "VmRSS"-style field of /proc/self/status, in KiB.
long status_kib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() && line[field.size()] == ':')
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// Starts VmHWM afresh at the current resident set.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }
double mb(long kib) { return static_cast<double>(kib) * 1024.0 / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);  // as the client's main does
    long symbols = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--symbols") {
            symbols = std::strtol(argv[i + 1], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: snapshot_memory [--symbols N]\n");
            return 2;
        }
    }

    TempFile script("snapshot " + std::to_string(symbols) + "\n");
    SimProcess sim({"--script", script.path, "--symbols", std::to_string(symbols)});

    const long before = status_kib("VmRSS");
    if (!reset_peak()) std::fprintf(stderr, "cannot reset VmHWM; the peak includes the start-up\n");

    tw::FeedTimings timings;
    timings.retry_delay = 60s;  // one connection
    FeedRun feed(sim.ws_url(), timings);
    const auto start = std::chrono::steady_clock::now();
    if (!wait_for(
            feed.app, [&](const tw::App& a) { return a.rows.size() == static_cast<std::size_t>(symbols); }, 300s)) {
        std::fprintf(stderr, "the snapshot did not arrive\n");
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(500ms);  // the feed is back in its next read
    const long peak = status_kib("VmHWM");
    const long after = status_kib("VmRSS");

    std::printf("snapshot of %ld symbols over WebSocket, applied in %.2f s\n", symbols, seconds);
    std::printf("  RSS before connecting  %7.1f MiB  %7.1f MB\n", mib(before), mb(before));
    std::printf("  peak RSS (VmHWM)       %7.1f MiB  %7.1f MB\n", mib(peak), mb(peak));
    std::printf("  RSS after              %7.1f MiB  %7.1f MB\n", mib(after), mb(after));
    return 0;
}
