#pragma once
// The alerts' way out of the program besides the terminal: the alert log (JSON Lines) and the user's
// command. Both run on a thread of their own, so that neither a slow disk nor a command ever holds up
// the screen or the feed; the UI thread only queues each batch.
//
// The command is an argument list run without a shell (posix_spawnp): the alert's text is added as the
// last argument and its fields are in the environment (TAPEWATCHER_ALERT_TIME, _SYM, _KIND, _RULE,
// _TEXT, _LAST, _HOD, _HODC, _RVOL, _LEVEL, _PERCENT), so a symbol such as `$(reboot)` reaches it as
// plain text. Its standard input, output and error are /dev/null and no other descriptor is open; its
// environment is the program's without the API key (command_base_environment). It runs in a process
// group of its own with the default signal dispositions, and the program never waits for it: at most one
// runs at a time for each rule, a rule's command starts at most once per interval, and what it skips is
// counted in the log once the run ends. A run longer than the timeout is ended (SIGTERM to its group,
// SIGKILL KILL_GRACE later) and said in the log, so a command that hangs holds its rule back only that
// long. A command that cannot start or ends with a failure is written in the log. A log that cannot be
// written and a command that cannot start are also failures the screen says (take_failures).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "alerts/alert.hpp"
#include "base/waker.hpp"

namespace tw {

struct DeliveryOptions {
    int log_fd = -1;                     // an open, appending file (see connlog/append_file.hpp); -1: no log
    std::vector<std::string> command{};  // empty: none
    std::chrono::milliseconds command_interval{std::chrono::seconds(10)};
    std::size_t rules = 0;  // how many rules there are (each has its own command slot)
    std::chrono::milliseconds command_timeout{std::chrono::seconds(30)};
    // Texts no variable of the command's environment may hold: the API key, in each form it is sent in.
    std::vector<std::string> secrets{};
};

// The environment a command starts from: `env` (NAME=value texts, as `environ` holds them) without
// TAPEWATCHER_API_KEY and without any variable whose value holds one of `secrets` (empty ones aside).
std::vector<std::string> command_base_environment(const char* const* env, const std::vector<std::string>& secrets);

// The environment the command gets: `base` (NAME=value texts) with the alert's fields added.
std::vector<std::string> command_environment(const Alert& alert, const std::vector<std::string>& base);

// One line of the log for a command that failed: {"time":...,"event":"command","rule":...,"error":...}.
std::string command_failure_line(std::chrono::system_clock::time_point time, const std::string& rule,
                                 const std::string& error);

class AlertDelivery {
public:
    explicit AlertDelivery(DeliveryOptions options);
    ~AlertDelivery();  // writes what is queued, then closes the log; running commands are left to run
    AlertDelivery(const AlertDelivery&) = delete;
    AlertDelivery& operator=(const AlertDelivery&) = delete;

    // Queues a batch; never blocks on the disk or a command. At most QUEUE_LIMIT alerts wait; beyond
    // that the oldest are dropped and a line says how many.
    void push(const std::vector<Alert>& alerts);
    static constexpr std::size_t QUEUE_LIMIT = 100'000;
    // How long a command that overran has between SIGTERM and SIGKILL.
    static constexpr std::chrono::seconds KILL_GRACE{2};

    // The failures that the user must hear of, each the first time it happens and once: the alert log
    // cannot be written, the command cannot start. Taken by the UI thread; `waker` (set before the first
    // push, and outliving the delivery) is notified when one comes.
    std::vector<std::string> take_failures();
    void wake_on_failure(Waker* waker) { failure_waker_ = waker; }

    // Waits until everything queued so far was written and the commands started for it have ended,
    // for tests; false when that takes longer than `limit`.
    bool settle(std::chrono::milliseconds limit);

private:
    void run();
    void deliver(const Alert& alert, std::chrono::steady_clock::time_point now);
    void reap(std::chrono::steady_clock::time_point now);
    void write_line(const std::string& line);
    struct Slot;
    void write_skipped(Slot& slot);
    void fail(std::string what);

    DeliveryOptions options_;
    std::vector<std::string> environment_;  // command_base_environment, taken once at the start
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::deque<Alert> queue_;
    std::size_t dropped_ = 0;
    bool busy_ = false;
    std::size_t running_ = 0;  // commands still running, as the thread last counted them
    bool stop_ = false;
    std::vector<std::string> failures_;  // not yet taken
    Waker* failure_waker_ = nullptr;
    // The delivery thread's own.
    struct Slot {
        pid_t pid = -1;
        std::chrono::steady_clock::time_point started{};
        bool ever = false;
        std::optional<std::chrono::steady_clock::time_point> ending;  // when the overrun's SIGTERM went
        bool killed = false;                                          // SIGKILL went after it
        std::size_t skipped = 0;
        std::string rule;
    };
    std::vector<Slot> slots_;
    std::vector<std::string> failed_;  // every failure said so far
    std::thread thread_;
};

}  // namespace tw
