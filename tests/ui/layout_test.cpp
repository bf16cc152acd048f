// One layout pass gives the regions of the frame: the boxes, each tab's cells in the bar, the table's
// rows and the footer; the drawing puts every part where the layout says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/views.hpp"
#include "screen_support.hpp"

namespace tw::testing {
namespace {

// Lays out a frame and draws the same AppView at the same size, then checks that both agree: the
// text read back from a tab's area must be the expected label, and looking up each of its cells
// must give that tab's index. The positions are worked out by hand, so a change to the boxes,
// labels or shortening needs new numbers here. This helper reads only the top row of the rectangle
// and stops before its exclusive right edge.
std::string text_at(const term::Buffer& buf, const term::Rect& r) {
    std::string out;
    for (std::uint16_t x = r.x; x < r.right(); ++x) out += buf.at(x, r.y).symbol;
    return out;
}

// Labels lose their names from the right until the bar fits, while the active tab keeps its own.
// At 60 columns the bar may use x 1 to 58: with tab 0 active the last cell covers 55 to 57, and a
// full "[4:Gaps]" would need 5 more.
TEST(Layout, RegionsAt60And80And120Columns) {
    const struct {
        std::uint16_t width;
        std::size_t tab;
        std::vector<std::uint16_t> tab_x;  // where each tab's cell begins
        std::vector<std::string> texts;    // what is drawn there
    } cases[] = {
        {120,
         0,
         {1, 12, 24, 35, 44, 55, 63, 75, 83},
         {"[1:Volume]", "[2:Gainers]", "[3:Losers]", "[4:Gaps]", "[5:Active]", "[6:HOD]", "[7:Vol/Min]", "[8:All]",
          "[9:AH]"}},
        {80,
         0,
         {1, 12, 24, 35, 44, 55, 63, 67, 71},
         {"[1:Volume]", "[2:Gainers]", "[3:Losers]", "[4:Gaps]", "[5:Active]", "[6:HOD]", "[7]", "[8]", "[9]"}},
        {60,
         0,
         {1, 12, 24, 35, 39, 43, 47, 51, 55},
         {"[1:Volume]", "[2:Gainers]", "[3:Losers]", "[4]", "[5]", "[6]", "[7]", "[8]", "[9]"}},
        {60,
         AH_TAB,
         {1, 12, 24, 28, 32, 36, 40, 44, 48},
         {"[1:Volume]", "[2:Gainers]", "[3]", "[4]", "[5]", "[6]", "[7]", "[8]", "[9:AH]"}},
    };
    for (const auto& c : cases) {
        AppView app = market_app();
        app.tab = c.tab;
        const FrameLayout layout = layout_frame(term::Rect{0, 0, c.width, 24}, app);
        const std::string label = std::to_string(c.width) + " columns, tab " + std::to_string(c.tab);
        EXPECT_EQ(layout.summary, (term::Rect{0, 0, c.width, 6})) << label;
        EXPECT_EQ(layout.table_box, (term::Rect{0, 6, c.width, 18})) << label;
        ASSERT_TRUE(layout.table) << label;
        const auto inner = static_cast<std::uint16_t>(c.width - 2);
        EXPECT_EQ(layout.table->bar, (term::Rect{1, 7, inner, 1})) << label;
        EXPECT_EQ(layout.table->table, (term::Rect{1, 9, inner, 13})) << label;
        EXPECT_EQ(layout.rows, (term::Rect{1, 10, inner, 12})) << label;
        EXPECT_EQ(layout.table->footer, (term::Rect{1, 22, inner, 1})) << label;
        EXPECT_EQ(page_size(layout), 12u) << label;

        const term::Buffer buf = draw(app, c.width, 24);
        ASSERT_EQ(layout.bar.cells.size(), c.tab_x.size()) << label;
        for (std::size_t i = 0; i < c.tab_x.size(); ++i) {
            const TabCell& cell = layout.bar.cells[i];
            EXPECT_EQ(cell.tab, i) << label;
            EXPECT_EQ(cell.area.x, c.tab_x[i]) << label << " tab " << i;
            EXPECT_EQ(text_at(buf, cell.area), c.texts[i]) << label << " tab " << i;
            for (std::uint16_t x = cell.area.x; x < cell.area.right(); ++x)
                EXPECT_EQ(layout.tab_at(x, 7), i) << label << " x " << x;
            EXPECT_FALSE(layout.tab_at(cell.area.right(), 7)) << "the blank between tabs";
        }
        EXPECT_EQ(layout.row_at(5, 10), 0u);
        EXPECT_EQ(layout.row_at(5, 21), 11u);
        EXPECT_FALSE(layout.row_at(5, 9)) << "the header line";
        EXPECT_FALSE(layout.row_at(5, 22)) << "the footer";
        EXPECT_FALSE(layout.row_at(0, 10)) << "the border";
    }
}

// Inside the borders x runs from 1 to 30. A short label and its blank take 4 columns, so the
// eighth tab starts at 1 + 7 * 4 = 29 and keeps two cells, while the ninth would start at 33.
TEST(Layout, ATabCutAtTheEdgeKeepsWhatIsDrawn) {
    AppView app = market_app();
    app.tab = 3;
    const FrameLayout layout = layout_frame(term::Rect{0, 0, 32, 24}, app);  // the bar is cut after "[8"
    const term::Buffer buf = draw(app, 32, 24);
    ASSERT_EQ(layout.bar.cells.size(), 8u) << "the ninth tab is off the screen";
    EXPECT_EQ(text_at(buf, layout.bar.cells.back().area), "[8");
    EXPECT_EQ(text_at(buf, layout.bar.cells[3].area), "[4]") << "every tab short at last, the active one too";
}

// The summary takes six lines in the taller frames, which would leave five here. The points looked
// up below hit a tab and a row in a 24-line frame; without the table box they must give nothing.
TEST(Layout, TooSmallForTheTableBox) {
    const FrameLayout layout = layout_frame(term::Rect{0, 0, 80, 11}, View{});
    EXPECT_FALSE(layout.table);
    EXPECT_TRUE(layout.bar.cells.empty());
    EXPECT_EQ(page_size(layout), 0u);
    EXPECT_FALSE(layout.tab_at(5, 7));
    EXPECT_FALSE(layout.row_at(5, 10));
}

}  // namespace
}  // namespace tw::testing
