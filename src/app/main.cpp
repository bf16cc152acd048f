// The client's entry point: builds the runtime, reads the options, takes over
// the terminal, starts the one feed task and runs the UI loop on this thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "alerts/alerting.hpp"
#include "app/sort_store.hpp"
#include "app/ui_loop.hpp"
#include "app/watchlist_store.hpp"
#include "cli/settings.hpp"
#include "config/config.hpp"
#include "connlog/connection_log.hpp"
#include "feed/quic_feed.hpp"
#include "feed/ws_feed.hpp"
#include "feed/ws_url.hpp"
#include "recording/recorder.hpp"
#include "ui/keymap.hpp"
#include "ui/print.hpp"

namespace {

namespace asio = boost::asio;

// A multi-threaded runtime: one worker thread per core runs the io_context.
// The UI loop never yields to it, so the feed task needs these threads.
class Runtime {
public:
    Runtime() : work_(asio::make_work_guard(io_)) {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        try {
            for (unsigned i = 0; i < n; ++i) {
                workers_.emplace_back([this] {
                    io_.run();
                    std::lock_guard lock(mutex_);
                    --running_;
                    stopped_.notify_all();
                });
                std::lock_guard lock(mutex_);
                ++running_;
            }
        } catch (...) {
            shutdown();
            throw;
        }
    }
    ~Runtime() { shutdown(); }
    asio::io_context& io() { return io_; }

    // Stops the workers; the detached feed task is dropped with the io_context.
    void shutdown() {
        stop();
        for (auto& t : workers_)
            if (t.joinable()) t.join();
        workers_.clear();
    }

    // Stops the workers and waits up to `limit` for them to return. False when one is still busy:
    // a name lookup blocks its worker in the resolver, and nothing can interrupt it.
    bool stop_within(std::chrono::milliseconds limit) {
        stop();
        std::unique_lock lock(mutex_);
        return stopped_.wait_for(lock, limit, [this] { return running_ == 0; });
    }

private:
    void stop() {
        work_.reset();
        io_.stop();
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    unsigned running_ = 0;
};

// How long quitting waits for the runtime's workers, and then for its teardown, before it leaves
// without them: together well within half a second.
constexpr std::chrono::milliseconds STOP_LIMIT{200};
constexpr std::chrono::milliseconds TEARDOWN_LIMIT{200};

// Destroys the runtime, unless that takes longer than `limit`: the io_context's resolver service joins
// the thread that runs a WebSocket name lookup, and nothing can interrupt getaddrinfo. False when the
// teardown is still going on (it is then left to the process's end).
bool tear_down_within(std::optional<Runtime>& runtime, std::chrono::milliseconds limit) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread teardown([&runtime, done] {
        runtime.reset();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    if (!done->cv.wait_for(lock, limit, [&] { return done->done; })) {
        teardown.detach();
        return false;
    }
    lock.unlock();
    teardown.join();
    return true;
}

// How long --print waits, from its start, for the whole first snapshot.
constexpr std::chrono::seconds PRINT_LIMIT = tw::SNAPSHOT_PARTS_LIMIT;

// The one writer of what main tells on standard error, before the screen is taken or after it is given
// back.
void say(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }
// A line of the program's own: "tapewatcher: " and `what`.
void tell(const std::string& what) { say("tapewatcher: " + what + "\n"); }
// A fault of outside making (a path, a system's words), made safe as a log line is.
void tell_fault(const std::string& what, const std::string& fault) { tell(what + tw::log_safe(fault)); }

// The one feed task, detached on the runtime: QUIC when the protocol is "quic", else the WebSocket feed.
void start_feed_task(Runtime& runtime, const tw::Args& args, const tw::AppHandle& app) {
    if (args.protocol == "quic")
        asio::co_spawn(runtime.io(), tw::quic_consumer_loop(args.quic_url, args.api_key.value_or(""), app),
                       asio::detached);
    else
        asio::co_spawn(runtime.io(), tw::ws_consumer_loop(tw::ws_request_url(args.url, args.api_key), app),
                       asio::detached);
}

// Waits until the App holds what the view prints, at most PRINT_LIMIT: the first snapshot with all its
// parts (SNAPSHOT_PARTS_QUIET without a message that brings a new symbol), and the after-hours list for
// its tab. False, and the reason said, when it did not come: a list cut short is never printed.
bool wait_for_rows(const tw::AppHandle& app, const tw::View& view) {
    using Clock = std::chrono::steady_clock;
    // The after-hours tab is its own message, which the server sends apart from the snapshot: printed
    // before it came, the tab would be empty and the run would pass for a success.
    const bool after_hours = tw::list_shown(view) == tw::ListShown::AfterHours;
    const auto deadline = Clock::now() + PRINT_LIMIT;
    std::uint64_t arrivals = 0;
    std::optional<Clock::time_point> parts_end;  // from the first snapshot on: when its parts count as ended
    for (;;) {
        bool snapshot = false;
        bool listed = false;
        std::uint64_t now_arrivals = 0;
        {
            std::lock_guard lock(app->mutex);
            snapshot = app->app.snapshots > 0;
            listed = app->app.ah_lists > 0;
            now_arrivals = app->app.arrivals;
        }
        const auto now = Clock::now();
        if (snapshot && now_arrivals != arrivals) {
            arrivals = now_arrivals;
            parts_end = now + tw::SNAPSHOT_PARTS_QUIET;
        }
        const bool complete = parts_end && now >= *parts_end;
        if (complete && (!after_hours || listed)) return true;
        if (now >= deadline) {
            bool connected = false;
            {
                std::lock_guard lock(app->mutex);
                connected = app->app.connected;
            }
            const std::string limit = std::to_string(PRINT_LIMIT.count()) + " s";
            if (snapshot && !complete)
                tell("the snapshot's parts still brought new symbols after " + limit +
                     ": nothing printed, as the list would be short");
            else if (connected)
                tell("connected, but no " + std::string(snapshot ? "after-hours list" : "snapshot") + " came within " +
                     limit);
            else
                say(tw::not_connected_line(tw::last_attempt_end()) + "\n");
            return false;
        }
        const auto until = parts_end && !complete ? std::min(*parts_end, deadline) : deadline;
        const auto left = std::max<std::chrono::milliseconds::rep>(
            1, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        pollfd wake{app->changed.fd(), POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(left)) > 0) app->changed.drain();
    }
}

// --print: the feed until the first snapshot has come whole, the tab's rows on standard output once, then
// the end; no terminal is needed or touched. Status 1 when it did not come whole in time.
int print_once(Runtime& runtime, const tw::Args& args, const std::vector<std::string>& pins,
               const std::shared_ptr<const tw::TabList>& tabs, const char* program) {
    const auto view = tw::print_view(*args.print, pins, *tabs);
    if (!view) {
        const tw::ParseExit exit = tw::option_error("invalid value '" + *args.print + "' for '--print <TAB>'", program,
                                                    "the tabs are: " + tw::print_tab_names(*tabs));
        say(exit.stderr_text);
        return exit.status;
    }
    const tw::AppHandle app = tw::make_shared_app(args.max_rows, tabs);
    start_feed_task(runtime, args, app);
    if (!wait_for_rows(app, *view)) return 1;
    std::string out;
    {
        std::lock_guard lock(app->mutex);
        out = tw::print_rows(app->app, *view, *tw::print_format(args.format));
    }
    if (*tw::print_format(args.format) == tw::PrintFormat::Csv && isatty(STDOUT_FILENO))
        out = tw::terminal_csv_text(out);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        tell(std::string("cannot write the rows: ") + std::strerror(errno));
        return 1;
    }
    return 0;
}

// The words --print takes, for the shell's completion: one a line, the word, a tab, what it shows.
int list_print_tabs(const tw::TabList& tabs) {
    std::string out;
    for (const tw::TabWord& t : tw::print_tab_words(tabs)) out += t.word + '\t' + t.about + '\n';
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        tell(std::string("cannot write the tabs: ") + std::strerror(errno));
        return 1;
    }
    return 0;
}

// The API key in each form it is sent in: what the recording hides and the alert command never gets.
std::vector<std::string> key_secrets(const tw::Args& args) {
    std::vector<std::string> secrets = tw::api_key_values(tw::ws_request_url(args.url, args.api_key));
    if (args.api_key) secrets.push_back(*args.api_key);
    return secrets;
}

// The connection log and the recording, when asked for. A file that cannot be opened is said now,
// while the terminal is still the shell's; the program goes on without it.
void open_outputs(const tw::Settings& settings) {
    if (settings.log && !settings.log->empty())
        if (auto error = tw::open_connection_log(*settings.log)) tell_fault("cannot open the connection log ", *error);
    if (settings.record && !settings.record->empty()) {
        tw::RecordingOptions options;
        options.secrets = key_secrets(settings.args);
        if (auto error = tw::open_recording(*settings.record, std::move(options)))
            tell_fault("cannot open the recording ", *error);
    }
}

// The outputs closed, in order, once the terminal is the shell's again: why the recording stopped
// early and why the feed was down, if they did.
void close_outputs(const tw::AppHandle& shown) {
    tw::close_recording();
    tw::close_connection_log();  // writes the drops still counted
    if (auto reason = tw::recording_stopped_reason()) tell_fault("the recording stopped early: ", *reason);
    const bool connected = [&] {
        std::lock_guard lock(shown->mutex);
        return shown->app.connected;
    }();
    if (!connected) say(tw::not_connected_line(tw::last_attempt_end()) + "\n");
}

// The full-screen program: the outputs and the alerts opened, the screen run until the user quits, then
// everything closed and said.
int run_screen(Runtime& runtime, const tw::Settings& settings, const tw::Config& file, tw::Bindings bindings,
               const tw::XdgEnv& xdg, const tw::LoadedWatchlist& watchlist) {
    // A full-screen program: said plainly, before anything is opened or changed.
    if (!isatty(STDIN_FILENO)) throw std::runtime_error("standard input is not a terminal; tapewatcher runs in one");
    if (!isatty(STDOUT_FILENO)) throw std::runtime_error("standard output is not a terminal; tapewatcher runs in one");
    open_outputs(settings);
    std::optional<tw::Alerting> alerts =
        tw::assemble_alerts(file.alerts, tw::read_terminal_env(), key_secrets(settings.args));
    if (alerts && alerts->log_fault) tell_fault("cannot open the alert log ", *alerts->log_fault);
    for (const std::string& note : watchlist.notes) tell(note);

    tw::AppHandle shown;  // the App the screen showed, for the line written after quitting
    auto start_feed = [&](const tw::AppHandle& app) {
        shown = app;
        start_feed_task(runtime, settings.args, app);
    };
    std::vector<std::string> pins_before = watchlist.symbols;
    // Only the one change goes to the file, so that another client's pins in it are kept. A pin or unpin
    // made while the file was not read from is not kept, and said so.
    const auto save_pins = [&](const std::vector<std::string>& pins) -> std::optional<std::string> {
        const auto change = tw::pin_change(pins_before, pins);
        const std::vector<std::string> before = std::exchange(pins_before, pins);
        if (watchlist.not_kept) return watchlist.not_kept;
        if (!change) return std::nullopt;
        if (auto fault = tw::apply_pin_change(xdg, *change, before)) return "cannot save the watchlist: " + *fault;
        return std::nullopt;
    };
    // The terminal's colour depth, NO_COLOR, the theme and the colours, read once.
    tw::Palette palette = tw::palette_of(std::getenv("COLORTERM"), std::getenv("NO_COLOR"),
                                         settings.theme ? settings.theme->c_str() : nullptr,
                                         settings.colors ? settings.colors->c_str() : nullptr);
    if (settings.up) palette.up = tw::color_of(*settings.up);
    if (settings.down) palette.down = tw::color_of(*settings.down);
    // Each list's sort, kept as the pins are: only the one list's change goes to the file.
    const tw::LoadedSorts sorts = tw::load_sorts(xdg);
    for (const std::string& note : sorts.notes) tell(note);
    std::optional<std::string> sort_fault;
    bool sorts_not_kept = false;
    const auto save_sort = [&](const std::string& list, const std::optional<tw::ListSort>& sort) {
        if (sorts.not_kept)
            sorts_not_kept = true;
        else if (auto fault = tw::apply_sort_change(xdg, list, sort))
            sort_fault = std::move(fault);
    };
    const std::vector<std::string> failures =
        tw::run_ui(settings.args.max_rows, start_feed, STDIN_FILENO, STDOUT_FILENO, palette, watchlist.symbols,
                   save_pins, alerts ? &*alerts : nullptr, sorts.sorts, save_sort, tw::tabs_of(file), bindings);
    alerts.reset();  // the alerts queued are written to the log before the program ends
    // The failures the screen said, once more now that it is gone.
    for (const std::string& failure : failures) tell_fault("", failure);
    if (sort_fault) tell_fault("cannot keep the sort: ", *sort_fault);
    if (sorts_not_kept) tell(*sorts.not_kept);
    close_outputs(shown);
    return 0;
}

int main_routine(Runtime& runtime, int argc, char** argv) {
    // The config file is read first, since its values stand under the options. Its faults are told
    // after the command line's own (help and version work whatever the file holds) and before the
    // terminal is touched.
    tw::Config file;
    std::vector<tw::Binding> bindings(tw::BINDINGS.begin(), tw::BINDINGS.end());
    std::optional<tw::ConfigError> file_fault;
    try {
        file = tw::load_config(tw::read_xdg_env());
        bindings = tw::bindings_in_force(file.keys, file.path);
    } catch (const tw::ConfigError& e) {
        file_fault = e;
    }
    auto resolved = tw::resolve_settings(argc, argv, tw::read_settings_env(), file);
    if (auto* exit = std::get_if<tw::ParseExit>(&resolved)) {
        std::fwrite(exit->stdout_text.data(), 1, exit->stdout_text.size(), stdout);
        say(exit->stderr_text);
        std::fflush(stdout);
        return exit->status;
    }
    if (file_fault) throw *file_fault;
    const tw::Settings settings = std::get<tw::Settings>(std::move(resolved));
    tw::scrub_api_key(argc, argv);
    if (settings.args.print_tabs) return list_print_tabs(*tw::tabs_of(file));
    // The watchlist, and what of it could not be read, said before the terminal is taken (it shows
    // again once the program gives the terminal back).
    const tw::XdgEnv xdg = tw::read_xdg_env();
    const tw::LoadedWatchlist watchlist = tw::load_watchlist(xdg, file.watchlist);
    if (!settings.args.print) return run_screen(runtime, settings, file, bindings, xdg, watchlist);
    for (const std::string& note : watchlist.notes) tell(note);
    return print_once(runtime, settings.args, watchlist.symbols, tw::tabs_of(file), argc > 0 ? argv[0] : "tapewatcher");
}

}  // namespace

int main(int argc, char** argv) {
    // Blocks of a megabyte or more (a large snapshot's text, its parse) are mapped on their own and go
    // back to the system when freed; the heap's moving threshold would otherwise keep them for good.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    std::optional<Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::system_error& e) {
        say(std::string("Failed building the Runtime: ") + e.what() + "\n");
        // A status of its own (1 is an error of a run, 2 one of the options): the machine could not give
        // the process its threads or event loop, and a caller can tell that from anything it did wrong.
        return 101;
    }
    int status = 1;
    try {
        status = main_routine(*runtime, argc, argv);
    } catch (const std::exception& e) {
        // The terminal was given back while the exception left the UI loop.
        std::fflush(stdout);
        say(std::string("Error: ") + e.what() + "\n");
        status = 1;
    }
    if (!runtime->stop_within(STOP_LIMIT) || !tear_down_within(runtime, TEARDOWN_LIMIT)) {
        // A worker, or the resolver's own thread, is stuck in a name lookup: quitting never waits on the
        // network. The terminal is already given back; nothing else of ours needs the exit handlers.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    return status;
}
