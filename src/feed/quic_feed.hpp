#pragma once
// The QUIC feed: one connection to the scanner server at a time, authenticated
// with a one-line request, then one feed record per server-opened
// unidirectional stream, each handed to the model in stream order.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "model/app.hpp"

namespace tw {

// Why a transport step failed. The reconnect loop drops it unread; tests read it.
struct QuicError {
    std::string message;
    bool operator==(const QuicError&) const = default;
};

template <class T>
using QuicResult = std::variant<T, QuicError>;

struct QuicTimings {
    std::chrono::milliseconds retry_delay{5000};
    // Advertised to the server and enforced locally: a silent server ends the attempt.
    std::chrono::milliseconds idle_timeout{30000};
};

// Where to connect and the name the server's certificate must carry.
struct QuicTarget {
    boost::asio::ip::udp::endpoint address;
    std::string server_name;
};

inline constexpr std::string_view quic_alpn = "quorvalen-scanner";
inline constexpr std::size_t quic_reply_limit = 4096;
inline constexpr std::uint32_t quic_record_limit = 2000000;

// "quic://HOST:PORT", "quic://A.B.C.D:PORT" or "quic://[V6]:PORT". A host name
// is looked up with the system resolver (a blocking call); the first address wins.
QuicResult<QuicTarget> parse_quic_url(std::string_view url);

// The authentication line. The key is escaped as a JSON string so that no key
// can change the shape of the request.
std::string quic_auth_request(std::string_view api_key);

// The decoder's message when the bytes are not valid UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

// ---- transport operations (ngtcp2 + GnuTLS driven from Asio) ----
//
// Every operation on one connection must run on one strand (or a single
// thread): the connection is driven from whichever operation is waiting.

struct QuicConnection;
struct QuicConnectionClose {
    void operator()(QuicConnection* connection) const noexcept;  // closes with application error 0
};
using QuicConnectionPtr = std::unique_ptr<QuicConnection, QuicConnectionClose>;

struct QuicStream {
    QuicConnection* connection = nullptr;
    std::int64_t id = -1;
};

// Fresh UDP endpoint (of the server address's family), TLS session verified
// against the system trust store for target.server_name, ALPN "quorvalen-scanner"
// only; completes once the handshake has completed.
boost::asio::awaitable<QuicResult<QuicConnectionPtr>> quic_connect(QuicTarget target,
                                                                   std::chrono::milliseconds idle_timeout);

boost::asio::awaitable<QuicResult<QuicStream>> quic_open_bidi_stream(QuicConnection& connection);

// Completes once every byte has been handed to the connection; the sending
// side stays open.
boost::asio::awaitable<std::optional<QuicError>> quic_write_all(QuicStream stream, std::string data);

// Fails if the stream ends or is reset before out is full.
boost::asio::awaitable<std::optional<QuicError>> quic_read_exact(QuicStream stream, std::span<char> out);

// The next unidirectional stream the server opened, strictly in stream-id
// order; waits until it exists. Fails only when the connection has ended.
boost::asio::awaitable<QuicResult<QuicStream>> quic_accept_uni_stream(QuicConnection& connection);

// Never reads the stream again: its buffered bytes are dropped and the server
// is asked to stop sending.
void quic_release_stream(QuicStream stream);

// ---- the feed ----

// One line without its line feed, at most quic_reply_limit bytes, read one byte
// at a time so that nothing after the line feed is taken.
boost::asio::awaitable<QuicResult<std::string>> quic_read_line(QuicStream stream);

// Applies one record per accepted stream until accepting fails; completes with
// "QUIC uni stream error: ...".
boost::asio::awaitable<QuicError> quic_receive_records(QuicConnection& connection, AppHandle app);

// One attempt: completes only with the failure that ended it.
boost::asio::awaitable<QuicError> quic_connect_and_consume(std::string quic_url, std::string api_key, AppHandle app,
                                                           QuicTimings timings = {});

// Never completes: attempt, clear `connected`, wait the retry delay, forever.
boost::asio::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key, AppHandle app,
                                                QuicTimings timings = {});

}  // namespace tw
