// `<`, `>`, `r` and clicks on a column's header, on every kind of list: which column each list is
// sorted by and in which direction, what the caller is told to keep, and where the keys do nothing.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/rows.hpp"
#include "model/list_sort.hpp"
#include "model/views.hpp"
#include "road.hpp"
#include "ui/columns.hpp"
#include "ui/layout.hpp"

namespace tw::sort_keys_test {
namespace {

using term::KeyCode;
using term::KeyEvent;
using term::MouseButton;
using term::MouseEvent;
using term::MouseKind;
using testing::AppView;
using testing::send;

// The same 120 columns and page + 12 rows that send() gives the screen: header_click lays the
// frame out itself, and its cells are right only while both agree.
constexpr std::uint16_t WIDTH = 120;
constexpr std::size_t PAGE = 5;

// A step of a case: a key, or a click on the header of the column with this key (or between columns).
struct Step {
    // 0 marks a click, and `header` is read only then. `header` is a view, so it must point at
    // text that outlives the step, as the literals below do.
    char32_t key = 0;
    std::string_view header;
    bool between = false;  // the blank after that header's column
};
Step key(char32_t c) { return {c, {}, false}; }
Step click(std::string_view column) { return {0, column, false}; }
Step click_after(std::string_view column) { return {0, column, true}; }

// Finds the cell by walking the columns as drawn, each taking its width and then COLUMN_SPACING.
// For a column of width 8 starting at 20 the click lands on 24, inside it, or with `between` on
// 28, the blank after its last cell, 27. A key the list does not show would leave x past the last
// column.
MouseEvent header_click(const View& view, std::string_view column, bool between) {
    const FrameLayout layout = layout_frame(term::Rect{0, 0, WIDTH, static_cast<std::uint16_t>(PAGE + 12)}, view);
    unsigned x = layout.table->table.x;
    for (const ListColumn& c : list_columns(view)) {
        if (c.key == column) {
            x += between ? c.width : c.width / 2u;
            break;
        }
        x += c.width + COLUMN_SPACING;
    }
    // The header is the first line of the table's area, hence its y as it stands.
    return {MouseKind::Down, MouseButton::Left, static_cast<std::uint16_t>(x), layout.table->table.y, term::ModNone};
}

// What the steps left: nothing for the list's own order.
std::optional<ListSort> after(AppView& app, const std::vector<Step>& steps, std::vector<bool>* kept = nullptr) {
    for (const Step& s : steps) {
        // The header's place is worked out anew at each step, from the columns of the list shown
        // at that moment.
        const Reaction r = s.key != 0 ? send(app, KeyEvent::character(s.key), PAGE)
                                      : send(app, header_click(app, s.header, s.between), PAGE);
        if (kept) kept->push_back(r.sort_changed);
    }
    // Null means the list's own order. The sort is copied out, so the result holds whatever
    // happens to the App later.
    const ListSort* sort = picked_sort(app);
    return sort ? std::optional(*sort) : std::nullopt;
}

AppView market() {
    AppView app = AppView::create(50);
    for (const char* sym : {"AAA", "BBB", "CCC"}) app.rows.insert_or_assign(sym, testing::row(sym, 1.0));
    return app;
}

// The own order is one place in a ring, before the first column and after the last: a tab has 10
// columns, so ten > reach vpm and the eleventh returns to no sort, while after-hours has 6 and
// returns at the seventh. A newly chosen column begins in its own direction, whatever the last one
// had: >, r, > goes through sym ascending, sym descending, last descending.
TEST(SortKeys, StepReverseAndClickOnEveryKindOfList) {
    enum class List { Tab, AfterHours, Watchlist };
    const struct Case {
        const char* name;
        List list;
        std::vector<Step> steps;
        std::optional<ListSort> expected;
    } cases[] = {
        {"> from the own order: the first column, text ascending", List::Tab, {key('>')}, ListSort{"sym", true}},
        {">> the next: a number, descending", List::Tab, {key('>'), key('>')}, ListSort{"last", false}},
        {"< from the own order: the last column", List::Tab, {key('<')}, ListSort{"vpm", false}},
        {"<< the one before it", List::Tab, {key('<'), key('<')}, ListSort{"dvol", false}},
        {"> then <: past the first, the own order", List::Tab, {key('>'), key('<')}, std::nullopt},
        {"past the last, the own order", List::Tab, std::vector<Step>(11, key('>')), std::nullopt},
        {"ten > reach the last", List::Tab, std::vector<Step>(10, key('>')), ListSort{"vpm", false}},
        {"r reverses", List::Tab, {key('>'), key('r')}, ListSort{"sym", false}},
        {"r twice gives it back", List::Tab, {key('>'), key('>'), key('r'), key('r')}, ListSort{"last", false}},
        {"r in the own order does nothing", List::Tab, {key('r')}, std::nullopt},
        {"a newly chosen column takes its own direction",
         List::Tab,
         {key('>'), key('r'), key('>')},
         ListSort{"last", false}},
        {"a click on a header sorts by it", List::Tab, {click("rvol")}, ListSort{"rvol", false}},
        {"a second click reverses", List::Tab, {click("rvol"), click("rvol")}, ListSort{"rvol", true}},
        {"a third, back", List::Tab, {click("rvol"), click("rvol"), click("rvol")}, ListSort{"rvol", false}},
        {"a click on another header", List::Tab, {click("rvol"), click("sym")}, ListSort{"sym", true}},
        {"> after a click: the column to its right", List::Tab, {click("rvol"), key('>')}, ListSort{"gap", false}},
        {"a click between two headers does nothing", List::Tab, {click_after("rvol")}, std::nullopt},
        {"after-hours: > the symbol", List::AfterHours, {key('>')}, ListSort{"sym", true}},
        {"after-hours: < its last column", List::AfterHours, {key('<')}, ListSort{"dvol", false}},
        {"after-hours: a click on Prev", List::AfterHours, {click("prev")}, ListSort{"prev", false}},
        {"after-hours: past its last", List::AfterHours, std::vector<Step>(7, key('>')), std::nullopt},
        {"watchlist: >", List::Watchlist, {key('>')}, ListSort{"sym", true}},
        {"watchlist: a click and r", List::Watchlist, {click("chg"), key('r')}, ListSort{"chg", true}},
    };
    for (const Case& c : cases) {
        AppView app = market();
        // No after-hours rows are put in: the sort belongs to the list and its columns, and can be
        // picked while it is empty.
        if (c.list == List::AfterHours) app.tab = AH_TAB;
        if (c.list == List::Watchlist) {
            app.pins = {"BBB", "AAA"};
            app.list = ListKind::Watchlist;
        }
        EXPECT_EQ(after(app, c.steps), c.expected) << c.name;
        // Going back to the own order takes the entry out of the map instead of leaving an empty
        // one under the list's name.
        EXPECT_EQ(app.sorts.size(), c.expected ? 1u : 0u) << c.name << ": only the shown list's sort";
    }
}

TEST(SortKeys, EachListKeepsItsOwnAndTheCallerIsToldOfEachChange) {
    AppView app = market();
    std::vector<bool> kept;
    // sym ascending, then descending, then ascending again: three changes to keep, though the last
    // gives back the first sort.
    after(app, {key('>'), key('r'), key('r')}, &kept);
    EXPECT_EQ(kept, (std::vector<bool>{true, true, true}));
    kept.clear();
    after(app, {click_after("sym")}, &kept);
    EXPECT_EQ(kept, std::vector<bool>{false}) << "nothing changed, nothing to keep";
    app.scroll = 2;
    // Steps from sym to last, the sort that Volume must still have after the visit to Gainers.
    send(app, KeyEvent::character(U'>'), PAGE);
    EXPECT_EQ(app.scroll, 0u) << "a new sort shows its first rows";
    send(app, KeyEvent::character(U'2'), PAGE);
    EXPECT_EQ(picked_sort(app), nullptr) << "Gainers is in its own order";
    EXPECT_EQ(after(app, {key('<')}), (ListSort{"vpm", false}));
    send(app, KeyEvent::character(U'1'), PAGE);
    // With no steps, after() just reads the sort of the list shown.
    EXPECT_EQ(after(app, {}), (ListSort{"last", false})) << "Volume kept its sort";
    EXPECT_EQ(app.sorts, (ListSorts{{"Volume", {"last", false}}, {"Gainers", {"vpm", false}}}));
    // A sort kept by a column the list does not show: > starts from the first column again.
    app.sorts["Volume"] = ListSort{"mcap", false};
    EXPECT_EQ(after(app, {key('>')}), (ListSort{"sym", true}));
}

// A scan sorts by its own columns and keeps its sort by its own name, apart from the tabs'.
TEST(SortKeys, AScanSortsByItsOwnColumnsUnderItsName) {
    TabSpec scan;
    scan.label = "Gappers";
    scan.sort_key = FieldId::Gap;
    scan.ties_by_symbol = true;
    // Four columns, so < from the own order gives float and a second < gives gap; name is text and
    // starts ascending.
    scan.columns = {FieldId::Sym, FieldId::Name, FieldId::Gap, FieldId::Float};
    const std::shared_ptr<const TabList> tabs = tabs_with({scan});
    AppView app(App::create(50, tabs));
    app.tabs = tabs;
    for (const char* sym : {"AAA", "BBB", "CCC"}) app.rows.insert_or_assign(sym, testing::row(sym, 1.0));
    // Scans come after the built-in tabs, so the first one's index is their count.
    app.tab = BUILTIN_TABS;
    EXPECT_EQ(list_name(app), "Gappers");
    EXPECT_EQ(after(app, {key('<')}), (ListSort{"float", false})) << "its last column, not the tabs' VPM";
    EXPECT_EQ(after(app, {key('<')}), (ListSort{"gap", false}));
    EXPECT_EQ(after(app, {click("name")}), (ListSort{"name", true})) << "a click on its own header";
    // Each pick replaced the one before it under the same name, so a single entry is left.
    EXPECT_EQ(app.sorts, (ListSorts{{"Gappers", {"name", true}}}));
    app.tab = 0;
    EXPECT_EQ(picked_sort(app), nullptr) << "Volume keeps its own order";
}

TEST(SortKeys, NothingInSearchModeTheDetailPaneOrTheAlertsView) {
    const struct {
        const char* name;
        void (*set)(AppView&);
        std::string query;  // what the search holds after the keys
    } cases[] = {
        {"search mode types them",
         [](AppView& a) {
             a.over.push_back(Layer{Over::Search, {}});
         },
         "><r"},
        {"the detail pane covers the rows",
         [](AppView& a) {
             // The pane is about the row under the cursor, so one is set before the layer goes on.
             a.cursor = RowCursor{"AAA", 0, false};
             a.over.push_back(Layer{Over::Detail, {}});
         },
         ""},
        {"the alerts view",
         [](AppView& a) {
             a.over.push_back(Layer{Over::Alerts, {}});
         },
         ""},
    };
    for (const auto& c : cases) {
        AppView app = market();
        c.set(app);
        std::vector<bool> kept;
        // market() starts with no sort picked, so the keys must leave none; in search mode they
        // end up in the query instead, in the order pressed.
        EXPECT_EQ(after(app, {key('>'), key('<'), key('r')}, &kept), std::nullopt) << c.name;
        EXPECT_EQ(app.search_query, c.query) << c.name;
        EXPECT_EQ(kept, (std::vector<bool>{false, false, false})) << c.name;
    }
}

}  // namespace
}  // namespace tw::sort_keys_test
