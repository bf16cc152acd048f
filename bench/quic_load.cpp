// Load harness for the QUIC feed: the simulator plays N one-row update records
// on one connection as fast as it can; the client applies them on a two-thread
// runtime like the program's. Prints the resident set size after 10,000 and
// after all records, the peak, and the records per second the client took.
//
// Run through the test CA wrapper (the client verifies the simulator's
// certificate against the system trust store):
//   tests/integration/with-test-ca build/bench/quic_load [RECORDS]

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "quic_support.hpp"

namespace {

using namespace tw;
using namespace tw::quic_test;

// The second number in statm is the resident size in pages, hence the page size factor: 2560 pages
// of 4096 bytes are 10 MiB. An unreadable file leaves the zeros and gives 0.
double rss_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0;
    long pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The kernel gives VmHWM in kB, so 51200 becomes 50 MiB. The 6 skips the prefix, and strtod passes
// over the blanks and stops at the unit. Returns 0 when the line is not found.
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

// User plus system time of all threads of this process; RUSAGE_SELF leaves child processes out.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The runtime threads change the rows while main polls, so both the lookup and the read through
// the pointer stay under the lock. Records count from 1, so 0 means none has been applied yet.
std::int64_t progress(const AppHandle& app) {
    std::lock_guard lock(app->mutex);
    const SymbolRow* r = app->app.rows.find("SEQ");
    return r ? r->vol : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 300000;
    const std::int64_t early = 10000;
    if (!test_ca_dir()) {
        std::cerr << "quic_load: run through tests/integration/with-test-ca (needs the test CA)\n";
        return 1;
    }
    // Record i sets SEQ's volume to i, so the volume tells how far the client is.
    std::string script;
    script.reserve(static_cast<std::size_t>(records) * 140);
    for (std::int64_t i = 1; i <= records; ++i) {
        script += R"(record {"type":"update","symbols":[{"sym":"SEQ","name":"Sequence Holdings","last":)";
        // The price runs from 10.25 to 109.25 and differs from one record to the next: record 250
        // carries 60.25.
        script += std::to_string(10 + i % 100);
        script += R"(.25,"chg":1.5,"vol":)" + std::to_string(i);
        script += R"(,"hod":11,"hodc":3,"dvol":1000000,"tc":7,"vpm":100,"sector":"Technology"}]})";
        script += '\n';
    }
    script += "idle\n";
    ScriptFile file(script);
    // Clearing keeps the capacity; shrinking asks for the memory back, so that the script text
    // does not weigh on the resident sizes measured later.
    script.clear();
    script.shrink_to_fit();
    // The high-water mark does not fall when the text is freed, so this value is the floor of the
    // final peak.
    const double peak_before = peak_rss_mib();  // the script text built above
    QuicSim sim("server", {"--script", file.path});

    AppHandle app = make_shared_app(100);
    Runtime runtime(2);
    // The future becomes ready only when the attempt ends, which the loop below uses to notice a
    // lost connection.
    std::future<QuicError> done =
        boost::asio::co_spawn(runtime.io, one_attempt(sim.url("127.0.0.1"), "", app), boost::asio::use_future);

    using clock = std::chrono::steady_clock;
    const auto limit = clock::now() + std::chrono::minutes(10);
    double rss_early = 0.0;
    clock::time_point t_early{};
    clock::time_point t_first{};
    double cpu_first = 0.0;
    bool ok = true;
    for (;;) {
        std::int64_t n = progress(app);
        // A default time point means not yet set. Starting the clock at the first record seen
        // keeps connecting out of the rate and the CPU figure.
        if (n > 0 && t_first == clock::time_point{}) {
            t_first = clock::now();
            cpu_first = cpu_seconds();
        }
        // Taken once, at the first poll that finds at least 10,000 records; 0.0 marks it as not
        // taken.
        if (n >= early && rss_early == 0.0) {
            rss_early = rss_mib();
            t_early = clock::now();
        }
        // Tested before the future, so a connection that ends right after the last record still
        // counts as a full run.
        if (n >= records) break;
        // The wait is also the pause between polls, which keeps this thread from holding the app's
        // lock too often.
        if (done.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
            std::cerr << "quic_load: the connection ended after " << n << " records: " << done.get().message << "\n";
            ok = false;
            break;
        }
        if (clock::now() > limit) {
            std::cerr << "quic_load: gave up after " << n << " records\n";
            ok = false;
            break;
        }
    }
    const auto t_end = clock::now();
    const double cpu_all = cpu_seconds() - cpu_first;
    const double rss_end = rss_mib();
    // A run cut short prints no figures, since the rates below assume that all records arrived.
    if (!ok) return 1;
    const double seconds_all = std::chrono::duration<double>(t_end - t_first).count();
    const double seconds_tail = std::chrono::duration<double>(t_end - t_early).count();
    std::printf("records               %lld\n", static_cast<long long>(records));
    std::printf("rss after %lld        %.1f MiB\n", static_cast<long long>(early), rss_early);
    std::printf("rss after %lld       %.1f MiB\n", static_cast<long long>(records), rss_end);
    std::printf("rss difference        %+.1f MiB\n", rss_end - rss_early);
    std::printf("peak rss              %.1f MiB (%.1f MiB of it before connecting, building the script)\n",
                peak_rss_mib(), peak_before);
    // The first record starts the clock and is not counted. The second rate leaves out the early
    // part: 300,000 records with a tail of 2 s give 290,000 / 2 = 145,000.
    std::printf("records per second    %.0f (all), %.0f (after the first %lld)\n",
                static_cast<double>(records - 1) / seconds_all, static_cast<double>(records - early) / seconds_tail,
                static_cast<long long>(early));
    std::printf("client cpu per record %.1f us (both runtime threads and this polling thread)\n",
                cpu_all * 1e6 / static_cast<double>(records - 1));
    return 0;
}
