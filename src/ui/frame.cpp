// The frame function: the layout, the read under the lock, then the drawing.

#include <algorithm>
#include <mutex>

#include "ui/frame.hpp"
#include "ui/help.hpp"
#include "ui/summary.hpp"
#include "ui/table.hpp"

namespace tw {

FrameData read_frame(const App& app, const View& view, const FrameLayout& layout) {
    FrameData data;
    data.summary = summary_stats(app);
    data.connected = app.connected;
    data.page = read_page(app, view, layout.table ? page_size(layout) : 0);
    if (view.detail && data.page.cursor && !data.page.cursor->symbol.empty()) {
        DetailData detail;
        detail.symbol = data.page.cursor->symbol;
        if (const SymbolRow* row = app.rows.find(detail.symbol)) detail.row = *row;
        if (auto line = app.price_line(detail.symbol, &detail.seconds)) detail.line = *line;
        detail.pinned = is_pinned(view, detail.symbol);
        data.detail = std::move(detail);
    }
    return data;
}

void draw_frame(term::Buffer& frame, const FrameLayout& layout, const View& view, const FrameData& data,
                const AlertsShown* alerts, Bindings bindings) {
    render_summary(data.summary, data.connected, frame, layout.summary);
    if (data.detail && !view.show_help)
        render_detail(*data.detail, frame, layout.table_box, bindings);
    else
        render_table(layout, view, data.page, frame, alerts, bindings);
}

FrameLayout draw_frame(term::Buffer& frame, const AppHandle& app, View& view, const Palette& palette,
                       const AlertsShown* alerts, Bindings bindings) {
    FrameLayout layout = layout_frame(frame.area(), view);
    FrameData data;
    {
        // Held only while the frame's rows and statistics are copied out.
        std::lock_guard lock(app->mutex);
        data = read_frame(app->app, view, layout);
    }
    view.scroll = data.page.scroll;
    view.cursor = data.page.cursor;
    if (data.detail && alerts)
        for (const SymbolLevels& s : alerts->levels)
            if (s.sym == data.detail->symbol) data.detail->levels = s.levels;
    if (view.show_alerts && alerts && layout.table)
        view.alerts_scroll = std::min(view.alerts_scroll, alerts->rows.empty() ? 0 : alerts->rows.size() - 1);
    if (view.show_help && layout.table)
        view.help_scroll = help_scroll_drawn(view.help_scroll, help_lines(bindings, layout.table->table.width).size(),
                                             layout.table->table.height);
    draw_frame(frame, layout, view, data, alerts, bindings);
    apply_palette(frame, palette);
    return layout;
}

}  // namespace tw
