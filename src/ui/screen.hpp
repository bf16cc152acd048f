#pragma once
// The frame function and the parts of the screen it draws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/app.hpp"
#include "term/buffer.hpp"
#include "term/layout.hpp"
#include "term/widgets.hpp"
#include "ui/palette.hpp"

namespace tw {

// The statistics of the summary box for one frame, as the model keeps them; the caller holds the lock.
MarketSummary summary_stats(const App& app);

// The screen's layout, shared by the drawing and by paging.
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

// The table rows a terminal `height` rows high shows: what PageUp and PageDown move by. 20 when the
// height cannot be read.
std::size_t page_size(std::optional<std::uint16_t> height);

// Splits the frame, then locks the App only while both boxes are built.
void draw_frame(term::Buffer& frame, const AppHandle& app);
// The same, then the palette maps the frame's colours, after the lock is released.
void draw_frame(term::Buffer& frame, const AppHandle& app, const Palette& palette);

// The caller holds the App lock.
void render_summary(const App& app, term::Buffer& frame, term::Rect area);
void render_table(const App& app, term::Buffer& frame, term::Rect area);

void render_footer(term::Buffer& frame, term::Rect area, std::size_t scroll, std::size_t count);

// The spans appended to the tab bar: none, or a blank pair and the search text.
term::Line search_indicator(const App& app);

// The tab bar line `width` cells wide: the tabs, then the search indicator. When a search is shown and
// the whole line does not fit, the inactive tabs are shortened to their key ("[2]"), then the active
// one too; when even that is too wide, the query loses its beginning ("…") so that its end stays in view.
term::Line tab_bar(const App& app, std::uint16_t width);

}  // namespace tw
