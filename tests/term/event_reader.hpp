#pragma once
// One event at a time from a term::Input, waiting at most a time-out for it: how the tests and the
// demo read the terminal (the UI loop takes every event that is ready at once).

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "term/event.hpp"
#include "term/input.hpp"

namespace term {

class EventReader {
public:
    explicit EventReader(Input& input) : input_(input) {}

    // The next event; none when none came within `timeout`. Throws as Input::wait.
    std::optional<Event> next(std::chrono::milliseconds timeout) {
        if (pending_.empty()) {
            input_.wait(-1, timeout);
            std::vector<Event> taken;
            input_.take_events(taken);
            pending_.insert(pending_.end(), taken.begin(), taken.end());
        }
        if (pending_.empty()) return std::nullopt;
        Event e = pending_.front();
        pending_.pop_front();
        return e;
    }

private:
    Input& input_;
    std::deque<Event> pending_;
};

}  // namespace term
