/*
 * Appends timestamped lines about the feeds to one process-wide file and prepares text for it. The
 * attempt functions and DropReport build their text and hand it to log_line, which writes under
 * the mutex and does nothing while the log is off. log_line takes its text as given, so keys and
 * control bytes must be removed beforehand: api_key_values collects the keys from a URL, log_safe
 * hides them in other text, and redact_api_key masks them in the URL itself.
 */
#include "feed/connection_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace tw {

namespace {

// The one log of the process. The descriptor is only used under the mutex, so
// a close never races a write; `on` spares callers the formatting when off.
struct LogFile {
    std::mutex mutex;
    int fd = -1;
    std::atomic<bool> on{false};
};

LogFile& log_file() {
    static LogFile file;
    return file;
}

// The caller must hold file.mutex. Setting fd to -1 makes a second close do nothing.
void close_locked(LogFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    file.on.store(false);
}

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto since_epoch = now.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const auto n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[40];
    // strftime gives 0 and leaves `text` unspecified when it fails, so its length bounds what is
    // printed. A count of 1700000000123 ms ends in ".123Z".
    std::snprintf(out, sizeof out, "%.*s.%03dZ", static_cast<int>(n), text, static_cast<int>(millis));
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands. "%2B" gives 2 * 16 + 11 =
        // 43, a '+', which this single pass does not then turn into a space.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Calls `visit(start, length)` for the value of each api_key parameter of the query.
template <class Visit>
void for_each_api_key(std::string_view url, Visit visit) {
    const auto query = url.find('?');
    if (query == std::string_view::npos) return;
    // find gives npos, the largest value, when there is no '#', so min falls back to the end of
    // the URL. In "x?api_key=ab&c=1#f" the query ends at 16 and visit gets start 10, length 2.
    const auto end = std::min(url.find('#', query), url.size());
    std::size_t pos = query + 1;
    while (pos < end) {
        const auto next = std::min(url.find('&', pos), end);
        const std::string_view param = url.substr(pos, next - pos);
        constexpr std::string_view name = "api_key=";
        if (param.substr(0, name.size()) == name) visit(pos + name.size(), next - pos - name.size());
        pos = next + 1;
    }
}

}  // namespace

std::optional<std::string> open_connection_log(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    // Saved at once, because the locking and closing below may change errno.
    const int error = errno;
    auto& file = log_file();
    std::lock_guard lock(file.mutex);
    // The earlier log is closed even when the new open failed, so a failure leaves the log off.
    close_locked(file);
    if (fd < 0) return path + ": " + std::strerror(error);
    file.fd = fd;
    file.on.store(true);
    return std::nullopt;
}

void close_connection_log() {
    auto& file = log_file();
    std::lock_guard lock(file.mutex);
    close_locked(file);
}

bool connection_log_on() { return log_file().on.load(); }

void log_line(std::string_view text) {
    if (!connection_log_on()) return;
    std::string line = timestamp();
    line += ' ';
    line += text;
    line += '\n';
    auto& file = log_file();
    std::lock_guard lock(file.mutex);
    // Checked again under the mutex, since the log may have been closed after the unlocked test
    // above.
    if (file.fd < 0) return;
    // A full disk or a short write loses (part of) a line; the feed goes on.
    std::size_t done = 0;
    while (done < line.size()) {
        const auto n = ::write(file.fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

std::string log_safe(std::string_view text, std::span<const std::string> secrets) {
    std::string hidden(text);
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        // The search resumes after the three stars just written, so a secret that itself consists
        // of stars cannot loop forever.
        for (auto at = hidden.find(secret); at != std::string::npos; at = hidden.find(secret, at + 3)) {
            hidden.replace(at, secret.size(), "***");
        }
    }
    // Escaping comes after hiding, because a secret holding an escaped byte would no longer match.
    // The backslash is escaped too (\x5c), so a literal "\x0a" in the text differs from a real
    // newline.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(hidden.size());
    for (const unsigned char c : hidden) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::string redact_api_key(std::string_view url) {
    std::string out;
    std::size_t copied = 0;
    // `copied` is the end of the last value passed over: "x?api_key=ab&c=1" gives "x?api_key=",
    // then "***", then "&c=1" from offset 12.
    for_each_api_key(url, [&](std::size_t start, std::size_t length) {
        out.append(url.substr(copied, start - copied));
        out += "***";
        copied = start + length;
    });
    out.append(url.substr(copied));
    return out;
}

std::vector<std::string> api_key_values(std::string_view url) {
    std::vector<std::string> out;
    for_each_api_key(url, [&](std::size_t start, std::size_t length) {
        const std::string_view value = url.substr(start, length);
        if (value.empty()) return;
        out.emplace_back(value);
        // A server may echo the key either as sent or decoded, so "a%2Bb" yields both "a%2Bb" and
        // "a+b"; a value that decoding leaves unchanged is listed once.
        if (auto decoded = percent_decode(value); decoded != value) out.push_back(std::move(decoded));
    });
    return out;
}

void log_attempt_start(std::string_view feed, std::uint64_t attempt, std::string_view url) {
    if (!connection_log_on()) return;
    log_line(std::string(feed) + " attempt " + std::to_string(attempt) + ": connecting to " + std::string(url));
}

void log_attempt_open(std::string_view feed, std::uint64_t attempt) {
    if (!connection_log_on()) return;
    log_line(std::string(feed) + " attempt " + std::to_string(attempt) + ": connected");
}

void log_attempt_end(std::string_view feed, std::uint64_t attempt, bool was_open, std::string_view reason) {
    if (!connection_log_on()) return;
    log_line(std::string(feed) + " attempt " + std::to_string(attempt) + (was_open ? ": ended: " : ": failed: ") +
             std::string(reason));
}

void log_reconnect(std::string_view feed, std::chrono::milliseconds delay) {
    if (!connection_log_on()) return;
    log_line(std::string(feed) + ": reconnecting in " + std::to_string(delay.count()) + " ms");
}

void DropReport::dropped(std::string_view reason) {
    if (!connection_log_on()) return;
    if (count_++ == 0) first_reason_ = log_safe(reason);
    const auto now = Clock::now();
    // The first drop is written at once and later ones are gathered: five more within the next
    // second become one "dropped 5" line at the first tick after it.
    if (!last_line_ || now - *last_line_ >= std::chrono::seconds(1)) flush();
}

void DropReport::tick() {
    // A nonzero count means last_line_ is set, because the very first drop flushes immediately and
    // flush sets it.
    if (count_ != 0 && Clock::now() - *last_line_ >= std::chrono::seconds(1)) flush();
}

void DropReport::flush() {
    if (count_ == 0) return;
    log_line(feed_ + ": dropped " + std::to_string(count_) + (count_ == 1 ? " invalid message" : " invalid messages") +
             ", the first: " + first_reason_);
    count_ = 0;
    first_reason_.clear();
    last_line_ = Clock::now();
}

}  // namespace tw
