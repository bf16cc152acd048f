/*
 * Checks the figures behind the summary box and then the box itself. The Stats cases fill an
 * AppView with rows, ask summary_stats for the result and compare it with figures worked out by
 * hand. The Summary cases draw the box through render_summary into an in-memory buffer and compare
 * its text and styles. In a box six rows high, row 0 carries the title, rows 1 to 4 the status,
 * sectors, leaders and highs, and row 5 the version. Several cases share the rows of market_app(),
 * so a change to that fixture changes the texts expected here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen_support.hpp"

namespace tw::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, double>>;
using Highs = std::vector<std::pair<std::string, std::uint32_t>>;

// Filled by position in the table below, so the order of the fields matters. The name becomes part
// of the test name, which GoogleTest accepts only if it is unique and made of letters, digits and
// underscores.
struct StatsCase {
    std::string name;
    std::vector<RowSpec> rows;
    // symbols counts rows with a last price above zero, while up and down go by the sign of the
    // change whatever the price. flat is the rest, held at zero: in average_of_a_group 3 symbols
    // less 3 up and 1 down would be -1, and the expected value is 0.
    std::size_t symbols, up, down, flat;
    Pairs sectors;                 // in display order
    // Without a value here the order is left alone, but the number of leaders is still checked.
    std::optional<Pairs> leaders;  // not checked where equal values leave the order open
    // Counts the rows with a nonzero hodc, while hod lists at most three of them: the last case
    // has four such rows and lists 9, 4 and 2.
    std::size_t hod_count;
    Highs hod;
};

// A missing sector and an empty one are different inputs: NONE puts the row in no sector, while ""
// forms a group of its own once the row has a change.
RowSpec spec(std::string sym, double last, std::optional<double> chg, std::optional<std::string> sector = NONE,
             double dvol = 0.0, std::uint32_t hodc = 0) {
    return RowSpec{std::move(sym), last, chg, 0, NONE, NONE, last, hodc, dvol, std::move(sector), 0};
}

class Stats : public ::testing::TestWithParam<StatsCase> {};

TEST_P(Stats, ComputedFromAllRows) {
    const auto& c = GetParam();
    AppView app = AppView::create(2);  // the limit of a tab never narrows the statistics
    // The tab and the query would each hide rows in the table: tab 1 lists gainers, and no symbol
    // in the cases contains NOTHING. Figures taken after the table's filters would come out too
    // small.
    app.tab = 1;
    app.search_query = "NOTHING";
    for (const auto& r : c.rows) app.rows.insert_or_assign(r.sym, symbol_row(r));
    const MarketSummary s = summary_stats(app);
    EXPECT_EQ(s.symbols, c.symbols);
    EXPECT_EQ(s.up, c.up);
    EXPECT_EQ(s.down, c.down);
    EXPECT_EQ(s.flat(), c.flat);
    ASSERT_EQ(s.sectors.size(), c.sectors.size());
    for (std::size_t i = 0; i < s.sectors.size(); ++i) {
        EXPECT_EQ(s.sectors[i].first, c.sectors[i].first) << i;
        // A mean such as (1 + 2 + 4) / 3 may differ from 7.0 / 3.0 in its last bits, so the
        // comparison allows a few units in the last place.
        EXPECT_DOUBLE_EQ(s.sectors[i].second, c.sectors[i].second) << i;
    }
    if (c.leaders) {
        EXPECT_EQ(s.leaders, *c.leaders);
    }
    // Only rows with a price can lead, so the list is as long as symbols, up to three: one priced
    // row gives one leader, four give three.
    EXPECT_EQ(s.leaders.size(), std::min<std::size_t>(3, c.symbols));
    EXPECT_EQ(s.hod_count, c.hod_count);
    EXPECT_EQ(s.hod, c.hod);
}

// After the rows come symbols, up, down and flat, then sectors, leaders, hod_count and hod. In
// average_of_a_group, D has no price and is missing from the 3 symbols, yet its -0.5 counts as
// down and makes sector T. In leaders_by_dollar_volume_with_a_price, B and F have by far the
// largest volumes but last prices of 0.0 and -1.0, so C, D and A lead, and E with 5.0 comes
// fourth.
INSTANTIATE_TEST_SUITE_P(
    Table, Stats,
    ::testing::Values(
        StatsCase{"empty", {}, 0, 0, 0, 0, {}, {}, 0, {}},
        StatsCase{
            "zero_last_counts_up_not_symbols", {spec("A", 0.0, 2.0), spec("B", 0.0, 3.0)}, 0, 2, 0, 0, {}, {}, 0, {}},
        StatsCase{"negative_last_counts_down_not_symbols",
                  {spec("A", -1.0, -2.0), spec("B", 1.0, NONE)},
                  1,
                  0,
                  1,
                  0,
                  {},
                  Pairs{{"B", 0.0}},
                  0,
                  {}},
        StatsCase{"flat_is_a_remainder",
                  {spec("A", 1.0, 0.0), spec("B", 1.0, NONE), spec("C", 1.0, 1.0), spec("D", 1.0, -1.0)},
                  4,
                  1,
                  1,
                  2,
                  {},
                  NONE,
                  0,
                  {}},
        StatsCase{"row_without_chg_is_in_no_sector",
                  {spec("A", 1.0, NONE, "Energy"), spec("B", 1.0, 1.5, "Tech")},
                  2,
                  1,
                  0,
                  1,
                  {{"Tech", 1.5}},
                  NONE,
                  0,
                  {}},
        StatsCase{"largest_absolute_average_first",
                  {spec("A", 1.0, 0.5, "Up"), spec("B", 1.0, -2.0, "Down")},
                  2,
                  1,
                  1,
                  0,
                  {{"Down", -2.0}, {"Up", 0.5}},
                  NONE,
                  0,
                  {}},
        StatsCase{
            "average_of_a_group",
            {spec("A", 1.0, 1.0, "S"), spec("B", 1.0, 2.0, "S"), spec("C", 1.0, 4.0, "S"), spec("D", 0.0, -0.5, "T")},
            3,
            3,
            1,
            0,
            {{"S", 7.0 / 3.0}, {"T", -0.5}},
            NONE,
            0,
            {}},
        StatsCase{"first_three_groups_only",
                  {spec("A", 1.0, 1.0, "One"), spec("B", 1.0, -4.0, "Four"), spec("C", 1.0, 3.0, "Three"),
                   spec("D", 1.0, 2.0, "Two"), spec("E", 1.0, 0.0, "Zero")},
                  5,
                  3,
                  1,
                  1,
                  {{"Four", -4.0}, {"Three", 3.0}, {"Two", 2.0}},
                  NONE,
                  0,
                  {}},
        StatsCase{"groups_keyed_by_the_whole_exact_text",
                  {spec("A", 1.0, 1.0, "Consumer Cyclical"), spec("B", 1.0, -3.0, "Consumer Cyclicals"),
                   spec("C", 1.0, 2.0, "consumer cyclical"), spec("D", 1.0, 0.0, "")},
                  4,
                  2,
                  1,
                  1,
                  {{"Consumer Cyclicals", -3.0}, {"consumer cyclical", 2.0}, {"Consumer Cyclical", 1.0}},
                  NONE,
                  0,
                  {}},
        StatsCase{"empty_sector_text_is_a_sector",
                  {spec("A", 1.0, -0.25, "")},
                  1,
                  0,
                  1,
                  0,
                  {{"", -0.25}},
                  Pairs{{"A", 0.0}},
                  0,
                  {}},
        StatsCase{"leaders_by_dollar_volume_with_a_price",
                  {spec("A", 1.0, NONE, NONE, 10.0), spec("B", 0.0, NONE, NONE, 1e12), spec("C", 2.0, NONE, NONE, 30.0),
                   spec("D", 3.0, NONE, NONE, 20.0), spec("E", 4.0, NONE, NONE, 5.0), spec("F", -1.0, NONE, NONE, 1e9)},
                  4,
                  0,
                  0,
                  4,
                  {},
                  Pairs{{"C", 30.0}, {"D", 20.0}, {"A", 10.0}},
                  0,
                  {}},
        StatsCase{"one_leader", {spec("ONLY", 1.0, NONE, NONE, 10.0)}, 1, 0, 0, 1, {}, Pairs{{"ONLY", 10.0}}, 0, {}},
        StatsCase{
            "new_highs_whatever_the_price",
            {spec("A", 1.0, NONE, NONE, 0.0, 1), spec("B", 0.0, NONE, NONE, 0.0, 9), spec("C", 1.0, NONE, NONE, 0.0, 4),
             spec("D", 1.0, NONE, NONE, 0.0, 0), spec("E", 1.0, NONE, NONE, 0.0, 2)},
            4,
            0,
            0,
            4,
            {},
            NONE,
            4,
            {{"B", 9}, {"C", 4}, {"E", 2}}}),
    [](const ::testing::TestParamInfo<StatsCase>& param_info) { return param_info.param.name; });

// Leaders of equal dollar volume may come in any order; these cases have none.
TEST(Stats, LeadersWithEqualValuesAreAllShownOnce) {
    // Four rows tie for three places, so which one is left out is open. The test asks for three
    // entries without a repeat and names no symbol.
    AppView app = AppView::create(50);
    for (const char* sym : {"A", "B", "C", "D"})
        app.rows.insert_or_assign(sym, symbol_row(spec(sym, 1.0, NONE, NONE, 5.0)));
    const auto s = summary_stats(app);
    ASSERT_EQ(s.leaders.size(), 3u);
    std::vector<std::string> syms;
    for (const auto& l : s.leaders) syms.push_back(l.first);
    // std::unique only finds equal neighbours, so the symbols are sorted first; it returns end()
    // exactly when nothing was repeated.
    std::sort(syms.begin(), syms.end());
    EXPECT_EQ(std::unique(syms.begin(), syms.end()), syms.end());
}

term::Buffer summary(const App& app, std::uint16_t width = 120) {
    term::Buffer buf(term::Rect{0, 0, width, 6});
    render_summary(app, buf, buf.area());
    return buf;
}

TEST(Summary, StatusLineColours) {
    AppView app = market_app();
    for (bool connected : {true, false}) {
        app.connected = connected;
        const auto buf = summary(app);
        const std::string word = connected ? "Connected" : "Disconnected";
        EXPECT_EQ(buf.line_text(1), boxed("● " + word + "  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1", 120));
        expect_look(buf, 1, "●", fg(connected ? term::colors::green : term::colors::red));
        expect_look(buf, 1, " " + word + "  │  4 symbols  │  ", PLAIN);
        expect_look(buf, 1, "▲ 2", fg(term::colors::green));
        expect_look(buf, 1, "▼ 1", fg(term::colors::red));
        expect_look(buf, 1, "─ 1", fg(term::colors::dark_gray));
        // The two blanks between the counts are looked at one by one: green must not run on from
        // the left, nor red begin early. The assertion comes first because down is dereferenced
        // after it.
        const auto down = column_of(buf, 1, "▼");
        ASSERT_TRUE(down.has_value());
        EXPECT_EQ(look_at(buf, static_cast<std::uint16_t>(*down - 1), 1), PLAIN);
        EXPECT_EQ(look_at(buf, static_cast<std::uint16_t>(*down - 2), 1), PLAIN);
    }
}

TEST(Summary, SectorsLeadersAndHighsColours) {
    const auto buf = summary(market_app());
    const Look gray = fg(term::colors::dark_gray);
    expect_look(buf, 2, "Sectors:  ", gray);
    expect_look(buf, 2, "Technology ", PLAIN);
    expect_look(buf, 2, "+2.6%", fg(term::colors::green));
    expect_look(buf, 2, "  ·  ", PLAIN);
    expect_look(buf, 2, "Energy ", PLAIN);
    expect_look(buf, 2, "-1.2%", fg(term::colors::red));
    expect_look(buf, 2, "Consumer Cyc ", PLAIN);
    expect_look(buf, 2, "+0.0%", fg(term::colors::white));

    expect_look(buf, 3, "$ Leaders:  ", gray);
    expect_look(buf, 3, "ABCD", fg(term::colors::white, true));
    expect_look(buf, 3, " $812.4M  ·  ", PLAIN);
    expect_look(buf, 3, "WXYZ", fg(term::colors::white, true));
    expect_look(buf, 3, "QRS", fg(term::colors::white, true));
    expect_look(buf, 3, " $95K", PLAIN);

    expect_look(buf, 4, "HOD Breaks:  ", gray);
    expect_look(buf, 4, "3 symbols  ·  Top: ", PLAIN);
    expect_look(buf, 4, "ABCD", fg(term::colors::yellow, true));
    // The blank belongs to the yellow count here, unlike the leaders line, where all that follows
    // the symbol is plain.
    expect_look(buf, 4, " 5x", fg(term::colors::yellow));
    const auto second = column_of(buf, 4, "WXYZ");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(look_at(buf, static_cast<std::uint16_t>(*second - 1), 4), PLAIN);
    EXPECT_EQ(look_at(buf, static_cast<std::uint16_t>(*second - 2), 4), PLAIN);
    expect_look(buf, 4, "WXYZ", fg(term::colors::yellow, true));
    expect_look(buf, 4, "LONGSYMB", fg(term::colors::yellow, true));
    expect_look(buf, 4, " 1x", fg(term::colors::yellow));
}

TEST(Summary, TitleAndVersion) {
    // At 60 columns, 58 cells lie between the corners: the title with its blanks takes 19 and the
    // rule the other 39. The version stands against the right corner, so in the bottom border the
    // rule comes first.
    const auto buf = summary(market_app(), 60);
    EXPECT_EQ(buf.line_text(0), "┌ quorvalen Scanner " + rule(39) + "┐");
    EXPECT_EQ(buf.line_text(5), "└" + rule(58 - chars(version_title())) + version_title() + "┘");
    expect_look(buf, 0, " quorvalen Scanner ", PLAIN);
    expect_look(buf, 5, version_title(), fg(term::colors::dark_gray));
    EXPECT_EQ(look_at(buf, 0, 0), PLAIN);
    EXPECT_EQ(look_at(buf, 59, 3), PLAIN);
    EXPECT_EQ(look_at(buf, 20, 5), PLAIN) << "the border left of the version keeps the default colours";
}

// The version text is the one --version prints after the program name: the version, a blank and
// eight hex digits of the revision in parentheses.
TEST(Summary, VersionCarriesTheRevision) {
    ASSERT_EQ(REVISION.size(), 8u);
    EXPECT_EQ(REVISION.find_first_not_of("0123456789abcdef"), std::string_view::npos) << REVISION;
    EXPECT_EQ(VERSION_TEXT, std::string(VERSION) + " (" + std::string(REVISION) + ")");
}

TEST(Summary, VersionJustFitsThenStartsAfterTheCorner) {
    // " vX.Y.Z (xxxxxxxx) " (19 cells at a five-character version): a box two cells wider holds it
    // between its corners.
    const std::string title = version_title();
    // The fixed part is 14 cells: a leading blank, the v, the blank before the parenthesis, two
    // parentheses, eight digits and a closing blank. A version of five characters makes that 19.
    ASSERT_EQ(chars(title), VERSION.size() + 14);
    const auto fits = static_cast<std::uint16_t>(chars(title) + 2);
    EXPECT_EQ(summary(market_app(), fits + 1).line_text(5), "└─" + title + "┘");
    EXPECT_EQ(summary(market_app(), fits).line_text(5), "└" + title + "┘");
    const auto narrow = summary(market_app(), fits);
    expect_look(narrow, 5, title, fg(term::colors::dark_gray));
    // One cell less: the title starts after the corner and loses its last blank.
    EXPECT_EQ(summary(market_app(), fits - 1).line_text(5), "└" + title.substr(0, title.size() - 1) + "┘");
}

TEST(Summary, EmptyListsReadNoData) {
    // With no rows, sectors and leaders say "no data" in gray, while the highs line gives a count
    // of zero in plain style and leaves out the Top part.
    AppView app = AppView::create(50);
    const auto buf = summary(app);
    EXPECT_EQ(buf.line_text(2), boxed("Sectors:  no data", 120));
    EXPECT_EQ(buf.line_text(3), boxed("$ Leaders:  no data", 120));
    EXPECT_EQ(buf.line_text(4), boxed("HOD Breaks:  0 symbols", 120));
    expect_look(buf, 2, "no data", fg(term::colors::dark_gray));
    expect_look(buf, 3, "no data", fg(term::colors::dark_gray));
    expect_look(buf, 4, "0 symbols", PLAIN);
}

TEST(Summary, SectorTextCutToTwelveBytesOnACharacterBoundary) {
    // The limit counts bytes, but a character is never split. In "Consumer Cyé" the é takes bytes
    // 12 and 13, so the cut falls before it and leaves 11 bytes. "Télécommun" is ten characters
    // but exactly 12 bytes, as each é takes two.
    const struct {
        std::string sector;
        std::string shown;
    } cases[] = {
        {"Consumer Cyclical", "Consumer Cyc"},
        {"Consumer Cyé", "Consumer Cy"},
        {"Télécommunications", "Télécommun"},
        {"Energy", "Energy"},
        {"", ""},
    };
    for (const auto& c : cases) {
        AppView app = AppView::create(50);
        app.rows.insert_or_assign("A", symbol_row(spec("A", 1.0, -2.0, c.sector)));
        EXPECT_EQ(summary(app).line_text(2), boxed("Sectors:  " + c.shown + " -2.0%", 120)) << c.sector;
    }
}

TEST(Summary, OneLeaderHasNoSeparatorAndOneHighReadsOneX) {
    AppView app = AppView::create(50);
    app.rows.insert_or_assign("ZZ", symbol_row(spec("ZZ", 2.0, NONE, NONE, 1'500.0, 1)));
    const auto buf = summary(app);
    EXPECT_EQ(buf.line_text(3), boxed("$ Leaders:  ZZ $2K", 120));
    EXPECT_EQ(buf.line_text(4), boxed("HOD Breaks:  1 symbols  ·  Top: ZZ 1x", 120));
}

TEST(Summary, ShortBoxesKeepTheirFirstLines) {
    const AppView app = market_app();
    // The bottom border takes the last row at each height, so a box of h rows keeps the first h -
    // 2 lines. At 2 there are borders only; at 5 just the highs line is missing.
    for (std::uint16_t h = 2; h <= 5; ++h) {
        term::Buffer buf(term::Rect{0, 0, 80, h});
        render_summary(app, buf, buf.area());
        EXPECT_EQ(buf.line_text(0), fit("┌ quorvalen Scanner " + rule(80), 79) + "┐");
        if (h >= 3) {
            EXPECT_EQ(buf.line_text(1), boxed("● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1", 80));
        }
        if (h >= 4) {
            EXPECT_EQ(buf.line_text(2).substr(0, 3 + 8), "│Sectors:");
        }
        // Of the 78 cells between the corners the version takes 19 at five characters, which
        // leaves 59 for the rule.
        EXPECT_EQ(buf.line_text(static_cast<std::uint16_t>(h - 1)), "└" + rule(59) + version_title() + "┘");
    }
}

// The words of a box line between its borders, blanks trimmed.
std::vector<std::string> words(const std::string& boxed_line) {
    // Splitting on single bytes works for UTF-8 because no byte of a longer character equals a
    // blank. The blank added at the end flushes the last word, and runs of blanks add nothing.
    // Separators such as │ and · come out as words of their own. The line has to include both
    // borders, since size() - 6 would wrap round on less.
    std::vector<std::string> out;
    std::string word;
    // Skip the two border characters (three bytes each).
    for (const char c : boxed_line.substr(3, boxed_line.size() - 6) + " ") {
        if (c == ' ') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

bool has_digit(const std::string& word) {
    return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// At every width a line is either whole or a start of it that ends with "…": items are dropped from
// the end, and no word with a digit in it (a count, a price, a percentage, a dollar volume with its
// unit) is ever shown in part.
TEST(Summary, NarrowLinesDropWholeItemsAndNeverCutANumber) {
    for (const bool connected : {true, false}) {
        App app = market_app();
        app.connected = connected;
        // The reference for each line: 200 columns hold it whole, so a narrower line must equal it
        // or be a marked start of it.
        const auto wide = summary(app, 200);
        for (std::uint16_t width = 3; width <= 120; ++width) {
            const auto buf = summary(app, width);
            for (std::uint16_t y = 1; y <= 4; ++y) {
                const auto whole = words(wide.line_text(y));
                auto shown = words(buf.line_text(y));
                if (shown == whole) continue;
                ASSERT_FALSE(shown.empty()) << "width " << width << " line " << y;
                const std::string last = shown.back();
                ASSERT_TRUE(last.size() >= 3 && last.compare(last.size() - 3, 3, "…") == 0)
                    << "width " << width << ": " << buf.line_text(y);
                // A mark standing alone follows whole items and is taken off. A mark joined to a
                // word, as in "● Connect…", means that this word was cut, and only the mark's
                // three bytes are removed.
                if (last == "…") {
                    shown.pop_back();
                } else {
                    // A cut label: nothing but the label's start is left.
                    EXPECT_FALSE(has_digit(last)) << "width " << width << ": " << buf.line_text(y);
                    shown.back() = last.substr(0, last.size() - 3);
                }
                ASSERT_LE(shown.size(), whole.size()) << "width " << width << ": " << buf.line_text(y);
                for (std::size_t i = 0; i < shown.size(); ++i) {
                    // Words must match in full, except the last one shown when neither side has a
                    // digit; that one may be a prefix. "Connect" passes against "Connected", but
                    // "$812" against "$812.4M" would not.
                    if (has_digit(shown[i]) || has_digit(whole[i]) || i + 1 < shown.size())
                        EXPECT_EQ(shown[i], whole[i]) << "width " << width << ": " << buf.line_text(y);
                    else
                        EXPECT_EQ(whole[i].rfind(shown[i], 0), 0u) << "width " << width << ": " << buf.line_text(y);
                }
            }
        }
    }
}

TEST(Summary, NarrowLines) {
    // The width includes both borders. At 28 columns the 26 cells would hold "Sectors:  Technology
    // +2.6%" exactly, but not the blank and the mark that must follow, so the item goes. At 43 the
    // highs line uses all 41 cells; at 42 "Top:" leaves together with its only symbol.
    const struct {
        std::uint16_t width;
        std::uint16_t line;
        std::string text;
    } cases[] = {
        // Everything fits in 43 cells; one less drops the last count.
        {45, 1, "● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1"},
        {44, 1, "● Connected  │  4 symbols  │  ▲ 2  ▼ 1 …"},
        {29, 1, "● Connected  │  4 symbols …"},
        {20, 1, "● Connected …"},
        {12, 1, "● Connect…"},
        {40, 2, "Sectors:  Technology +2.6% …"},
        {28, 2, "Sectors:  …"},
        {45, 3, "$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M …"},
        {44, 3, "$ Leaders:  ABCD $812.4M …"},
        {39, 3, "$ Leaders:  ABCD $812.4M …"},
        {24, 3, "$ Leaders:  …"},
        {43, 4, "HOD Breaks:  3 symbols  ·  Top: ABCD 5x …"},
        {42, 4, "HOD Breaks:  3 symbols …"},
        {26, 4, "HOD Breaks:  3 symbols …"},
        {10, 4, "HOD Bre…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summary(market_app(), c.width).line_text(c.line), boxed(c.text, c.width)) << c.width;
    // The mark keeps the line's plain style; the items before it keep theirs.
    const auto buf = summary(market_app(), 39);
    expect_look(buf, 3, "ABCD", fg(term::colors::white, true));
    expect_look(buf, 3, "…", PLAIN);
}

}  // namespace
}  // namespace tw::testing
