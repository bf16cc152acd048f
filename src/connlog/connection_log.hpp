#pragma once
// The connection log: off unless opened (the program opens it when
// TAPEWATCHER_LOG names a file). Each feed appends one timestamped line per
// connection attempt, per outcome with its reason, per reconnect, and at most
// once a second a count of the messages it dropped as invalid. Every function
// may be called from any thread; a line is appended with one write(2), so
// lines never interleave.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connlog/failure.hpp"
#include "connlog/secret_filter.hpp"
#include "connlog/transport.hpp"

namespace tw {

// Appends to `path` from now on (opened by open_append_file: created with mode
// 0600 when missing, a regular file only, never through a link, never waiting),
// replacing any log opened before. On failure the log is off and the result
// says why ("PATH: No such file or directory").
std::optional<std::string> open_connection_log(const std::string& path);
void close_connection_log();
bool connection_log_on();

// "2026-01-02T15:04:05.123Z " + text + "\n", unless the log is off. `text`
// must already be safe (see log_safe) and hold no line feed.
void log_line(std::string_view text);

// The most a server's text (a reason, a reply) takes of a log line or of the
// line written at quitting, as it stands there: a server may send kilobytes.
inline constexpr std::size_t SERVER_TEXT_LIMIT = 300;

// Outside text (a server's close reason or reply, a URL) as it may stand in a
// log line: every form of every non-empty secret becomes "***" (SecretFilter),
// then the log's rule applies (log_text in base/safe_text.hpp: bytes outside
// printable ASCII and the backslash as \xNN, cut to `limit` bytes with "…").
std::string log_safe(std::string_view text, std::span<const std::string> secrets = {},
                     std::size_t limit = std::string::npos);

// The lines every feed writes (through its attempt lifecycle, feed/attempt.hpp); attempts count from 1.
// `url` and the failure's text went through log_safe.
void log_attempt_start(Transport transport, std::uint64_t attempt, std::string_view url);
void log_attempt_open(Transport transport, std::uint64_t attempt);
// `was_open`: the attempt had connected ("ended: ...") or not ("failed: ...").
void log_attempt_end(Transport transport, std::uint64_t attempt, bool was_open, const Failure& failure);
void log_reconnect(Transport transport, std::chrono::milliseconds delay);

// The latest attempt that ended, as log_attempt_end was told of it; kept
// whether or not the log is on, for the line the program writes when it quits
// while not connected.
struct AttemptEnd {
    Transport transport = Transport::Ws;
    std::uint64_t attempt = 0;
    bool was_open = false;
    Failure failure;
};
std::optional<AttemptEnd> last_attempt_end();
// Forgets it (tests).
void clear_last_attempt_end();

// Advice for the usual cause of an attempt's failure, by its kind, or nothing.
std::optional<std::string_view> failure_hint(const AttemptEnd& end);

// The one line written on standard error when the program quits while not
// connected: why the last attempt failed, in the log's words, and a hint.
std::string not_connected_line(const std::optional<AttemptEnd>& last);

// Counts the messages one feed drops as invalid and writes them at most once
// a second, with the reason of the first one since the last line. What is
// counted is written within a second whether or not more messages come (a
// thread of the log's own writes it), when the feed calls flush() at the end
// of a connection, and when the log closes (the program quits). Any thread may
// call it.
class DropReport {
public:
    explicit DropReport(Transport transport);
    // Writes what is counted.
    ~DropReport();
    DropReport(const DropReport&) = delete;
    DropReport& operator=(const DropReport&) = delete;

    void dropped(std::string_view reason);
    // Writes what is counted, if anything: at the end of a connection.
    void flush();

private:
    using Clock = std::chrono::steady_clock;
    friend struct DropReporter;
    void flush_locked();
    // When what is counted is due to be written, if anything is counted.
    std::optional<Clock::time_point> due() const;

    mutable std::mutex mutex_;
    Transport transport_;
    std::uint64_t count_ = 0;
    std::string first_reason_;
    std::optional<Clock::time_point> last_line_;
};

}  // namespace tw
