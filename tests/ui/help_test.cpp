// The help screen: every binding in force, topic by topic, over the table box; whole frames at the
// sizes users have, and the scroll the frame keeps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "screen_support.hpp"
#include "ui/help.hpp"
#include "ui/keymap.hpp"

namespace tw::testing {
namespace {

// Gives the whole frame with the help over the market's table, for the tests that compare pages.
// The app is filled first, then split: its feed goes into the shared handle and its view is taken
// last, so the layer and the scroll set above are both in what draw_frame gets. The scroll is
// passed on as given, with no limit here, since holding it to the last page is what one of the
// tests expects of the frame. The bindings default to the built-in table.
term::Buffer draw_help(std::size_t scroll, std::uint16_t width, std::uint16_t height, Bindings bindings = BINDINGS) {
    AppView app = market_app();
    set_over(app.view(), Over::Help, true);
    app.help_scroll = scroll;
    auto handle = make_shared_app(app.max_rows);
    handle->app = app.feed();
    View view = app.view();
    term::Buffer buf(term::Rect{0, 0, width, height});
    draw_frame(buf, handle, view, {}, nullptr, {}, bindings);
    return buf;
}

// Joins the spans of a line in order and drops their styles, so that a title can be matched as
// plain text wherever the spans are cut. A line without spans gives an empty string.
std::string text_of(const term::Line& line) {
    std::string out;
    for (const term::Span& span : line) out += span.text;
    return out;
}

// Takes the same road as a user's config: the TOML text is parsed, then its keys are laid over the
// built-in ones by bindings_in_force. Actions the text doesn't name keep their built-in keys,
// which the last check of the file relies on when it expects Ctrl-z and Tab beside the new keys.
std::vector<Binding> remapped(std::string_view keys) {
    const Config config = parse_config(keys, ConfigSource{"/c.toml", 0600, std::nullopt, false});
    return bindings_in_force(config.keys, config.path);
}

// Of the 24 rows, 6 go to the summary box and 5 to the table box's two borders, tab bar, blank
// line and footer, which leaves 13 for the help. The footer counts lines, not pages: 1/77 is the
// first line shown out of 77. At this width the bar shortens the tabs from 7 on to their digits.
TEST(HelpScreen, FirstPageAt80x24) {
    EXPECT_EQ(screen_lines(draw_help(0, 80, 24)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                   │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%            │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                        │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                 │
└─────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7] [8] [9]     │
│                                                                              │
│ Tabs and lists                                                               │
│ 1-9                         show a tab: 1 Volume, 2 Gainers, 3 Losers, 4     │
│                             Gaps, 5 Active, 6 HOD, 7 Vol/Min, 8 All, 9 the   │
│                             after-hours list                                 │
│ ?                           show this help: every key and what it does (the  │
│                             arrows and pages scroll it); again or Esc to     │
│                             close it                                         │
│ q, Ctrl-c                   quit                                             │
│ Ctrl-z                      suspend to the shell, the terminal given back;   │
│                             fg brings the screen back                        │
│ >                           sort the rows by the next column to the right    │
│                             (at first the leftmost; past the last, the       │
│                             list's own order again): numbers descending,     │
│↑↓:scroll  PgUp/PgDn:page  ?/Esc:close  q:quit  1/77                          │
└──────────────────────────────────────────────────────────────────────────────┘)"));
}

TEST(HelpScreen, LastPageAt80x24) {
    // Far past the end: the frame shows the last full page.
    EXPECT_EQ(screen_lines(draw_help(1000, 80, 24)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                   │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%            │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                        │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                 │
└─────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7] [8] [9]     │
│                                                                              │
│                             does not have); again to go back to the tab      │
│ Alerts                                                                       │
│ a                           show the alerts, newest first, with a cursor on  │
│                             the newest (the arrows and pages move it, Enter  │
│                             opens its symbol's detail view over them);       │
│                             again, Esc or a tab's digit go back              │
│ The mouse                                                                    │
│ wheel up                    scroll three rows up                             │
│ wheel down                  scroll three rows down                           │
│ click on a tab              show that tab                                    │
│ click on a row              show the row cursor on that row; on the cursor's │
│                             row, open the detail view                        │
│ click on a column's header  sort the rows by that column; again to reverse   │
│↑↓:scroll  PgUp/PgDn:page  ?/Esc:close  q:quit  65/77                         │
└──────────────────────────────────────────────────────────────────────────────┘)"));
}

// The same help is shorter in a wider frame because the descriptions wrap less: 51 lines instead
// of 77. The page holds 40 - 6 - 5 = 29 of them. A change to the wording of an action can move the
// line breaks and the totals in all three of these frames, so they have to be updated together.
TEST(HelpScreen, FirstPageAt120x40) {
    EXPECT_EQ(screen_lines(draw_help(0, 120, 40)), screen(R"(
┌ quorvalen Scanner ───────────────────────────────────────────────────────────────────────────────────────────────────┐
│● Connected  │  4 symbols  │  ▲ 2  ▼ 1  ─ 1                                                                           │
│Sectors:  Technology +2.6%  ·  Energy -1.2%  ·  Consumer Cyc +0.0%                                                    │
│$ Leaders:  ABCD $812.4M  ·  WXYZ $640.0M  ·  QRS $95K                                                                │
│HOD Breaks:  3 symbols  ·  Top: ABCD 5x  WXYZ 3x  LONGSYMB 1x                                                         │
└─────────────────────────────────────────────────────────────────────────────────────────────────── vX.Y.Z (REVISION) ┘
┌──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]                              │
│                                                                                                                      │
│ Tabs and lists                                                                                                       │
│ 1-9                         show a tab: 1 Volume, 2 Gainers, 3 Losers, 4 Gaps, 5 Active, 6 HOD, 7 Vol/Min, 8 All, 9  │
│                             the after-hours list                                                                     │
│ ?                           show this help: every key and what it does (the arrows and pages scroll it); again or    │
│                             Esc to close it                                                                          │
│ q, Ctrl-c                   quit                                                                                     │
│ Ctrl-z                      suspend to the shell, the terminal given back; fg brings the screen back                 │
│ >                           sort the rows by the next column to the right (at first the leftmost; past the last, the │
│                             list's own order again): numbers descending, text ascending, rows without the value      │
│                             last; the column's header is marked with an arrow for the direction, and each list's     │
│                             sort is kept for the next run                                                            │
│ <                           sort the rows by the next column to the left (at first the rightmost; past the first,    │
│                             the list's own order again)                                                              │
│ r                           reverse the sort picked with <, > or a click on a header (in the list's own order it     │
│                             does nothing)                                                                            │
│ Tab                         show the next tab of the bar, the scans included (after the last, the first again); from │
│                             the watchlist view, the one after the tab it was opened over                             │
│ Shift-Tab                   show the previous tab of the bar (before the first, the last); from the watchlist view,  │
│                             the one before the tab it was opened over                                                │
│ Moving                                                                                                               │
│ ↑, k                        scroll one row up; with the row cursor shown, move it up                                 │
│ ↓, j                        scroll one row down; with the row cursor shown, move it down                             │
│ PgUp                        scroll one page up (or move the row cursor)                                              │
│ PgDn                        scroll one page down (or move the row cursor)                                            │
│ Search                                                                                                               │
│ /                           start a search of symbols and company names                                              │
│ a character                 while a search is typed: add it to the search (q and the digits too)                     │
│ Backspace                   while a search is typed: remove the last character                                       │
│ Enter                       while a search is typed: keep it in force and give the other keys back                   │
│↑↓:scroll  PgUp/PgDn:page  ?/Esc:close  q:quit  1/51                                                                  │
└──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┘)"));
}

// The keys of each entry line of the help (its key column, split at ", "), by the topic it stands under.
std::vector<std::vector<std::string>> keys_by_topic(const std::vector<term::Line>& lines) {
    // One list for each topic, at the index of its title. The caller picks a list by the numeric
    // value of a Topic, so the titles must stand in the order of that enum.
    std::vector<std::vector<std::string>> out(TOPIC_TITLES.size());
    // One past the last index means that no topic is in force. Keys found in that state are
    // dropped further down and never used to index the result.
    std::size_t topic = out.size();  // none yet
    for (const term::Line& line : lines) {
        const std::string text = text_of(line);
        // Titles are told from entries by their number of spans alone: a title line is a single
        // span, while an entry has its key column as a first span and more after it. If the help
        // began to draw titles in several spans, they would be read here as keys.
        if (line.size() == 1) {
            // The topic is cleared before the search, so the keys below a title that isn't
            // recognised are not counted under the topic before it.
            topic = out.size();
            // The space required after the title keeps it from matching the start of a longer
            // word. It also means that a title line has to go on for at least one space after its
            // text.
            for (std::size_t t = 0; t < TOPIC_TITLES.size(); ++t)
                if (text.starts_with(" " + std::string(TOPIC_TITLES[t]) + " ")) topic = t;
            // This must be an EXPECT: the ASSERT macros of GoogleTest return without a value and
            // can't be used in a function that returns one. The walk goes on after a failure, with
            // no topic in force.
            EXPECT_LT(topic, out.size()) << "a title line names a topic: " << text;
            continue;
        }
        // Works on a copy of the key column and strips the padding on both sides, so what is left
        // can be compared with the text of a binding. A column of spaces only becomes empty.
        std::string column = line.front().text;
        while (column.starts_with(" ")) column.erase(0, 1);
        while (column.ends_with(" ")) column.pop_back();
        // The second half of the test guards the index into the result, since the value for no
        // topic lies just past its end.
        if (column.empty() || topic == out.size()) continue;  // a wrapped line of what an action does
        // For "q, Ctrl-c" the first comma is at 1, so "q" is taken and the search goes on at 3. No
        // other separator is found there, and substr cuts the huge count back to the end of the
        // text, which gives "Ctrl-c" and ends the loop. The separator includes the space, so a key
        // that is itself a comma would stay whole.
        for (std::size_t at = 0;;) {
            const std::size_t comma = column.find(", ", at);
            out[topic].push_back(column.substr(at, comma - at));
            if (comma == std::string::npos) break;
            at = comma + 2;
        }
    }
    return out;
}

// Every binding of the table in force is in the help, under its topic's title, and no other key is;
// the keys the config chose stand in place of those they replaced.
TEST(HelpScreen, ListsEveryBindingInForceUnderItsTopic) {
    // The second case replaces one key by two, one key by another and the key of the help itself.
    // Its position matters, as the check after the loops picks it by index.
    const struct {
        const char* name;
        std::vector<Binding> bindings;
    } cases[] = {
        {"the built-in table", {BINDINGS.begin(), BINDINGS.end()}},
        {"keys of the config",
         remapped("[keys]\nquit = [\"x\", \"ctrl-q\"]\nrow_down = [\"ctrl-n\"]\nhelp = [\"h\"]\n")},
    };
    for (const auto& c : cases) {
        // The two widths break the descriptions at different places, so the lines with an empty
        // key column differ while the keys found must not.
        for (const std::uint16_t width : {80, 120}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
            std::vector<std::vector<std::string>> expected(TOPIC_TITLES.size());
            // Each binding must have a topic, as it is dereferenced without a test. Entries are
            // added once for each binding, so a key that the help shows twice, or under another
            // topic, makes the lists differ.
            for (const Binding& b : c.bindings) expected[static_cast<std::size_t>(*b.topic)].push_back(keys_text(b));
            std::vector<std::vector<std::string>> found = keys_by_topic(help_lines(c.bindings, width));
            // Within a topic the order of the table need not be the order of the help's lines, so
            // both sides are sorted and only the contents are compared. Sorting keeps duplicates,
            // which therefore still count.
            for (auto* list : {&expected, &found})
                for (auto& keys : *list) std::sort(keys.begin(), keys.end());
            EXPECT_EQ(found, expected);
        }
    }
    // The loops above sorted the order away, so it is checked here for the remapped table: h
    // stands where ? stood, and x and Ctrl-q stand in the place of q, ahead of the Ctrl-c that the
    // config left alone.
    const std::vector<std::vector<std::string>> keys = keys_by_topic(help_lines(cases[1].bindings, 120));
    const std::vector<std::string> tabs_and_lists = {"1-9", "h", "x", "Ctrl-q", "Ctrl-c",   "Ctrl-z",
                                                     ">",   "<", "r", "Tab",    "Shift-Tab"};
    EXPECT_EQ(keys[static_cast<std::size_t>(Topic::TabsAndLists)], tabs_and_lists) << "q and ? gave way";
}

}  // namespace
}  // namespace tw::testing
