/*
 * Takes alerts from a bounded queue to the log file and to one command slot per rule, on a single
 * worker thread. A pushed batch is swapped out whole under the mutex, then written and run with
 * the mutex released, so a pusher waits only for short queue work. The worker alone touches the
 * slots and the list of failures already said; the queue, the counters and the failures not yet
 * taken are shared under the mutex. Each round reaps ended or overrunning commands before and
 * after delivering, so a rule whose command has just ended can start again in the same round.
 */
#include "alerts/delivery.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "base/json_string.hpp"
#include "base/number_text.hpp"

extern char** environ;

namespace tw {

namespace {

// The command's environment gives its numbers as the feed sent them (the shortest text that reads back
// the same), where the words round them.
std::string number(double value) { return shortest_text(value); }

// Outside text in the alert log: made safe as the screen's and cut, then a JSON string.
std::string json_text(std::string_view text) { return json_string(alert_safe_text(text)); }

// The level and the percent of an alert's kind, for the kinds that have them.
template <typename Kind>
std::string level_of(const Kind& found) {
    // Chosen at compile time by whether the kind has the field: a price alert gives its level, a
    // new high gives empty text.
    if constexpr (requires { found.level; }) return number(found.level);
    return "";
}
template <typename Kind>
std::string percent_of(const Kind& found) {
    if constexpr (requires { found.percent; }) return number(found.percent);
    return "";
}

// Bounds how late an exit or an overrun is noticed while no alerts come: a 30 s timeout is acted
// on within about 50 ms.
constexpr auto REAP_INTERVAL = std::chrono::milliseconds(50);

}  // namespace

std::vector<std::string> command_base_environment(const char* const* env, const std::vector<std::string>& secrets) {
    std::vector<std::string> out;
    for (; env != nullptr && *env != nullptr; ++env) {
        const std::string_view e = *env;
        const std::size_t equals = e.find('=');
        if (e.substr(0, equals) == "TAPEWATCHER_API_KEY") continue;
        // An entry without "=" is all name, so its value counts as empty and it is kept unless
        // that name is the key's.
        const std::string_view value = equals == std::string_view::npos ? "" : e.substr(equals + 1);
        const bool holds_secret = std::any_of(secrets.begin(), secrets.end(), [&](const std::string& secret) {
            // An empty secret is found in every value and would drop every variable, so it is
            // passed over.
            return !secret.empty() && value.find(secret) != std::string_view::npos;
        });
        if (!holds_secret) out.emplace_back(e);
    }
    return out;
}

std::vector<std::string> command_environment(const Alert& alert, const std::vector<std::string>& base) {
    static constexpr std::string_view PREFIX = "TAPEWATCHER_ALERT_";
    std::vector<std::string> env;
    env.reserve(base.size() + 11);
    // Inherited variables with the alert prefix are left out, so that a field has one value and
    // never one from an outer command.
    for (const std::string& e : base)
        if (!std::string_view(e).starts_with(PREFIX)) env.push_back(e);
    const auto add = [&](const char* name, const std::string& value) {
        env.push_back(std::string(PREFIX) + name + "=" + alert_safe_text(value));
    };
    add("TIME", rfc3339(alert.time));
    add("SYM", alert.sym);
    add("KIND", kind_name(alert.kind));
    add("RULE", alert.rule_name);
    add("TEXT", alert.text);
    add("LAST", number(alert.last));
    add("HOD", number(alert.hod));
    add("HODC", std::to_string(alert.hodc));
    // An absent value is still set, as empty text, so all eleven names exist for every alert.
    add("RVOL", alert.rvol ? number(*alert.rvol) : "");
    add("LEVEL", std::visit([](const auto& f) { return level_of(f); }, alert.kind));
    add("PERCENT", std::visit([](const auto& f) { return percent_of(f); }, alert.kind));
    return env;
}

std::string command_failure_line(std::chrono::system_clock::time_point time, const std::string& rule,
                                 const std::string& error) {
    return "{\"time\":\"" + rfc3339(time) + "\",\"event\":\"command\",\"rule\":" + json_text(rule) +
           ",\"error\":" + json_text(error) + "}\n";
}

// The thread starts in the body, after every member is built, because run() uses them at once.
// There is one slot per rule, indexed by Alert::rule.
AlertDelivery::AlertDelivery(DeliveryOptions options)
    : options_(std::move(options)),
      environment_(command_base_environment(environ, options_.secrets)),
      slots_(options_.rules) {
    thread_ = std::thread([this] { run(); });
}

AlertDelivery::~AlertDelivery() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: otherwise it could change between the worker's check and its wait,
        // and the wake would be lost.
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Closed only after the join, since the worker writes to it until the queue is empty.
    if (options_.log_fd >= 0) ::close(options_.log_fd);
}

void AlertDelivery::push(const std::vector<Alert>& alerts) {
    if (alerts.empty() || (options_.log_fd < 0 && options_.command.empty())) return;
    {
        std::lock_guard lock(mutex_);
        for (const Alert& a : alerts) queue_.push_back(a);
        // With 99,999 waiting and 3 pushed, the 2 oldest go and dropped_ grows by 2; the worker
        // logs the count ahead of its next batch.
        while (queue_.size() > QUEUE_LIMIT) {
            queue_.pop_front();
            ++dropped_;
        }
    }
    wake_.notify_one();
}

bool AlertDelivery::settle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // busy_ covers a batch already swapped out of the queue but not yet written, when an empty
    // queue alone would look finished.
    return settled_.wait_for(lock, limit, [&] { return queue_.empty() && !busy_ && running_ == 0; });
}

void AlertDelivery::write_skipped(Slot& slot) {
    if (slot.skipped == 0) return;
    write_line("{\"time\":\"" + rfc3339(std::chrono::system_clock::now()) +
               "\",\"event\":\"command skipped\",\"rule\":" + json_text(slot.rule) +
               ",\"count\":" + std::to_string(slot.skipped) + "}\n");
    slot.skipped = 0;
}

void AlertDelivery::write_line(const std::string& line) {
    if (options_.log_fd < 0) return;
    // An error of 0 is told as EIO, because strerror(0) would describe a success.
    if (const auto error = write_all(options_.log_fd, line))
        fail(std::string("cannot write the alert log: ") + std::strerror(*error == 0 ? EIO : *error));
}

void AlertDelivery::fail(std::string what) {
    // Compared by full text, so another errno or command counts as a new failure. failed_ needs no
    // lock, being the worker's alone.
    if (std::find(failed_.begin(), failed_.end(), what) != failed_.end()) return;
    failed_.push_back(what);
    {
        std::lock_guard lock(mutex_);
        failures_.push_back(std::move(what));
    }
    // Notified with the mutex released, so the woken thread can take the failures at once.
    if (failure_waker_ != nullptr) failure_waker_->notify();
}

std::vector<std::string> AlertDelivery::take_failures() {
    std::lock_guard lock(mutex_);
    return std::exchange(failures_, {});
}

void AlertDelivery::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        bool children = false;
        for (const Slot& s : slots_) children = children || s.pid > 0;
        if (queue_.empty()) {
            // Tested only once the queue is empty, so everything queued before the stop is still
            // delivered.
            if (stop_) return;
            // Children are reaped without blocking, every REAP_INTERVAL while any runs.
            if (children)
                wake_.wait_for(lock, REAP_INTERVAL);
            else
                wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        }
        std::deque<Alert> batch;
        batch.swap(queue_);
        // Taken together with the batch, so the count belongs to the alerts lost just before it.
        const std::size_t dropped = std::exchange(dropped_, 0);
        busy_ = true;
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        reap(now);
        if (dropped > 0)
            write_line("{\"time\":\"" + rfc3339(std::chrono::system_clock::now()) +
                       "\",\"event\":\"dropped\",\"count\":" + std::to_string(dropped) + "}\n");
        for (const Alert& a : batch) deliver(a, now);
        // Catches commands that ended during the batch, so that running_ is current when settle()
        // reads it.
        reap(now);
        std::size_t running = 0;
        for (const Slot& s : slots_) running += s.pid > 0 ? 1 : 0;
        lock.lock();
        running_ = running;
        busy_ = false;
        settled_.notify_all();
    }
}

void AlertDelivery::deliver(const Alert& alert, std::chrono::steady_clock::time_point now) {
    write_line(alert_json_line(alert));
    if (options_.command.empty() || alert.rule >= slots_.size()) return;
    Slot& slot = slots_[alert.rule];
    slot.rule = alert.rule_name;
    // With a 10 s interval and a start at 0 s, an alert at 4 s is skipped even if the command has
    // ended; one at 12 s runs if it has. The log has the alert either way.
    if (slot.pid > 0 || (slot.ever && now - slot.started < options_.command_interval)) {
        ++slot.skipped;
        return;
    }
    write_skipped(slot);
    std::vector<std::string> args = options_.command;
    args.push_back(alert_safe_text(alert.text));
    const std::vector<std::string> env = command_environment(alert, environment_);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // These pointers reach into args, which must not change until the spawn returns; the closing
    // null ends the list.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (const int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Whatever another thread opened without close-on-exec (or a library did) stays with the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // A spawned program inherits blocked and ignored signals, so both are reset; otherwise the
    // SIGTERM of an overrun might not reach it.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 makes the child leader of a new group numbered as its pid, which is what lets reap()
    // signal the group by -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Recorded before the error is looked at, so a command that cannot start is also tried only
    // once per interval.
    slot.ever = true;
    slot.started = now;
    if (error != 0) {
        write_line(command_failure_line(std::chrono::system_clock::now(), alert.rule_name,
                                        "cannot run " + options_.command[0] + ": " + std::strerror(error)));
        fail("cannot run the alert command " + alert_safe_text(options_.command[0]) + ": " + std::strerror(error));
        return;
    }
    slot.pid = pid;
}

void AlertDelivery::reap(std::chrono::steady_clock::time_point now) {
    for (Slot& slot : slots_) {
        if (slot.pid <= 0) continue;
        if (!slot.ending && now - slot.started >= options_.command_timeout) {
            // The whole group: a shell's children too. The leader is reaped only after the SIGKILL, so
            // its number cannot be taken by another process group meanwhile.
            ::kill(-slot.pid, SIGTERM);
            slot.ending = now;
            write_line(command_failure_line(std::chrono::system_clock::now(), slot.rule,
                                            options_.command[0] + " ran longer than " +
                                                duration_text(options_.command_timeout) + " and was ended"));
        }
        if (slot.ending && !slot.killed) {
            // During the grace the slot stays taken even if the leader has exited: with a 30 s
            // timeout, SIGTERM goes at 30 s and SIGKILL at 32 s.
            if (now - *slot.ending < KILL_GRACE) continue;
            ::kill(-slot.pid, SIGKILL);
            slot.killed = true;
        }
        int status = 0;
        const pid_t done = ::waitpid(slot.pid, &status, WNOHANG);
        if (done == 0) continue;
        // Frees the slot for the rule's next alert; ending and killed are cleared too, so the next
        // run starts with its full timeout.
        slot.pid = -1;
        const bool ended = std::exchange(slot.ending, std::nullopt).has_value();
        slot.killed = false;
        // waitpid failed, so there is no status to tell; a skipped count stays until the rule's
        // next start.
        if (done < 0) continue;
        std::string error;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            error = options_.command[0] + " ended with status " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            error = options_.command[0] + " ended by signal " + std::to_string(WTERMSIG(status));
        // An overrun was said when it was ended.
        if (!error.empty() && !ended)
            write_line(command_failure_line(std::chrono::system_clock::now(), slot.rule, error));
        write_skipped(slot);
    }
}

}  // namespace tw
