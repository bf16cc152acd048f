#include "app/events.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "base/utf8.hpp"
#include "model/views.hpp"
#include "ui/bindings.hpp"
#include "ui/layout.hpp"

namespace tw {
namespace {

constexpr std::size_t WHEEL_ROWS = 3;

// What an action needs beyond the view.
struct ActionInput {
    std::size_t page_size = 0;
    std::size_t count = 0;  // the rows of the active tab; read only when needs_row_count
    char32_t ch = 0;        // the typed character, or the digit of ShowTab
    std::size_t tab = 0;    // ClickTab: the tab clicked
    std::size_t row = 0;    // ClickRow: the table row clicked, 0 the first below the header
};

// Removes the whole encoding of the last character, never part of it.
void pop_character(std::string& s) {
    if (s.empty()) return;
    s.erase(utf8::previous(s, s.size()));
}

std::size_t sub_floor(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }
std::size_t add_sat(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

void clear_search(View& view) {
    view.search_mode = false;
    view.search_query.clear();
    view.scroll = 0;
}

// The cursor goes `up` or down by `rows`, within the tab; the frame brings its row into sight.
void move_cursor(View& view, std::size_t rows, bool up, std::size_t count) {
    RowCursor& c = *view.cursor;
    // From a gap the rows below it are one step nearer: the first of them took the gap's place.
    const std::size_t from = c.gap.value_or(c.index);
    const std::size_t down = c.gap && rows > 0 ? rows - 1 : rows;
    c.index = up ? sub_floor(from, rows) : std::min(add_sat(from, down), count > 0 ? count - 1 : 0);
    c.gap.reset();
    c.moved = true;
}

void show_tab(View& view, std::size_t tab) {
    view.tab = tab;
    view.watchlist = false;
    view.detail = false;
    view.scroll = 0;
    if (view.cursor) view.cursor->moved = false;  // stays on its symbol when the new tab lists it
}

// After a scroll the cursor, when shown, stays on a row in sight.
void keep_cursor_in_sight(View& view, std::size_t count, std::size_t page_size) {
    if (!view.cursor || count == 0) return;
    const std::size_t first = first_shown(view.scroll, count);
    const std::size_t last = std::max(first, std::min(count - 1, first + std::max<std::size_t>(page_size, 1) - 1));
    RowCursor& c = *view.cursor;
    const std::size_t index = std::clamp(c.index, first, last);
    if (index != c.index) c = RowCursor{c.symbol, index, true};
}

// In the alerts view the moves scroll the alerts; the frame keeps the scroll within the list.
bool scroll_alerts(Action action, View& view, const ActionInput& in) {
    if (!view.show_alerts) return false;
    std::size_t& s = view.alerts_scroll;
    switch (action) {
        case Action::RowUp: s = sub_floor(s, 1); return true;
        case Action::RowDown: s = add_sat(s, 1); return true;
        case Action::PageUp: s = sub_floor(s, in.page_size); return true;
        case Action::PageDown: s = add_sat(s, in.page_size); return true;
        case Action::WheelUp: s = sub_floor(s, WHEEL_ROWS); return true;
        case Action::WheelDown: s = add_sat(s, WHEEL_ROWS); return true;
        case Action::Clear:
        case Action::ShowAlerts: view.show_alerts = false; return true;
        case Action::ShowCursor:
        case Action::ClickRow:
        case Action::Pin: return true;  // no cursor on the alerts, so nothing to pin either
        case Action::ShowWatchlist:
            // Back to the watchlist when the alerts were opened over it, else to it.
            view.show_alerts = false;
            if (view.watchlist) return true;
            return false;
        default: return false;
    }
}

// Over the help the moves scroll it, its own key and Esc close it and quitting quits; the other keys
// wait until it is closed. The frame keeps the scroll within the help.
bool scroll_help(Action action, View& view, const ActionInput& in) {
    if (!view.show_help) return false;
    std::size_t& s = view.help_scroll;
    switch (action) {
        case Action::Quit: return false;
        case Action::RowUp: s = sub_floor(s, 1); break;
        case Action::RowDown: s = add_sat(s, 1); break;
        case Action::PageUp: s = sub_floor(s, in.page_size); break;
        case Action::PageDown: s = add_sat(s, in.page_size); break;
        case Action::WheelUp: s = sub_floor(s, WHEEL_ROWS); break;
        case Action::WheelDown: s = add_sat(s, WHEEL_ROWS); break;
        case Action::Help:
        case Action::Clear: view.show_help = false; break;
        default: break;
    }
    return true;
}

// Whether the action reads the row count of the active tab, for which the App lock is taken.
bool needs_row_count(Action action, const View& view) {
    if (view.show_alerts || view.show_help) return false;
    switch (action) {
        case Action::RowDown:
        case Action::PageDown:
        case Action::WheelUp:
        case Action::WheelDown:
        case Action::ClickRow: return true;
        case Action::ShowCursor: return !view.cursor;
        default: return false;
    }
}

// Whether the action needs the cursor's symbol as the rows stand now: a cursor the user moved since the
// last frame is then first brought to its row (under the App lock).
bool needs_settled_cursor(Action action, const View& view) {
    return action == Action::Pin && !view.show_help && view.cursor && view.cursor->moved;
}

void settle_cursor(View& view, const App& app, std::size_t page_size) {
    const TabPage page = read_page(app, view, page_size);
    view.scroll = page.scroll;
    view.cursor = page.cursor;
}

// A step of `rows` up or down: the cursor moves when it is shown, else the view scrolls, down no
// further than the scroll limit.
void step(View& view, std::size_t rows, bool up, const ActionInput& in) {
    if (view.cursor)
        move_cursor(view, rows, up, in.count);
    else if (up)
        view.scroll = sub_floor(view.scroll, rows);
    else
        view.scroll = std::min(add_sat(view.scroll, rows), scroll_limit(in.count, in.page_size));
}

// The wheel scrolls three rows whether the cursor is shown or not, and keeps the cursor in sight.
void wheel(View& view, bool up, const ActionInput& in) {
    if (up)
        view.scroll = sub_floor(view.scroll, WHEEL_ROWS);
    else
        view.scroll =
            std::max(view.scroll, std::min(add_sat(view.scroll, WHEEL_ROWS), scroll_limit(in.count, in.page_size)));
    keep_cursor_in_sight(view, in.count, in.page_size);
}

// The search narrows rows: the pane and the alerts view make way for them.
void start_search(View& view) {
    view.detail = false;
    view.show_alerts = false;
    view.search_mode = true;
    view.search_query.clear();
    view.scroll = 0;
}

// Esc: the pane closes first, then the cursor goes, then the search.
void clear(View& view) {
    if (view.detail)
        view.detail = false;
    else if (view.cursor)
        view.cursor.reset();
    else
        clear_search(view);
}

void click_row(View& view, const ActionInput& in) {
    if (view.detail) return;  // the pane covers the rows
    const std::size_t index = first_shown(view.scroll, in.count) + in.row;
    if (index >= in.count) return;
    // A click on the cursor's row opens its detail, as Enter does.
    if (view.cursor && !view.cursor->moved && view.cursor->index == index)
        view.detail = true;
    else
        view.cursor = RowCursor{"", index, true};
}

void toggle_watchlist(View& view) {
    view.watchlist = !view.watchlist;
    view.show_alerts = false;
    view.detail = false;
    view.scroll = 0;
    if (view.cursor) view.cursor->moved = false;
}

// Applies the action to the view; true when the program is to quit.
bool perform(Action action, View& view, const ActionInput& in) {
    if (scroll_help(action, view, in)) return false;
    if (scroll_alerts(action, view, in)) return false;
    switch (action) {
        case Action::Quit: return true;
        case Action::RowUp: step(view, 1, true, in); break;
        case Action::RowDown: step(view, 1, false, in); break;
        case Action::PageUp: step(view, in.page_size, true, in); break;
        case Action::PageDown: step(view, in.page_size, false, in); break;
        case Action::WheelUp: wheel(view, true, in); break;
        case Action::WheelDown: wheel(view, false, in); break;
        case Action::ShowTab:
            view.show_alerts = false;
            show_tab(view, static_cast<std::size_t>(in.ch - U'1'));
            break;
        case Action::ClickTab:
            if (view.detail) break;  // the pane covers the tab bar
            view.show_alerts = false;
            show_tab(view, in.tab);
            break;
        case Action::ShowAlerts:
            view.show_alerts = true;
            view.alerts_scroll = 0;
            view.detail = false;  // the alerts take the table box the pane stood in
            break;
        case Action::StartSearch: start_search(view); break;
        case Action::Help:
            view.show_help = true;
            view.help_scroll = 0;
            break;
        case Action::Clear: clear(view); break;
        case Action::ShowCursor:
            if (!view.cursor)
                view.cursor = RowCursor{"", first_shown(view.scroll, in.count), true};
            else
                view.detail = true;
            break;
        case Action::ClickRow: click_row(view, in); break;
        case Action::Pin:
            // The cursor's symbol; nothing while the cursor is hidden, or moved and not yet settled.
            if (view.cursor && !view.cursor->moved && !view.cursor->symbol.empty())
                toggle_pin(view, view.cursor->symbol);
            break;
        case Action::ShowWatchlist: toggle_watchlist(view); break;
        case Action::TypeChar:
            utf8::append(view.search_query, in.ch);
            view.scroll = 0;
            break;
        case Action::DeleteChar:
            pop_character(view.search_query);
            view.scroll = 0;
            break;
        case Action::KeepSearch: view.search_mode = false; break;
        case Action::CancelSearch: clear_search(view); break;
    }
    return false;
}

}  // namespace

Reaction dispatch(const term::Event& event, View& view, const App& app, std::mutex& app_mutex,
                  const EventContext& context) {
    Reaction out;
    if (std::holds_alternative<term::ResizeEvent>(event)) {
        out.redraw = true;  // also the one after a continue
        return out;
    }
    // The layout the next frame draws: its page size and regions.
    std::optional<FrameLayout> layout;
    if (context.screen) layout = layout_frame(term::Rect{0, 0, context.screen->width, context.screen->height}, view);
    const Mode mode = view.search_mode ? Mode::Search : Mode::Normal;
    const Binding* binding = nullptr;
    ActionInput in;
    if (const auto* key = std::get_if<term::KeyEvent>(&event)) {
        out.redraw = true;
        binding = binding_for(*key, mode, context.bindings);
        in.ch = key->ch;
        in.page_size = layout ? page_size(*layout) : PAGE_WITHOUT_SIZE;
    } else if (const auto* mouse = std::get_if<term::MouseEvent>(&event); mouse && layout) {
        binding = binding_for(*mouse, mode, *layout, context.bindings);
        out.redraw = binding != nullptr;
        in.page_size = page_size(*layout);
        in.tab = layout->tab_at(mouse->column, mouse->row).value_or(0);
        in.row = layout->row_at(mouse->column, mouse->row).value_or(0);
    }
    if (binding == nullptr) return out;
    const Action action = binding->action;
    // Alerts kept off the screen by the config have no view to show.
    if (action == Action::ShowAlerts && !context.alerts_view) return out;
    if (needs_row_count(action, view)) {
        std::lock_guard lock(app_mutex);
        in.count = app.total_rows(view);
    }
    if (needs_settled_cursor(action, view)) {
        std::lock_guard lock(app_mutex);
        settle_cursor(view, app, in.page_size);
    }
    const std::size_t pinned = view.pins.size();
    out.quit = perform(action, view, in);
    out.pins_changed = action == Action::Pin && view.pins.size() != pinned;
    return out;
}

}  // namespace tw
