#include "app/ui_loop.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.hpp"
#include "connlog/connection_log.hpp"
#include "term/input.hpp"
#include "term/terminal.hpp"
#include "ui/columns.hpp"
#include "ui/screen.hpp"

namespace tw {

namespace {

using Clock = std::chrono::steady_clock;

// At most 50 frames a second: a flood of messages shares frames instead of making the loop spin.
constexpr auto FRAME_INTERVAL = std::chrono::milliseconds(20);

// Takes what the alerts found since the last pass: shown when the settings put them on the screen, and
// sent between frames (by the frame's writer, never inside one) and to the delivery. True when the
// screen changed; `timeout` is how long the footer's note has left.
bool take_alerts(const Alerting& alerts, AlertsShown& shown, AlertRate& rate, View& view, term::Terminal& terminal,
                 std::optional<std::chrono::milliseconds>& timeout) {
    const auto now = Clock::now();
    bool changed = false;
    const std::vector<Alert> batch = alerts.queue->take();
    if (!batch.empty()) {
        if (alerts.settings.screen) {
            show_alerts(shown, batch, view, now);
            changed = true;
        }
        terminal.send(terminal_alert_bytes(rate, now, batch, alerts.settings.bell, alerts.form, alerts.in_tmux));
        if (alerts.delivery) alerts.delivery->push(batch);
    }
    changed = end_due_note(shown, now) || changed;
    timeout = note_time_left(shown, now);
    return changed;
}

// The notices of one run: the one shown, and every failure said so far.
struct Notices {
    Notice shown;  // no text: none
    std::vector<std::string> failures;

    void show(std::string text, Clock::time_point now) { shown = Notice{std::move(text), now + NOTICE_TIME}; }
    // Said once: on the screen now, in the connection log, and kept for the line at quitting.
    void fail(std::string text, Clock::time_point now) {
        if (std::find(failures.begin(), failures.end(), text) != failures.end()) return;
        log_line(log_safe(text));
        failures.push_back(text);
        show(std::move(text), now);
    }
    // Takes the shown notice away once its time is up: true when that changed what the screen shows.
    bool end_due(Clock::time_point now) {
        if (shown.text.empty() || now < shown.until) return false;
        shown.text.clear();
        return true;
    }
    std::optional<std::chrono::milliseconds> time_left(Clock::time_point now) const {
        if (shown.text.empty()) return std::nullopt;
        return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(shown.until - now));
    }
};

}  // namespace

std::vector<std::string> run_ui(
    std::size_t max_rows, const std::function<void(const AppHandle&)>& start_feed, int in_fd, int out_fd,
    const Palette& palette, std::vector<std::string> pins,
    const std::function<std::optional<std::string>(const std::vector<std::string>&)>& pins_changed,
    const Alerting* alerts, ListSorts sorts,
    const std::function<void(const std::string&, const std::optional<ListSort>&)>& sort_changed,
    std::shared_ptr<const TabList> tabs, Bindings bindings) {
    term::TerminalGuard guard(in_fd, out_fd);  // raw mode, alternate screen, mouse reporting
    term::Terminal terminal(out_fd);
    term::Input input(in_fd, out_fd);
    const AppHandle app = make_shared_app(max_rows, tabs);
    if (alerts) follow_app(*app, *alerts);
    if (alerts && alerts->delivery) alerts->delivery->wake_on_failure(&app->changed);
    start_feed(app);
    View view;  // the UI's own: no lock guards it
    view.pins = std::move(pins);
    view.tabs = std::move(tabs);
    drop_unshown_sorts(sorts, view.tabs);
    view.sorts = std::move(sorts);
    AlertsShown shown;  // the UI's own too
    AlertRate rate;     // and so is the terminal's share of the alerts
    if (alerts) shown.levels = symbol_levels(alerts->engine->rules());
    EventContext context;
    context.alerts_view = !alerts || alerts->settings.screen;
    context.alerts = &shown;
    context.bindings = bindings;
    shown.has_rules = alerts != nullptr;
    Notices notices;

    // The lists whose sort changed since they were last kept; each is kept once, as it stands then.
    std::set<std::string> sorts_to_keep;
    const auto keep_sorts = [&] {
        if (sort_changed)
            for (const std::string& list : sorts_to_keep) {
                const auto found = view.sorts.find(list);
                sort_changed(list, found == view.sorts.end() ? std::nullopt : std::optional(found->second));
            }
        sorts_to_keep.clear();
    };

    std::vector<term::Event> events;
    bool dirty = true;  // something the screen shows may have changed since the last frame
    Clock::time_point last_frame = Clock::now() - FRAME_INTERVAL;
    for (;;) {
        // Everything the terminal has already sent is handled before the next frame.
        events.clear();
        input.take_events(events);
        bool quit = false;
        if (!events.empty()) context.screen = terminal.size();
        for (const term::Event& event : events) {
            Reaction reaction = dispatch(event, view, app->app, app->mutex, context);
            quit = reaction.quit;
            if (quit) break;
            dirty = dirty || reaction.redraw;
            if (reaction.notice) notices.show(std::move(*reaction.notice), Clock::now());
            // As the terminal's own Ctrl-Z would: the whole job stops, and the handler gives the terminal back
            // first; once continued, it is taken over again and the next frame drawn whole.
            if (reaction.suspend) ::kill(0, SIGTSTP);
            if (reaction.pins_changed && pins_changed)
                if (auto failure = pins_changed(view.pins)) notices.fail(std::move(*failure), Clock::now());
            if (reaction.sort_changed) sorts_to_keep.insert(list_name(view));
        }
        if (quit) break;
        // The re-sorted frame first: keeping a sort waits for the disk.
        if (!dirty) keep_sorts();

        std::optional<std::chrono::milliseconds> timeout;  // nothing to draw: sleep until something happens
        if (alerts && take_alerts(*alerts, shown, rate, view, terminal, timeout)) dirty = true;
        if (alerts && alerts->delivery)
            for (std::string& failure : alerts->delivery->take_failures()) {
                notices.fail(std::move(failure), Clock::now());
                dirty = true;
            }
        {
            const auto now = Clock::now();
            dirty = notices.end_due(now) || dirty;
            if (const auto left = notices.time_left(now)) timeout = timeout ? std::min(*timeout, *left) : *left;
        }
        if (dirty) {
            const auto now = Clock::now();
            if (now >= last_frame + FRAME_INTERVAL) {
                last_frame = now;
                dirty = false;
                app->changed.drain();  // whatever was announced so far is in this frame
                terminal.draw([&](term::Buffer& frame) {
                    draw_frame(frame, app, view, palette, &shown, notices.shown.text, bindings);
                });
                keep_sorts();
                continue;
            }
            const auto frame_due = std::chrono::ceil<std::chrono::milliseconds>(last_frame + FRAME_INTERVAL - now);
            timeout = timeout ? std::min(*timeout, frame_due) : frame_due;
        }
        // While a frame is already due, changes need not wake the loop: that frame will show them.
        if (input.wait(dirty ? -1 : app->changed.fd(), timeout)) {
            app->changed.drain();
            dirty = true;
        }
    }

    keep_sorts();
    guard.restore();
    terminal.show_cursor();
    return notices.failures;
}

}  // namespace tw
