// The only translation unit that includes Beast: it costs about a minute to
// compile, so everything else sees the feed through ws_feed.hpp.

#include "feed/ws_feed.hpp"

#include <malloc.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include <simdjson.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "connlog/connection_log.hpp"
#include "feed/attempt.hpp"
#include "feed/cloexec_socket.hpp"
#include "feed/ws_url.hpp"

namespace tw {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Transport failures are ordinary events here, so every await hands back its
// error code instead of throwing.
constexpr auto NOTHROW = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t MESSAGE_LIMIT = std::size_t{64} * 1024 * 1024;
// A message at least this large is not kept beside its rows: its buffer is
// released once it has been read, before the rows are applied, and the memory
// the text and the parser took is handed back to the system afterwards (the
// allocator would otherwise keep it for the life of the process).
constexpr std::size_t LARGE_MESSAGE = std::size_t{1024} * 1024;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Ws>
constexpr bool IS_TLS = std::is_same_v<Ws, TlsWs>;

bool is_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

// How a step's failure reads in the log. `otherwise`: the kind of a failure that is neither the deadline
// nor a refusal.
Failure step_failed(const FeedAttempts& feed, std::string_view step, const beast::error_code& ec,
                    FailureKind otherwise = FailureKind::Network) {
    if (ec == beast::error::timeout) {
        return {FailureKind::NoProgress, "timed out during " + std::string(step) + " (connect limit " +
                                             std::to_string(feed.timings().connect_limit.count()) + " ms)"};
    }
    if (ec == asio::error::connection_refused)
        return {FailureKind::Refused, "refused (" + feed.safe(ec.message()) + ")"};
    return {otherwise, std::string(step) + " failed (" + feed.safe(ec.message()) + ")"};
}

// A message of any kind read as text: binary (and ping and pong) payloads
// only when they are valid UTF-8; text frames Beast has already checked. Only
// data messages count as dropped: a control frame's payload is normally empty.
// `padded`: READ_PADDING readable bytes follow the payload, so the reader needs no copy of it.
std::optional<WsMessage> read_payload(std::string_view payload, bool needs_check, DropReport* drops,
                                      bool padded = false) {
    if (needs_check && !is_utf8(payload)) {
        if (drops) drops->dropped("binary message is not UTF-8");
        return std::nullopt;
    }
    std::string reason;
    auto message = padded ? read_padded_ws_message(payload, drops ? &reason : nullptr)
                          : read_ws_message(payload, drops ? &reason : nullptr);
    if (!message && drops) drops->dropped(reason);
    return message;
}

// Lookup, TCP connect, TLS and upgrade under one deadline on the TCP stream.
// The deadline is set before the lookup so that a slow lookup uses up the same
// budget; the lookup itself cannot be cut short (the system resolver runs to
// its own end), so the next step then fails at once. Gives the reason of a
// failure, or nothing once the connection is open.
template <class Ws>
asio::awaitable<std::optional<Failure>> open_stream(Ws& ws, const WsEndpoint& ep, const FeedAttempts& feed) {
    auto& lowest = beast::get_lowest_layer(ws);
    lowest.expires_after(feed.timings().connect_limit);

    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolve_ec, results] =
        co_await resolver.async_resolve(ep.host, ep.port, tcp::resolver::numeric_service, NOTHROW);
    if (resolve_ec == asio::error::host_not_found || resolve_ec == asio::error::no_data)
        co_return Failure{FailureKind::NameNotFound,
                          "name not found: " + ep.host + " (" + feed.safe(resolve_ec.message()) + ")"};
    if (resolve_ec) co_return step_failed(feed, "the name lookup of " + ep.host, resolve_ec);
    // Each address in the order returned; the first that answers is used. The socket is opened here,
    // close-on-exec: Asio's own open would leave it to a command the client starts.
    beast::error_code connect_ec = asio::error::not_found;
    for (const auto& entry : results) {
        beast::error_code ignored;
        lowest.socket().close(ignored);
        open_cloexec(lowest.socket(), entry.endpoint().protocol(), connect_ec);
        if (connect_ec) continue;
        std::tie(connect_ec) = co_await lowest.async_connect(entry.endpoint(), NOTHROW);
        if (!connect_ec || connect_ec == beast::error::timeout) break;
    }
    if (connect_ec) co_return step_failed(feed, "connect", connect_ec);

    if constexpr (IS_TLS<Ws>) {
        SSL* ssl = ws.next_layer().native_handle();
        // Without the host check any certificate the trust store vouches for would do.
        if (SSL_set1_host(ssl, ep.host.c_str()) != 1)
            co_return Failure{FailureKind::Network, "TLS set-up failed (host name)"};
        if (!ep.host_is_ip && SSL_set_tlsext_host_name(ssl, ep.host.c_str()) != 1)
            co_return Failure{FailureKind::Network, "TLS set-up failed (server name)"};
        auto [ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, NOTHROW);
        if (ec) {
            if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK)
                co_return Failure{FailureKind::TlsVerification,
                                  std::string("TLS verification failed: ") + X509_verify_cert_error_string(verify)};
            co_return step_failed(feed, "the TLS handshake", ec, FailureKind::TlsHandshake);
        }
    }

    websocket::response_type response;
    auto [ec] = co_await ws.async_handshake(response, ep.host_header, ep.target, NOTHROW);
    if (ec == websocket::error::upgrade_declined) {
        co_return Failure{FailureKind::HttpStatus,
                          "upgrade refused with HTTP " + std::to_string(response.result_int()) + " " +
                              feed.safe(std::string_view(response.reason().data(), response.reason().size())),
                          static_cast<int>(response.result_int())};
    }
    if (ec) co_return step_failed(feed, "the upgrade", ec, FailureKind::ProtocolError);

    // From here keep_alive keeps the time of an open connection; the WebSocket
    // stream bounds only a closing handshake, by the same limit.
    lowest.expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = feed.timings().idle_limit;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    co_return std::nullopt;
}

// When the open connection last received anything: a data frame, a ping, a pong or a close.
struct Liveness {
    Clock::time_point last_received = Clock::now();
};

// Pings after a third of the idle limit without a frame, again a third later, and ends the
// connection once the whole limit has passed in silence: its text is the reason. The socket is
// closed, so the pending read fails at once. Completes early only when cancelled (the read ended).
template <class Ws>
asio::awaitable<Failure> keep_alive(Ws& ws, const Liveness& live, const FeedAttempts& feed) {
    const auto limit = feed.timings().idle_limit;
    const auto ping_every = limit / 3;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    Clock::time_point last_ping = live.last_received;
    for (;;) {
        const auto quiet_since = std::max(live.last_received, last_ping);
        timer.expires_at(std::min(quiet_since + ping_every, live.last_received + limit));
        if (auto [ec] = co_await timer.async_wait(NOTHROW); ec) co_return Failure{};
        const auto now = Clock::now();
        if (now - live.last_received >= limit) {
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
            co_return Failure{FailureKind::Idle,
                              "idle limit (nothing received for " + std::to_string(limit.count()) + " ms)"};
        }
        if (now - quiet_since < ping_every) continue;
        last_ping = now;
        // A failed ping is seen by the read as well, which then ends the connection.
        if (auto [ec] = co_await ws.async_ping({}, NOTHROW); ec) {
            timer.expires_at(Clock::time_point::max());
            co_await timer.async_wait(NOTHROW);
            co_return Failure{};
        }
    }
}

// Why an open connection ended.
template <class Ws>
Failure end_reason(const Ws& ws, const beast::error_code& ec, const FeedAttempts& feed) {
    if (ec == websocket::error::closed) {
        const auto& close = ws.reason();
        return {FailureKind::ClosedByServer, "closed by the server with code " + std::to_string(close.code) + " \"" +
                                                 feed.safe(std::string_view(close.reason.data(), close.reason.size())) +
                                                 "\""};
    }
    if (ec == websocket::error::message_too_big) return {FailureKind::ProtocolError, "message over the 64 MiB limit"};
    return {FailureKind::Network, "connection lost (" + feed.safe(ec.message()) + ")"};
}

template <class Ws>
asio::awaitable<Failure> read_messages(Ws& ws, FeedAttempts& feed, Liveness& live) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await ws.async_read_some(buffer, 0, NOTHROW);
        if (ec) co_return end_reason(ws, ec, feed);
        live.last_received = Clock::now();
        if (!ws.is_message_done()) continue;
        // Spare bytes after the message let the reader parse it where it is, without a copy.
        const auto spare = buffer.prepare(READ_PADDING);
        std::memset(spare.data(), 0, spare.size());
        const auto data = buffer.cdata();
        const bool large = data.size() >= LARGE_MESSAGE;
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        // What apply_ws_message does, in its two steps, so that the text can go between them.
        auto message = read_payload(text, ws.got_binary(), &feed.drops(), true);
        feed.received(text, message.has_value(), ws.got_binary(), live.last_received);
        if (large)
            buffer = beast::flat_buffer{};
        else
            buffer.clear();
        if (message) apply_message(feed.app(), std::move(*message));
        if (large) malloc_trim(0);
    }
}

template <class Ws>
asio::awaitable<Failure> run_stream(Ws& ws, const WsEndpoint& ep, FeedAttempts& feed) {
    ws.read_message_max(MESSAGE_LIMIT);
    Liveness live;
    // Runs inside the pending read, on the strand; it never touches the stream.
    ws.control_callback([app = feed.app(), &live](websocket::frame_type kind, beast::string_view payload) {
        live.last_received = Clock::now();
        // Beast has already checked that a close reason is UTF-8.
        auto message = read_payload(std::string_view(payload.data(), payload.size()),
                                    kind != websocket::frame_type::close, nullptr);
        if (message) apply_message(app, std::move(*message));
    });
    std::optional<Failure> failure = co_await open_stream(ws, ep, feed);
    if (!failure) {
        feed.opened();
        live.last_received = Clock::now();
        auto ended = co_await (read_messages(ws, feed, live) || keep_alive(ws, live, feed));
        failure = std::visit([](Failure& end) { return std::move(end); }, ended);
    }
    // The stream is not used again.
    ws.control_callback();
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    co_return std::move(*failure);
}

template <class Ws>
asio::awaitable<Failure> run_tls_or_plain(WsEndpoint ep, FeedAttempts& feed) {
    const auto ex = co_await asio::this_coro::executor;
    if constexpr (IS_TLS<Ws>) {
        // Declared before the stream built on it, so that it outlives it.
        asio::ssl::context context(asio::ssl::context::tls_client);
        context.set_default_verify_paths();
        context.set_verify_mode(asio::ssl::verify_peer);
        Ws ws(ex, context);
        co_return co_await run_stream(ws, ep, feed);
    } else {
        Ws ws(ex);
        co_return co_await run_stream(ws, ep, feed);
    }
}

// One attempt: every operation of it, Beast's own timers and pings included, runs on the strand
// FeedAttempts::run gives it.
asio::awaitable<Failure> ws_attempt(std::optional<WsEndpoint> endpoint, FeedAttempts& feed) {
    if (!endpoint)
        co_return Failure{FailureKind::BadUrl, "the URL cannot be read (scheme ws or wss and a host are needed)"};
    if (endpoint->tls) co_return co_await run_tls_or_plain<TlsWs>(std::move(*endpoint), feed);
    co_return co_await run_tls_or_plain<PlainWs>(std::move(*endpoint), feed);
}

}  // namespace

asio::awaitable<void> ws_consumer_loop(std::string url, AppHandle app, FeedTimings timings) {
    const auto endpoint = parse_ws_url(url);
    FeedAttempts feed(Transport::Ws, std::move(app), timings, api_key_values(url));
    const auto make_attempt = [&] { return ws_attempt(endpoint, feed); };
    co_await run_attempts(feed, feed.shown(redact_api_key(url)), make_attempt);
}

}  // namespace tw
