// The cells of --print: RFC 4180 quoting with the formula guard, JSON strings, and the names of the tabs.

#include <gtest/gtest.h>

#include <string>

#include "base/json_string.hpp"
#include "model/views.hpp"
#include "ui/print.hpp"

namespace tw {
namespace {

// Checks the exact text of a printed cell in both formats, then the words that pick a view. Every
// case sends one text through csv_text and json_string, so a rule of one format can't slip into
// the other: "=1+1" gains an apostrophe in CSV and stays as it is in JSON. The view tests tie
// print_view to the listed tab names and words.
TEST(PrintCells, CsvQuotesAndGuardsJsonEscapes) {
    const struct {
        std::string text, csv, json;
    } cases[] = {
        {"plain", "plain", R"j("plain")j"},
        {"", "", R"j("")j"},
        {"a,b", R"j("a,b")j", R"j("a,b")j"},
        {R"j(say "hi")j", R"j("say ""hi""")j", R"j("say \"hi\"")j"},
        {"two\nlines", "\"two\nlines\"", R"j("two\u000alines")j"},
        {"cr\rlf", "\"cr\rlf\"", R"j("cr\u000dlf")j"},
        {"=1+1", "'=1+1", R"j("=1+1")j"},
        {"+1", "'+1", R"j("+1")j"},
        {"-1", "'-1", R"j("-1")j"},
        {"@SUM(A1)", "'@SUM(A1)", R"j("@SUM(A1)")j"},
        {"\tx", "'\tx", R"j("\u0009x")j"},
        {"\r=x", "\"'\r=x\"", R"j("\u000d=x")j"},
        {"=HYPERLINK(\"u\",\"t\")", "\"'=HYPERLINK(\"\"u\"\",\"\"t\"\")\"", R"j("=HYPERLINK(\"u\",\"t\")")j"},
        {"back\\slash \x1b[2J", "back\\slash \x1b[2J", R"j("back\\slash \u001b[2J")j"},
        {"Ünï €", "Ünï €", R"j("Ünï €")j"},
        {"a=b", "a=b", R"j("a=b")j"},
        {"del\x7f c1\xc2\x9b", "del\x7f c1\xc2\x9b", R"j("del\u007f c1\u009b")j"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csv_text(c.text), c.csv) << c.text;
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
    }
}

// Tab numbers count from 1 and the view's index from 0, so "1" gives 0 and "9" gives 8. Pins reach
// the view only for the watchlist.
TEST(PrintTabs, ByNumberNameInAnyCaseOrTheWatchlist) {
    const std::vector<std::string> pins = {"A"};
    EXPECT_EQ(print_view("1", pins)->tab, 0u);
    EXPECT_TRUE(print_view("1", pins)->pins.empty()) << "a tab prints in its own order";
    EXPECT_EQ(print_view("GAINERS", pins)->tab, 1u);
    EXPECT_EQ(print_view("vol/min", pins)->tab, 6u);
    EXPECT_EQ(print_view("ah", pins)->tab, 8u);
    EXPECT_EQ(print_view("9", pins)->tab, 8u);
    EXPECT_TRUE(in_watchlist(*print_view("watchlist", pins)));
    EXPECT_EQ(print_view("WatchList", pins)->pins, pins);
    // A word must match whole: "vol" is refused although "vol/min" is taken, and so is "Volume "
    // for its trailing blank.
    for (const char* bad : {"0", "10", "", "Volume ", "1:Volume", "vol"}) EXPECT_FALSE(print_view(bad, pins)) << bad;
    EXPECT_EQ(print_tab_names(),
              "1 Volume, 2 Gainers, 3 Losers, 4 Gaps, 5 Active, 6 HOD, 7 Vol/Min, 8 All, 9 AH, watchlist");
}

// The words the shell's completion offers: each one --print takes, and every tab reached by its number
// and by its name.
TEST(PrintTabs, TheWordsListedAreTheOnesTaken) {
    std::vector<int> by_word(TABS.size() + 1);  // the last: the watchlist
    for (const TabWord& t : print_tab_words()) {
        const auto view = print_view(t.word, {});
        // Leaves the test at a refused word, before the lines below dereference the view.
        ASSERT_TRUE(view) << t.word;
        // The watchlist is asked about first, so its view never counts towards a tab.
        ++by_word[in_watchlist(*view) ? TABS.size() : view->tab];
        EXPECT_FALSE(t.about.empty()) << t.word;
    }
    // Two words per tab, its number and its name.
    for (std::size_t i = 0; i < TABS.size(); ++i) EXPECT_EQ(by_word[i], 2) << TABS[i].label;
    EXPECT_EQ(by_word.back(), 1);
}

}  // namespace
}  // namespace tw
