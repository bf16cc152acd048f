#pragma once
// The frame function and the parts of the screen it draws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/app.hpp"
#include "term/buffer.hpp"
#include "term/layout.hpp"
#include "term/widgets.hpp"

namespace tw {

// Statistics of the summary box, computed from App::rows for one frame; the
// lists hold their first three entries at most, in display order.
struct SummaryStats {
    std::size_t symbols = 0;
    std::size_t up = 0;
    std::size_t down = 0;
    std::size_t flat = 0;
    std::vector<std::pair<std::string, double>> sectors;       // sector text, average change
    std::vector<std::pair<std::string, double>> leaders;       // symbol, dollar volume
    std::size_t hod_count = 0;
    std::vector<std::pair<std::string, std::uint32_t>> hod;    // symbol, new highs
};

SummaryStats summary_stats(const App& app);

// Splits the frame, then locks the App only while both boxes are built.
void draw_frame(term::Buffer& frame, const AppHandle& app);

// The caller holds the App lock.
void render_summary(const App& app, term::Buffer& frame, term::Rect area);
void render_table(const App& app, term::Buffer& frame, term::Rect area);

void render_footer(term::Buffer& frame, term::Rect area, std::size_t scroll, std::size_t count);

// The spans appended to the tab bar: none, or a blank pair and the search text.
term::Line search_indicator(const App& app);

}  // namespace tw
