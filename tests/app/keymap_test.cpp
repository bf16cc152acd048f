// The config's [keys]: good files and what their keys then set off on the loop's road, with the footer
// and the pane's key help they show; bad files with their exact error lines; Ctrl-c quits whatever the
// file says.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../support/rows.hpp"
#include "app/events.hpp"
#include "config/config.hpp"
#include "road.hpp"
#include "ui/keymap.hpp"

namespace tw {
namespace {

using term::KeyCode;
using term::KeyEvent;

// Bad files are expected to name this path at the head of their error, so the parser and the
// expected texts share the one constant.
constexpr const char* PATH = "/home/u/.config/tapewatcher/config.toml";

// Takes a file's text through both steps, parsing and then building the table, and lets a
// ConfigError from either pass to the caller. The Config is gone once this returns, so the
// bindings must not point into it.
std::vector<Binding> table_of(std::string_view text) {
    const Config config = parse_config(text, ConfigSource{PATH, 0600, std::nullopt, false});
    return bindings_in_force(config.keys, config.path);
}

// Joins the text of the spans and drops their styling, so the help tests compare wording and
// spacing but not colours.
std::string text_of(const term::Line& line) {
    std::string out;
    for (const term::Span& span : line) out += span.text;
    return out;
}

KeyEvent ch(char32_t c) { return KeyEvent::character(c); }
// The letter stays the plain one and control travels as a modifier, so Ctrl-n and n differ only in
// their modifiers. The table must tell them apart: one case binds Ctrl-n and expects n to do
// nothing.
KeyEvent ctrl(char32_t c) { return KeyEvent::character(c, term::ModControl); }
KeyEvent key(KeyCode code) { return KeyEvent::key(code); }

struct Sets {
    KeyEvent key;
    // The same key can mean different things by mode: with the default table ? opens the help in
    // normal mode and is typed as a character in a search.
    Mode mode;
    std::optional<Action> action;  // nothing: the key sets nothing off
};

struct GoodCase {
    const char* name;
    const char* file;
    // Lists the keys worth asking about, both those the file binds and those it should have freed,
    // and not the whole table.
    std::vector<Sets> keys;
    // The scroll entry shows at most two keys for each direction. With row_down given as j, down
    // and ctrl-n it reads ↑j↓k: the first key of up and of down, then the second of down and of
    // up. Ctrl-n still works but is not shown.
    std::string footer;
    // Names just the first key of each direction, so the same row_down list gives ↑j here.
    std::string detail;
};

// Each entry is followed by two spaces, the last one too, and the comparison is exact, so the
// trailing spaces count.
const std::string DEFAULT_FOOTER = "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";
const std::string DEFAULT_DETAIL = " Esc:close  ↑↓:next symbol  p:pin ";

// Naming an action replaces its whole list of keys, and a key named for one action leaves any
// other that had it by default. So pin = ["k"] makes k pin, frees p, and leaves row_up with the up
// arrow alone, which turns the footer's ↑↓jk into ↑↓j. Modes stay apart: moving search_cancel to
// ctrl-g takes Esc from the search, yet Esc still clears in normal mode. With alerts on 1, the key
// 2 still shows its tab.
const GoodCase GOOD[] = {
    {"no [keys]",
     "",
     {{ch(U'q'), Mode::Normal, Action::Quit},
      {ch(U'k'), Mode::Normal, Action::RowUp},
      {ctrl(U'q'), Mode::Normal, Action::Quit},
      {ch(U'?'), Mode::Normal, Action::Help},
      {ch(U'?'), Mode::Search, Action::TypeChar}},
     DEFAULT_FOOTER,
     DEFAULT_DETAIL},
    {"an empty [keys]", "[keys]\n", {{ch(U'j'), Mode::Normal, Action::RowDown}}, DEFAULT_FOOTER, DEFAULT_DETAIL},
    {"keys added beside others",
     "[keys]\nquit = [\"q\", \"ctrl-q\"]\nrow_down = [\"j\", \"down\", \"ctrl-n\"]\n",
     {{ctrl(U'q'), Mode::Normal, Action::Quit},
      {ch(U'q'), Mode::Normal, Action::Quit},
      {ctrl(U'n'), Mode::Normal, Action::RowDown},
      {ch(U'n'), Mode::Normal, std::nullopt},
      {key(KeyCode::Down), Mode::Normal, Action::RowDown},
      {ch(U'j'), Mode::Normal, Action::RowDown},
      {ch(U'k'), Mode::Normal, Action::RowUp}},
     "1-9:tabs  ↑j↓k:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ",
     " Esc:close  ↑j:next symbol  p:pin "},
    {"a key that leaves its default action for another",
     "[keys]\npin = [\"k\"]\n",
     {{ch(U'k'), Mode::Normal, Action::Pin},
      {ch(U'p'), Mode::Normal, std::nullopt},
      {key(KeyCode::Up), Mode::Normal, Action::RowUp}},
     "1-9:tabs  ↑↓j:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ",
     " Esc:close  ↑↓:next symbol  k:pin "},
    {"quit on another key only",
     "[keys]\nquit = [\"x\"]\n",
     {{ch(U'x'), Mode::Normal, Action::Quit}, {ch(U'q'), Mode::Normal, std::nullopt}},
     "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  x:quit  ",
     DEFAULT_DETAIL},
    {"quit on Ctrl-c alone",
     "[keys]\nquit = [\"ctrl-c\"]\n",
     {{ch(U'q'), Mode::Normal, std::nullopt}},
     "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  Ctrl-c:quit  ",
     DEFAULT_DETAIL},
    {"a digit and a named key before the tabs and the search",
     "[keys]\nalerts = [\"1\"]\nsearch = [\"tab\"]\nhelp = [\"shift-tab\", \"h\"]\n",
     {{ch(U'1'), Mode::Normal, Action::ShowAlerts},
      {ch(U'2'), Mode::Normal, Action::ShowTab},
      {ch(U'a'), Mode::Normal, std::nullopt},
      {key(KeyCode::Tab), Mode::Normal, Action::StartSearch},
      {ch(U'/'), Mode::Normal, std::nullopt},
      {key(KeyCode::BackTab), Mode::Normal, Action::Help},
      {ch(U'h'), Mode::Normal, Action::Help},
      {ch(U'?'), Mode::Normal, std::nullopt}},
     "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  Tab:search  Esc:clear  q:quit  ",
     DEFAULT_DETAIL},
    {"the search's own keys, over the characters it types",
     "[keys]\nsearch_cancel = [\"ctrl-g\"]\nsearch_keep = [\"enter\", \"ctrl-y\"]\nsearch_delete = [\"ctrl-w\"]\n",
     {{ctrl(U'g'), Mode::Search, Action::CancelSearch},
      {ch(U'g'), Mode::Search, Action::TypeChar},
      {key(KeyCode::Esc), Mode::Search, std::nullopt},
      {ctrl(U'y'), Mode::Search, Action::KeepSearch},
      {key(KeyCode::Enter), Mode::Search, Action::KeepSearch},
      {ctrl(U'w'), Mode::Search, Action::DeleteChar},
      {key(KeyCode::Backspace), Mode::Search, std::nullopt},
      {key(KeyCode::Esc), Mode::Normal, Action::Clear},
      {ctrl(U'g'), Mode::Normal, std::nullopt}},
     DEFAULT_FOOTER,
     DEFAULT_DETAIL},
    {"one character beyond ASCII, and a capital",
     "[keys]\nwatchlist = [\"é\"]\nclear = [\"C\"]\n",
     {{ch(U'é'), Mode::Normal, Action::ShowWatchlist},
      {ch(U'w'), Mode::Normal, std::nullopt},
      {ch(U'C'), Mode::Normal, Action::Clear},
      {key(KeyCode::Esc), Mode::Normal, std::nullopt}},
     "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  C:clear  q:quit  ",
     " C:close  ↑↓:next symbol  p:pin "},
};

TEST(KeysTable, GoodFilesSetOffTheirActionsAndTheHelpNamesThem) {
    for (const GoodCase& c : GOOD) {
        SCOPED_TRACE(c.name);
        // Kept in a local for the whole case, because binding_for hands back a pointer and the
        // help lines are built from the same table.
        const std::vector<Binding> table = table_of(c.file);
        for (const Sets& s : c.keys) {
            const Binding* found = binding_for(s.key, s.mode, table);
            // Key code, character and mode are cast to numbers to make a readable label; q, for
            // example, shows as 113.
            SCOPED_TRACE("key " + std::to_string(static_cast<int>(s.key.code)) + " " +
                         std::to_string(static_cast<std::uint32_t>(s.key.ch)) + " in mode " +
                         std::to_string(static_cast<int>(s.mode)));
            // An ASSERT and not an EXPECT, since the next step reads both found and s.action: a
            // binding found where none was expected would otherwise dereference an empty optional.
            // A failure here ends the whole test, later files included.
            ASSERT_EQ(found != nullptr, s.action.has_value());
            if (found) {
                EXPECT_EQ(found->action, *s.action);
            }
        }
        // Checked against the same table as the keys, so a help text that still named a default
        // key after the file moved it would fail.
        EXPECT_EQ(text_of(footer_help({}, {}, table)), c.footer);
        EXPECT_EQ(text_of(detail_help({}, {}, table)), c.detail);
    }
}

// In normal mode Ctrl-c quits with any table, on the loop's own road, over the help and the alerts too.
TEST(KeysTable, CtrlCQuitsWithAnyTable) {
    // Reuses the good files because several of them move quit: one puts it on x alone, and Ctrl-c
    // must still quit there.
    for (const GoodCase& c : GOOD) {
        SCOPED_TRACE(c.name);
        const std::vector<Binding> table = table_of(c.file);
        // Three states in turn: nothing open, the help open, the alerts open.
        for (const auto& [help, alerts] : {std::pair{false, false}, {true, false}, {false, true}}) {
            testing::AppView app = testing::AppView::create(50);
            // The views are opened directly and not by keys, since some of these tables move or
            // free the keys for help and alerts; a and ? would then open nothing.
            testing::set_over(app.view(), Over::Alerts, alerts);
            testing::set_over(app.view(), Over::Help, help);
            std::mutex lock;
            // Built after the views are set, as the screen size is worked out from the view. The
            // case's own table goes in here, which is why the test calls dispatch itself.
            const EventContext context{testing::screen_with_page(5, app.view()), true, nullptr, table};
            EXPECT_TRUE(dispatch(ctrl(U'c'), app.view(), app.feed(), lock, context).quit);
        }
    }
}

TEST(KeysTable, BadFilesAreRefusedWithTheirPlace) {
    // The expected texts go on with line and column, both counted from one, while the index in
    // brackets counts from zero. In quit = ["q", 1] the bracket is at column 8 and the number at
    // column 14, hence 2:14 and keys.quit[1].
    const std::string at = std::string(PATH) + ":";
    const struct {
        const char* file;
        // The whole message is compared, so a changed wording, or a new action or key name in the
        // lists some messages print, has to be changed here too.
        std::string error;
    } cases[] = {
        {"keys = 1\n", at + "1:8: keys must be a table ([keys]), not an integer"},
        {"[keys]\nquit = \"q\"\n", at + "2:8: keys.quit must be an array of key names, not a string"},
        {"[keys]\nquit = []\n", at + "2:8: keys.quit must name at least one key"},
        {"[keys]\nquit = [\"q\", 1]\n", at + "2:14: keys.quit[1] must be a string, not an integer"},
        {"[keys]\nqiut = [\"q\"]\n", at + "2:1: unknown action 'keys.qiut'; a similar action exists: 'keys.quit'"},
        {"[keys]\nshow = [\"q\"]\n",
         at + "2:1: unknown action 'keys.show'; the actions are: row_up, row_down, page_up, page_down, search, help, "
              "alerts, clear, quit, suspend, cursor, pin, watchlist, sort_next, sort_previous, sort_reverse, next_tab, "
              "previous_tab, "
              "search_delete, search_keep, search_cancel"},
        {"[keys]\nquit = [\"ctrl_q\"]\n",
         at + "2:9: keys.quit[0]: unknown key name \"ctrl_q\"; a similar name exists: \"ctrl-q\""},
        {"[keys]\npage_up = [\"PageUp\"]\n",
         at + "2:12: keys.page_up[0]: unknown key name \"PageUp\"; a similar name exists: \"pageup\""},
        {"[keys]\nquit = [\"\"]\n",
         at + "2:9: keys.quit[0]: unknown key name \"\"; a key is one character, ctrl- and a letter, or one of: up, "
              "down, pageup, pagedown, enter, esc, backspace, tab, shift-tab"},
        {"[keys]\nquit = [\"qq\"]\n",
         at + "2:9: keys.quit[0]: unknown key name \"qq\"; a key is one character, ctrl- and a letter, or one of: "
              "up, down, pageup, pagedown, enter, esc, backspace, tab, shift-tab"},
        {"[keys]\nquit = [\"\\u0007\"]\n",
         at + "2:9: keys.quit[0]: unknown key name \"\\x07\"; a key is one character, ctrl- and a letter, or one of: "
              "up, down, pageup, pagedown, enter, esc, backspace, tab, shift-tab"},
        {"[keys]\nquit = [\"ctrl-m\"]\n", at + "2:9: keys.quit[0]: the terminal sends ctrl-m as enter; name \"enter\""},
        {"[keys]\nclear = [\"ctrl-h\"]\n",
         at + "2:10: keys.clear[0]: the terminal sends ctrl-h as backspace; name \"backspace\""},
        {"[keys]\nquit = [\"q\"]\npin = [\"x\", \"q\"]\n",
         at + "3:13: keys.pin[1]: \"q\" is already named for quit on line 2"},
        {"[keys]\nsearch_cancel = [\"esc\"]\nclear = [\"esc\"]\n",
         at + "3:10: keys.clear[0]: \"esc\" is already named for search_cancel on line 2"},
        {"[keys]\nquit = [\"q\", \"x\", \"q\"]\n", at + "2:19: keys.quit[2]: \"q\" is given twice"},
        {"[keys]\npin = [\"ctrl-c\"]\n", at + "2:8: keys.pin[0]: ctrl-c always quits; it cannot be given to pin"},
        // The first fault in the file's order is the one told.
        {"[keys]\npin = [\"nope\"]\nqiut = [\"q\"]\n",
         at + "2:8: keys.pin[0]: unknown key name \"nope\"; a key is one character, ctrl- and a letter, or one of: "
              "up, down, pageup, pagedown, enter, esc, backspace, tab, shift-tab"},
    };
    for (const auto& c : cases) {
        // Stays as it is when the file is accepted, so a file that should have been refused fails
        // with a readable text.
        std::string error = "no error";
        try {
            // Only the throw matters, so the table is dropped. An exception of another type is not
            // caught here and fails the test through GoogleTest.
            table_of(c.file);
        } catch (const ConfigError& e) {
            // Copied into the string because the exception, and the text what() points to, ends
            // with the handler.
            error = e.what();
        }
        // An EXPECT, so one wrong message does not hide the others; the file's text serves as the
        // case's name.
        EXPECT_EQ(error, c.error) << c.file;
    }
}

}  // namespace
}  // namespace tw
