#include "app/ui_loop.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "app/events.hpp"
#include "term/input.hpp"
#include "term/terminal.hpp"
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
            Bindings bindings) {
    term::TerminalGuard guard(in_fd, out_fd);  // raw mode, alternate screen, mouse reporting
    term::Terminal terminal(out_fd);
    term::Input input(in_fd, out_fd);
    const AppHandle app = make_shared_app(max_rows);
    if (alerts) follow_app(*app, *alerts);
    start_feed(app);
    View view;  // the UI's own: no lock guards it
    view.pins = std::move(pins);
    AlertsShown shown;  // the UI's own too
    AlertRate rate;     // and so is the terminal's share of the alerts
    if (alerts) shown.levels = symbol_levels(alerts->engine->rules());
    EventContext context;
    context.alerts_view = !alerts || alerts->settings.screen;
    context.bindings = bindings;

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
        }
        if (quit) break;

        std::optional<std::chrono::milliseconds> timeout;  // nothing to draw: sleep until something happens
        if (alerts && take_alerts(*alerts, shown, rate, view, terminal, timeout)) dirty = true;
        if (dirty) {
            const auto now = Clock::now();
            if (now >= last_frame + FRAME_INTERVAL) {
                last_frame = now;
                dirty = false;
                app->changed.drain();  // whatever was announced so far is in this frame
                terminal.draw([&](term::Buffer& frame) { draw_frame(frame, app, view, palette, &shown, bindings); });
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

    guard.restore();
    terminal.show_cursor();
}

}  // namespace tw
