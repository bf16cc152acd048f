#pragma once
// The one Waker (base/waker.hpp) through which signal handlers wake the input reader (resize, continue
// after a stop).

namespace term::detail {

// The descriptor to poll, created on first use; call before installing a handler that notifies.
int wake_read_fd();
// Async-signal-safe: makes the descriptor readable.
void wake_notify();
// Takes the pending notification.
void wake_drain();

}  // namespace term::detail
