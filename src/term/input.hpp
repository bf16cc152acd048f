#pragma once
// Terminal input: a reader that waits for the terminal's bytes and the resize signal, and hands
// the bytes to the decoder (term/decoder.hpp).

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "term/decoder.hpp"
#include "term/event.hpp"

namespace term {

// Reads events from a terminal. Resizes are noticed through SIGWINCH (installed while the reader
// exists; one reader at a time) and delivered as ResizeEvent with the size read from `size_fd`.
class Input {
public:
    explicit Input(int in_fd = 0, int size_fd = 1);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Waits until an event is there, `other_fd` (when not negative) is readable, or `timeout` has
    // passed (no time-out: as long as it takes). True when `other_fd` is readable. Throws
    // std::system_error when the terminal cannot be read, std::runtime_error when its input ended.
    bool wait(int other_fd, std::optional<std::chrono::milliseconds> timeout);
    // Appends every event there is to `out`: those waiting and all the terminal has already sent (a
    // paste, a burst of mouse reports), without waiting for more. Throws as wait.
    void take_events(std::vector<Event>& out);

private:
    // One poll of the terminal, the resize self-pipe and `other_fd` (when >= 0), waiting at most
    // `wait_ms` (-1: no limit); what is ready is taken into the queue. True when `other_fd` is ready.
    bool poll_ready(int other_fd, int wait_ms);
    void read_available();
    void read_waiting();
    void take_resize();

    int in_fd_;
    int size_fd_;
    Decoder decoder_;
    std::deque<Event> queue_;
    std::vector<Event> scratch_;
};

}  // namespace term
