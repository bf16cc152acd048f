#include "app/ui_loop.hpp"

#include <chrono>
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

void run_ui(std::size_t max_rows, const std::function<void(const AppHandle&)>& start_feed, int in_fd, int out_fd,
            const Palette& palette, std::vector<std::string> pins,
            const std::function<void(const std::vector<std::string>&)>& pins_changed) {
    term::TerminalGuard guard(in_fd, out_fd);  // raw mode, alternate screen, mouse reporting
    term::Terminal terminal(out_fd);
    term::Input input(in_fd, out_fd);
    const AppHandle app = make_shared_app(max_rows);
    start_feed(app);
    View view;  // the UI's own: no lock guards it
    view.pins = std::move(pins);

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
        if (dirty) {
            const auto now = Clock::now();
            if (now >= last_frame + FRAME_INTERVAL) {
                last_frame = now;
                dirty = false;
                app->changed.drain();  // whatever was announced so far is in this frame
                terminal.draw([&](term::Buffer& frame) { draw_frame(frame, app, view, palette); });
                continue;
            }
            timeout = std::chrono::ceil<std::chrono::milliseconds>(last_frame + FRAME_INTERVAL - now);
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
