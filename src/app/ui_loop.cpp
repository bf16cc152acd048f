#include "app/ui_loop.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <variant>
#include <vector>

#include "app/keys.hpp"
#include "term/input.hpp"
#include "term/terminal.hpp"
#include "ui/screen.hpp"

namespace tw {

namespace {

using Clock = std::chrono::steady_clock;

// At most 50 frames a second: a flood of messages shares frames instead of making the loop spin.
constexpr auto FRAME_INTERVAL = std::chrono::milliseconds(20);

}  // namespace

std::vector<SymbolLevels> symbol_levels(const std::vector<AlertRule>& rules) {
    const AlertRules all{{}, rules};
    std::vector<SymbolLevels> out;
    for (const AlertRule& rule : rules)
        if (std::holds_alternative<PriceRule>(rule.kind))
            for (const std::string& sym : rule.symbols)
                if (std::none_of(out.begin(), out.end(), [&](const SymbolLevels& s) { return s.sym == sym; }))
                    out.push_back({sym, alert_levels_for(all, sym)});
    return out;
}

AlertRow alert_row(const Alert& alert) {
    AlertRow row;
    // A burst of alerts shares its second: the local time is worked out once for it.
    thread_local std::time_t last_second = -1;
    thread_local std::string last_text;
    const std::time_t t = std::chrono::system_clock::to_time_t(alert.time);
    if (t != last_second) {
        std::tm local{};
        localtime_r(&t, &local);
        char clock[16];
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
        last_second = t;
        last_text = clock;
    }
    row.time = last_text;
    row.sym = screen_text(alert.sym);
    row.rule = screen_text(alert.rule_name);
    const std::string text = screen_text(alert.text);
    row.what = text.starts_with(row.sym + " ") ? text.substr(row.sym.size() + 1) : text;
    return row;
}

void run_ui(std::size_t max_rows, const std::function<void(const AppHandle&)>& start_feed, int in_fd, int out_fd,
            const Palette& palette, std::vector<std::string> pins,
            const std::function<void(const std::vector<std::string>&)>& pins_changed, UiAlerts* alerts) {
    term::TerminalGuard guard(in_fd, out_fd);  // raw mode, alternate screen, mouse reporting
    term::Terminal terminal(out_fd);
    term::Input input(in_fd, out_fd);
    const AppHandle app = make_shared_app(max_rows);
    if (alerts && alerts->engine) follow_with_alerts(*app, alerts->engine, alerts->queue);
    start_feed(app);
    View view;  // the UI's own: no lock guards it
    view.pins = std::move(pins);
    AlertsShown shown;               // the UI's own too
    Clock::time_point note_until{};  // while the footer shows the newest alert
    bool note_shown = false;
    if (alerts && alerts->engine) shown.levels = symbol_levels(alerts->engine->rules());

    std::vector<term::Event> events;
    bool dirty = true;  // something the screen shows may have changed since the last frame
    Clock::time_point last_frame = Clock::now() - FRAME_INTERVAL;
    for (;;) {
        // Everything the terminal has already sent is handled before the next frame.
        events.clear();
        input.take_events(events);
        bool quit = false;
        if (!events.empty()) {
            const auto size = terminal.size();
            for (const term::Event& event : events) {
                if (std::holds_alternative<term::ResizeEvent>(event)) dirty = true;  // also after a continue
                // The layout the next frame draws: its page size and regions.
                const std::optional<FrameLayout> layout =
                    size ? std::optional<FrameLayout>(layout_frame(term::Rect{0, 0, size->width, size->height}, view))
                         : std::nullopt;
                std::optional<Action> action;
                ActionInput acting;
                if (const auto* key = std::get_if<term::KeyEvent>(&event)) {
                    dirty = true;
                    const Binding* binding = binding_for(*key, view.search_mode ? Mode::Search : Mode::Normal);
                    if (binding == nullptr) continue;
                    action = binding->action;
                    acting.ch = key->ch;
                    acting.page_size = layout ? page_size(*layout) : PAGE_WITHOUT_SIZE;
                } else if (const auto* mouse = std::get_if<term::MouseEvent>(&event); mouse && layout) {
                    // Motion, a release or a click outside a tab or a row does nothing and draws nothing.
                    const auto acted = mouse_action(*mouse, view, *layout);
                    if (!acted) continue;
                    dirty = true;
                    action = acted->action;
                    acting = acted->input;
                }
                if (!action) continue;
                // Alerts kept off the screen by the config have no view to show.
                if (*action == Action::ShowAlerts && alerts && !alerts->settings.screen) continue;
                if (needs_row_count(*action, view)) {
                    std::lock_guard lock(app->mutex);
                    acting.count = app->app.total_rows(view);
                }
                if (needs_settled_cursor(*action, view)) {
                    std::lock_guard lock(app->mutex);
                    settle_cursor(view, app->app, acting.page_size);
                }
                const std::size_t pinned = view.pins.size();
                quit = perform(*action, view, acting);
                if (quit) break;
                // Written at once, outside the lock: a list kept only until quitting is lost to a crash.
                if (*action == Action::Pin && view.pins.size() != pinned && pins_changed) pins_changed(view.pins);
            }
        }
        if (quit) break;

        std::optional<std::chrono::milliseconds> timeout;  // nothing to draw: sleep until something happens
        if (alerts && alerts->engine) {
            const auto now = Clock::now();
            const std::vector<Alert> batch = alerts->queue->take();
            if (!batch.empty()) {
                if (alerts->settings.screen) {
                    // Only the newest ALERTS_KEPT of a batch can stay.
                    const std::size_t first = batch.size() > ALERTS_KEPT ? batch.size() - ALERTS_KEPT : 0;
                    for (std::size_t i = first; i < batch.size(); ++i) shown.rows.push_front(alert_row(batch[i]));
                    while (shown.rows.size() > ALERTS_KEPT) shown.rows.pop_back();
                    // The view stays on the alerts it showed as new ones come in above them.
                    if (view.show_alerts && view.alerts_scroll > 0) view.alerts_scroll += batch.size();
                    shown.note = screen_text(batch.back().text);
                    note_until = now + ALERT_NOTE_TIME;
                    note_shown = true;
                    dirty = true;
                }
                // Between frames, by the frame's writer: never inside one.
                terminal.send(terminal_alert_bytes(batch, alerts->settings.bell, alerts->form, alerts->in_tmux));
                if (alerts->delivery) alerts->delivery->push(batch);
            }
            if (note_shown && now >= note_until) {
                shown.note.clear();
                note_shown = false;
                dirty = true;
            }
            if (note_shown) timeout = std::chrono::ceil<std::chrono::milliseconds>(note_until - now);
        }
        if (dirty) {
            const auto now = Clock::now();
            if (now >= last_frame + FRAME_INTERVAL) {
                last_frame = now;
                dirty = false;
                app->changed.drain();  // whatever was announced so far is in this frame
                terminal.draw([&](term::Buffer& frame) { draw_frame(frame, app, view, palette, &shown); });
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
