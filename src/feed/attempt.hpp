#pragma once
// The life of a feed's connection attempts, the same for every transport: the log's lines, the
// recording's marks, `connected`, the kind of failure that ended an attempt, and the pause before the
// next. A transport adds only its own connect and read: one attempt that calls opened() once its
// connection is open, received() for each message, and completes with the failure that ended it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connlog/connection_log.hpp"
#include "connlog/failure.hpp"
#include "connlog/transport.hpp"
#include "feed/timings.hpp"
#include "model/app.hpp"

namespace tw {

class FeedAttempts {
public:
    // `secrets`: the API key in every form the transport sends it; none of them reaches the log.
    FeedAttempts(Transport transport, AppHandle app, FeedTimings timings, std::vector<std::string> secrets);
    FeedAttempts(const FeedAttempts&) = delete;
    FeedAttempts& operator=(const FeedAttempts&) = delete;

    const AppHandle& app() const { return app_; }
    const FeedTimings& timings() const { return timings_; }
    // Counts the messages the feed drops as invalid, for the log.
    DropReport& drops() { return drops_; }
    // Outside text (a server's reason or reply, a system message) as a log line may hold it: every form
    // of the key hidden, control bytes escaped, cut after SERVER_TEXT_LIMIT bytes.
    std::string safe(std::string_view outside_text) const;
    // A URL as the log shows it: the key hidden, no limit.
    std::string shown(std::string_view url) const;

    // The next attempt begins: not connected, "connecting to URL".
    void start(std::string_view shown_url);
    // The attempt's connection is open: connected, "connected", the recording's connect.
    void opened();
    // A message the transport received whole at `arrived`; `read_ok`: the client read it.
    void received(std::string_view payload, bool read_ok, bool binary_frame,
                  std::chrono::steady_clock::time_point arrived) const;
    // The attempt ended: not connected, the recording's disconnect, the drops counted so far, the log's
    // "ended" (it had opened) or "failed" line, which the line at quitting repeats, and "reconnecting".
    void ended(const Failure& failure);

    // Runs one attempt on a strand of its own (the multi-threaded runtime never runs two of its steps
    // at once); a throw inside it (out of memory, say) ends only that attempt.
    boost::asio::awaitable<Failure> run(boost::asio::awaitable<Failure> attempt);

private:
    Transport transport_;
    AppHandle app_;
    FeedTimings timings_;
    std::vector<std::string> secrets_;
    DropReport drops_;
    std::uint64_t number_ = 0;
    bool open_ = false;
};

// Never completes: each attempt that `make_attempt()` gives (an awaitable of the failure that ended it),
// then the retry delay, forever.
template <class MakeAttempt>
boost::asio::awaitable<void> run_attempts(FeedAttempts& feed, std::string shown_url, MakeAttempt make_attempt) {
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    for (;;) {
        feed.start(shown_url);
        feed.ended(co_await feed.run(make_attempt()));
        pause.expires_after(feed.timings().retry_delay);
        co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

}  // namespace tw
