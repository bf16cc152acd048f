// The only translation unit that includes Beast: it costs about a minute to
// compile, so everything else sees the feed through ws_feed.hpp.

#include "feed/ws_feed.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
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

// Transport failures are ordinary events here, so every await hands back its
// error code instead of throwing.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t message_limit = 64 * 1024 * 1024;
// A buffer grown by one huge message is given back rather than kept for the
// life of the connection.
constexpr std::size_t buffer_keep = 4 * 1024 * 1024;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Ws>
constexpr bool is_tls = std::is_same_v<Ws, TlsWs>;

bool is_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

// A message of any kind as text: binary (and ping and pong) payloads only
// when they are valid UTF-8; text frames Beast has already checked.
void deliver(const AppHandle& app, std::string_view payload, bool needs_check) {
    if (needs_check && !is_utf8(payload)) return;
    apply_ws_message(app, payload);
}

// Lookup, TCP connect, TLS and upgrade under one deadline on the TCP stream.
// The deadline is set before the lookup so that a slow lookup uses up the same
// budget; the lookup itself cannot be cut short (the system resolver runs to
// its own end), so the next step then fails at once.
template <class Ws>
asio::awaitable<bool> open_stream(Ws& ws, const WsEndpoint& ep, const FeedTimings& timings) {
    auto& lowest = beast::get_lowest_layer(ws);
    lowest.expires_after(timings.connect_limit);

    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolve_ec, results] =
        co_await resolver.async_resolve(ep.host, ep.port, tcp::resolver::numeric_service, nothrow);
    if (resolve_ec) co_return false;
    // Each address in the order returned; the first that answers is used.
    auto [connect_ec, endpoint] = co_await lowest.async_connect(results, nothrow);
    if (connect_ec) co_return false;

    if constexpr (is_tls<Ws>) {
        SSL* ssl = ws.next_layer().native_handle();
        // Without the host check any certificate the trust store vouches for would do.
        if (SSL_set1_host(ssl, ep.host.c_str()) != 1) co_return false;
        if (!ep.host_is_ip && SSL_set_tlsext_host_name(ssl, ep.host.c_str()) != 1) co_return false;
        auto [ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, nothrow);
        if (ec) co_return false;
    }

    auto [ec] = co_await ws.async_handshake(ep.host_header, ep.target, nothrow);
    if (ec) co_return false;

    // From here the WebSocket stream keeps the time: it pings after half the
    // idle limit without traffic and ends the connection when the other half
    // passes without an answer. The same limit bounds a closing handshake.
    lowest.expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = timings.idle_limit;
    limits.idle_timeout = timings.idle_limit;
    limits.keep_alive_pings = true;
    ws.set_option(limits);
    co_return true;
}

template <class Ws>
asio::awaitable<void> read_messages(Ws& ws, const AppHandle& app) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await ws.async_read_some(buffer, 0, nothrow);
        if (ec) co_return;
        if (!ws.is_message_done()) continue;
        const auto data = buffer.cdata();
        deliver(app, std::string_view(static_cast<const char*>(data.data()), data.size()), ws.got_binary());
        buffer.clear();
        if (buffer.capacity() > buffer_keep) buffer.shrink_to_fit();
    }
}

template <class Ws>
asio::awaitable<void> run_stream(Ws& ws, const WsEndpoint& ep, const AppHandle& app, const FeedTimings& timings) {
    ws.read_message_max(message_limit);
    // Runs inside the pending read, on the strand; it never touches the stream.
    ws.control_callback([app](websocket::frame_type kind, beast::string_view payload) {
        // Beast has already checked that a close reason is UTF-8.
        deliver(app, std::string_view(payload.data(), payload.size()), kind != websocket::frame_type::close);
    });
    if (co_await open_stream(ws, ep, timings)) {
        set_connected(app, true);
        co_await read_messages(ws, app);
    }
    set_connected(app, false);
    // Ends a keep-alive ping Beast may still have in flight; the stream is not used again.
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
}

template <class Ws>
asio::awaitable<void> run_attempt(WsEndpoint ep, AppHandle app, FeedTimings timings) {
    const auto ex = co_await asio::this_coro::executor;
    if constexpr (is_tls<Ws>) {
        // Declared before the stream built on it, so that it outlives it.
        asio::ssl::context context(asio::ssl::context::tls_client);
        context.set_default_verify_paths();
        context.set_verify_mode(asio::ssl::verify_peer);
        Ws ws(ex, context);
        co_await run_stream(ws, ep, app, timings);
    } else {
        Ws ws(ex);
        co_await run_stream(ws, ep, app, timings);
    }
}

}  // namespace

asio::awaitable<void> ws_consumer_loop(std::string url, AppHandle app, FeedTimings timings) {
    const auto ex = co_await asio::this_coro::executor;
    // Every operation of an attempt, Beast's own timers and pings included,
    // runs on this strand, so none of them runs at the same time as another
    // on the multi-threaded runtime.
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
