#pragma once
// The WebSocket feed: keeps one connection to the scanner server and hands
// every message to the model.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "feed/timings.hpp"
#include "model/app.hpp"

namespace tw {

// The URL the WebSocket feed requests: the --url text, and the API key as the
// query parameter "api_key", percent-encoded. With a key, a fragment ("#...")
// is left out: it is never sent, and the key after it would not be either.
std::string ws_request_url(std::string_view url, const std::optional<std::string>& api_key);

// Never completes: connect, read, reconnect after the retry delay, forever.
boost::asio::awaitable<void> ws_consumer_loop(std::string url, AppHandle app, FeedTimings timings = {});

}  // namespace tw
