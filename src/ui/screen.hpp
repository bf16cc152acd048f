#pragma once
// The frame: one layout pass gives the regions that the drawing, the page size and the mouse use; what
// the frame shows of App is read under the lock and drawn after it is released.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/app.hpp"
#include "model/stats.hpp"
#include "model/view.hpp"
#include "model/views.hpp"
#include "term/buffer.hpp"
#include "term/layout.hpp"
#include "term/widgets.hpp"
#include "ui/palette.hpp"

namespace tw {

// The statistics of the summary box for one frame, as the model keeps them; the caller holds the lock.
MarketSummary summary_stats(const App& app);

// The summary box over the table box.
struct FrameAreas {
    term::Rect summary, table_box;
};
FrameAreas frame_areas(term::Rect screen);

// Inside the table box's border: the tab bar, then a blank row, the table (its header line and rows)
// and the footer. Nothing when the box has too few rows for them.
struct TableBoxAreas {
    term::Rect bar, table, footer;
};
std::optional<TableBoxAreas> table_box_areas(term::Rect inner);

// The rows `table` shows below its header line.
std::size_t table_rows(term::Rect table);

// Where each tab's text lies in the tab bar, as drawn (cut at the bar's right edge; a tab cut off
// entirely has no cell).
struct TabCell {
    std::size_t tab = 0;
    term::Rect area;
    bool operator==(const TabCell&) const = default;
};

// The tab bar line `bar.width` cells wide: the tabs, then the search indicator, and where each tab
// lies. When the whole line does not fit, tabs are shortened to their key ("[8]"), from the last
// towards the first, as few as needed and never the active one unless every other is already short;
// when even that is too wide, the query loses its beginning ("…") so that its end stays in view.
struct TabBar {
    term::Line line;
    std::vector<TabCell> cells;
};
TabBar tab_bar(const View& view, term::Rect bar);
term::Line tab_bar(const View& view, std::uint16_t width);

// The regions of one frame.
struct FrameLayout {
    term::Rect screen, summary, table_box;
    std::optional<TableBoxAreas> table;  // nothing when the table box is too small to hold them
    TabBar bar;
    term::Rect rows;  // the table's rows, below its header line

    // The tab whose text is drawn at the cell, if any.
    std::optional<std::size_t> tab_at(std::uint16_t x, std::uint16_t y) const;
    // The table row (0 is the first below the header) at the cell, if any.
    std::optional<std::size_t> row_at(std::uint16_t x, std::uint16_t y) const;
};
FrameLayout layout_frame(term::Rect screen, const View& view);
// The table box's part of it, for a box drawn at `box`.
FrameLayout layout_table_box(term::Rect box, const View& view);

// The table rows the frame shows: what PageUp and PageDown move by.
std::size_t page_size(const FrameLayout& layout);
// When the terminal's size cannot be read.
inline constexpr std::size_t PAGE_WITHOUT_SIZE = 20;

// The alerts as the UI keeps them, for the alerts view and the footer; texts already filtered.
struct AlertRow {
    std::string time;  // "14:03:27", local time
    std::string sym;
    std::string rule;
    std::string what;  // the alert's words after the symbol, with the numbers that fired it
};
struct AlertsShown {
    std::deque<AlertRow> rows;  // newest first
    std::string note;           // the footer's line for the newest alert; empty when none is due
};

// What one frame shows of App, read under the lock.
struct FrameData {
    MarketSummary summary;
    bool connected = false;
    TabPage page;
};
// The caller holds the lock.
FrameData read_frame(const App& app, const View& view, const FrameLayout& layout);

// Draws a frame from what was read; no lock is needed. `alerts`, when given, is drawn as the view asks.
void draw_frame(term::Buffer& frame, const FrameLayout& layout, const View& view, const FrameData& data,
                const AlertsShown* alerts = nullptr);

// One frame from the shared App: the layout, then the lock only while the frame's rows and statistics
// are read, then the view's scroll and cursor brought to what the frame shows, then the drawing and
// the palette. Gives the frame's layout.
FrameLayout draw_frame(term::Buffer& frame, const AppHandle& app, View& view, const Palette& palette = {},
                       const AlertsShown* alerts = nullptr);

// The parts, drawn from what was read.
void render_summary(const MarketSummary& summary, bool connected, term::Buffer& frame, term::Rect area);
// The table box of the layout: its border, then, when there is room, the tab bar, the rows and the footer.
void render_table(const FrameLayout& layout, const View& view, const TabPage& page, term::Buffer& frame,
                  const AlertsShown* alerts = nullptr);
// The footer: the key help, the position, and the newest alert's `note` in the room left, if any.
void render_footer(term::Buffer& frame, term::Rect area, std::size_t scroll, std::size_t count,
                   std::string_view note = {});
// The alerts view in the table's place: a header line, then the alerts from `view.alerts_scroll`,
// which it keeps within the list; gives the scroll it drew.
std::size_t render_alerts(const AlertsShown& alerts, std::size_t scroll, term::Buffer& frame, term::Rect area);

// The same from App, for a caller that holds the lock.
void render_summary(const App& app, term::Buffer& frame, term::Rect area);
void render_table(const App& app, const View& view, term::Buffer& frame, term::Rect area);

// The spans appended to the tab bar: none, or a blank pair and the search text.
term::Line search_indicator(const View& view);

}  // namespace tw
