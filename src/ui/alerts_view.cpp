// The alerts view: one line an alert, newest first, striped as the rows table is.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include "alerts/engine.hpp"
#include "base/safe_text.hpp"

#include "term/widgets.hpp"
#include "ui/alerts_view.hpp"
#include "ui/styles.hpp"

namespace tw {

namespace {

// The test subtracts from SIZE_MAX because adding first would already have wrapped: a cursor near
// the top of the range stops at SIZE_MAX instead of landing near zero, where the caller's min
// would take it for a valid row.
std::size_t add_capped(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

}  // namespace

std::vector<SymbolLevels> symbol_levels(const std::vector<AlertRule>& rules) {
    const AlertRules all{{}, rules};
    std::vector<SymbolLevels> out;
    // Several price rules may name one symbol. The first mention makes its entry, with levels
    // looked up among all the rules and not just this one, so later mentions are skipped.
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
    // The second and its text are set together below, so a match here means the text belongs to
    // this alert's second.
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
    // Both sides have been through screen_text, so they compare alike. With symbol "XYZ", "XYZ
    // above 20" becomes "above 20"; the blank in the prefix keeps "XYZW above 20" whole.
    row.what = text.starts_with(row.sym + " ") ? text.substr(row.sym.size() + 1) : text;
    return row;
}

void show_alerts(AlertsShown& shown, const std::vector<Alert>& batch, View& view,
                 std::chrono::steady_clock::time_point now) {
    // The code below takes the batch's last alert and the list's size less one, and both need at
    // least one alert.
    if (batch.empty()) return;
    // Only the newest ALERTS_KEPT of a batch can stay.
    const std::size_t first = batch.size() > ALERTS_KEPT ? batch.size() - ALERTS_KEPT : 0;
    // Pushing oldest to newest at the front leaves the newest at index 0, and the trimming below
    // drops the oldest from the back.
    for (std::size_t i = first; i < batch.size(); ++i) shown.rows.push_front(alert_row(batch[i]));
    while (shown.rows.size() > ALERTS_KEPT) shown.rows.pop_back();
    if (is_open(view, Over::Alerts)) {
        // Scroll 0 stays, so a view at the top shows the new alerts. Otherwise 5 with a batch of 3
        // becomes 8; this may pass the end of the list, which keep_alerts_cursor and render_alerts
        // cut back.
        if (view.alerts_scroll > 0) view.alerts_scroll += batch.size();
        // With 1000 rows kept, a cursor at 998 and a batch of 5 give 1003, cut to 999: its alert
        // has dropped off the list, so it takes the oldest left.
        view.alerts_cursor = std::min(add_capped(view.alerts_cursor, batch.size()), shown.rows.size() - 1);
    }
    shown.note = screen_text(batch.back().text);
    shown.note_until = now + ALERT_NOTE_TIME;
}

bool end_due_note(AlertsShown& shown, std::chrono::steady_clock::time_point now) {
    if (!shown.note_until || now < *shown.note_until) return false;
    shown.note.clear();
    shown.note_until.reset();
    return true;
}

std::optional<std::chrono::milliseconds> note_time_left(const AlertsShown& shown,
                                                        std::chrono::steady_clock::time_point now) {
    if (!shown.note_until) return std::nullopt;
    // Rounded up, so that a wait this long does not end before the note is due: 0.4 ms left gives
    // 1 ms, not 0. Once the time has passed the result is zero or negative.
    return std::chrono::ceil<std::chrono::milliseconds>(*shown.note_until - now);
}

void keep_alerts_cursor(View& view, const AlertsShown& alerts, std::size_t shown) {
    const std::size_t count = alerts.rows.size();
    if (count == 0) {
        view.alerts_scroll = 0;
        view.alerts_cursor = 0;
        return;
    }
    view.alerts_scroll = std::min(view.alerts_scroll, count - 1);
    // For 20 alerts, scroll 12 and 10 rows this is min(19, 21) = 19. Counting at least one row
    // keeps `last` from falling below the scroll, which std::clamp requires.
    const std::size_t last = std::min(count - 1, view.alerts_scroll + std::max<std::size_t>(shown, 1) - 1);
    view.alerts_cursor = std::clamp(view.alerts_cursor, view.alerts_scroll, last);
}

std::size_t render_alerts(const AlertsShown& alerts, std::size_t scroll, std::size_t cursor, term::Buffer& frame,
                          term::Rect area) {
    const term::Style header = styles::of(Role::Header);
    const std::size_t shown = area.height > 0 ? area.height - 1U : 0;
    if (!alerts.rows.empty()) scroll = std::min(scroll, alerts.rows.size() - 1);
    term::Table table;
    // The 37 is the three fixed columns, 8 + 8 + 18, and the three gaps between four columns. An
    // area 80 wide leaves 43 for the words; at 37 or less the column keeps a width of 1.
    table.widths = {8, 8, 18, static_cast<std::uint16_t>(area.width > 37 ? area.width - 37 : 1)};
    table.column_spacing = 1;
    table.header.cells = {{"Time", styles::PLAIN},
                          {"Sym", styles::PLAIN},
                          {"Rule", styles::PLAIN},
                          {alerts.rows.empty() && alerts.has_rules ? "No alerts yet" : "Alert", styles::PLAIN}};
    table.header.style = header;
    for (std::size_t i = scroll; i < alerts.rows.size() && table.rows.size() < shown; ++i) {
        const AlertRow& a = alerts.rows[i];
        term::TableRow row;
        row.cells = {{a.time, styles::GRAY},
                     {a.sym, styles::of(Role::AlertSymbol)},
                     {a.rule, styles::PLAIN},
                     {a.what, styles::of(Role::AlertWhat)}};
        // The cursor is matched by place in the list, but stripes go by place on the screen, so
        // they stand still while the list scrolls.
        row.style = styles::of(i == cursor                  ? Role::CursorRow
                               : table.rows.size() % 2 == 0 ? Role::EvenRow
                                                            : Role::Stripe);
        table.rows.push_back(std::move(row));
    }
    term::draw_table(frame, area, table);
    // Drawn after the table, on the row under the header; an area of height 1 has no such row.
    if (!alerts.has_rules && alerts.rows.empty() && area.height > 1)
        term::draw_line(frame, term::Rect{area.x, static_cast<std::uint16_t>(area.y + 1), area.width, 1},
                        term::Line{{std::string(NO_ALERT_RULES), styles::GRAY}});
    return scroll;
}

}  // namespace tw
