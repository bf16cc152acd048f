// Memory of the QUIC feed under a hostile and under a heavy server, one
// scenario per run (the peak resident set size is per process):
//
//   stuck       the server sends one record, then opens a stream it never
//               writes and fills the 99 streams behind it with 2,000,000-byte
//               records; its next connection sends one record. Prints the
//               peak RSS while stuck and how long until the feed disconnects
//               and until it has reconnected (real timings: the 9 s progress
//               limit and the 5 s retry delay).
//   max-record  twenty records of the 2,000,000-byte maximum, one after the
//               other. Prints the peak RSS.
//
// Run through the test CA wrapper:
//   tests/integration/with-test-ca build/bench/quic_memory stuck|max-record

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "quic_support.hpp"

namespace {

using namespace tw;
using namespace tw::quic_test;
using clock_type = std::chrono::steady_clock;

double status_mib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
    return 0.0;
}

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

int stuck() {
    ScriptFile file("record " + update("BEFORE", 1) + "\nstall-stream\nfill-streams 99 2000000\n" +
                    "--- connection\nrecord " + update("AFTER", 1) + "\nidle\n");
    QuicSim sim("server", {"--script", file.path});
    AppHandle app = make_shared_app(100);
    Runtime runtime(2);
    const double base = status_mib("VmHWM");
    boost::asio::co_spawn(runtime.io, quic_consumer_loop(sim.url("127.0.0.1"), "", app), boost::asio::detached);
    if (!wait_for([&] { return last_of(app, "BEFORE").has_value(); }, std::chrono::seconds(20))) {
        std::cerr << "quic_memory: the first record never came\n";
        return 1;
    }
    const auto stalled = clock_type::now();
    if (!wait_for([&] { return !is_connected(app); }, std::chrono::seconds(120))) {
        std::cerr << "quic_memory: still connected after 120 s\n";
        return 1;
    }
    const double to_disconnect = seconds_since(stalled);
    const double peak_stuck = status_mib("VmHWM");
    if (!wait_for([&] { return last_of(app, "AFTER").has_value(); }, std::chrono::seconds(60))) {
        std::cerr << "quic_memory: never reconnected\n";
        return 1;
    }
    std::printf("peak rss before connecting      %.1f MiB\n", base);
    std::printf("peak rss while stuck            %.1f MiB\n", peak_stuck);
    std::printf("stuck until disconnected        %.1f s\n", to_disconnect);
    std::printf("stuck until reconnected         %.1f s (first record of the next connection applied)\n",
                seconds_since(stalled));
    return 0;
}

int max_record() {
    std::string script;
    for (int i = 0; i < 20; ++i) script += "record-size 2000000\n";
    script += "record " + update("AFTER", 1) + "\nidle\n";
    ScriptFile file(script);
    QuicSim sim("server", {"--script", file.path});
    AppHandle app = make_shared_app(100);
    Runtime runtime(2);
    const double base = status_mib("VmHWM");
    std::future<QuicError> done =
        boost::asio::co_spawn(runtime.io, one_attempt(sim.url("127.0.0.1"), "", app), boost::asio::use_future);
    const auto start = clock_type::now();
    if (!wait_for([&] { return last_of(app, "AFTER").has_value(); }, std::chrono::seconds(120))) {
        std::cerr << "quic_memory: the records did not all arrive\n";
        return 1;
    }
    std::printf("peak rss before connecting      %.1f MiB\n", base);
    std::printf("peak rss, 20 records of 2 MB    %.1f MiB\n", status_mib("VmHWM"));
    std::printf("time for the 20 records         %.2f s\n", seconds_since(start));
    (void)done;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!test_ca_dir()) {
        std::cerr << "quic_memory: run through tests/integration/with-test-ca (needs the test CA)\n";
        return 1;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "stuck") return stuck();
    if (mode == "max-record") return max_record();
    std::cerr << "usage: quic_memory stuck|max-record\n";
    return 2;
}
