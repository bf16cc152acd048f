// The only translation unit that includes Beast: it costs about a minute to
// compile, so everything else sees the feed through ws_feed.hpp.

#include "feed/ws_feed.hpp"

#include <openssl/ssl.h>

#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <simdjson.h>

#include "feed/ws_url.hpp"

namespace tw {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Transport failures are ordinary events here, so every await hands back its
// error code instead of throwing.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t message_limit = 64 * 1024 * 1024;
// A buffer grown by one huge message is given back rather than kept for the
// life of the connection.
constexpr std::size_t buffer_keep = 4 * 1024 * 1024;

using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<beast::ssl_stream<tcp::socket>>;

template <class Ws>
constexpr bool is_tls = std::is_same_v<Ws, TlsWs>;

bool is_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

// Everything one connection attempt owns. Shared by the attempt, its watchdog
// and a ping in flight, all of which run on the one strand.
template <class Ws>
struct Attempt {
    Attempt(const asio::any_io_executor& ex, std::unique_ptr<asio::ssl::context> context, FeedTimings t)
        : tls_context(std::move(context)), ws(make_stream(ex, tls_context.get())), resolver(ex), timer(ex),
          timings(t), connect_deadline(Clock::now() + t.connect_limit) {}

    static Ws make_stream(const asio::any_io_executor& ex, asio::ssl::context* context) {
        if constexpr (is_tls<Ws>) {
            return Ws(ex, *context);
        } else {
            return Ws(ex);
        }
    }

    tcp::socket& socket() { return beast::get_lowest_layer(ws); }

    void note_traffic() {
        last_received = Clock::now();
        pinged = false;
    }

    // Ends whatever operation is pending; the stream is not used afterwards.
    void abort() {
        resolver.cancel();
        beast::error_code ignored;
        socket().close(ignored);
    }

    std::unique_ptr<asio::ssl::context> tls_context;  // outlives the stream built on it
    Ws ws;
    tcp::resolver resolver;
    asio::steady_timer timer;
    FeedTimings timings;
    Clock::time_point connect_deadline;
    Clock::time_point last_received;
    bool open = false;
    bool finished = false;
    bool timed_out = false;
    bool pinged = false;  // a ping went out since the last traffic
    bool ping_in_flight = false;
};

template <class Ws>
asio::awaitable<void> send_ping(std::shared_ptr<Attempt<Ws>> at) {
    co_await at->ws.async_ping({}, nothrow);
    at->ping_in_flight = false;
}

// One deadline over resolve, connect, TLS and upgrade; then, on the open
// connection, a ping after a quiet spell and an end after a longer one.
// It wakes at its own deadlines and whenever the attempt cancels the timer.
template <class Ws>
asio::awaitable<void> watchdog(std::shared_ptr<Attempt<Ws>> at) {
    const auto ex = co_await asio::this_coro::executor;
    while (!at->finished) {
        const auto now = Clock::now();
        Clock::time_point wake;
        if (!at->open) {
            if (now >= at->connect_deadline) {
                at->timed_out = true;
                at->abort();
                co_return;
            }
            wake = at->connect_deadline;
        } else {
            const auto end_at = at->last_received + at->timings.idle_limit;
            if (now >= end_at) {
                at->timed_out = true;
                at->abort();
                co_return;
            }
            const auto ping_at = at->last_received + at->timings.ping_after;
            if (!at->pinged && now >= ping_at) {
                at->pinged = true;
                // Beast takes one ping at a time; a stuck one is ended by the idle limit.
                if (!at->ping_in_flight) {
                    at->ping_in_flight = true;
                    asio::co_spawn(ex, send_ping(at), asio::detached);
                }
            }
            wake = at->pinged ? end_at : std::min(ping_at, end_at);
        }
        at->timer.expires_at(wake);
        co_await at->timer.async_wait(nothrow);
    }
}

// A message of any kind as text: binary (and ping and pong) payloads only
// when they are valid UTF-8; text frames Beast has already checked.
void deliver(const AppHandle& app, std::string_view payload, bool needs_check) {
    if (needs_check && !is_utf8(payload)) return;
    apply_ws_message(app, payload);
}

template <class Ws>
asio::awaitable<bool> connect(const std::shared_ptr<Attempt<Ws>>& at, const WsEndpoint& ep) {
    // The watchdog may have closed the socket between two steps: look before each.
    auto [resolve_ec, results] =
        co_await at->resolver.async_resolve(ep.host, ep.port, tcp::resolver::numeric_service, nothrow);
    if (resolve_ec || at->timed_out) co_return false;

    bool connected = false;
    for (const auto& entry : results) {
        if (at->timed_out) co_return false;
        beast::error_code ignored;
        at->socket().close(ignored);
        auto [ec] = co_await at->socket().async_connect(entry.endpoint(), nothrow);
        if (!ec) {
            connected = true;
            break;
        }
    }
    if (!connected || at->timed_out) co_return false;

    if constexpr (is_tls<Ws>) {
        SSL* ssl = at->ws.next_layer().native_handle();
        // Without the host check any certificate the trust store vouches for would do.
        if (SSL_set1_host(ssl, ep.host.c_str()) != 1) co_return false;
        if (!ep.host_is_ip && SSL_set_tlsext_host_name(ssl, ep.host.c_str()) != 1) co_return false;
        auto [ec] = co_await at->ws.next_layer().async_handshake(asio::ssl::stream_base::client, nothrow);
        if (ec || at->timed_out) co_return false;
    }

    auto [ec] = co_await at->ws.async_handshake(ep.host_header, ep.target, nothrow);
    co_return !ec && !at->timed_out;
}

template <class Ws>
asio::awaitable<void> read_messages(const std::shared_ptr<Attempt<Ws>>& at, const AppHandle& app) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await at->ws.async_read_some(buffer, 0, nothrow);
        if (ec) co_return;
        at->note_traffic();
        if (!at->ws.is_message_done()) continue;
        const auto data = buffer.cdata();
        deliver(app, std::string_view(static_cast<const char*>(data.data()), data.size()), at->ws.got_binary());
        buffer.clear();
        if (buffer.capacity() > buffer_keep) buffer.shrink_to_fit();
    }
}

template <class Ws>
asio::awaitable<void> run_attempt(WsEndpoint ep, AppHandle app, FeedTimings timings) {
    const auto ex = co_await asio::this_coro::executor;
    std::unique_ptr<asio::ssl::context> context;
    if constexpr (is_tls<Ws>) {
        context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        context->set_default_verify_paths();
        context->set_verify_mode(asio::ssl::verify_peer);
    }
    auto at = std::make_shared<Attempt<Ws>>(ex, std::move(context), timings);
    asio::co_spawn(ex, watchdog(at), asio::detached);

    at->ws.read_message_max(message_limit);
    // Runs inside the pending read, on the strand; it never touches the stream.
    at->ws.control_callback([raw = at.get(), app](websocket::frame_type kind, beast::string_view payload) {
        raw->note_traffic();
        const std::string_view text(payload.data(), payload.size());
        // Beast has already checked that a close reason is UTF-8.
        deliver(app, text, kind != websocket::frame_type::close);
    });

    if (co_await connect(at, ep)) {
        set_connected(app, true);
        at->open = true;
        at->note_traffic();
        at->timer.cancel();  // the watchdog moves on to the idle deadlines
        co_await read_messages(at, app);
    }
    set_connected(app, false);
    at->finished = true;
    at->timer.cancel();
    at->abort();
}

}  // namespace

asio::awaitable<void> ws_consumer_loop(std::string url, AppHandle app, FeedTimings timings) {
    const auto ex = co_await asio::this_coro::executor;
    // The stream, its watchdog and its pings share this strand, so they never
    // run at the same time on the multi-threaded runtime.
    const auto strand = asio::make_strand(ex);
    const auto endpoint = parse_ws_url(url);
    asio::steady_timer pause(ex);
    for (;;) {
        set_connected(app, false);
        if (endpoint) {
            // A throw inside an attempt (out of memory, say) ends only that attempt.
            if (endpoint->tls) {
                auto [ep] = co_await asio::co_spawn(strand, run_attempt<TlsWs>(*endpoint, app, timings), nothrow);
            } else {
                auto [ep] = co_await asio::co_spawn(strand, run_attempt<PlainWs>(*endpoint, app, timings), nothrow);
            }
            set_connected(app, false);
        }
        pause.expires_after(timings.retry_delay);
        co_await pause.async_wait(nothrow);
    }
}

}  // namespace tw
