// The alerts view: one line an alert, newest first, striped as the rows table is.

#include <algorithm>
#include <string>
#include <utility>

#include "term/widgets.hpp"
#include "ui/alerts_view.hpp"
#include "ui/styles.hpp"

namespace tw {

std::size_t render_alerts(const AlertsShown& alerts, std::size_t scroll, term::Buffer& frame, term::Rect area) {
    const term::Style header = styles::of(Role::Header);
    const std::size_t shown = area.height > 0 ? area.height - 1U : 0;
    if (!alerts.rows.empty()) scroll = std::min(scroll, alerts.rows.size() - 1);
    term::Table table;
    table.widths = {8, 8, 18, static_cast<std::uint16_t>(area.width > 37 ? area.width - 37 : 1)};
    table.column_spacing = 1;
    table.header.cells = {{"Time", styles::PLAIN},
                          {"Sym", styles::PLAIN},
                          {"Rule", styles::PLAIN},
                          {alerts.rows.empty() ? "No alerts yet" : "Alert", styles::PLAIN}};
    table.header.style = header;
    for (std::size_t i = scroll; i < alerts.rows.size() && table.rows.size() < shown; ++i) {
        const AlertRow& a = alerts.rows[i];
        term::TableRow row;
        row.cells = {{a.time, styles::GRAY},
                     {a.sym, styles::of(Role::AlertSymbol)},
                     {a.rule, styles::PLAIN},
                     {a.what, styles::of(Role::AlertWhat)}};
        row.style = styles::of(table.rows.size() % 2 == 0 ? Role::EvenRow : Role::Stripe);
        table.rows.push_back(std::move(row));
    }
    term::draw_table(frame, area, table);
    return scroll;
}

}  // namespace tw
