// The frame function: the layout, the read under the lock, then the drawing.

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "ui/frame.hpp"
#include "ui/help.hpp"
#include "ui/summary.hpp"
#include "ui/table.hpp"

namespace tw {

// Fills FrameData from App in one go and hands it back by value, so that the drawing can run after
// the lock is released. The detail part is made only when a symbol was found for the pane.
FrameData read_frame(const App& app, const View& view, const FrameLayout& layout) {
    FrameData data;
    data.summary = summary_stats(app);
    data.connected = app.connected;
    data.page = read_page(app, view, layout.table ? page_size(layout) : 0);
    // The pane over the list shows the row cursor's symbol; over the alerts view, its alert's.
    std::optional<std::string> symbol;
    // A cursor row with an empty symbol leaves `symbol` unset. No detail is then made, and
    // draw_frame draws the table although the pane is open.
    if (pane_over_list(view) && data.page.cursor && !data.page.cursor->symbol.empty())
        symbol = data.page.cursor->symbol;
    else if (covering(view) == Over::Detail && !pane_over_list(view))
        symbol = view.over.back().symbol;
    if (symbol) {
        DetailData detail;
        detail.symbol = *symbol;
        // A symbol with no row, or with no price line, keeps the default value in that field, and
        // the pane is still shown for it.
        if (const SymbolRow* row = app.rows.find(detail.symbol)) detail.row = *row;
        if (auto line = app.price_line(detail.symbol, &detail.seconds)) detail.line = *line;
        detail.pinned = is_pinned(view, detail.symbol);
        data.detail = std::move(detail);
    }
    return data;
}

void draw_frame(term::Buffer& frame, const FrameLayout& layout, const View& view, const FrameData& data,
                const AlertsShown* alerts, std::string_view notice, Bindings bindings) {
    render_summary(data.summary, data.connected, frame, layout.summary);
    if (data.detail)
        render_detail(*data.detail, frame, layout.table_box, notice, bindings);
    else
        render_table(layout, view, data.page, frame, alerts, notice, bindings);
}

FrameLayout draw_frame(term::Buffer& frame, const AppHandle& app, View& view, const Palette& palette,
                       const AlertsShown* alerts, std::string_view notice, Bindings bindings) {
    FrameLayout layout = layout_frame(frame.area(), view);
    FrameData data;
    {
        // Held only while the frame's rows and statistics are copied out.
        std::lock_guard lock(app->mutex);
        data = read_frame(app->app, view, layout);
    }
    // These come back before the drawing, because the drawing below takes both `view` and `data`
    // and the two must agree on the scroll and the cursor.
    view.scroll = data.page.scroll;
    view.cursor = data.page.cursor;
    // The levels come from `alerts` and not from App, so they are joined to the detail here,
    // outside the lock.
    if (data.detail && alerts)
        for (const SymbolLevels& s : alerts->levels)
            if (s.sym == data.detail->symbol) data.detail->levels = s.levels;
    // Measured with the same width and height that the help is drawn in. Storing the bounded
    // scroll stops it from running on past the end, where scrolling back up would at first seem to
    // do nothing.
    if (covering(view) == Over::Help && layout.table)
        view.help_scroll = help_scroll_drawn(view.help_scroll, help_lines(bindings, layout.table->table.width).size(),
                                             layout.table->table.height);
    if (covering(view) == Over::Alerts && alerts && layout.table) keep_alerts_cursor(view, *alerts, page_size(layout));
    draw_frame(frame, layout, view, data, alerts, notice, bindings);
    // Must come last: it recolours the cells by the role tags that the drawing has left in them.
    apply_palette(frame, palette);
    return layout;
}

}  // namespace tw
