/*
 * Keeps one feed's connected flag, log lines and recording marks in step through its connection
 * attempts. run_attempts in the header drives the cycle: start, then run, during which the
 * transport calls opened and received, then ended, then the pause.
 */
#include "feed/attempt.hpp"

#include <exception>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "connlog/secret_filter.hpp"
#include "recording/recorder.hpp"

namespace tw {

namespace asio = boost::asio;

FeedAttempts::FeedAttempts(Transport transport, AppHandle app, FeedTimings timings, std::vector<std::string> secrets)
    : transport_(transport), app_(std::move(app)), timings_(timings), secrets_(std::move(secrets)), drops_(transport) {}

std::string FeedAttempts::safe(std::string_view outside_text) const {
    return log_safe(outside_text, secrets_, SERVER_TEXT_LIMIT);
}

std::string FeedAttempts::shown(std::string_view url) const { return log_safe(url, secrets_); }

void FeedAttempts::start(std::string_view shown_url) {
    ++number_;
    // Cleared here and set only in opened, so that ended can tell a connection that was lost from
    // one that was never made.
    open_ = false;
    set_connected(app_, false);
    log_attempt_start(transport_, number_, shown_url);
}

void FeedAttempts::opened() {
    open_ = true;
    set_connected(app_, true);
    log_attempt_open(transport_, number_);
    record_connect(transport_);
}

void FeedAttempts::received(std::string_view payload, bool read_ok, bool binary_frame,
                            std::chrono::steady_clock::time_point arrived) const {
    record_message(transport_, payload, read_ok, binary_frame, arrived);
}

void FeedAttempts::ended(const Failure& failure) {
    set_connected(app_, false);
    record_disconnect(transport_);
    // Drops still waiting for their line are written first, so they stand above the end line of
    // this attempt.
    drops_.flush();
    log_attempt_end(transport_, number_, open_, failure);
    log_reconnect(transport_, timings_.retry_delay);
}

asio::awaitable<Failure> FeedAttempts::run(asio::awaitable<Failure> attempt) {
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // as_tuple delivers a throw as the value `thrown`, so run_attempts still reaches ended and the
    // next try instead of being unwound.
    auto [thrown, failure] = co_await asio::co_spawn(strand, std::move(attempt), asio::as_tuple(asio::use_awaitable));
    if (thrown) co_return Failure{FailureKind::Network, "internal failure"};
    co_return failure;
}

}  // namespace tw
