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

#include "feed/attempt.hpp"
#include "feed/quic_record.hpp"
#include "feed/quic_transport.hpp"
#include "feed/timings.hpp"
#include "model/app.hpp"

namespace tw {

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

// One attempt, the feed's number()th: connect (feed.timings().quic_idle_timeout advertised, every wait
// held to idle_limit), authenticate, then one record per accepted stream, in stream order, until
// accepting fails ("QUIC uni stream error: ..."). Each record is copied into its own buffer as its bytes
// arrive; a stream that ends or is reset early, or announces more than QUIC_RECORD_LIMIT bytes, costs only
// itself. Completes only with the failure that ended it, its text not yet made safe for the log; run it
// with FeedAttempts::run, on a strand of its own.
boost::asio::awaitable<QuicError> quic_connect_and_consume(std::string quic_url, std::string api_key,
                                                           FeedAttempts& feed);

// Never completes: attempt, wait the retry delay, forever.
boost::asio::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key, AppHandle app,
                                                FeedTimings timings = {});

}  // namespace tw
