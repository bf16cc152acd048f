#include "term/wake.hpp"

#include <atomic>

#include "base/waker.hpp"

namespace term::detail {

namespace {

std::atomic<tw::Waker*> g_waker{nullptr};
static_assert(std::atomic<tw::Waker*>::is_always_lock_free);

tw::Waker& waker() {
    // Lives as long as the process: a handler may still notify it while the program exits.
    static tw::Waker* const created = [] {
        auto* w = new tw::Waker();
        g_waker.store(w);
        return w;
    }();
    return *created;
}

}  // namespace

int wake_read_fd() { return waker().fd(); }

void wake_notify() {
    if (tw::Waker* w = g_waker.load()) w->notify();
}

void wake_drain() { waker().drain(); }

}  // namespace term::detail
