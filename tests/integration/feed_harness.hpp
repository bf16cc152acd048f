#pragma once
// Test harness for the feeds: runs a feed task on a multi-threaded runtime as
// the program does, and a small TCP server that counts, records, holds or
// forwards connections.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "feed/ws_feed.hpp"
#include "model/app.hpp"

namespace tw::testing {

using namespace std::chrono_literals;

// Short timings so tests that only need "a later attempt" do not wait 5 s.
FeedTimings fast_timings();

// Polls until `pred(app)` holds (checked under the App lock) or `limit` ends.
bool wait_for(const AppHandle& app, const std::function<bool(const App&)>& pred, std::chrono::milliseconds limit = 10s);
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s);

bool is_connected(const AppHandle& app);
bool has_row(const AppHandle& app, const std::string& sym);
std::size_t row_count(const AppHandle& app);
// The times `connected` turned true.
std::uint64_t connections_made(const AppHandle& app);

// ws_consumer_loop spawned detached on an io_context run by two threads,
// like the program's runtime. The destructor stops the runtime.
struct FeedRun {
    FeedRun(std::string url, FeedTimings timings = fast_timings(), std::size_t threads = 2);
    ~FeedRun();
    FeedRun(const FeedRun&) = delete;
    FeedRun& operator=(const FeedRun&) = delete;

    AppHandle app;
    boost::asio::io_context io;
    std::vector<std::thread> workers;
};

// A TCP server on 127.0.0.1 with its own thread.
struct TcpServer {
    enum class Mode {
        CloseAtOnce,  // accept and close: a failed upgrade
        Hold,         // record what the client sends, answer nothing, keep the connection open
        Forward,      // pass bytes both ways to 127.0.0.1:upstream_port, recording the first bytes of each side
    };
    explicit TcpServer(Mode mode, unsigned short upstream_port = 0);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    int accepted() const { return accepted_count.load(); }
    // The bytes received on the connection with this index (0-based), so far.
    std::string received(std::size_t index) const;
    // Mode::Forward: the bytes the upstream server sent back on the connection with this index, so far.
    std::string answered(std::size_t index) const;

    Mode mode;
    unsigned short upstream_port;
    unsigned short port = 0;
    // Mode::Forward: while set, bytes are held in both directions (a frozen peer, or an outage that
    // ends when it is cleared and the held bytes go on).
    std::atomic<bool> paused{false};
    std::atomic<int> accepted_count{0};
    mutable std::mutex mutex;
    std::vector<std::string> recorded;  // per connection, at most the first 64 KiB
    std::vector<std::string> replies;   // per connection, the upstream's first 64 KiB
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    std::thread worker;
};

}  // namespace tw::testing
