// The scans stand in the tab bar after the nine tabs; on a narrow bar their names shorten before the
// tabs do, and the active list stays whole.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/views.hpp"
#include "ui/styles.hpp"
#include "ui/tab_bar.hpp"

namespace tw {
namespace {

TabSpec scan(std::string name) {
    TabSpec spec;
    spec.label = std::move(name);
    spec.ties_by_symbol = true;
    return spec;
}

View with_scans(std::vector<TabSpec> scans) {
    View view;
    view.tabs = tabs_with(std::move(scans));
    return view;
}

std::string text_of(const term::Line& line) {
    std::string out;
    for (const term::Span& span : line) out += span.text;
    return out;
}

// The bars inside the box of a 60, 80 and 120 column screen are 58, 78 and 118 cells wide.
TEST(TabBar, ScansAfterTheTabsShortenFirstOnANarrowBar) {
    const struct {
        std::uint16_t width;
        std::size_t tab;
        std::string bar;
    } cases[] = {
        {118, 0,
         "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH] [Small caps] "
         "[Momentum]"},
        {118, 10,
         "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH] [Small caps] "
         "[Momentum]"},
        // Two cells short: the last scan loses as few characters as that needs.
        {110, 0,
         "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH] [Small caps] "
         "[Momen…]"},
        // The last scan is down to its first character before the one before it shortens.
        {103, 0,
         "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH] [Small…] [M…]"},
        {98, 0, "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH] [S…] [M…]"},
        {78, 0, "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9] [S…] [M…]"},
        // The active scan stays whole; the other shortens and then the tabs.
        {78, 9, "[1:Volume] [2:Gainers] [3:Losers] [4] [5] [6] [7] [8] [9] [Small caps] [M…]"},
        {78, 10, "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9] [S…] [Momentum]"},
        {58, 0, "[1:Volume] [2] [3] [4] [5] [6] [7] [8] [9] [S…] [M…]"},
        {58, 4, "[1] [2] [3] [4] [5:Active] [6] [7] [8] [9] [S…] [M…]"},
        {58, 9, "[1] [2] [3] [4] [5] [6] [7] [8] [9] [Small caps] [M…]"},
    };
    for (const auto& c : cases) {
        View view = with_scans({scan("Small caps"), scan("Momentum")});
        view.tab = c.tab;
        const term::Line line = tab_bar(view, c.width);
        const std::string label = std::to_string(c.width) + " cells, list " + std::to_string(c.tab);
        EXPECT_EQ(text_of(line), c.bar) << label;
        ASSERT_EQ(line.size(), 2 * 11u - 1) << label;
        for (std::size_t i = 0; i < 11; ++i)
            EXPECT_EQ(line[2 * i].style == styles::of(Role::ActiveTab), i == c.tab) << label << " list " << i;
    }
}

TEST(TabBar, EachScanHasItsCellForTheMouse) {
    View view = with_scans({scan("Small caps"), scan("Momentum")});
    const term::Rect bar{1, 7, 118, 1};
    const TabBar drawn = tab_bar(view, bar);
    ASSERT_EQ(drawn.cells.size(), 11u);
    EXPECT_EQ(drawn.cells[9], (TabCell{9, term::Rect{90, 7, 12, 1}}));
    EXPECT_EQ(drawn.cells[10], (TabCell{10, term::Rect{103, 7, 10, 1}}));
}

TEST(TabBar, ASearchFollowsTheScansAndTheWatchlistMarksNone) {
    View view = with_scans({scan("Small caps")});
    view.tab = 9;
    view.list = ListKind::Watchlist;
    view.search_query = "ab";
    const term::Line line = tab_bar(view, 128);
    EXPECT_EQ(text_of(line),
              "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH] [Small caps]  "
              "[w:Watchlist]  Filter: ab");
    EXPECT_EQ(line[18].style, styles::of(Role::InactiveTab)) << "the watchlist stands in for the scan";
}

}  // namespace
}  // namespace tw
