#pragma once
// The frame: the layout, what the frame shows of App read under the lock, then the drawing after the
// lock is released.

#include <optional>
#include <string_view>

#include "model/app.hpp"
#include "model/stats.hpp"
#include "model/view.hpp"
#include "model/views.hpp"
#include "term/buffer.hpp"
#include "ui/alerts_view.hpp"
#include "ui/bindings.hpp"
#include "ui/detail.hpp"
#include "ui/layout.hpp"
#include "ui/palette.hpp"

namespace tw {

// What one frame shows of App, read under the lock.
struct FrameData {
    MarketSummary summary;
    bool connected = false;
    TabPage page;
    std::optional<DetailData> detail;  // while the detail pane is open and the cursor is on a row
};
// The caller holds the lock.
FrameData read_frame(const App& app, const View& view, const FrameLayout& layout);

// Draws a frame from what was read; no lock is needed. `alerts`, when given, is drawn as the view asks;
// a `notice` stands in the footer's key help, which names the keys of `bindings`. The help, when it
// covers the table box, stands there over the pane, the alerts or the list.
void draw_frame(term::Buffer& frame, const FrameLayout& layout, const View& view, const FrameData& data,
                const AlertsShown* alerts = nullptr, std::string_view notice = {}, Bindings bindings = BINDINGS);

// One frame from the shared App: the layout, then the lock only while the frame's rows and statistics
// are read, then the view's scroll and cursor brought to what the frame shows, then the drawing and
// the palette. Gives the frame's layout.
FrameLayout draw_frame(term::Buffer& frame, const AppHandle& app, View& view, const Palette& palette = {},
                       const AlertsShown* alerts = nullptr, std::string_view notice = {}, Bindings bindings = BINDINGS);

}  // namespace tw
