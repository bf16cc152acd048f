/*
 * Turns one key press into changes of the view's scroll, tab and search fields, and returns
 * whether to quit. While search mode is on, keys go to the search handler, so q or j is typed into
 * the query instead of acting as a command. Otherwise, moves down are bounded by the row count
 * read from the App, and moves up stop at zero.
 */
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

// Stops at 0 where unsigned subtraction would wrap: from row 3, a page of 10 up gives 0, not a
// huge offset.
std::size_t sub_floor(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

std::size_t clamped(const View& view, const App& app, std::size_t candidate, std::size_t page_size) {
    return std::min(candidate, scroll_limit(app.total_rows(view), page_size));
}

// Compares before adding, since a wrapped sum would be a small offset that `clamped` lets through.
std::size_t add_sat(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

void clear_search(View& view) {
    view.search_mode = false;
    view.search_query.clear();
    view.scroll = 0;
}

bool handle_search_key(const term::KeyEvent& key, View& view) {
    switch (key.code) {
        case term::KeyCode::Char:
            utf8::append(view.search_query, key.ch);
            view.scroll = 0;
            break;
        case term::KeyCode::Backspace:
            pop_character(view.search_query);
            view.scroll = 0;
            break;
        // Keeps the query, unlike Esc; a later Esc outside search mode still clears it.
        case term::KeyCode::Enter: view.search_mode = false; break;
        case term::KeyCode::Esc: clear_search(view); break;
        default: break;
    }
    return false;
}

}  // namespace

bool handle_key(const term::KeyEvent& key, View& view, const App& app, std::size_t page_size) {
    if (view.search_mode) return handle_search_key(key, view);

    switch (key.code) {
        case term::KeyCode::Char:
            switch (key.ch) {
                case U'q': return true;
                // Plain c falls under this case too, but returns false and changes nothing.
                case U'c': return key.has(term::ModControl);
                case U'k': view.scroll = sub_floor(view.scroll, 1); break;
                case U'j': view.scroll = clamped(view, app, add_sat(view.scroll, 1), page_size); break;
                case U'/':
                    view.search_mode = true;
                    view.search_query.clear();
                    view.scroll = 0;
                    break;
                default:
                    // With three tabs, '1' to '3' pass and become indexes 0 to 2; a higher digit
                    // is ignored.
                    if (key.ch >= U'1' && key.ch < U'1' + TABS.size()) {
                        view.tab = static_cast<std::size_t>(key.ch - U'1');
                        view.scroll = 0;
                    }
                    break;
            }
            break;
        case term::KeyCode::Up: view.scroll = sub_floor(view.scroll, 1); break;
        case term::KeyCode::Down: view.scroll = clamped(view, app, add_sat(view.scroll, 1), page_size); break;
        case term::KeyCode::PageUp: view.scroll = sub_floor(view.scroll, page_size); break;
        case term::KeyCode::PageDown:
            view.scroll = clamped(view, app, add_sat(view.scroll, page_size), page_size);
            break;
        case term::KeyCode::Esc: clear_search(view); break;
        default: break;
    }
    return false;
}

}  // namespace tw
