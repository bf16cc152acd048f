// The client's entry point: builds the runtime, reads the options, takes over
// the terminal, starts the one feed task and runs the UI loop on this thread.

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
#include <variant>
#include <vector>

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app/ui_loop.hpp"
#include "app/watchlist_store.hpp"
#include "cli/args.hpp"
#include "config/config.hpp"
#include "connlog/append_file.hpp"
#include "connlog/connection_log.hpp"
#include "feed/quic_feed.hpp"
#include "feed/ws_feed.hpp"
#include "feed/ws_url.hpp"
#include "recording/recorder.hpp"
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

// The config file's values under the command line's: an option that is not given keeps them.
tw::Args option_base(const tw::Config& file) {
    tw::Args base = tw::default_args();
    if (file.url) base.url = *file.url;
    if (file.protocol) base.protocol = *file.protocol;
    if (file.quic_url) base.quic_url = *file.quic_url;
    if (file.api_key) base.api_key = *file.api_key;
    if (file.max_rows) base.max_rows = *file.max_rows;
    return base;
}

// A variable that is set wins over the file; set and empty counts ("" turns the log off).
std::optional<std::string> setting(const char* variable, const std::optional<std::string>& file) {
    if (const char* value = std::getenv(variable)) return std::string(value);
    return file;
}

// How long --print waits for the first snapshot.
constexpr std::chrono::seconds PRINT_LIMIT{10};

void say(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// --print: the feed until the first snapshot, the tab's rows on standard output once, then the end;
// no terminal is needed or touched. Status 1 when no snapshot came in time.
// The one feed task, detached on the runtime: QUIC when the protocol is "quic", else the WebSocket feed.
void start_feed_task(Runtime& runtime, const tw::Args& args, const tw::AppHandle& app) {
    if (args.protocol == "quic")
        asio::co_spawn(runtime.io(), tw::quic_consumer_loop(args.quic_url, args.api_key.value_or(""), app),
                       asio::detached);
    else
        asio::co_spawn(runtime.io(), tw::ws_consumer_loop(tw::ws_request_url(args.url, args.api_key), app),
                       asio::detached);
}

int print_once(Runtime& runtime, const tw::Args& args, const std::vector<std::string>& pins, const char* program) {
    const auto view = tw::print_view(*args.print, pins);
    if (!view) {
        const tw::ParseExit exit = tw::option_error("invalid value '" + *args.print + "' for '--print <TAB>'", program,
                                                    "the tabs are: " + tw::print_tab_names());
        say(exit.stderr_text);
        return exit.status;
    }
    const tw::AppHandle app = tw::make_shared_app(args.max_rows);
    start_feed_task(runtime, args, app);
    // The after-hours tab is its own message, which the server sends apart from the snapshot: printed
    // before it came, the tab would be empty and the run would pass for a success.
    const bool after_hours = view->tab == tw::AH_TAB && !view->watchlist;
    const auto deadline = std::chrono::steady_clock::now() + PRINT_LIMIT;
    for (;;) {
        bool snapshot = false;
        {
            std::lock_guard lock(app->mutex);
            snapshot = app->app.snapshots > 0;
            if (snapshot && (!after_hours || app->app.ah_lists > 0)) break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            bool connected = false;
            {
                std::lock_guard lock(app->mutex);
                connected = app->app.connected;
            }
            const std::string what = snapshot ? "after-hours list" : "snapshot";
            say(connected ? "tapewatcher: connected, but no " + what + " came within " +
                                std::to_string(PRINT_LIMIT.count()) + " s\n"
                          : tw::not_connected_line(tw::last_attempt_end()) + "\n");
            return 1;
        }
        pollfd wake{app->changed.fd(), POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) app->changed.drain();
    }
    std::string out;
    {
        std::lock_guard lock(app->mutex);
        out = tw::print_rows(app->app, *view, *tw::print_format(args.format));
    }
    if (*tw::print_format(args.format) == tw::PrintFormat::Csv && isatty(STDOUT_FILENO))
        out = tw::shown_on_terminal(out);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        say(std::string("tapewatcher: cannot write the rows: ") + std::strerror(errno) + "\n");
        return 1;
    }
    return 0;
}

int main_routine(Runtime& runtime, int argc, char** argv) {
    // The config file is read first, since its values stand under the options. Its faults are told
    // after the command line's own (help and version work whatever the file holds) and before the
    // terminal is touched.
    tw::Config file;
    std::optional<tw::ConfigError> file_fault;
    try {
        file = tw::load_config(tw::read_xdg_env());
    } catch (const tw::ConfigError& e) {
        file_fault = e;
    }
    auto parsed = tw::parse_args(argc, argv, option_base(file));
    if (auto* exit = std::get_if<tw::ParseExit>(&parsed)) {
        std::fwrite(exit->stdout_text.data(), 1, exit->stdout_text.size(), stdout);
        std::fwrite(exit->stderr_text.data(), 1, exit->stderr_text.size(), stderr);
        std::fflush(stdout);
        return exit->status;
    }
    if (file_fault) throw *file_fault;
    const tw::Args args = std::get<tw::Args>(std::move(parsed));
    tw::scrub_api_key(argc, argv);
    // The watchlist, and what of it could not be read, said before the terminal is taken (it shows
    // again once the program gives the terminal back).
    const tw::XdgEnv xdg = tw::read_xdg_env();
    const tw::LoadedWatchlist watchlist = tw::load_watchlist(xdg, file.watchlist);
    if (args.print) {
        for (const std::string& note : watchlist.notes) say("tapewatcher: " + note + "\n");
        return print_once(runtime, args, watchlist.symbols, argc > 0 ? argv[0] : "tapewatcher");
    }
    // A full-screen program: said plainly, before anything is opened or changed.
    if (!isatty(STDIN_FILENO)) throw std::runtime_error("standard input is not a terminal; tapewatcher runs in one");
    if (!isatty(STDOUT_FILENO)) throw std::runtime_error("standard output is not a terminal; tapewatcher runs in one");

    // The connection log, when asked for. A file that cannot be opened is said
    // now, while the terminal is still the shell's; the program goes on without it.
    if (const auto path = setting("TAPEWATCHER_LOG", file.log); path && !path->empty()) {
        if (auto error = tw::open_connection_log(*path)) {
            const std::string text = "tapewatcher: cannot open the connection log " + tw::log_safe(*error) + "\n";
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
    }

    // The recording, when asked for; the same rules as for the log.
    if (const auto path = setting("TAPEWATCHER_RECORD", file.record); path && !path->empty()) {
        tw::RecordingOptions options;
        options.secrets = tw::api_key_values(tw::ws_request_url(args.url, args.api_key));
        if (args.api_key) options.secrets.push_back(*args.api_key);
        if (auto error = tw::open_recording(*path, std::move(options))) {
            const std::string text = "tapewatcher: cannot open the recording " + tw::log_safe(*error) + "\n";
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
    }

    // The alerts, when the file has rules. The log is opened as the connection log is; a file that
    // cannot be used is said now, and the alerts go on without it.
    std::optional<tw::UiAlerts> alerts;
    std::unique_ptr<tw::AlertDelivery> delivery;
    if (!file.alerts.rules.empty()) {
        const tw::AlertSettings& settings = file.alerts.settings;
        alerts.emplace();
        alerts->engine = std::make_shared<tw::AlertEngine>(file.alerts.rules, std::chrono::steady_clock::now());
        alerts->settings = settings;
        alerts->form = tw::notify_form(settings.notify, tw::read_terminal_env());
        alerts->in_tmux = std::getenv("TMUX") != nullptr;
        int log_fd = -1;
        if (settings.log && !settings.log->empty()) {
            auto opened = tw::open_append_file(*settings.log);
            if (auto* error = std::get_if<std::string>(&opened)) {
                const std::string text = "tapewatcher: cannot open the alert log " + tw::log_safe(*error) + "\n";
                std::fwrite(text.data(), 1, text.size(), stderr);
            } else {
                log_fd = std::get<tw::AppendFile>(opened).fd;
            }
        }
        if (log_fd >= 0 || !settings.command.empty()) {
            // The key never reaches the command: neither its variable nor any that holds it.
            std::vector<std::string> secrets = tw::api_key_values(tw::ws_request_url(args.url, args.api_key));
            if (args.api_key) secrets.push_back(*args.api_key);
            delivery = std::make_unique<tw::AlertDelivery>(tw::DeliveryOptions{
                .log_fd = log_fd,
                .command = settings.command,
                .command_interval = settings.command_interval,
                .rules = file.alerts.rules.size(),
                .command_timeout = settings.command_timeout,
                .secrets = std::move(secrets),
            });
            alerts->delivery = delivery.get();
        }
    }

    tw::AppHandle shown;  // the App the screen showed, for the line written after quitting
    auto start_feed = [&](const tw::AppHandle& app) {
        shown = app;
        start_feed_task(runtime, args, app);
    };
    // The terminal's colour depth, NO_COLOR and the theme, read once.
    const auto theme = setting("TAPEWATCHER_THEME", file.theme);
    for (const std::string& note : watchlist.notes) {
        const std::string text = "tapewatcher: " + note + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    std::optional<std::string> save_fault;
    const auto save_pins = [&](const std::vector<std::string>& pins) {
        save_fault = tw::save_watchlist(xdg, pins);  // the last write decides what the file holds
    };
    tw::run_ui(args.max_rows, start_feed, STDIN_FILENO, STDOUT_FILENO,
               tw::palette_of(std::getenv("COLORTERM"), std::getenv("NO_COLOR"), theme ? theme->c_str() : nullptr),
               watchlist.symbols, save_pins, alerts ? &*alerts : nullptr);
    // The alerts queued are written to the log before the program ends.
    delivery.reset();
    if (save_fault) {
        const std::string text = "tapewatcher: cannot save the watchlist: " + tw::log_safe(*save_fault) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    tw::close_recording();
    // Writes the drops still counted.
    tw::close_connection_log();
    // The terminal is the shell's again: say why the recording stopped early, and why the feed was
    // down, if they did.
    if (auto reason = tw::recording_stopped_reason()) {
        const std::string text = "tapewatcher: the recording stopped early: " + tw::log_safe(*reason) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    const bool connected = [&] {
        std::lock_guard lock(shown->mutex);
        return shown->app.connected;
    }();
    if (!connected) {
        const std::string line = tw::not_connected_line(tw::last_attempt_end()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return 0;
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
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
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
        std::fprintf(stderr, "Error: %s\n", e.what());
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
