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

#include "feed/quic_record.hpp"
#include "feed/quic_transport.hpp"
#include "feed/timings.hpp"
#include "model/app.hpp"

namespace tw {

struct QuicTimings {
    std::chrono::milliseconds retry_delay{RETRY_DELAY};
    // Advertised to the server and enforced by the library.
    std::chrono::milliseconds idle_timeout{10000};
    // Every wait of an attempt (the handshake, a stream to open, the auth line
    // to hand over, the auth reply, a started or awaited record): with no
    // progress for this long the connection is ended and the loop reconnects.
    // Nothing received at all for this long ends it too: keep-alives every
    // third of it make a server that is there answer, so a dead path shows as
    // "Disconnected" within this limit, while a shorter outage is ridden out.
    std::chrono::milliseconds progress_timeout{IDLE_LIMIT};
};

inline constexpr std::size_t QUIC_REPLY_LIMIT = 4096;

// "quic://HOST:PORT", "quic://A.B.C.D:PORT" or "quic://[V6]:PORT". A host name
// is looked up with the system resolver (a blocking call); the first address wins.
QuicResult<QuicTarget> parse_quic_url(std::string_view url);

// The authentication line. The key is escaped as a JSON string so that no key
// can change the shape of the request.
std::string quic_auth_request(std::string_view api_key);

// The decoder's message when the bytes are not valid UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

// ---- the feed ----

// One line without its line feed, at most QUIC_REPLY_LIMIT bytes, read one byte
// at a time so that nothing after the line feed is taken.
boost::asio::awaitable<QuicResult<std::string>> quic_read_line(QuicStream stream);

// Applies one record per accepted stream, in stream order, until accepting
// fails; completes with "QUIC uni stream error: ...". Each record is copied
// into its own buffer as its bytes arrive; a stream that ends or is reset
// early, or announces more than QUIC_RECORD_LIMIT bytes, costs only itself.
boost::asio::awaitable<QuicError> quic_receive_records(QuicConnection& connection, AppHandle app);

// One attempt, the `attempt_number`th (the log's "quic attempt N: connected"): completes only with the failure
// that ended it.
boost::asio::awaitable<QuicError> quic_connect_and_consume(std::string quic_url, std::string api_key, AppHandle app,
                                                           QuicTimings timings = {}, std::uint64_t attempt_number = 1);

// Never completes: attempt, clear `connected`, wait the retry delay, forever.
boost::asio::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key, AppHandle app,
                                                QuicTimings timings = {});

}  // namespace tw
