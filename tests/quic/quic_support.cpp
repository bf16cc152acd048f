/*
 * Supports the QUIC feed tests with a simulator started on test certificates, a UDP relay on
 * loopback, a thread pool for client coroutines, and builders for JSON records. A test writes its
 * script to a temporary file, starts the simulator with it, and then runs one client attempt with
 * a time limit. The client can reach the simulator directly or through the relay, which counts
 * client endpoints and can drop all traffic. Worker threads update the application state while the
 * test thread reads it, so the query helpers here take its mutex.
 */
#include "quic_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

extern char** environ;

namespace tw::quic_test {

// An empty variable counts as unset, so callers never build certificate paths from an empty
// directory.
std::optional<std::string> test_ca_dir() {
    const char* dir = std::getenv("TW_TEST_CA_DIR");
    if (dir == nullptr || *dir == '\0') {
        return std::nullopt;
    }
    return std::string(dir);
}

// mkstemp creates the file and replaces the X characters in place, so pattern holds the real name
// afterwards.
ScriptFile::ScriptFile(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-quic-script-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a script file");
    }
    close(fd);
    path = pattern;
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete on disk before a simulator can open it.
    std::ofstream(path, std::ios::binary) << text;
}

ScriptFile::~ScriptFile() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::filesystem::remove(path, ignored);
}

namespace {

std::vector<std::string> quic_only(const std::string& cert, const std::vector<std::string>& extra_args,
                                   const std::string& listen) {
    const std::string dir = test_ca_dir().value_or("/nonexistent");
    std::vector<std::string> args{"--no-ws",
                                  "--quic-addr",
                                  listen,
                                  "--tls-cert",
                                  dir + "/" + cert + ".pem",
                                  "--tls-key",
                                  dir + "/" + cert + ".key"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
}

}  // namespace

QuicSim::QuicSim(const std::string& cert, const std::vector<std::string>& extra_args, const std::string& listen)
    : SimProcess(quic_only(cert, extra_args, listen), "quic") {}

std::string QuicSim::url(const std::string& host) const { return "quic://" + host + ":" + std::to_string(port); }

namespace {

// Takes the port in host byte order; port 0 lets the kernel pick a free one when binding.
sockaddr_in loopback(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

UdpRelay::UdpRelay(unsigned short upstream) : upstream_port(upstream) {
    listen_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = loopback(0);
    if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("relay: cannot bind");
    }
    // The kernel chose the port, so it has to be read back before url() can name it. The thread
    // starts last because run() uses the bound socket.
    socklen_t len = sizeof a;
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    worker = std::thread([this] { run(); });
}

// The worker must be joined before the descriptors are closed, since it polls them until it sees
// stopping. Its 50 ms poll timeout bounds that wait when traffic is idle.
UdpRelay::~UdpRelay() {
    stopping = true;
    worker.join();
    close(listen_fd);
    for (auto& c : known) {
        close(c.upstream_fd);
    }
}

// Counts distinct client addresses. Entries stay until destruction, so a retry from a new local
// port raises the count.
std::size_t UdpRelay::clients() const {
    std::lock_guard lock(mutex);
    return known.size();
}

std::vector<std::chrono::steady_clock::time_point> UdpRelay::first_seen() const {
    std::lock_guard lock(mutex);
    std::vector<std::chrono::steady_clock::time_point> out;
    for (const auto& c : known) {
        out.push_back(c.first);
    }
    return out;
}

std::string UdpRelay::url() const { return "quic://127.0.0.1:" + std::to_string(port); }

void UdpRelay::run() {
    std::vector<unsigned char> buf(65536);
    while (!stopping) {
        // Slot 0 is the listening socket and slot k belongs to known[k - 1]. That mapping holds
        // because only this thread changes known, and it only appends.
        std::vector<pollfd> fds{{listen_fd, POLLIN, 0}};
        {
            std::lock_guard lock(mutex);
            for (const auto& c : known) {
                fds.push_back({c.upstream_fd, POLLIN, 0});
            }
        }
        if (poll(fds.data(), fds.size(), 50) <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            // At most 256 datagrams are taken per turn, so a busy client cannot keep replies from
            // being forwarded.
            for (int i = 0; i < 256; ++i) {
                sockaddr_storage from{};
                socklen_t from_len = sizeof from;
                ssize_t n =
                    recvfrom(listen_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
                if (n < 0) {
                    break;
                }
                // The raw address bytes, port included, identify a client; from is zeroed first so
                // that unused bytes compare equal.
                std::vector<unsigned char> key(reinterpret_cast<unsigned char*>(&from),
                                               reinterpret_cast<unsigned char*>(&from) + from_len);
                int up = -1;
                {
                    std::lock_guard lock(mutex);
                    for (const auto& c : known) {
                        if (c.address == key) {
                            up = c.upstream_fd;
                        }
                    }
                    if (up < 0) {
                        // Each client gets its own connected socket, so the socket a reply arrives
                        // on tells which client it is for.
                        up = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                        sockaddr_in target = loopback(upstream_port);
                        connect(up, reinterpret_cast<sockaddr*>(&target), sizeof target);
                        known.push_back({key, up, std::chrono::steady_clock::now()});
                    }
                }
                // During a blackout datagrams are still read and then discarded, so they do not
                // arrive late once it ends. The client has already been recorded by then.
                if (!blackout) {
                    (void)send(up, buf.data(), static_cast<std::size_t>(n), 0);
                }
            }
        }
        for (std::size_t k = 1; k < fds.size(); ++k) {
            if (!(fds[k].revents & POLLIN)) {
                continue;
            }
            std::vector<unsigned char> address;
            {
                std::lock_guard lock(mutex);
                address = known[k - 1].address;
            }
            for (int i = 0; i < 256; ++i) {
                ssize_t n = recv(fds[k].fd, buf.data(), buf.size(), 0);
                if (n < 0) {
                    break;
                }
                if (blackout) {
                    continue;
                }
                (void)sendto(listen_fd, buf.data(), static_cast<std::size_t>(n), 0,
                             reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size()));
            }
        }
    }
}

// The guard keeps io.run() from returning while no work is queued yet.
Runtime::Runtime(std::size_t threads) : guard(io.get_executor()) {
    for (std::size_t i = 0; i < threads; ++i) {
        workers.emplace_back([this] { io.run(); });
    }
}

Runtime::~Runtime() {
    guard.reset();
    // Releasing the guard alone would leave run() waiting for unfinished coroutines, such as a
    // retry loop; stop() makes the threads return so they can be joined.
    io.stop();
    for (auto& w : workers) {
        w.join();
    }
}

// Parameters are taken by value because a coroutine can outlive its caller's arguments. feed lives
// in this frame, which stays alive while the inner coroutine is awaited. The strand keeps that
// coroutine's steps from overlapping on several threads, and an exception is turned into a
// QuicError carrying its text.
boost::asio::awaitable<QuicError> one_attempt(std::string url, std::string key, AppHandle app, FeedTimings timings) {
    FeedAttempts feed(Transport::Quic, std::move(app), timings, {key});
    feed.start(feed.shown(url));
    const auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    try {
        co_return co_await boost::asio::co_spawn(strand, quic_connect_and_consume(std::move(url), std::move(key), feed),
                                                 boost::asio::use_awaitable);
    } catch (const std::exception& e) {
        co_return QuicError{e.what()};
    }
}

std::optional<QuicError> run_attempt(Runtime& runtime, const std::string& url, const std::string& key,
                                     const AppHandle& app, FeedTimings timings, std::chrono::milliseconds limit) {
    std::future<QuicError> done =
        boost::asio::co_spawn(runtime.io, one_attempt(url, key, app, timings), boost::asio::use_future);
    // On timeout the attempt is not cancelled: it keeps running on the runtime, and dropping this
    // future does not block.
    if (done.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    return done.get();
}

// The predicate is tested before the deadline, so it runs at least once even with a zero limit,
// and a condition met during the last sleep still counts.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool is_connected(const AppHandle& app) {
    std::lock_guard lock(app->mutex);
    return app->app.connected;
}

std::optional<double> last_of(const AppHandle& app, const std::string& sym) {
    std::lock_guard lock(app->mutex);
    if (const SymbolRow* r = app->app.rows.find(sym)) {
        return r->last;
    }
    return std::nullopt;
}

std::vector<std::string> symbols(const AppHandle& app) {
    std::vector<std::string> out;
    {
        std::lock_guard lock(app->mutex);
        for (const auto& entry : app->app.rows) {
            out.push_back(entry.first);
        }
    }
    // Sorting gives tests a fixed order to compare with, whatever order the table iterates in.
    std::sort(out.begin(), out.end());
    return out;
}

// Both strings are inserted without escaping, so they must not contain quotes or backslashes.
// std::to_string writes six decimals, so 1 becomes 1.000000.
std::string row(const std::string& sym, double last, const std::string& name) {
    std::string text = R"({"sym":")" + sym + R"(","last":)" + std::to_string(last);
    if (!name.empty()) {
        text += R"(,"name":")" + name + "\"";
    }
    return text + R"(,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":0,"vpm":0})";
}

std::string update(const std::string& sym, double last) {
    return R"({"type":"update","symbols":[)" + row(sym, last) + "]}";
}

// Returns a record of exactly size bytes by lengthening the name. bare already has a one-letter
// name, hence the + 1: a seven-letter symbol gives 123 bare bytes, so a size of 2000000 needs
// 1999878 letters.
std::string padded_update(const std::string& sym, std::size_t size) {
    std::string bare = R"({"type":"update","symbols":[)" + row(sym, 1.0, "x") + "]}";
    if (size < bare.size()) {
        throw std::invalid_argument("padded_update: size too small");
    }
    return R"({"type":"update","symbols":[)" + row(sym, 1.0, std::string(size - bare.size() + 1, 'x')) + "]}";
}

}  // namespace tw::quic_test
