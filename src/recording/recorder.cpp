#include "recording/recorder.hpp"

#include <unistd.h>

#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include <simdjson.h>

#include "base/file_io.hpp"
#include "base/hex.hpp"
#include "base/json_string.hpp"
#include "base/utc_time.hpp"
#include "base/version.hpp"
#include "connlog/append_file.hpp"
#include "connlog/connection_log.hpp"
#include "connlog/secret_filter.hpp"

namespace tw {

namespace {

using Clock = std::chrono::steady_clock;

// How long queued messages wait for more before the writer takes them, unless BATCH_BYTES gather first.
constexpr std::chrono::milliseconds BATCH_DELAY{200};
constexpr std::size_t BATCH_BYTES = std::size_t{1024} * 1024;

enum class Kind { Message, Connect, Disconnect };

struct Entry {
    std::int64_t t_us = 0;  // since the recording opened
    Kind kind = Kind::Message;
    Transport transport = Transport::Ws;
    bool read_ok = false;  // the client read the message, so it is valid JSON
    bool binary_frame = false;
    std::string payload;
};

// What a write of compressed bytes gives back; empty when it all went out.
std::optional<std::string> write_out(int fd, std::string_view bytes) {
    const auto error = write_all(fd, bytes);
    if (!error) return std::nullopt;
    if (*error == 0) return std::string("write failed (no progress)");
    return std::string("write failed (") + std::strerror(*error) + ")";
}

void append_seconds(std::string& out, std::int64_t us) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                                static_cast<long long>(us % 1000000));
    out.append(text, static_cast<std::size_t>(n));
}

void append_hex(std::string& out, std::string_view bytes) {
    for (const unsigned char c : bytes) {
        out.push_back(HEX_DIGITS[c >> 4]);
        out.push_back(HEX_DIGITS[c & 15]);
    }
}

// The text with every secret replaced by "***"; `scratch` holds the copy when one is needed.
// A message the client read (valid JSON) stands in the record as it is when it is one object with nothing
// around it and has no line break (the record is one line) and no DEL or C1 control (which a JSON string may
// hold as they are, and some terminals obey): the same bytes come back when the record is read.
bool stands_as_is(std::string_view text) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
    for (const char c : {'\n', '\r', '\x7f'})
        if (std::memchr(text.data(), c, text.size()) != nullptr) return false;
    for (auto at = text.find('\xc2'); at != std::string_view::npos; at = text.find('\xc2', at + 1))
        if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F) return false;
    return true;
}

// The one recording of the process. Fields below `mutex` are shared with the
// feeds; the compressor and the descriptor belong to the writer thread.
class Recorder {
public:
    std::optional<std::string> open(const std::string& path, RecordingOptions options);
    void close();
    bool on() const { return on_.load(std::memory_order_relaxed); }
    void add(Kind kind, Transport transport, std::string_view payload, bool read_ok = false, bool binary_frame = false,
             Clock::time_point at = Clock::now());
    std::optional<std::string> stopped_reason() {
        std::lock_guard lock(mutex_);
        return stopped_reason_;
    }

private:
    void run();
    // Stops for good: called with `mutex_` held.
    void stop_locked(const std::string& reason);
    std::optional<std::string> compress(std::string_view input, ZSTD_EndDirective mode);
    void format(const Entry& entry, std::string& out) const;
    // Frees the compressor and closes the file; the writer has ended or never started.
    void release();

    std::atomic<bool> on_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    std::size_t queued_bytes_ = 0;
    std::int64_t last_t_us_ = 0;  // the time of the record queued last
    bool closing_ = false;
    bool stopped_ = false;
    std::optional<std::string> stopped_reason_;
    std::array<std::atomic<bool>, TRANSPORT_COUNT> open_feed_{};  // a connect was noted last, by transport
    std::thread writer_;

    RecordingOptions options_;
    SecretFilter filter_;
    std::string shown_path_;
    Clock::time_point start_;
    int fd_ = -1;
    ZSTD_CCtx* cctx_ = nullptr;
    std::string out_;  // compressed bytes not yet written
};

Recorder& recorder() {
    // Never destroyed: a feed may still record while the process exits.
    static auto* instance = new Recorder;
    return *instance;
}

std::optional<std::string> Recorder::open(const std::string& path, RecordingOptions options) {
    close();
    auto opened = open_append_file(path);
    if (auto* error = std::get_if<std::string>(&opened)) return *error;
    const int fd = std::get<AppendFile>(opened).fd;
    if (const auto old_mode = std::get<AppendFile>(opened).old_mode)
        log_line("recording " + log_safe(path) + ": " + mode_change_text(*old_mode));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (cctx == nullptr || ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, options.level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, options.window_log)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1))) {
        ZSTD_freeCCtx(cctx);
        ::close(fd);
        return path + ": the compressor cannot be set up";
    }
    const auto wall = std::chrono::system_clock::now();
    std::string header = "{\"magic\":\"";
    header += RECORDING_MAGIC;
    header += "\",\"version\":" + std::to_string(RECORDING_VERSION) +
              ",\"minor\":" + std::to_string(RECORDING_MINOR_VERSION) + ",\"start\":\"" + rfc3339(wall, 6) +
              "\",\"start_us\":" +
              std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count()) +
              ",\"client\":";
    append_json_string(header, VERSION_TEXT);
    header += "}\n";

    std::lock_guard lock(mutex_);
    options_ = std::move(options);
    filter_ = SecretFilter(options_.secrets);
    shown_path_ = log_safe(path);
    start_ = Clock::now();
    fd_ = fd;
    cctx_ = cctx;
    out_.clear();
    // The header is a frame of its own, written at once: a reader finds each
    // session's start by it, even after a session that was cut.
    auto error = compress(header, ZSTD_e_end);
    if (!error) error = write_out(fd_, out_);
    out_.clear();
    if (error) {
        release();
        return path + ": " + *error;
    }
    queue_.clear();
    queued_bytes_ = 0;
    last_t_us_ = 0;
    closing_ = false;
    stopped_ = false;
    stopped_reason_.reset();
    for (auto& open : open_feed_) open = false;
    on_.store(true);
    writer_ = std::thread([this] { run(); });
    // Named, so that top -H and the benchmark tell its share of the CPU.
    pthread_setname_np(writer_.native_handle(), "tw-recorder");
    return std::nullopt;
}

void Recorder::close() {
    {
        std::lock_guard lock(mutex_);
        if (!writer_.joinable()) return;
        closing_ = true;
        on_.store(false);
    }
    wake_.notify_one();
    writer_.join();
    release();
}

void Recorder::release() {
    ZSTD_freeCCtx(cctx_);
    cctx_ = nullptr;
    ::close(fd_);
    fd_ = -1;
}

void Recorder::stop_locked(const std::string& reason) {
    if (stopped_) return;
    stopped_ = true;
    on_.store(false);
    stopped_reason_ = reason;
    queue_.clear();
    queued_bytes_ = 0;
    log_line("recording to " + shown_path_ + " stopped: " + reason + "; the feed goes on");
}

void Recorder::add(Kind kind, Transport transport, std::string_view payload, bool read_ok, bool binary_frame,
                   Clock::time_point at) {
    if (!on()) return;
    auto& open = open_feed_[static_cast<std::size_t>(transport)];
    if (kind == Kind::Connect) open.store(true);
    if (kind == Kind::Disconnect && !open.exchange(false)) return;
    auto t = std::chrono::duration_cast<std::chrono::microseconds>(at - start_).count();
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || closing_) return;
        if (queued_bytes_ + payload.size() > options_.queue_limit) {
            stop_locked("the disk cannot keep up (" + std::to_string(queued_bytes_ / (std::size_t{1024} * 1024)) +
                        " MiB waiting)");
            wake_.notify_one();
            return;
        }
        // The writer sleeps without a deadline only on an empty queue, and gathers up to BATCH_BYTES.
        wake = queue_.empty() || (queued_bytes_ < BATCH_BYTES && queued_bytes_ + payload.size() + 64 >= BATCH_BYTES);
        // A message is stamped when it arrived and queued once read: never before a record queued earlier.
        t = std::max(t, last_t_us_);
        last_t_us_ = t;
        queue_.push_back(Entry{t, kind, transport, read_ok, binary_frame, std::string(payload)});
        queued_bytes_ += payload.size() + 64;
    }
    if (wake) wake_.notify_one();
}

std::optional<std::string> Recorder::compress(std::string_view input, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    char chunk[64 * 1024];
    for (;;) {
        ZSTD_outBuffer out{chunk, sizeof chunk, 0};
        const std::size_t left = ZSTD_compressStream2(cctx_, &out, &in, mode);
        if (ZSTD_isError(left)) return std::string("compression failed (") + ZSTD_getErrorName(left) + ")";
        out_.append(chunk, out.pos);
        const bool done = mode == ZSTD_e_continue ? in.pos == in.size : left == 0;
        if (done) return std::nullopt;
    }
}

void Recorder::format(const Entry& entry, std::string& out) const {
    out += "{\"t\":";
    append_seconds(out, entry.t_us);
    switch (entry.kind) {
        case Kind::Message: out += ",\"kind\":\"msg\""; break;
        case Kind::Connect: out += ",\"kind\":\"connect\""; break;
        case Kind::Disconnect: out += ",\"kind\":\"disconnect\""; break;
    }
    out += ",\"feed\":\"";
    out += transport_name(entry.transport);
    out += '"';
    if (entry.kind == Kind::Message) {
        // The flags come before the message, which stays the record's last member.
        if (entry.binary_frame) out += ",\"binary\":true";
        std::string scratch;
        const std::string_view text = filter_.hide(entry.payload, scratch);
        // A hidden secret may have stood across JSON's own characters: such a text goes as a string.
        if (entry.read_ok && text.data() == entry.payload.data() && stands_as_is(text)) {
            out += ",\"json\":";
            out += text;
        } else if (simdjson::validate_utf8(text.data(), text.size())) {
            if (entry.read_ok) out += ",\"valid\":true";
            out += ",\"msg\":";
            append_json_string(out, text);
        } else {
            // Bytes that are not UTF-8 cannot stand in a JSON string as they are.
            out += ",\"hex\":\"";
            append_hex(out, text);
            out += '"';
        }
    }
    out += "}\n";
}

void Recorder::run() {
    std::deque<Entry> batch;
    std::string lines;
    // When the oldest record not yet flushed was compressed; `unflushed` says whether there is one.
    bool unflushed = false;
    Clock::time_point unflushed_since{};
    // The pace of the feed, in bytes of records, over the current period.
    int level = options_.level;
    std::size_t period_bytes = 0;
    Clock::time_point period_start = Clock::now();
    for (;;) {
        bool closing = false;
        {
            std::unique_lock lock(mutex_);
            const auto ending = [&] { return closing_ || stopped_; };
            if (!unflushed) wake_.wait(lock, [&] { return !queue_.empty() || ending(); });
            // Messages gather for a while, so that the writer wakes once per batch and not once per
            // message, next to the feed and the screen; a flush that falls due ends the wait.
            auto until = Clock::now() + BATCH_DELAY;
            if (unflushed) until = std::min(until, unflushed_since + FLUSH_INTERVAL);
            wake_.wait_until(lock, until, [&] { return queued_bytes_ >= BATCH_BYTES || ending(); });
            batch.swap(queue_);
            queued_bytes_ = 0;
            closing = closing_ || stopped_;
        }
        std::optional<std::string> error;
        if (!batch.empty() && !unflushed) {
            unflushed = true;
            unflushed_since = Clock::now();
        }
        for (const auto& entry : batch) {
            format(entry, lines);
            if (lines.size() >= std::size_t{256} * 1024) {
                period_bytes += lines.size();
                error = compress(lines, ZSTD_e_continue);
                lines.clear();
                if (error) break;
            }
        }
        batch.clear();
        if (!error && !lines.empty()) error = compress(lines, ZSTD_e_continue);
        period_bytes += lines.size();
        lines.clear();
        const auto now = Clock::now();
        const bool due = unflushed && now >= unflushed_since + FLUSH_INTERVAL;
        int next_level = level;
        if (now - period_start >= RATE_PERIOD) {
            const double rate =
                static_cast<double>(period_bytes) / std::chrono::duration<double>(now - period_start).count();
            if (rate > static_cast<double>(options_.fast_above)) next_level = options_.fast_level;
            if (rate < static_cast<double>(options_.slow_below)) next_level = options_.level;
            period_bytes = 0;
            period_start = now;
        }
        if (!error && (due || closing || next_level != level)) {
            // A flush ends the block, so that a reader gets every record up to here; a new level
            // needs a new frame.
            error = compress({}, closing || next_level != level ? ZSTD_e_end : ZSTD_e_flush);
            unflushed = false;
            if (!error && next_level != level) {
                level = next_level;
                ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level);
                // 0: the fast level's own window.
                ZSTD_CCtx_setParameter(cctx_, ZSTD_c_windowLog, level == options_.level ? options_.window_log : 0);
            }
        }
        if (!error && (out_.size() >= std::size_t{64} * 1024 || due || closing)) {
            error = write_out(fd_, out_);
            out_.clear();
        }
        if (error) {
            std::lock_guard lock(mutex_);
            stop_locked(*error);
            return;
        }
        if (closing) return;
    }
}

}  // namespace

std::optional<std::string> open_recording(const std::string& path, RecordingOptions options) {
    return recorder().open(path, std::move(options));
}

void close_recording() { recorder().close(); }

bool recording_on() { return recorder().on(); }

void record_message(Transport transport, std::string_view payload, bool read_ok, bool binary_frame,
                    Clock::time_point arrived) {
    if (recording_on()) recorder().add(Kind::Message, transport, payload, read_ok, binary_frame, arrived);
}

void record_connect(Transport transport) {
    if (recording_on()) recorder().add(Kind::Connect, transport, {});
}

void record_disconnect(Transport transport) {
    if (recording_on()) recorder().add(Kind::Disconnect, transport, {});
}

std::optional<std::string> recording_stopped_reason() { return recorder().stopped_reason(); }

}  // namespace tw
