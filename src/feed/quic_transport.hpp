#pragma once
// The QUIC transport under the feed: ngtcp2 with its GnuTLS crypto helper,
// driven from Asio. It knows streams and bytes, nothing of records or of the
// model.
//
// Every operation on one connection must run on one strand (or a single
// thread): there is no background task, the connection is driven from
// whichever operation is waiting.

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

#include "connlog/failure.hpp"

namespace tw {

// Why a transport step failed: the log's words (the server's text in them not yet made safe) and the kind.
struct QuicError {
    std::string message;
    FailureKind kind = FailureKind::Network;
    bool operator==(const QuicError&) const = default;
};

template <class T>
using QuicResult = std::variant<T, QuicError>;

// Where to connect and the name the server's certificate must carry.
struct QuicTarget {
    boost::asio::ip::udp::endpoint address;
    std::string server_name;
};

inline constexpr std::string_view QUIC_ALPN = "quorvalen-scanner";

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
//
// Flow control: credit goes back to the server only as bytes are read, so the
// bytes held for unread streams stay within their small windows whatever the
// server sends.
//
// idle_limit: a read that gets no byte for this long, or an accept that
// waits this long for a stream the server owes (it has opened later ones),
// ends the connection with "no progress for N ms". Zero turns it off. QUIC
// keep-alives keep a stuck connection from idling out; this does not.
boost::asio::awaitable<QuicResult<QuicConnectionPtr>> quic_connect(QuicTarget target,
                                                                   std::chrono::milliseconds idle_timeout,
                                                                   std::chrono::milliseconds idle_limit);

boost::asio::awaitable<QuicResult<QuicStream>> quic_open_bidi_stream(QuicConnection& connection);

// Completes once every byte has been handed to the connection; the sending
// side stays open.
boost::asio::awaitable<std::optional<QuicError>> quic_write_all(QuicStream stream, std::string data);

// At least one byte and at most out.size(), as soon as any is there. Fails
// when the stream ends or is reset with nothing left to read.
boost::asio::awaitable<QuicResult<std::size_t>> quic_read_some(QuicStream stream, std::span<char> out);

// Fails if the stream ends or is reset before out is full.
boost::asio::awaitable<std::optional<QuicError>> quic_read_exact(QuicStream stream, std::span<char> out);

// The next unidirectional stream the server opened, strictly in stream-id
// order; waits until it exists. Fails only when the connection has ended.
boost::asio::awaitable<QuicResult<QuicStream>> quic_accept_uni_stream(QuicConnection& connection);

// Never reads the stream again: its buffered bytes are dropped and the server
// is asked to stop sending.
void quic_release_stream(QuicStream stream);

}  // namespace tw
