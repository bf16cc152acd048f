#pragma once
// The summary box: the status line, the sectors, the leaders and the new highs.

#include "model/app.hpp"
#include "model/stats.hpp"
#include "term/buffer.hpp"
#include "term/layout.hpp"

namespace tw {

// The statistics of the summary box for one frame, as the model keeps them; the caller holds the lock.
MarketSummary summary_stats(const App& app);

// The box at `area`, drawn from what was read.
void render_summary(const MarketSummary& summary, bool connected, term::Buffer& frame, term::Rect area);
// The same from App, for a caller that holds the lock.
void render_summary(const App& app, term::Buffer& frame, term::Rect area);

}  // namespace tw
