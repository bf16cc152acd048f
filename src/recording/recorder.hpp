#pragma once
// The recording: off unless opened (the program opens it when
// TAPEWATCHER_RECORD names a file). Every message either feed receives is
// appended with the time it arrived, and so is each connect and disconnect,
// as one zstd frame per session of JSON lines (doc/recording.md).
//
// The feeds only queue: a thread of the recorder's own takes the queue in
// batches, formats, compresses and writes, and flushes FLUSH_INTERVAL after it
// compressed a record at the latest, so that a crash loses less than a second. When the queue grows past its limit (the
// disk is slower than the feed) or a write fails (a full disk), the recording stops for good with a line in the
// connection log, and the feed goes on. Nothing here takes the App lock. Every function may be called from any thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connlog/transport.hpp"

namespace tw {

inline constexpr std::chrono::milliseconds FLUSH_INTERVAL{500};
inline constexpr std::chrono::milliseconds RATE_PERIOD{500};
inline constexpr std::string_view RECORDING_MAGIC = "tapewatcher-recording";
inline constexpr int RECORDING_VERSION = 1;
// Minor versions add what an older reader may ignore: 1 marks a binary WebSocket frame and a message the
// client read that could not stand as it came.
inline constexpr int RECORDING_MINOR_VERSION = 1;

struct RecordingOptions {
    // Bytes of messages waiting for the writer before the recording gives up:
    // room for two of the largest messages the WebSocket feed takes (64 MiB).
    std::size_t queue_limit = std::size_t{128} * 1024 * 1024;
    // The zstd level follows the feed's pace: a typical feed (a few hundred
    // KB/s) is packed tightly, a fast one cheaply, so that the writer's CPU
    // stays a small part of the client's. The level changes only between
    // frames, at most once per RATE_PERIOD.
    int level = 8;
    // At `level`, a 16 MiB window: a symbol's row last seen seconds ago is still in reach.
    int window_log = 24;
    int fast_level = 1;
    std::size_t fast_above = std::size_t{4} * 1024 * 1024;  // bytes/s of records: switch to fast_level
    std::size_t slow_below = std::size_t{1024} * 1024;      // bytes/s: back to level
    // Texts that never reach the file (the API key as given and as the URL
    // carries it): each, in every form a server could echo it (SecretFilter),
    // becomes "***" in a recorded message.
    std::vector<std::string> secrets;
};

// Appends to `path` from now on (created with mode 0600, only a regular file,
// never through a link), replacing any recording opened before. On failure
// nothing is recorded and the result says why.
std::optional<std::string> open_recording(const std::string& path, RecordingOptions options = {});
// Writes what is queued, ends the frame and closes the file.
void close_recording();
bool recording_on();

// `arrived` is when the message was received. The payload is copied. `read_ok` says
// the client read it as a feed message, which makes it valid JSON: the record can then hold it as it is,
// without escaping (an unread message is recorded too, as a string); either way the record says it, so that
// a replay knows the messages that a client applies. `binary_frame`: it came in a binary WebSocket frame,
// and a replay sends it in one.
void record_message(Transport transport, std::string_view payload, bool read_ok = false, bool binary_frame = false,
                    std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now());
void record_connect(Transport transport);
// Noted only when a connect of that transport was noted last.
void record_disconnect(Transport transport);

// Why the recording stopped before it was closed, if it did.
std::optional<std::string> recording_stopped_reason();

}  // namespace tw
