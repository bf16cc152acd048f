/*
 * Writes timestamped lines to one process-wide append-only file, and remembers how the latest
 * attempt ended even while that file is closed. Lines pass through log_line, which formats outside
 * the file's mutex and writes under it. Dropped messages are counted in each DropReport, and a
 * background thread, running between open and close, writes counts that no later drop would push
 * out. Locks nest in one order: the reporter's mutex, then a report's, then the file's; taking
 * them the other way round could deadlock.
 */
#include "connlog/connection_log.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/file_io.hpp"
#include "base/safe_text.hpp"
#include "base/utc_time.hpp"
#include "connlog/append_file.hpp"

namespace tw {

namespace {

// The one log of the process. The descriptor is only used under the mutex, so
// a close never races a write; `on` spares callers the formatting when off.
struct LogFile {
    std::mutex mutex;
    int fd = -1;
    // Changed only under the mutex, together with `fd`, but read without it. A caller that saw
    // true may therefore find the file closed by the time it has the lock.
    std::atomic<bool> on{false};
};

LogFile& log_file() {
    static LogFile file;
    return file;
}

void close_locked(LogFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    file.on.store(false);
}

}  // namespace

namespace {

// The thread that writes the drops no message comes to write runs while the log is open (below).
void start_drop_reporter();
void stop_drop_reporter();

}  // namespace

std::optional<std::string> open_connection_log(const std::string& path) {
    // What the log open before counted goes there.
    stop_drop_reporter();
    auto opened = open_append_file(path);
    auto& file = log_file();
    std::unique_lock lock(file.mutex);
    // The old file is closed even when the new one failed to open, so a failure leaves the log off
    // instead of writing on to the previous path.
    close_locked(file);
    if (auto* error = std::get_if<std::string>(&opened)) return std::move(*error);
    const AppendFile& opened_file = std::get<AppendFile>(opened);
    file.fd = opened_file.fd;
    file.on.store(true);
    // log_line takes this same mutex, which is not recursive: holding it any longer would deadlock
    // on the mode line below.
    lock.unlock();
    if (opened_file.old_mode)
        log_line("connection log " + log_safe(path) + ": " + mode_change_text(*opened_file.old_mode));
    start_drop_reporter();
    return std::nullopt;
}

void close_connection_log() {
    // Must come before the close: it writes the pending counts, and log_line discards text once
    // the log is off.
    stop_drop_reporter();
    auto& file = log_file();
    std::lock_guard lock(file.mutex);
    close_locked(file);
}

bool connection_log_on() { return log_file().on.load(); }

void log_line(std::string_view text) {
    if (!connection_log_on()) return;
    std::string line = rfc3339(std::chrono::system_clock::now());
    line += ' ';
    line += text;
    line += '\n';
    auto& file = log_file();
    std::lock_guard lock(file.mutex);
    // The check at the top ran without the lock, so the log may have been closed since.
    if (file.fd < 0) return;
    // A full disk loses (part of) a line; the feed goes on.
    write_all(file.fd, line);
}

// Secrets are hidden before log_text escapes and cuts, as either step could change a secret's form
// or split it. `scratch` has to live through the whole expression, because the view that hide
// returns may point into it.
std::string log_safe(std::string_view text, std::span<const std::string> secrets, std::size_t limit) {
    std::string scratch;
    return log_text(SecretFilter(secrets).hide(text, scratch), limit);
}

void log_attempt_start(Transport transport, std::uint64_t attempt, std::string_view url) {
    if (!connection_log_on()) return;
    log_line(std::string(transport_name(transport)) + " attempt " + std::to_string(attempt) + ": connecting to " +
             std::string(url));
}

void log_attempt_open(Transport transport, std::uint64_t attempt) {
    if (!connection_log_on()) return;
    log_line(std::string(transport_name(transport)) + " attempt " + std::to_string(attempt) + ": connected");
}

namespace {

// Has a mutex of its own, so recording or reading an ending never waits for a write to the log
// file.
struct LastEnd {
    std::mutex mutex;
    std::optional<AttemptEnd> end;
};

LastEnd& last_end() {
    static LastEnd last;
    return last;
}

}  // namespace

std::optional<AttemptEnd> last_attempt_end() {
    auto& last = last_end();
    std::lock_guard lock(last.mutex);
    return last.end;
}

void clear_last_attempt_end() {
    auto& last = last_end();
    std::lock_guard lock(last.mutex);
    last.end.reset();
}

// The ending is stored before the check for an open log, since not_connected_line needs it either
// way. The inner block releases that lock before the line is written.
void log_attempt_end(Transport transport, std::uint64_t attempt, bool was_open, const Failure& failure) {
    {
        auto& last = last_end();
        std::lock_guard lock(last.mutex);
        last.end = AttemptEnd{transport, attempt, was_open, failure};
    }
    if (!connection_log_on()) return;
    log_line(std::string(transport_name(transport)) + " attempt " + std::to_string(attempt) +
             (was_open ? ": ended: " : ": failed: ") + failure.text);
}

void log_reconnect(Transport transport, std::chrono::milliseconds delay) {
    if (!connection_log_on()) return;
    log_line(std::string(transport_name(transport)) + ": reconnecting in " + std::to_string(delay.count()) + " ms");
}

namespace {

constexpr std::string_view API_KEY_HINT =
    "check the API key (--api-key, TAPEWATCHER_API_KEY or the config file's api_key)";
constexpr std::string_view HOST_HINT = "check the host name in the URL";
constexpr std::string_view SILENT_HINT = "the server does not answer: check the host, the port and the network";

}  // namespace

// The views returned point at string literals, so they stay valid after `end` is gone. Nullopt
// means there is no advice to add, as for an HTTP status of 500.
std::optional<std::string_view> failure_hint(const AttemptEnd& end) {
    switch (end.failure.kind) {
        case FailureKind::Refused: return "is the server running, on that host and port?";
        case FailureKind::NameNotFound: return HOST_HINT;
        case FailureKind::TlsVerification:
            return "check the host name in the URL, and that the server's certificate is trusted for it";
        case FailureKind::TlsHandshake:
            // A QUIC server always speaks TLS.
            if (end.transport != Transport::Ws) return std::nullopt;
            return "the server may not speak TLS: a plain server takes ws:// instead of wss://";
        case FailureKind::HttpStatus:
            if (end.failure.http_status == 401 || end.failure.http_status == 403) return API_KEY_HINT;
            if (end.failure.http_status == 404) return "check the path in the URL (the scanner's is /api/ws/scanner)";
            return std::nullopt;
        case FailureKind::AuthRefused: return API_KEY_HINT;
        case FailureKind::NoProgress:
        case FailureKind::Idle: return SILENT_HINT;
        case FailureKind::BadUrl: return "check the URL (ws://HOST[:PORT]/PATH, wss://..., or quic://HOST:PORT)";
        case FailureKind::ProtocolError:
        case FailureKind::ClosedByServer:
        case FailureKind::Network: return std::nullopt;
    }
    return std::nullopt;
}

std::string not_connected_line(const std::optional<AttemptEnd>& last) {
    if (!last) return "tapewatcher: not connected: the first connection attempt had not ended";
    std::string line = "tapewatcher: not connected: " + std::string(transport_name(last->transport)) + " attempt " +
                       std::to_string(last->attempt) + (last->was_open ? " ended: " : " failed: ") + last->failure.text;
    if (const auto hint = failure_hint(*last)) line += " (" + std::string(*hint) + ")";
    return line;
}

// The thread that writes the counts no message comes to write: it sleeps until the earliest count
// falls due, and without a deadline while nothing is counted. It runs while the log is open.
struct DropReporter {
    std::mutex mutex;
    std::condition_variable wake;
    // Not owned. Each report adds itself when constructed and removes itself when destroyed, both
    // under `mutex`, so a pointer found here while holding it is alive.
    std::vector<DropReport*> reports;
    std::thread thread;
    bool stopping = false;

    // Each pass writes the counts already due and finds the earliest deadline among the rest. The
    // mutex is held except while waiting, and every wake-up, spurious or not, simply scans again.
    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            std::optional<DropReport::Clock::time_point> earliest;
            const auto now = DropReport::Clock::now();
            for (DropReport* report : reports) {
                const auto due = report->due();
                if (!due) continue;
                if (*due <= now) {
                    // due() has released the report's mutex, so its feed may have written the
                    // count in between; flush_locked then finds zero and writes nothing.
                    std::lock_guard report_lock(report->mutex_);
                    report->flush_locked();
                } else if (!earliest || *due < *earliest) {
                    earliest = due;
                }
            }
            if (earliest)
                wake.wait_until(lock, *earliest);
            else
                wake.wait(lock);
        }
    }

    // A report has a count that falls due: the sleep may need to end sooner.
    void notify() {
        // Taking the mutex keeps the signal from falling between the thread's scan and its wait,
        // where it would be lost and the new deadline missed.
        std::lock_guard lock(mutex);
        wake.notify_one();
    }

    void flush_all() {
        std::lock_guard lock(mutex);
        for (DropReport* report : reports) report->flush();
    }
};

namespace {

DropReporter& drop_reporter() {
    // Never destroyed: a feed's report may outlive the statics.
    static auto* reporter = new DropReporter;
    return *reporter;
}

void start_drop_reporter() {
    DropReporter& r = drop_reporter();
    std::lock_guard lock(r.mutex);
    // A thread already running is kept: assigning over a joinable std::thread would terminate the
    // program.
    if (r.thread.joinable()) return;
    r.stopping = false;
    r.thread = std::thread([&r] { r.run(); });
    pthread_setname_np(r.thread.native_handle(), "tw-log-drops");
}

// Writes every count, then stops the thread.
void stop_drop_reporter() {
    DropReporter& r = drop_reporter();
    std::thread thread;
    {
        std::lock_guard lock(r.mutex);
        r.stopping = true;
        // Moving the handle out lets the join happen without the mutex, which run() must take
        // again to leave its wait. It also leaves `thread` empty, so that a later start can launch
        // a new one.
        thread.swap(r.thread);
    }
    r.wake.notify_one();
    if (thread.joinable()) thread.join();
    r.flush_all();
}

}  // namespace

DropReport::DropReport(Transport transport) : transport_(transport) {
    DropReporter& r = drop_reporter();
    std::lock_guard lock(r.mutex);
    r.reports.push_back(this);
}

DropReport::~DropReport() {
    DropReporter& r = drop_reporter();
    {
        std::lock_guard lock(r.mutex);
        // Once removed, the reporter can no longer reach this object, and what is still counted is
        // written below by the destroying thread.
        std::erase(r.reports, this);
    }
    flush();
}

// Drops at 0.0, 0.2 and 0.5 s after a quiet spell: the first is written at once, the second starts
// a new count and wakes the reporter, the third only raises it to 2. At 1.0 s the reporter writes
// "dropped 2 invalid messages" with the reason from 0.2 s. While the log is off nothing is
// counted.
void DropReport::dropped(std::string_view reason) {
    if (!connection_log_on()) return;
    bool now_pending = false;
    {
        std::lock_guard lock(mutex_);
        if (count_++ == 0) first_reason_ = log_safe(reason);
        const auto now = Clock::now();
        if (!last_line_ || now - *last_line_ >= std::chrono::seconds(1))
            flush_locked();
        else
            now_pending = count_ == 1;
    }
    // The first count since the last line sets a deadline; later ones share it.
    if (now_pending) drop_reporter().notify();
}

std::optional<DropReport::Clock::time_point> DropReport::due() const {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return std::nullopt;
    return last_line_ ? *last_line_ + std::chrono::seconds(1) : Clock::now();
}

void DropReport::flush() {
    std::lock_guard lock(mutex_);
    flush_locked();
}

// The caller holds mutex_. With nothing counted it returns before touching last_line_, so an empty
// flush does not delay the next line; otherwise the second until the next line starts here.
void DropReport::flush_locked() {
    if (count_ == 0) return;
    log_line(std::string(transport_name(transport_)) + ": dropped " + std::to_string(count_) +
             (count_ == 1 ? " invalid message" : " invalid messages") + ", the first: " + first_reason_);
    count_ = 0;
    first_reason_.clear();
    last_line_ = Clock::now();
}

}  // namespace tw
