#include "app/ui_loop.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/events.hpp"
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

}  // namespace

void run_ui(std::size_t max_rows, const std::function<void(const AppHandle&)>& start_feed, int in_fd, int out_fd,
            const Palette& palette, std::vector<std::string> pins,
            const std::function<void(const std::vector<std::string>&)>& pins_changed, const Alerting* alerts,
            ListSorts sorts,
            const std::function<void(const std::string&, const std::optional<ListSort>&)>& sort_changed) {
    term::TerminalGuard guard(in_fd, out_fd);  // raw mode, alternate screen, mouse reporting
    term::Terminal terminal(out_fd);
    term::Input input(in_fd, out_fd);
    const AppHandle app = make_shared_app(max_rows);
    if (alerts) follow_app(*app, *alerts);
    start_feed(app);
    View view;  // the UI's own: no lock guards it
    view.pins = std::move(pins);
    drop_unshown_sorts(sorts);
    view.sorts = std::move(sorts);
    AlertsShown shown;  // the UI's own too
    AlertRate rate;     // and so is the terminal's share of the alerts
    if (alerts) shown.levels = symbol_levels(alerts->engine->rules());
    EventContext context;
    context.alerts_view = !alerts || alerts->settings.screen;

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
            const Reaction reaction = dispatch(event, view, app->app, app->mutex, context);
            quit = reaction.quit;
            if (quit) break;
            dirty = dirty || reaction.redraw;
            if (reaction.pins_changed && pins_changed) pins_changed(view.pins);  // outside the lock
            if (reaction.sort_changed) sorts_to_keep.insert(list_name(view));
        }
        if (quit) break;
        // The re-sorted frame first: keeping a sort waits for the disk.
        if (!dirty) keep_sorts();

        std::optional<std::chrono::milliseconds> timeout;  // nothing to draw: sleep until something happens
        if (alerts && take_alerts(*alerts, shown, rate, view, terminal, timeout)) dirty = true;
        if (dirty) {
            const auto now = Clock::now();
            if (now >= last_frame + FRAME_INTERVAL) {
                last_frame = now;
                dirty = false;
                app->changed.drain();  // whatever was announced so far is in this frame
                terminal.draw([&](term::Buffer& frame) { draw_frame(frame, app, view, palette, &shown); });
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
}

}  // namespace tw
