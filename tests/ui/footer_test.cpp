/*
 * Draws the one-row footer and the search text at the end of the tab bar, and compares text and
 * colours with lines written out by hand. The footer tests call render_footer on a buffer of its
 * own and go through the position, the looks, the cutting and the notice. The search tests first
 * check the spans that search_indicator returns, then whole frames in which the tabs give up their
 * names to make room for them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "screen_support.hpp"

namespace tw::testing {
namespace {

const std::string KEYS = "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";
// The expected strings below spell this value out in digits, so they hold where std::size_t has 64
// bits.
constexpr std::size_t MAX = std::numeric_limits<std::size_t>::max();

// Leaves the note, the keys and the notice at their defaults, so only the key help and the
// position are drawn.
term::Buffer footer(std::uint16_t width, std::size_t scroll, std::size_t count) {
    term::Buffer buf(term::Rect{0, 0, width, 1});
    render_footer(buf, buf.area(), scroll, count);
    return buf;
}

TEST(Footer, PositionIsScrollPlusOneBoundedByTheCount) {
    const struct {
        std::size_t scroll;
        std::size_t count;
        std::string position;
    } cases[] = {
        {11, 340, "12/340"},
        {0, 57, "1/57"},
        {56, 57, "57/57"},
        {100, 57, "57/57"},
        {0, 0, "0/0"},
        {5, 0, "0/0"},
        {MAX - 1, MAX, "18446744073709551615/18446744073709551615"},
        {MAX, 7, "7/7"},                                          // scroll + 1 does not wrap to 0
        {MAX, MAX, "18446744073709551615/18446744073709551615"},  // nor past the largest size
    };
    for (const auto& c : cases) {
        // The fit to 120 cells also checks that nothing stands after the position.
        EXPECT_EQ(footer(120, c.scroll, c.count).line_text(0), fit(KEYS + c.position, 120))
            << c.scroll << " of " << c.count;
    }
}

TEST(Footer, KeysInYellowPositionInDarkGray) {
    const auto buf = footer(100, 11, 340);
    EXPECT_EQ(chars(KEYS), 68u);
    const Look key = fg(term::colors::yellow);
    for (const char* k : {"1-9", "↑↓jk", "PgUp/PgDn", "/", "Esc", "q"}) expect_look(buf, 0, k, key);
    for (const char* t : {":tabs  ", ":scroll  ", ":page  ", ":search  ", ":clear  ", ":quit  "})
        expect_look(buf, 0, t, PLAIN);
    expect_look(buf, 0, "12/340", fg(term::colors::dark_gray));
    // The position takes cells 68 to 73, so 74 is the first cell after it.
    EXPECT_EQ(look_at(buf, 74, 0), PLAIN);  // nothing drawn after the position
}

TEST(Footer, NarrowAreaCutsThePositionFirst) {
    // The help needs 68 cells, so 70 leaves two for the position. It is cut without a "…", unlike
    // the alert note.
    EXPECT_EQ(footer(70, 11, 340).line_text(0), KEYS + "12");
    EXPECT_EQ(footer(68, 11, 340).line_text(0), KEYS);
    EXPECT_EQ(footer(10, 11, 340).line_text(0), "1-9:tabs  ");
}

// A notice stands in the key help's place, in the alert note's look, the position kept at its end; at
// any width it is cut before the position is, and the newest alert keeps the room left.
TEST(Footer, ANoticeStandsInTheKeyHelpsPlace) {
    const std::string notice = "cannot save the watchlist: Read-only file system";
    // The notice has 48 cells, the gap 2 and the position 6. At width 40 that leaves 32 for the
    // notice, cut to 31 and the "…"; at 100 the 28 cells of the note leave 16 blanks.
    const struct {
        std::uint16_t width;
        std::string note;
        std::string line;
    } cases[] = {
        {120, "", fit(notice + "  12/340", 120)},
        {80, "", fit(notice + "  12/340", 80)},
        {40, "", "cannot save the watchlist: Read…  12/340"},
        {100, "ABCD new high 10.60 (HOD# 4)",
         notice + "  12/340" + std::string(16, ' ') + "ABCD new high 10.60 (HOD# 4)"},
    };
    for (const auto& c : cases) {
        term::Buffer buf(term::Rect{0, 0, c.width, 1});
        render_footer(buf, buf.area(), 11, 340, c.note, FooterKeys::Lists, notice);
        EXPECT_EQ(buf.line_text(0), c.line) << c.width;
        expect_look(buf, 0, "cannot save", fg(term::colors::yellow, true));
    }
}

TEST(SearchIndicator, FollowsSearchModeAndQuery) {
    // Drawn in yellow and cyan, and tagged with what they stand for.
    const term::Style plain{};
    const term::Style yellow{.fg = term::colors::yellow, .fg_role = tag_of(Role::Search)};
    const term::Style cyan{.fg = term::colors::cyan, .fg_role = tag_of(Role::Filter)};
    // An open search shows its text even when the query is empty, and it wins over the filter
    // text. A closed one shows the query as a filter, or no spans at all, not even the two blanks.
    const struct {
        bool mode;
        std::string query;
        term::Line expected;
    } cases[] = {
        {true, "", {{"  ", plain}, {"Search: _", yellow}}},
        {true, "ab", {{"  ", plain}, {"Search: ab_", yellow}}},
        {false, "ab", {{"  ", plain}, {"Filter: ab", cyan}}},
        {false, "", {}},
        {true, "Bé €", {{"  ", plain}, {"Search: Bé €_", yellow}}},  // as typed, no case change
        {false, "straße", {{"  ", plain}, {"Filter: straße", cyan}}},
    };
    for (const auto& c : cases) {
        AppView app = AppView::create(5);
        testing::set_over(app, Over::Search, c.mode);
        app.search_query = c.query;
        EXPECT_EQ(search_indicator(app), c.expected) << c.mode << " '" << c.query << "'";
    }
}

TEST(SearchIndicator, EndsTheTabBar) {
    const std::string bar = "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]";
    const struct {
        bool mode;
        std::string query;
        std::string tail;
        Look look;
    } cases[] = {
        {true, "", "  Search: _", fg(term::colors::yellow)},
        {true, "ab", "  Search: ab_", fg(term::colors::yellow)},
        {false, "ab", "  Filter: ab", fg(term::colors::cyan)},
        {false, "", "", PLAIN},
    };
    for (const auto& c : cases) {
        AppView app = market_app();
        testing::set_over(app, Over::Search, c.mode);
        app.search_query = c.query;
        const auto buf = draw(app, 120, 14);
        EXPECT_EQ(buf.line_text(7), boxed(bar + c.tail, 120));
        // Nothing is drawn to look at, and substr(2) on an empty string would throw.
        if (c.tail.empty()) continue;
        expect_look(buf, 7, c.tail.substr(2), c.look);
        // The bar takes cells 1 to 88; the two blanks before the text are plain.
        EXPECT_EQ(look_at(buf, 89, 7), PLAIN);
        EXPECT_EQ(look_at(buf, 90, 7), PLAIN);
        EXPECT_EQ(look_at(buf, 91, 7), c.look);
    }
}

// The search text stays whole and the tabs lose their names from the right until the bar fits. At
// 80 there are 78 cells inside: with "[5:Active]" the line would need 81, with "[5]" it needs 74.
// "[6:HOD]" would fit again in the 4 cells left over but stays short. At 95 the line fills its 93
// cells exactly.
TEST(SearchIndicator, ShortensTheTabsOnNarrowScreens) {
    AppView app = market_app();
    open_layer(app, Layer{Over::Search, {}});
    app.search_query = "x";
    EXPECT_EQ(draw(app, 80, 14).line_text(7),
              boxed("[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9]  Search: x_", 80));
    EXPECT_EQ(
        draw(app, 95, 14).line_text(7),
        boxed("[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8] [9]  Search: x_", 95));
}

}  // namespace
}  // namespace tw::testing
