#include "app/ui_loop.hpp"

#include <chrono>
#include <mutex>
#include <variant>

#include "app/keys.hpp"
#include "term/input.hpp"
#include "term/terminal.hpp"
#include "ui/screen.hpp"

namespace tw {

void run_ui(std::size_t max_rows, const std::function<void(const AppHandle&)>& start_feed) {
    term::TerminalGuard guard(0, 1);  // raw mode, alternate screen, mouse reporting
    term::Terminal terminal(1);
    term::Input input(0, 1);
    const AppHandle app = make_shared_app(max_rows);
    start_feed(app);

    for (;;) {
        const auto size = terminal.size();
        const std::size_t page = page_size(size ? std::optional<std::uint16_t>(size->height) : std::nullopt);
        terminal.draw([&](term::Buffer& frame) { draw_frame(frame, app); });

        const auto event = input.poll_event(std::chrono::milliseconds(100));
        if (!event) continue;
        const auto* key = std::get_if<term::KeyEvent>(&*event);
        if (!key) continue;  // mouse, resize and focus only cause the next frame
        bool quit = false;
        {
            std::lock_guard lock(app->mutex);
            quit = handle_key(*key, app->app, page);
        }
        if (quit) break;
    }

    guard.restore();
    terminal.show_cursor();
}

}  // namespace tw
