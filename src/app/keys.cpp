#include "app/keys.hpp"

#include <algorithm>
#include <string>

#include "base/utf8.hpp"
#include "model/views.hpp"

namespace tw {
namespace {

// Removes the whole encoding of the last character, never part of it.
void pop_character(std::string& s) {
    if (s.empty()) return;
    s.erase(utf8::previous(s, s.size()));
}

std::size_t sub_floor(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

std::size_t clamped(const App& app, std::size_t candidate, std::size_t page_size) {
    const std::size_t total = app.total_rows();
    const std::size_t limit = sub_floor(total, page_size);
    return std::min(candidate, limit);
}

std::size_t add_sat(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

void clear_search(App& app) {
    app.search_mode = false;
    app.search_query.clear();
    app.scroll = 0;
}

bool handle_search_key(const term::KeyEvent& key, App& app) {
    switch (key.code) {
        case term::KeyCode::Char:
            utf8::append(app.search_query, key.ch);
            app.scroll = 0;
            break;
        case term::KeyCode::Backspace:
            pop_character(app.search_query);
            app.scroll = 0;
            break;
        case term::KeyCode::Enter: app.search_mode = false; break;
        case term::KeyCode::Esc: clear_search(app); break;
        default: break;
    }
    return false;
}

}  // namespace

bool handle_key(const term::KeyEvent& key, App& app, std::size_t page_size) {
    if (app.search_mode) return handle_search_key(key, app);

    switch (key.code) {
        case term::KeyCode::Char:
            switch (key.ch) {
                case U'q': return true;
                case U'c': return key.has(term::ModControl);
                case U'k': app.scroll = sub_floor(app.scroll, 1); break;
                case U'j': app.scroll = clamped(app, add_sat(app.scroll, 1), page_size); break;
                case U'/':
                    app.search_mode = true;
                    app.search_query.clear();
                    app.scroll = 0;
                    break;
                default:
                    if (key.ch >= U'1' && key.ch < U'1' + TABS.size()) {
                        app.tab = static_cast<std::size_t>(key.ch - U'1');
                        app.scroll = 0;
                    }
                    break;
            }
            break;
        case term::KeyCode::Up: app.scroll = sub_floor(app.scroll, 1); break;
        case term::KeyCode::Down: app.scroll = clamped(app, add_sat(app.scroll, 1), page_size); break;
        case term::KeyCode::PageUp: app.scroll = sub_floor(app.scroll, page_size); break;
        case term::KeyCode::PageDown: app.scroll = clamped(app, add_sat(app.scroll, page_size), page_size); break;
        case term::KeyCode::Esc: clear_search(app); break;
        default: break;
    }
    return false;
}

}  // namespace tw
