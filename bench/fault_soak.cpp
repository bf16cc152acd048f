// Fault soak: many connection cycles of the real feed loops against the
// simulator's scripted faults, run in this process with short retry and idle
// timings, to show that no cycle leaves a descriptor, a thread or memory
// behind. Each phase is one transport and one fault: a simulator whose every
// connection plays that fault, a feed loop on its own two-thread runtime, a
// warm-up, then the measured cycles. A cycle is one attempt that failed or
// ended, as the connection log counts them.
//
// usage: fault_soak [--cycles N]   (N cycles per transport, shared among its faults; default 1000)
// wss and QUIC need the test CA: run it as tests/integration/with-test-ca build/bench/fault_soak
// (as root); without it only the plain WebSocket phases run.
//
// To add a fault, add a row to `faults`; to add a transport, a Transport and a
// case in run_phase.

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "connlog/connection_log.hpp"
#include "feed/quic_feed.hpp"
#include "feed/ws_feed.hpp"
#include "feed_harness.hpp"
#include "quic_support.hpp"
#include "sim_process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Transport { Ws, Wss, Quic };

const char* name_of(Transport t) {
    switch (t) {
        case Transport::Ws: return "ws";
        case Transport::Wss: return "wss";
        case Transport::Quic: return "quic";
    }
    return "?";
}

const std::string snapshot = R"({"type":"snapshot","symbols":[{"sym":"SOAK","last":1,"vol":1}]})";

// What each connection of the simulator plays. An empty section: the fault
// does not exist on that transport.
struct Fault {
    const char* name;
    std::string ws_section;
    std::string quic_section;
    bool bad_certificate = false;  // the simulator's certificate is not trusted (TLS transports only)
};

const std::vector<Fault> faults = {
    {"close", "text " + snapshot + "\nclose 1000 bye\n", "record " + snapshot + "\nclose 0 bye\n"},
    // QUIC has no TCP reset: its nearest is a stream reset, then the close.
    {"reset", "text " + snapshot + "\ndrop\n", "record-reset 10\nclose\n"},
    {"stall", "text " + snapshot + "\nstall\n", "record " + snapshot + "\nblackhole\n"},
    {"refuse", "refuse 503\n", "refuse 503\n"},
    {"garbage", "text " + snapshot + "\nraw-hex 00 ff 13 37 de ad be ef\n", "auth-reply-hex de ad be ef ff 0a\n"},
    {"oversize", "text-size 67108865 67108865\n", "record-size 2000000\nrecord-len 2000001 abc\nclose\n"},
    {"bad certificate", "text " + snapshot + "\n", "record " + snapshot + "\n", true},
};

struct Usage {
    long fds = 0;
    long threads = 0;
    long rss_kib = 0;
};

long status_field(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() && line[field.size()] == ':')
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

long open_fds() {
    long count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
        --count;  // the directory's own descriptor
    }
    return count;
}

// Descriptors and threads at their lowest over a few samples: a sample taken
// while an attempt has its socket open counts one more, which is no leak.
Usage usage_now() {
    Usage u{open_fds(), status_field("Threads"), status_field("VmRSS")};
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        u.fds = std::min(u.fds, open_fds());
        u.threads = std::min(u.threads, status_field("Threads"));
    }
    return u;
}

// Attempts that failed or ended, as the log of this phase holds them.
long cycles_in(const std::string& log_path) {
    std::ifstream in(log_path, std::ios::binary);
    long count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(": failed: ") != std::string::npos || line.find(": ended: ") != std::string::npos) ++count;
    return count;
}

bool wait_cycles(const std::string& log_path, long target, std::chrono::seconds limit) {
    return tw::testing::wait_for([&] { return cycles_in(log_path) >= target; }, limit);
}

struct PhaseResult {
    Transport transport = Transport::Ws;
    const char* fault = "";
    long cycles = 0;
    double seconds = 0;
    Usage before;
    Usage after;
    bool completed = false;
};

struct Options {
    long cycles = 1000;
    std::optional<std::string> ca_dir;
};

// The runtime and loop of one phase; destroyed at the end of the phase.
struct RunningFeed {
    std::optional<tw::testing::FeedRun> ws;
    std::optional<tw::quic_test::Runtime> quic;
};

PhaseResult run_phase(Transport transport, const Fault& fault, long cycles, const Options& options) {
    PhaseResult result;
    result.transport = transport;
    result.fault = fault.name;
    const std::string& section = transport == Transport::Quic ? fault.quic_section : fault.ws_section;
    const std::string cert = fault.bad_certificate ? "untrusted" : "server";
    tw::testing::TempFile script(section);
    tw::testing::TempFile log("", ".log");
    if (auto error = tw::open_connection_log(log.path)) {
        std::fprintf(stderr, "cannot open the log: %s\n", error->c_str());
        return result;
    }

    std::optional<tw::testing::SimProcess> sim;
    std::optional<tw::quic_test::QuicSim> quic_sim;
    std::string url;
    std::vector<std::string> args{"--script", script.path};
    if (transport == Transport::Wss) {
        args.insert(args.end(), {"--tls-cert", *options.ca_dir + "/" + cert + ".pem", "--tls-key",
                                 *options.ca_dir + "/" + cert + ".key"});
    }
    if (transport == Transport::Quic) {
        quic_sim.emplace(cert, args);
        url = quic_sim->url("127.0.0.1");
    } else {
        sim.emplace(args);
        url = transport == Transport::Wss ? "wss://localhost:" + std::to_string(sim->port) + "/api/ws/scanner"
                                          : sim->ws_url();
    }

    RunningFeed feed;
    if (transport == Transport::Quic) {
        tw::FeedTimings timings;
        timings.retry_delay = 1ms;
        timings.quic_idle_timeout = 300ms;
        feed.quic.emplace();
        boost::asio::co_spawn(feed.quic->io, tw::quic_consumer_loop(url, "soak-key", tw::make_shared_app(100), timings),
                              boost::asio::detached);
    } else {
        tw::FeedTimings timings;
        timings.retry_delay = 1ms;
        timings.connect_limit = 2s;
        timings.idle_limit = 300ms;
        feed.ws.emplace(url, timings);
    }

    const long warm_up = std::max(5L, cycles / 20);
    const auto limit = std::chrono::seconds(60 + cycles * 2);
    if (wait_cycles(log.path, warm_up, limit)) {
        result.before = usage_now();
        const auto start = Clock::now();
        result.completed = wait_cycles(log.path, warm_up + cycles, limit);
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.after = usage_now();
        result.cycles = cycles_in(log.path) - warm_up;
    }
    feed.ws.reset();
    feed.quic.reset();
    tw::close_connection_log();
    return result;
}

void print_row(const PhaseResult& r) {
    std::printf("%-5s %-16s %6ld %8.1f %6ld %6ld %8ld %8ld %9ld %9ld %+8ld%s\n", name_of(r.transport), r.fault,
                r.cycles, r.seconds, r.before.fds, r.after.fds, r.before.threads, r.after.threads, r.before.rss_kib,
                r.after.rss_kib, r.after.rss_kib - r.before.rss_kib, r.completed ? "" : "  (did not complete)");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string_view(argv[i]) == "--cycles") {
            options.cycles = std::strtol(argv[i + 1], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: fault_soak [--cycles N]\n");
            return 2;
        }
    }
    options.ca_dir = tw::quic_test::test_ca_dir();
    if (!options.ca_dir) std::fprintf(stderr, "no test CA (run under with-test-ca as root): only plain ws runs\n");

    const Usage start = usage_now();
    std::printf("%-5s %-16s %6s %8s %6s %6s %8s %8s %9s %9s %8s\n", "", "fault", "cycles", "seconds", "fds", "fds",
                "threads", "threads", "RSS KiB", "RSS KiB", "RSS");
    std::printf("%-5s %-16s %6s %8s %6s %6s %8s %8s %9s %9s %8s\n", "", "", "", "", "before", "after", "before",
                "after", "before", "after", "growth");
    bool all_completed = true;
    for (const Transport transport : {Transport::Ws, Transport::Wss, Transport::Quic}) {
        if (transport != Transport::Ws && !options.ca_dir) continue;
        std::vector<const Fault*> here;
        for (const auto& fault : faults) {
            const bool exists = transport == Transport::Quic ? !fault.quic_section.empty() : !fault.ws_section.empty();
            if (exists && (!fault.bad_certificate || transport != Transport::Ws)) here.push_back(&fault);
        }
        long total_cycles = 0;
        for (std::size_t i = 0; i < here.size(); ++i) {
            // The cycles of a transport shared among its faults, the remainder to the first ones.
            const long cycles = options.cycles / static_cast<long>(here.size()) +
                                (static_cast<long>(i) < options.cycles % static_cast<long>(here.size()) ? 1 : 0);
            const auto result = run_phase(transport, *here[i], cycles, options);
            print_row(result);
            total_cycles += result.cycles;
            all_completed = all_completed && result.completed;
        }
        std::printf("%-5s %-16s %6ld\n", name_of(transport), "all faults", total_cycles);
    }
    const Usage end = usage_now();
    std::printf("\nprocess: fds %ld -> %ld, threads %ld -> %ld, RSS %ld -> %ld KiB (%+ld KiB)\n", start.fds, end.fds,
                start.threads, end.threads, start.rss_kib, end.rss_kib, end.rss_kib - start.rss_kib);
    return all_completed ? 0 : 1;
}
