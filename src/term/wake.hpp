#pragma once
// A self-pipe that lets signal handlers wake the input reader (resize, continue after a stop).

namespace term::detail {

// The pipe's read end, created on first use; call before installing a handler that notifies.
int wake_read_fd();
// Async-signal-safe: makes the read end readable.
void wake_notify();
// Empties the pipe.
void wake_drain();

}  // namespace term::detail
