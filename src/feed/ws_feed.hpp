#pragma once
// The WebSocket feed: keeps one connection to the scanner server and hands
// every message to the model.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "model/app.hpp"

namespace tw {

struct FeedTimings {
    std::chrono::milliseconds retry_delay{5000};
    std::chrono::milliseconds connect_limit{30000};  // lookup + connect + TLS + upgrade, one deadline
    // Not read: the WebSocket stream pings after half the idle limit and has no
    // setting of its own for when. Kept because existing callers still set it.
    std::chrono::milliseconds ping_after{15000};
    std::chrono::milliseconds idle_limit{30000};  // nothing received for this long ends the connection
};

// The URL the WebSocket feed requests: the --url text, and the API key as the
// query parameter "api_key", percent-encoded.
std::string ws_request_url(std::string_view url, const std::optional<std::string>& api_key);

// Never completes: connect, read, reconnect after the retry delay, forever.
boost::asio::awaitable<void> ws_consumer_loop(std::string url, AppHandle app, FeedTimings timings = {});

}  // namespace tw
