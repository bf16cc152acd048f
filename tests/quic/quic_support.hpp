#pragma once
// Support for the QUIC feed tests: the simulator as a child process, a UDP
// relay that sees every connection attempt, a runtime like the program's, and
// small record builders.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sim_process.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "feed/quic_feed.hpp"
#include "model/app.hpp"

namespace tw::quic_test {

using namespace std::chrono_literals;

// The directory of test certificates made by tests/integration/with-test-ca,
// or none when the tests run without it.
std::optional<std::string> test_ca_dir();

struct ScriptFile {
    explicit ScriptFile(const std::string& text);
    ~ScriptFile();
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;
    std::string path;
};

// The simulator serving QUIC only, with the test CA's leaf `cert` ("server",
// "untrusted", "wronghost"). `listen` is its --quic-addr. For debugging a
// test: TW_SCANNER_SIM names another simulator binary, and TW_SIM_VERBOSE
// (any value) makes it log its connections on stderr.
struct QuicSim : testing::SimProcess {
    QuicSim(const std::string& cert, const std::vector<std::string>& extra_args,
            const std::string& listen = "127.0.0.1:0");

    std::string url(const std::string& host) const;  // host as it goes in the URL ("[::1]", "localhost")
};

// Relays datagrams between clients on 127.0.0.1 and the simulator, with one
// upstream socket per client endpoint, and notes when each client first spoke.
// Every attempt binds a fresh endpoint, so clients() counts attempts.
struct UdpRelay {
    explicit UdpRelay(unsigned short upstream_port);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    std::size_t clients() const;
    std::vector<std::chrono::steady_clock::time_point> first_seen() const;
    std::string url() const;

    unsigned short port = 0;
    // While set, every datagram is dropped both ways: the path is blacked out.
    std::atomic<bool> blackout{false};

private:
    void run();
    int listen_fd = -1;
    unsigned short upstream_port;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    struct Client {
        std::vector<unsigned char> address;  // sockaddr bytes
        int upstream_fd;
        std::chrono::steady_clock::time_point first;
    };
    std::vector<Client> known;
    std::thread worker;
};

// A multi-threaded runtime like the program's; stopped and joined on destruction.
struct Runtime {
    explicit Runtime(std::size_t threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
    std::vector<std::thread> workers;
};

// One attempt of the QUIC feed as the loop makes it (the first, on a strand of its own), without the
// loop's end of it: `connected` stays as the attempt left it. Completes with the failure that ended it,
// in the transport's words (a throw inside it as its message).
boost::asio::awaitable<QuicError> one_attempt(std::string url, std::string key, AppHandle app,
                                              FeedTimings timings = {});

// Runs one_attempt to its end; none if it outlives `limit`.
std::optional<QuicError> run_attempt(Runtime& runtime, const std::string& url, const std::string& key,
                                     const AppHandle& app, FeedTimings timings = {},
                                     std::chrono::milliseconds limit = 30s);

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s);
bool is_connected(const AppHandle& app);
std::optional<double> last_of(const AppHandle& app, const std::string& sym);
std::vector<std::string> symbols(const AppHandle& app);  // sorted

// {"sym":...,"last":...} with every required field.
std::string row(const std::string& sym, double last, const std::string& name = "");
std::string update(const std::string& sym, double last);
// An update of `sym` whose text is exactly `size` bytes long (padded in "name").
std::string padded_update(const std::string& sym, std::size_t size);

}  // namespace tw::quic_test
