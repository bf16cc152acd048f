#include "app/events.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "base/utf8.hpp"
#include "model/list_sort.hpp"
#include "model/views.hpp"
#include "ui/alerts_view.hpp"
#include "ui/bindings.hpp"
#include "ui/columns.hpp"
#include "ui/layout.hpp"

namespace tw {
namespace {

constexpr std::size_t WHEEL_ROWS = 3;

// What an action needs beyond the view.
struct ActionInput {
    std::size_t page_size = 0;
    std::size_t count = 0;                         // the rows of the active tab; read only when needs_row_count
    char32_t ch = 0;                               // the typed character, or the digit of ShowTab
    std::size_t tab = 0;                           // ClickTab: the tab clicked
    std::size_t row = 0;                           // ClickRow: the table row clicked, 0 the first below the header
    std::size_t column = 0;                        // ClickHeader: the column clicked, 0 the leftmost
    const std::deque<AlertRow>* alerts = nullptr;  // the alerts view's list, newest first
    std::size_t alert_count() const { return alerts ? alerts->size() : 0; }
};

// Removes the whole encoding of the last character, never part of it.
void pop_character(std::string& s) {
    if (s.empty()) return;
    s.erase(utf8::previous(s, s.size()));
}

std::size_t sub_floor(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }
std::size_t add_sat(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

void clear_search(View& view) {
    close_layer(view, Over::Search);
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

// Another list in the table box: what stood over the old one closes, and the new one starts at its top.
void show_list(View& view, ListKind list, std::size_t tab) {
    view.over.clear();
    view.list = list;
    view.tab = tab;
    view.scroll = 0;
    if (view.cursor) view.cursor->moved = false;  // stays on its symbol when the new list lists it
}

// The list of the bar after (or before) the view's tab, round from the last to the first.
std::size_t next_list(const View& view, bool next) {
    const std::size_t lists = view.tabs ? view.tabs->size() : builtin_tabs()->size();
    return next ? (view.tab + 1) % lists : (view.tab + lists - 1) % lists;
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

// The alerts view's cursor goes `up` or down by `rows`, within the list, and the view scrolls to keep it
// in sight.
void move_alerts_cursor(View& view, std::size_t rows, bool up, const ActionInput& in) {
    const std::size_t count = in.alert_count();
    std::size_t& c = view.alerts_cursor;
    c = up ? sub_floor(c, rows) : std::min(add_sat(c, rows), count > 0 ? count - 1 : 0);
    const std::size_t page = std::max<std::size_t>(in.page_size, 1);
    if (c < view.alerts_scroll) view.alerts_scroll = c;
    if (c >= add_sat(view.alerts_scroll, page)) view.alerts_scroll = c - page + 1;
}

// The wheel scrolls the alerts three rows, as far as the frame's rule lets it, and the cursor stays in sight.
void wheel_alerts(View& view, bool up, const ActionInput& in) {
    const std::size_t count = in.alert_count();
    std::size_t& s = view.alerts_scroll;
    s = up ? sub_floor(s, WHEEL_ROWS) : add_sat(s, WHEEL_ROWS);
    if (count == 0) return;
    s = std::min(s, count - 1);
    const std::size_t last = std::min(count - 1, add_sat(s, std::max<std::size_t>(in.page_size, 1) - 1));
    view.alerts_cursor = std::clamp(view.alerts_cursor, s, last);
}

// Opens the detail pane of the alert under the cursor over the alerts view.
void open_alert_detail(View& view, const ActionInput& in) {
    if (view.alerts_cursor < in.alert_count())
        open_layer(view, Layer{Over::Detail, (*in.alerts)[view.alerts_cursor].sym});
}

// In the alerts view the moves take its cursor and Enter opens its alert's detail pane; true when the
// action was the view's own. `a`, Esc and `w` leave it (`w` for the watchlist, or back to the one it was
// opened over).
bool alerts_action(Action action, View& view, const ActionInput& in) {
    switch (action) {
        case Action::RowUp: move_alerts_cursor(view, 1, true, in); return true;
        case Action::RowDown: move_alerts_cursor(view, 1, false, in); return true;
        case Action::PageUp: move_alerts_cursor(view, in.page_size, true, in); return true;
        case Action::PageDown: move_alerts_cursor(view, in.page_size, false, in); return true;
        case Action::WheelUp: wheel_alerts(view, true, in); return true;
        case Action::WheelDown: wheel_alerts(view, false, in); return true;
        case Action::Clear:
        case Action::ShowAlerts: close_layer(view, Over::Alerts); return true;
        case Action::ShowCursor: open_alert_detail(view, in); return true;
        case Action::ClickRow: {
            if (in.alert_count() == 0) return true;
            const std::size_t index = std::min(view.alerts_scroll, in.alert_count() - 1) + in.row;
            if (index >= in.alert_count()) return true;
            // A click on the cursor's alert opens its detail, as Enter does.
            if (index == view.alerts_cursor)
                open_alert_detail(view, in);
            else
                view.alerts_cursor = index;
            return true;
        }
        case Action::Pin: return true;  // the list's cursor is hidden under the view: nothing to pin
        case Action::ShowWatchlist: close_layer(view, Over::Alerts); return in_watchlist(view);
        default: return false;
    }
}

// In the detail pane of an alert's symbol, the arrows step through the alerts' symbols, p pins the pane's
// symbol and Esc goes back to the alerts view; true when the action was the pane's own.
bool alert_pane_action(Action action, View& view, const ActionInput& in) {
    Layer& pane = view.over.back();
    const auto step_to = [&](std::size_t rows, bool up) {
        move_alerts_cursor(view, rows, up, in);
        if (view.alerts_cursor < in.alert_count()) pane.symbol = (*in.alerts)[view.alerts_cursor].sym;
    };
    switch (action) {
        case Action::RowUp: step_to(1, true); return true;
        case Action::RowDown: step_to(1, false); return true;
        case Action::PageUp: step_to(in.page_size, true); return true;
        case Action::PageDown: step_to(in.page_size, false); return true;
        case Action::Clear: close_layer(view, Over::Detail); return true;
        case Action::Pin: toggle_pin(view, pane.symbol); return true;
        case Action::ShowAlerts: close_layer(view, Over::Alerts); return true;
        case Action::WheelUp:
        case Action::WheelDown:
        case Action::ShowCursor:
        case Action::ClickRow:
        case Action::ClickTab: return true;  // the pane covers the table box
        default: return false;
    }
}

// Over the help the moves scroll it, its own key and Esc close it back to what stood under it, and
// quitting quits; the other keys wait until it is closed. True when the help took the action. The frame
// keeps the scroll within the help.
bool help_action(Action action, View& view, const ActionInput& in) {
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
        case Action::Clear: close_layer(view, Over::Help); break;
        default: break;
    }
    return true;
}

// Whether the action reads the row count of the active tab, for which the App lock is taken.
bool needs_row_count(Action action, const View& view) {
    if (is_open(view, Over::Alerts) || covering(view) == Over::Help) return false;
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
    return action == Action::Pin && view.cursor && view.cursor->moved && !is_open(view, Over::Alerts) &&
           covering(view) != Over::Help;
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

// The search narrows rows: what stood over them makes way.
void start_search(View& view) {
    view.over.clear();
    open_layer(view, Layer{Over::Search, {}});
    view.search_query.clear();
    view.scroll = 0;
}

// Esc: the pane closes first, then the cursor goes, then the search; with nothing of those left, the
// watchlist view goes back to its tab.
void clear(View& view) {
    if (covering(view) == Over::Detail)
        close_layer(view, Over::Detail);
    else if (view.cursor)
        view.cursor.reset();
    else if (in_watchlist(view) && view.search_query.empty())
        show_list(view, ListKind::Tab, view.tab);
    else
        clear_search(view);
}

void click_row(View& view, const ActionInput& in) {
    if (covering(view) == Over::Detail) return;  // the pane covers the rows
    const std::size_t index = first_shown(view.scroll, in.count) + in.row;
    if (index >= in.count) return;
    // A click on the cursor's row opens its detail, as Enter does.
    if (view.cursor && !view.cursor->moved && view.cursor->index == index)
        open_layer(view, Layer{Over::Detail, {}});
    else
        view.cursor = RowCursor{"", index, true};
}

// Why a key added since the first keys can do nothing in this state, if it can do nothing; the first
// keys stay silent. `in.count` is read for Enter.
std::optional<std::string> idle_key_notice(Action action, const View& view, const ActionInput& in) {
    const std::optional<Over> shown = covering(view);
    const bool stepping = action == Action::NextTab || action == Action::PreviousTab;
    if (stepping && is_open(view, Over::Detail) && shown != Over::Help)
        return "Tab and Shift-Tab step through the lists: Esc closes the detail view first";
    // The pane of an alert's symbol and the help take these keys as their own.
    if ((shown == Over::Detail && !pane_over_list(view)) || shown == Over::Help) return std::nullopt;
    const bool sorting = action == Action::SortNext || action == Action::SortPrevious || action == Action::SortReverse;
    if (sorting && shown)
        return std::string("> < and r sort the rows: ") + (shown == Over::Alerts ? "a" : "Esc") + " goes back to them";
    if (action == Action::SortReverse && !picked_sort(view))
        return "r reverses a sort you picked: > or < picks a column";
    if (shown == Over::Alerts) {
        if (action == Action::Pin) return "p pins the row under the cursor, in a tab: a goes back to it";
        if (action == Action::ShowCursor && in.alert_count() == 0)
            return "Enter opens the detail view of an alert's symbol: there are no alerts yet";
        return std::nullopt;
    }
    const bool in_list = !searching(view);
    const std::string list = in_watchlist(view) ? "the watchlist" : "this tab";
    if (action == Action::Pin && !view.cursor) return "p pins the row under the cursor: Enter shows it";
    if (action == Action::Pin && in_list && view.cursor->symbol.empty())
        return "p pins the row under the cursor: " + list + " has no rows";
    if (action == Action::ShowCursor && in_list && in.count == 0)
        return "Enter shows the row cursor: " + list + " has no rows";
    if (action == Action::ShowCursor && in_list && shown == Over::Detail)
        return "Enter opens the detail view: it is open, Esc closes it";
    return std::nullopt;
}

// The column of the list's picked sort among its columns; nothing in the list's own order (or for a kept
// sort by a column the list does not show).
std::optional<std::size_t> sorted_column(const View& view, const std::vector<ListColumn>& columns) {
    const ListSort* sort = picked_sort(view);
    if (sort == nullptr) return std::nullopt;
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (columns[c].key == sort->column) return c;
    return std::nullopt;
}

// The list's sort becomes the column `c` newly chosen (numbers descending, text ascending), or, with
// nothing, the list's own order. The rows are shown from the top; a shown cursor stays on its symbol.
void pick_sort(View& view, std::optional<std::string_view> column) {
    const std::string list = list_name(view);
    const bool after_hours = list_shown(view) == ListShown::AfterHours;
    const auto field = column ? sort_field(*column, after_hours) : std::nullopt;
    if (field)
        view.sorts[list] = ListSort{std::string(field->key), field->ascending};
    else
        view.sorts.erase(list);
    view.scroll = 0;
    if (view.cursor) view.cursor->moved = false;
}

// `>` (next, one column to the right) and `<`: from the list's own order to the first (or last)
// column, and a step past either end back to the list's own order.
void step_sort(View& view, bool next) {
    const std::vector<ListColumn> columns = list_columns(view);
    if (columns.empty()) return;
    const std::optional<std::size_t> at = sorted_column(view, columns);
    std::optional<std::size_t> to;
    if (!at)
        to = next ? 0 : columns.size() - 1;
    else if (next && *at + 1 < columns.size())
        to = *at + 1;
    else if (!next && *at > 0)
        to = *at - 1;
    pick_sort(view, to ? std::optional(columns[*to].key) : std::nullopt);
}

void reverse_sort(View& view) {
    const auto found = view.sorts.find(list_name(view));
    if (found == view.sorts.end() || !sorted_column(view, list_columns(view))) return;
    found->second.ascending = !found->second.ascending;
    view.scroll = 0;
    if (view.cursor) view.cursor->moved = false;
}

// A click on a header sorts by its column; on the sorted column's header it reverses.
void click_header(View& view, std::size_t column) {
    const std::vector<ListColumn> columns = list_columns(view);
    if (column >= columns.size()) return;
    if (sorted_column(view, columns) == column)
        reverse_sort(view);
    else
        pick_sort(view, columns[column].key);
}

// Applies the action to the view; true when the program is to quit.
bool perform(Action action, View& view, const ActionInput& in) {
    if (covering(view) == Over::Help && help_action(action, view, in)) return false;
    if (covering(view) == Over::Alerts && alerts_action(action, view, in)) return false;
    if (covering(view) == Over::Detail && !pane_over_list(view) && alert_pane_action(action, view, in)) return false;
    switch (action) {
        case Action::Quit: return true;
        case Action::RowUp: step(view, 1, true, in); break;
        case Action::RowDown: step(view, 1, false, in); break;
        case Action::PageUp: step(view, in.page_size, true, in); break;
        case Action::PageDown: step(view, in.page_size, false, in); break;
        case Action::WheelUp: wheel(view, true, in); break;
        case Action::WheelDown: wheel(view, false, in); break;
        case Action::ShowTab: show_list(view, ListKind::Tab, static_cast<std::size_t>(in.ch - U'1')); break;
        case Action::ClickTab:
            if (covering(view) == Over::Detail) break;  // the pane covers the tab bar
            show_list(view, ListKind::Tab, in.tab);
            break;
        case Action::NextTab:
        case Action::PreviousTab:
            if (is_open(view, Over::Detail)) break;  // the pane's arrows step through symbols, not lists
            show_list(view, ListKind::Tab, next_list(view, action == Action::NextTab));
            break;
        case Action::ShowAlerts:
            open_layer(view, Layer{Over::Alerts, {}});
            view.alerts_scroll = 0;
            view.alerts_cursor = 0;
            break;
        case Action::StartSearch: start_search(view); break;
        case Action::Help:
            open_layer(view, Layer{Over::Help, {}});
            view.help_scroll = 0;
            break;
        case Action::Clear: clear(view); break;
        case Action::ShowCursor:
            if (!view.cursor)
                view.cursor = RowCursor{"", first_shown(view.scroll, in.count), true};
            else
                open_layer(view, Layer{Over::Detail, {}});
            break;
        case Action::ClickRow: click_row(view, in); break;
        case Action::Pin:
            // The cursor's symbol; nothing while the cursor is hidden, or moved and not yet settled.
            if (view.cursor && !view.cursor->moved && !view.cursor->symbol.empty())
                toggle_pin(view, view.cursor->symbol);
            break;
        case Action::ShowWatchlist:
            show_list(view, in_watchlist(view) ? ListKind::Tab : ListKind::Watchlist, view.tab);
            break;
        case Action::TypeChar:
            utf8::append(view.search_query, in.ch);
            view.scroll = 0;
            break;
        case Action::DeleteChar:
            pop_character(view.search_query);
            view.scroll = 0;
            break;
        case Action::KeepSearch: close_layer(view, Over::Search); break;
        case Action::SortNext:
        case Action::SortPrevious:
            if (!covering(view)) step_sort(view, action == Action::SortNext);  // else the rows are covered
            break;
        case Action::SortReverse:
            if (!covering(view)) reverse_sort(view);
            break;
        case Action::ClickHeader:
            if (!covering(view)) click_header(view, in.column);
            break;
        case Action::CancelSearch: clear_search(view); break;
        case Action::Suspend: break;  // the loop stops the program
    }
    return false;
}

std::optional<ListSort> picked(const View& view) {
    const ListSort* sort = picked_sort(view);
    return sort ? std::optional(*sort) : std::nullopt;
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
    const Mode mode = searching(view) ? Mode::Search : Mode::Normal;
    const Binding* binding = nullptr;
    ActionInput in;
    if (context.alerts) in.alerts = &context.alerts->rows;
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
        in.column = layout->header_at(mouse->column, mouse->row).value_or(0);
    }
    if (binding == nullptr) return out;
    const Action action = binding->action;
    // Alerts kept off the screen by the config have no view to show.
    if (action == Action::ShowAlerts && !context.alerts_view) {
        out.notice = "a shows the alerts: the config keeps them off the screen ([alerts] screen = false)";
        return out;
    }
    if (needs_row_count(action, view) || (action == Action::ShowCursor && !is_open(view, Over::Alerts))) {
        std::lock_guard lock(app_mutex);
        in.count = app.total_rows(view);
    }
    if (needs_settled_cursor(action, view)) {
        std::lock_guard lock(app_mutex);
        settle_cursor(view, app, in.page_size);
    }
    out.notice = idle_key_notice(action, view, in);
    const std::size_t pinned = view.pins.size();
    const std::optional<ListSort> sort_before = picked(view);
    out.quit = perform(action, view, in);
    out.suspend = action == Action::Suspend;
    out.pins_changed = action == Action::Pin && view.pins.size() != pinned;
    out.sort_changed = picked(view) != sort_before;
    return out;
}

}  // namespace tw
