/*
 * Runs the WebSocket feed and small loopback TCP servers on background threads, and lets a test
 * poll what they have done. A feed run spawns the consumer loop on its own io_context, and the
 * helpers read the shared app under its mutex. The TCP server gives each accepted connection an
 * index, then closes it, holds it or forwards it to another port, recording what passes. Its
 * records are written on the worker thread and read by the test, so both sides take the server's
 * mutex.
 */
#include "feed_harness.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tw::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace {
// Makes each operation return its error code in a tuple, so a closed socket ends a loop by a plain
// check and not by an exception.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
// Bytes kept per connection and direction. Later bytes are still forwarded but no longer recorded.
constexpr std::size_t record_limit = 64 * 1024;
}  // namespace

FeedTimings fast_timings() {
    FeedTimings t;
    t.retry_delay = 200ms;
    t.connect_limit = 5s;
    t.idle_limit = 30s;
    return t;
}

// The predicate is tried before the deadline, so it runs at least once even with a limit of zero,
// and once more after the last sleep.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
}

bool wait_for(const AppHandle& app, const std::function<bool(const App&)>& pred, std::chrono::milliseconds limit) {
    return wait_for(
        [&] {
            // Held for one check at a time, so the feed can update the app between checks. The
            // predicate runs under this lock and should read the App it is given, not call the
            // helpers below, which lock the same mutex.
            std::lock_guard lock(app->mutex);
            return pred(app->app);
        },
        limit);
}

bool is_connected(const AppHandle& app) {
    std::lock_guard lock(app->mutex);
    return app->app.connected;
}

bool has_row(const AppHandle& app, const std::string& sym) {
    std::lock_guard lock(app->mutex);
    return app->app.rows.contains(sym);
}

std::size_t row_count(const AppHandle& app) {
    std::lock_guard lock(app->mutex);
    return app->app.rows.size();
}

std::uint64_t connections_made(const AppHandle& app) {
    std::lock_guard lock(app->mutex);
    return app->connections;
}

FeedRun::FeedRun(std::string url, FeedTimings timings, std::size_t threads) : app(make_shared_app(1000)) {
    // Spawned before the threads start, because io.run() returns at once when there is no work.
    asio::co_spawn(io, ws_consumer_loop(std::move(url), app, timings), asio::detached);
    for (std::size_t i = 0; i < threads; ++i) workers.emplace_back([this] { io.run(); });
}

FeedRun::~FeedRun() {
    // Abandons the pending work without waiting for the feed loop to finish. The threads are
    // joined before the members they use are destroyed.
    io.stop();
    for (auto& w : workers) w.join();
}

namespace {

// While this waits, the caller reads nothing more, so the sender's data backs up in the socket
// buffers.
asio::awaitable<void> hold_while_paused(TcpServer& server) {
    asio::steady_timer wait(co_await asio::this_coro::executor);
    while (server.paused) {
        wait.expires_after(10ms);
        co_await wait.async_wait(nothrow);
    }
}

asio::awaitable<void> record_until_closed(TcpServer& server, std::size_t index, tcp::socket& from, tcp::socket* to) {
    char buf[16 * 1024];
    for (;;) {
        auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), nothrow);
        if (ec) break;
        {
            std::lock_guard lock(server.mutex);
            // Looked up again for each read: accept_loop may grow the vector meanwhile, which
            // would leave a kept reference dangling.
            auto& rec = server.recorded[index];
            // Appends only what still fits: with 65000 bytes recorded and 1000 read, 65536 - 65000
            // = 536 are kept. The inner min stops the unsigned subtraction from wrapping.
            rec.append(buf, std::min(n, record_limit - std::min(rec.size(), record_limit)));
        }
        if (to) {
            co_await hold_while_paused(server);
            auto [wec, wn] = co_await asio::async_write(*to, asio::buffer(buf, n), nothrow);
            if (wec) break;
        }
    }
    boost::system::error_code ignored;
    // Closes only the sending side, passing the end of the stream on while replies can still flow
    // back.
    if (to) to->shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> pump(TcpServer& server, std::size_t index, tcp::socket& from, tcp::socket& to) {
    char buf[16 * 1024];
    for (;;) {
        auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), nothrow);
        if (ec) break;
        {
            std::lock_guard lock(server.mutex);
            auto& rec = server.replies[index];
            rec.append(buf, std::min(n, record_limit - std::min(rec.size(), record_limit)));
        }
        co_await hold_while_paused(server);
        auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf, n), nothrow);
        if (wec) break;
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve(TcpServer& server, std::shared_ptr<tcp::socket> client, std::size_t index) {
    switch (server.mode) {
        case TcpServer::Mode::CloseAtOnce: client->close(); break;
        case TcpServer::Mode::Hold: co_await record_until_closed(server, index, *client, nullptr); break;
        case TcpServer::Mode::Forward: {
            auto upstream = std::make_shared<tcp::socket>(server.io);
            auto [ec] =
                co_await upstream->async_connect({asio::ip::make_address("127.0.0.1"), server.upstream_port}, nothrow);
            if (ec) break;
            // Only creates the coroutine; it starts when back_task awaits it.
            auto back = pump(server, index, *upstream, *client);
            // Keep both sockets alive until the back direction is done too.
            auto back_task = [](std::shared_ptr<tcp::socket> up, std::shared_ptr<tcp::socket> cl,
                                asio::awaitable<void> task) -> asio::awaitable<void> {
                // The lambda captures nothing, since a closure would be gone once serve() ends;
                // parameters live in the coroutine's own frame.
                co_await std::move(task);
                (void)up;
                (void)cl;
            };
            asio::co_spawn(server.io, back_task(upstream, client, std::move(back)), asio::detached);
            co_await record_until_closed(server, index, *client, upstream.get());
            break;
        }
    }
}

asio::awaitable<void> accept_loop(TcpServer& server) {
    for (;;) {
        auto client = std::make_shared<tcp::socket>(server.io);
        auto [ec] = co_await server.acceptor.async_accept(*client, nothrow);
        if (ec) co_return;
        std::size_t index;
        {
            std::lock_guard lock(server.mutex);
            // Both vectors grow together, so one index fits both directions.
            index = server.recorded.size();
            server.recorded.emplace_back();
            server.replies.emplace_back();
        }
        ++server.accepted_count;
        asio::co_spawn(server.io, serve(server, client, index), asio::detached);
    }
}

}  // namespace

TcpServer::TcpServer(Mode m, unsigned short upstream) : mode(m), upstream_port(upstream), acceptor(io) {
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_loop(*this), asio::detached);
    // Started last, when the port is known and listening, so a test can connect straight after
    // construction.
    worker = std::thread([this] { io.run(); });
}

TcpServer::~TcpServer() {
    io.stop();
    worker.join();
}

std::string TcpServer::received(std::size_t index) const {
    std::lock_guard lock(mutex);
    // Returns a copy taken under the lock. An unknown index looks the same as a connection that
    // sent nothing.
    return index < recorded.size() ? recorded[index] : std::string();
}

std::string TcpServer::answered(std::size_t index) const {
    std::lock_guard lock(mutex);
    return index < replies.size() ? replies[index] : std::string();
}

}  // namespace tw::testing
