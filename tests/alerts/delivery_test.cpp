// The bytes that reach the terminal, per terminal kind and inside tmux; the command runner (no shell,
// no descriptor of the program's, no key in its environment, a time limit); the alert log's lines and
// mode.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "alerts/delivery.hpp"
#include "alerts/notify.hpp"
#include "connlog/append_file.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Builds the new-high alert that most tests here start from. It leaves the rule index at its
// default, so alerts made by it belong to one rule for the command runner unless a test sets
// `rule` itself.
Alert high(std::string sym = "ABCD") {
    Alert a;
    // A fixed time, so that log lines and the command's environment can be compared whole,
    // milliseconds included.
    a.time = std::chrono::system_clock::time_point{} + 1798592523456ms;  // 2026-12-30T01:02:03.456Z
    a.sym = std::move(sym);
    a.kind = Found<NewHighRule>{};
    a.last = 12.5;
    a.hod = 12.5;
    a.hodc = 4;
    a.rule_name = "new high";
    // Comes last because the text is built from the fields above. A test that changes the kind or
    // the scan afterwards has to call alert_text again, as the log test does.
    a.text = alert_text(a);
    return a;
}

// `setting` is what the user chose and `form` what notify_form must answer. `name` becomes part of
// the test's name, so it has to be unique in the table and hold letters, digits and underscores
// only.
struct FormCase {
    std::string name;
    TerminalEnv env;
    NotifyForm setting;
    NotifyForm form;
};

class Forms : public ::testing::TestWithParam<FormCase> {};

// The environment comes in as a struct, so the result does not depend on the terminal the tests
// run in.
TEST_P(Forms, ArePickedFromTheEnvironment) {
    EXPECT_EQ(notify_form(GetParam().setting, GetParam().env), GetParam().form);
}

TerminalEnv term(std::string t) {
    TerminalEnv e;
    e.term = std::move(t);
    return e;
}

// Under Auto the environment decides, and a terminal that nothing identifies gets Off rather than
// a guess. The last two rows use the TERM of the first one, which would give Osc99, to show that
// an explicit setting, Off included, overrides it.
INSTANTIATE_TEST_SUITE_P(
    Table, Forms,
    ::testing::Values(FormCase{"kitty_by_term", term("xterm-kitty"), NotifyForm::Auto, NotifyForm::Osc99},
                      FormCase{"kitty_in_tmux",
                               [] {
                                   // Inside tmux both TERM and TERM_PROGRAM name tmux, so the
                                   // window variable is what still points at the outer terminal.
                                   TerminalEnv e = term("tmux-256color");
                                   e.term_program = "tmux";
                                   e.tmux = "/tmp/tmux-1000/default,1,0";
                                   e.kitty_window = "1";
                                   return e;
                               }(),
                               NotifyForm::Auto, NotifyForm::Osc99},
                      FormCase{"iterm",
                               [] {
                                   // This TERM alone gives Off, as the plain_xterm_has_none row
                                   // shows; here TERM_PROGRAM makes the difference.
                                   TerminalEnv e = term("xterm-256color");
                                   e.term_program = "iTerm.app";
                                   return e;
                               }(),
                               NotifyForm::Auto, NotifyForm::Osc9},
                      FormCase{"iterm_over_ssh",
                               [] {
                                   // Here term_program stays empty and lc_terminal has to be
                                   // enough by itself.
                                   TerminalEnv e = term("xterm-256color");
                                   e.lc_terminal = "iTerm2";
                                   return e;
                               }(),
                               NotifyForm::Auto, NotifyForm::Osc9},
                      FormCase{"wezterm",
                               [] {
                                   TerminalEnv e = term("xterm-256color");
                                   e.term_program = "WezTerm";
                                   return e;
                               }(),
                               NotifyForm::Auto, NotifyForm::Osc9},
                      FormCase{"ghostty", term("xterm-ghostty"), NotifyForm::Auto, NotifyForm::Osc9},
                      FormCase{"foot", term("foot-extra"), NotifyForm::Auto, NotifyForm::Osc777},
                      FormCase{"vte",
                               [] {
                                   // The version variable is the one hint beyond a TERM that alone
                                   // would give Off.
                                   TerminalEnv e = term("xterm-256color");
                                   e.vte_version = "7003";
                                   return e;
                               }(),
                               NotifyForm::Auto, NotifyForm::Osc777},
                      FormCase{"plain_xterm_has_none", term("xterm-256color"), NotifyForm::Auto, NotifyForm::Off},
                      FormCase{"nothing_known", TerminalEnv{}, NotifyForm::Auto, NotifyForm::Off},
                      FormCase{"the_setting_wins", term("xterm-kitty"), NotifyForm::Osc777, NotifyForm::Osc777},
                      FormCase{"off_wins", term("xterm-kitty"), NotifyForm::Off, NotifyForm::Off}),
    [](const ::testing::TestParamInfo<FormCase>& param_info) { return param_info.param.name; });

// The bytes for one batch that is the first the terminal gets.
std::string first_bytes(const std::vector<Alert>& alerts, bool bell, NotifyForm form, bool in_tmux) {
    // A fresh AlertRate has sent nothing yet, so neither the bell nor the notification is held
    // back, even at the clock's zero. Tests of the limit itself keep one AlertRate across several
    // calls instead.
    AlertRate rate;
    return terminal_alert_bytes(rate, std::chrono::steady_clock::time_point{}, alerts, bell, form, in_tmux);
}

// `bytes` is the whole output, compared for equality, so a stray or missing byte fails the case.
struct BytesCase {
    std::string name;
    NotifyForm form;
    bool bell;
    bool tmux;
    std::string bytes;
};

class Bytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(Bytes, AreExactly) {
    const auto& c = GetParam();
    EXPECT_EQ(first_bytes({high()}, c.bell, c.form, c.tmux), c.bytes);
}

// What alert_text gives for high(): the price 12.5 with two decimals and the count 4 in brackets.
// It is spelled out, so a change in the wording shows up here.
const std::string TEXT = "ABCD new high 12.50 (HOD# 4)";

// For tmux the notification is wrapped in ESC Ptmux; and ESC \, and an ESC inside the wrapper is
// doubled, so "\x1b]9;" becomes "\x1b\x1b]9;". The bell stays in front, outside the wrapper. The
// two OSC 99 sequences, title and body, share one wrapper and carry the same identifier, which
// ties them to one notification.
INSTANTIATE_TEST_SUITE_P(
    Table, Bytes,
    ::testing::Values(
        BytesCase{"bell_alone", NotifyForm::Off, true, false, "\a"},
        BytesCase{"nothing", NotifyForm::Off, false, false, ""},
        BytesCase{"osc9", NotifyForm::Osc9, true, false, "\a\x1b]9;tapewatcher: " + TEXT + "\a"},
        BytesCase{"osc777", NotifyForm::Osc777, false, false, "\x1b]777;notify;tapewatcher;" + TEXT + "\a"},
        BytesCase{"osc99", NotifyForm::Osc99, false, false,
                  "\x1b]99;i=tw-ABCD:d=0:p=title;tapewatcher new high\a\x1b]99;i=tw-ABCD:d=1:p=body;" + TEXT + "\a"},
        BytesCase{"osc9_in_tmux", NotifyForm::Osc9, true, true,
                  "\a\x1bPtmux;\x1b\x1b]9;tapewatcher: " + TEXT + "\a\x1b\\"},
        BytesCase{"osc777_in_tmux", NotifyForm::Osc777, false, true,
                  "\x1bPtmux;\x1b\x1b]777;notify;tapewatcher;" + TEXT + "\a\x1b\\"},
        BytesCase{"osc99_in_tmux", NotifyForm::Osc99, true, true,
                  "\a\x1bPtmux;\x1b\x1b]99;i=tw-ABCD:d=0:p=title;tapewatcher new high\a"
                  "\x1b\x1b]99;i=tw-ABCD:d=1:p=body;" +
                      TEXT + "\a\x1b\\"}),
    [](const ::testing::TestParamInfo<BytesCase>& param_info) { return param_info.param.name; });

// A BEL left in the symbol would end the notification early and let the rest reach the terminal as
// its own input. What remains, "]0;evil", is plain text without its ESC. The two-byte C1 character
// gives one replacement, so three stand in a row after "evil". In the OSC 99 identifier, ';' and
// ':' separate fields, so each becomes '_' and its hex code: "A;B:C" turns into "A_3bB_3aC".
TEST(Notify, FeedTextNeverAddsASequence) {
    // A symbol with ESC, BEL, a C1 string terminator and a bad byte: each becomes U+FFFD.
    const Alert a = high("X\x1b]0;evil\a\xc2\x9c\xff");
    // With the bell off, the one BEL expected is the terminator at the very end.
    const std::string bytes = first_bytes({a}, false, NotifyForm::Osc777, false);
    EXPECT_EQ(bytes,
              "\x1b]777;notify;tapewatcher;X\xEF\xBF\xBD]0;evil\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD new high "
              "12.50 (HOD# 4)\a");
    // kitty's identifier takes only its own characters.
    EXPECT_NE(first_bytes({high("A;B:C")}, false, NotifyForm::Osc99, false).find("i=tw-A_3bB_3aC:"), std::string::npos);
}

// Some terminals read OSC 9 followed by a number and a semicolon as another command, such as 9;4
// for progress. The fixed "tapewatcher: " prefix keeps a symbol like "4;50" from standing right
// after "9;".
TEST(Notify, Osc9TextNeverStartsWithADigitAndSemicolon) {
    const std::string bytes = first_bytes({high("4;50")}, false, NotifyForm::Osc9, false);
    EXPECT_TRUE(bytes.starts_with("\x1b]9;tapewatcher: 4;50 new high")) << bytes;
}

// A flood of alerts: batches at given times (ms from the first) and the bytes each sends, with a bell
// and OSC 9. At most one bell and one notification a second; the notification counts the alerts held
// back since the one before.
struct RateCase {
    std::string name;
    std::vector<std::pair<int, std::vector<std::string>>> batches;  // time in ms, the batch's symbols
    std::vector<std::string> bytes;                                 // what each batch sends
};

class Rate : public ::testing::TestWithParam<RateCase> {};

// The expected notification without a bell: callers put "\a" in front where a bell is due. `more`
// goes after the text and before the closing BEL, where the count of held alerts belongs.
std::string osc9(const std::string& sym, const std::string& more = "") {
    return "\x1b]9;tapewatcher: " + sym + " new high 12.50 (HOD# 4)" + more + "\a";
}

// One AlertRate lives through the whole case, so a batch's result depends on what the earlier ones
// sent or held back. The bell and the form stay on throughout.
TEST_P(Rate, OneBellAndOneNotificationASecond) {
    const auto& c = GetParam();
    // The two lists are read by the same index below, so a case with unequal lengths must stop
    // here.
    ASSERT_EQ(c.batches.size(), c.bytes.size());
    AlertRate rate;
    // The batches' times are offsets from this start; the expected bytes depend on the gaps
    // between them.
    const auto start = std::chrono::steady_clock::time_point{} + 12345s;
    for (std::size_t i = 0; i < c.batches.size(); ++i) {
        std::vector<Alert> batch;
        for (const std::string& s : c.batches[i].second) batch.push_back(high(s));
        EXPECT_EQ(terminal_alert_bytes(rate, start + std::chrono::milliseconds(c.batches[i].first), batch, true,
                                       NotifyForm::Osc9, false),
                  c.bytes[i])
            << "batch " << i;
    }
}

// The limit ends at exactly 1000 ms: E is held at 999 and sent at 1000. In
// the_next_counts_the_held, B, C and D were held, so E says "3 more". A batch names its last alert
// and counts its others, so five alerts give E "and 4 more". An empty batch does not start the
// second, so A still goes out 5 ms later. In the_second_runs_from_the_last_sent, the send at 1500
// holds 2000 back and lets 2500 through.
INSTANTIATE_TEST_SUITE_P(
    Table, Rate,
    ::testing::Values(
        RateCase{"one_alert", {{0, {"A"}}}, {"\a" + osc9("A")}},
        RateCase{
            "a_batch_sends_its_newest", {{0, {"A", "B", "C", "D", "E"}}}, {"\a" + osc9("E", ", and 4 more alerts")}},
        RateCase{"an_empty_batch_sends_nothing", {{0, {}}, {5, {"A"}}}, {"", "\a" + osc9("A")}},
        RateCase{"within_the_second_nothing",
                 {{0, {"A"}}, {20, {"B"}}, {500, {"C", "D"}}, {999, {"E"}}},
                 {"\a" + osc9("A"), "", "", ""}},
        RateCase{"the_next_counts_the_held",
                 {{0, {"A"}}, {20, {"B"}}, {500, {"C", "D"}}, {1000, {"E"}}},
                 {"\a" + osc9("A"), "", "", "\a" + osc9("E", ", and 3 more alerts")}},
        RateCase{"one_held",
                 {{0, {"A"}}, {300, {"B"}}, {1300, {"C"}}},
                 {"\a" + osc9("A"), "", "\a" + osc9("C", ", and 1 more alert")}},
        RateCase{"the_second_runs_from_the_last_sent",
                 {{0, {"A"}}, {1500, {"B"}}, {2000, {"C"}}, {2500, {"D"}}, {4000, {"E"}}},
                 {"\a" + osc9("A"), "\a" + osc9("B"), "", "\a" + osc9("D", ", and 1 more alert"), "\a" + osc9("E")}},
        RateCase{"a_flood_of_ten_seconds",
                 [] {
                     std::vector<std::pair<int, std::vector<std::string>>> b;
                     // 200 batches, 50 ms apart, of two alerts each.
                     for (int ms = 0; ms < 10000; ms += 50) b.push_back({ms, {"A", "B"}});
                     return b;
                 }(),
                 [] {
                     std::vector<std::string> b;
                     // Sends fall on whole seconds. Between two of them lie 19 held batches, or 38
                     // alerts; the A of the sending batch makes 39, and B is the one named. The
                     // first batch has nothing held before it, so it counts its own A alone.
                     for (int ms = 0; ms < 10000; ms += 50)
                         b.push_back(ms % 1000 != 0 ? ""
                                     : ms == 0      ? "\a" + osc9("B", ", and 1 more alert")
                                                    : "\a" + osc9("B", ", and 39 more alerts"));
                     return b;
                 }()}),
    [](const ::testing::TestParamInfo<RateCase>& param_info) { return param_info.param.name; });

// Bell and notification are each limited by the time of their own last send, so one may go out
// while the other is still waiting.
TEST(Rate, TheBellAndTheNotificationKeepTheirOwnTimes) {
    // Without a notification form the bell alone is limited; a bell that is off never holds a notification.
    AlertRate rate;
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    EXPECT_EQ(terminal_alert_bytes(rate, t0, {high("A")}, true, NotifyForm::Off, false), "\a");
    // The bell rang 10 ms ago, and with the form Off there is nothing else to send.
    EXPECT_EQ(terminal_alert_bytes(rate, t0 + 10ms, {high("B")}, true, NotifyForm::Off, false), "");
    // The bell's second is still running, yet no notification has gone out so far, so C is sent. A
    // and B came while the form was Off and are not counted as held.
    EXPECT_EQ(terminal_alert_bytes(rate, t0 + 20ms, {high("C")}, false, NotifyForm::Osc9, false), osc9("C"));
    // The bell is due again exactly 1000 ms after t0. The notification went out at 20 ms, only 980
    // ms ago, so D is held.
    EXPECT_EQ(terminal_alert_bytes(rate, t0 + 1000ms, {high("D")}, true, NotifyForm::Osc9, false), "\a");
    // Now the notification's second is over and it counts D, while the bell, sent 20 ms earlier,
    // stays silent.
    EXPECT_EQ(terminal_alert_bytes(rate, t0 + 1020ms, {high("E")}, true, NotifyForm::Osc9, false),
              osc9("E", ", and 1 more alert"));
    EXPECT_EQ(terminal_alert_bytes(rate, t0 + 1030ms, {}, true, NotifyForm::Osc9, false), "");
}

// Outside text cut for every destination: ALERT_TEXT_LIMIT characters at most, cut between characters.
TEST(Cut, AlertTextIsBoundedForEveryDestination) {
    const std::string e_acute = "\xC3\xA9";  // two bytes, one character
    std::string exact;
    // This text has twice as many bytes as characters, so a limit counted in bytes would cut it.
    // At exactly the limit it must come back unchanged.
    for (std::size_t i = 0; i < ALERT_TEXT_LIMIT; ++i) exact += e_acute;
    EXPECT_EQ(alert_safe_text(exact), exact);
    std::string cut;
    // One character fewer than the limit, since the ellipsis added below takes the last place.
    // Going one character over therefore drops two: the "x" and the final "é".
    for (std::size_t i = 0; i + 1 < ALERT_TEXT_LIMIT; ++i) cut += e_acute;
    cut += "\xE2\x80\xA6";
    EXPECT_EQ(alert_safe_text(exact + "x"), cut);
    EXPECT_EQ(alert_safe_text("short\x1b"), "short\xEF\xBF\xBD");
    EXPECT_EQ(alert_safe_text(""), "");

    // A 200 KB symbol: the notification, the log line and the command's argument and fields stay small.
    Alert a = high(std::string(200000, 'S'));
    // Set directly, so that the uncut symbol is in the text whatever alert_text makes of it.
    a.text = a.sym + " new high 12.50 (HOD# 4)";
    a.rule_name = std::string(100000, 'R');
    // Serves for the symbol and for the text alike: the text begins with the symbol, which alone
    // overfills the limit, so both are cut at the same place.
    const std::string sym_cut = std::string(ALERT_TEXT_LIMIT - 1, 'S') + "\xE2\x80\xA6";
    // With the bell and the tmux wrapper on, these are the longest outputs of each form. Off is
    // left out because it carries no text.
    for (const NotifyForm form : {NotifyForm::Osc9, NotifyForm::Osc777, NotifyForm::Osc99}) {
        const std::string bytes = first_bytes({a}, true, form, true);
        // A loose bound that leaves room for prefixes, title and wrapper; the exact place of the
        // cut is checked by the search for sym_cut.
        EXPECT_LT(bytes.size(), 1200u) << static_cast<int>(form);
        EXPECT_NE(bytes.find(sym_cut), std::string::npos);
    }
    const std::string line = alert_json_line(a);
    EXPECT_LT(line.size(), 1000u);
    EXPECT_NE(line.find("\"sym\":\"" + sym_cut + "\""), std::string::npos) << line.substr(0, 300);
    // The quote right after the ellipsis shows that nothing of the text follows the cut.
    EXPECT_NE(line.find("\"text\":\"" + sym_cut + "\""), std::string::npos);
    const std::vector<std::string> env = command_environment(a, {});
    for (const std::string& e : env) {
        EXPECT_LT(e.size(), 1000u) << e.substr(0, 40);
    }
    EXPECT_NE(std::find(env.begin(), env.end(), "TAPEWATCHER_ALERT_SYM=" + sym_cut), env.end());
}

// A directory of its own for each test, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/tw-alerts-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    // Deletes the whole tree. The tests declare the TempDir first and close the delivery in an
    // inner block, so nothing is still writing here by then.
    ~TempDir() { std::filesystem::remove_all(path); }
};

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison and not as an error of its own.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The newline at the end of the text adds no empty last line: "a\nb\n" gives two lines, and an
// empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// ADD_FAILURE marks the test as failed but lets it run on, with -1, which the tests that want no
// log also pass as the descriptor.
int open_log(const std::filesystem::path& p) {
    auto opened = open_append_file(p.string());
    if (auto* error = std::get_if<std::string>(&opened)) {
        ADD_FAILURE() << *error;
        return -1;
    }
    return std::get<AppendFile>(opened).fd;
}

TEST(AlertLog, OneJsonObjectALineAtMode0600) {
    TempDir dir;
    const auto path = dir.path / "alerts.jsonl";
    {
        // The temporary stream closes at the end of this statement, so the file exists, empty,
        // before its mode is changed.
        std::ofstream(path) << "";
        ::chmod(path.c_str(), 0644);  // a file left readable by others is made private first
        // The empty command leaves the log as the only destination.
        AlertDelivery delivery(DeliveryOptions{open_log(path), {}, 10s, 1});
        // A quote and a backslash in the symbol, which JSON has to escape.
        Alert move = high("EF\"GH\\");
        // The log keeps the signed -6.25 and the bare 10, while the text shows "down 6.2%" and
        // "10.00". Direction and percentage come from these values and are not worked out from the
        // last price, which is still 12.5.
        move.kind = Found<MoveRule>{10, -6.25, AlertDirection::Down};
        move.rule_name = "move 5% in 5m";
        move.text = alert_text(move);
        Alert scan = high("IJKL");
        // The flag accounts for both the ", found on reconnect" in the text and the
        // "reconnect":true in the log line.
        scan.kind = Found<ScanRule>{"Small \"caps\"", true};
        scan.rule_name = "scan Small \"caps\"";
        scan.text = alert_text(scan);
        delivery.push({high(), move, scan});
        // The file is read after this has succeeded and the delivery is gone, so all three lines
        // are in it, in the order pushed.
        ASSERT_TRUE(delivery.settle(5s));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    // The raw strings need the delimiter j because the text holds `)"`, as in `(HOD# 4)","last"`,
    // which would end a plain one. Neighbouring literals join, so these are three lines.
    EXPECT_EQ(lines_of(read_all(path)),
              (std::vector<std::string>{
                  R"j({"time":"2026-12-30T01:02:03.456Z","sym":"ABCD","kind":"new-high","rule":"new high",)j"
                  R"j("text":"ABCD new high 12.50 (HOD# 4)","last":12.5,"hod":12.5,"hodc":4})j",
                  R"j({"time":"2026-12-30T01:02:03.456Z","sym":"EF\"GH\\","kind":"move","rule":"move 5% in 5m",)j"
                  R"j("text":"EF\"GH\\ down 6.2% from 10.00 to 12.50","last":12.5,"from":10,"percent":-6.25,)j"
                  R"j("direction":"down"})j",
                  R"j({"time":"2026-12-30T01:02:03.456Z","sym":"IJKL","kind":"scan","rule":"scan Small \"caps\"",)j"
                  R"j("text":"IJKL entered scan Small \"caps\" at 12.50, found on reconnect","last":12.5,)j"
                  R"j("scan":"Small \"caps\"","reconnect":true})j"}));
}

TEST(AlertLog, ALinkAtThePathIsRefused) {
    TempDir dir;
    // The link's target does not exist. Opening through the link with creation allowed would make
    // it, so the last check, that "elsewhere" is still absent, shows the link was not followed.
    std::filesystem::create_symlink(dir.path / "elsewhere", dir.path / "alerts.jsonl");
    const std::string path = (dir.path / "alerts.jsonl").string();
    const auto opened = open_append_file(path);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened), path + ": is a symbolic link; give the file itself");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "elsewhere"));
}

// A command that writes its arguments and the alert's environment, one a line, to a file of its own.
std::filesystem::path recorder_script(const std::filesystem::path& dir, const std::string& body = "") {
    // Each run writes to a name made from the script's path and its own process id, then renames
    // it to end in ".done". Runs at the same time thus keep apart, and runs() sees finished files
    // only. The variables are sorted to give a fixed order; `body` goes first and can delay a run.
    const auto script = dir / "record-alert";
    std::ofstream(script) << "#!/bin/sh\n"
                          << body << "out=\"$0.$$\"\n"
                          << "for a in \"$@\"; do printf 'arg=%s\\n' \"$a\" >> \"$out\"; done\n"
                          << "env | grep '^TAPEWATCHER_ALERT_' | sort >> \"$out\"\n"
                          << "mv \"$out\" \"$out.done\"\n";
    ::chmod(script.c_str(), 0700);
    return script;
}

// Directory order is unspecified, so the results are sorted by content. Without fixed arguments a
// record starts with "arg=" and the alert's text, which puts the runs in order of symbol.
std::vector<std::string> runs(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".done") out.push_back(read_all(e.path()));
    std::sort(out.begin(), out.end());
    return out;
}

// A shell anywhere between the delivery and the command would expand this symbol or split it at
// its blanks and semicolon. It has to arrive unchanged, as part of one argument.
TEST(AlertCommand, RunsWithoutAShellTheTextLastAndTheFieldsInItsEnvironment) {
    TempDir dir;
    const auto script = recorder_script(dir.path);
    {
        AlertDelivery delivery(DeliveryOptions{-1, {script.string(), "--from", "tapewatcher"}, 0ms, 2});
        Alert a = high("$(reboot);rm -rf ~ `id`");
        delivery.push({a});
        ASSERT_TRUE(delivery.settle(10s));
    }
    const auto done = runs(dir.path);
    ASSERT_EQ(done.size(), 1U);
    // The configured arguments keep their order and the text follows as a single last one. Fields
    // a new high does not have, such as the level, are still set, to an empty value, so a script
    // can read them without a check.
    EXPECT_EQ(lines_of(done[0]), (std::vector<std::string>{
                                     "arg=--from",
                                     "arg=tapewatcher",
                                     "arg=$(reboot);rm -rf ~ `id` new high 12.50 (HOD# 4)",
                                     "TAPEWATCHER_ALERT_HOD=12.5",
                                     "TAPEWATCHER_ALERT_HODC=4",
                                     "TAPEWATCHER_ALERT_KIND=new-high",
                                     "TAPEWATCHER_ALERT_LAST=12.5",
                                     "TAPEWATCHER_ALERT_LEVEL=",
                                     "TAPEWATCHER_ALERT_PERCENT=",
                                     "TAPEWATCHER_ALERT_RULE=new high",
                                     "TAPEWATCHER_ALERT_RVOL=",
                                     "TAPEWATCHER_ALERT_SYM=$(reboot);rm -rf ~ `id`",
                                     "TAPEWATCHER_ALERT_TEXT=$(reboot);rm -rf ~ `id` new high 12.50 (HOD# 4)",
                                     "TAPEWATCHER_ALERT_TIME=2026-12-30T01:02:03.456Z",
                                 }));
}

TEST(AlertCommand, OneAtATimePerRuleAndAtMostOncePerInterval) {
    TempDir dir;
    // Each run takes a while: the alerts that come meanwhile for the same rule start nothing.
    const auto script = recorder_script(dir.path, "sleep 0.3\n");
    const auto log = dir.path / "alerts.jsonl";
    {
        AlertDelivery delivery(DeliveryOptions{open_log(log), {script.string()}, 0ms, 2});
        Alert other = high("WXYZ");
        // Only the index changes, not the rule's name: the runner tells rules apart by the index.
        other.rule = 1;
        // AAAA starts and sleeps 0.3 s. BBBB and then CCCC belong to the same rule and are
        // skipped, while WXYZ, of rule 1, runs beside it. With DDDD after the wait that makes
        // three runs.
        delivery.push({high("AAAA"), high("BBBB"), other});
        delivery.push({high("CCCC")});
        ASSERT_TRUE(delivery.settle(10s));
        delivery.push({high("DDDD")});  // the first run has ended: this one starts
        ASSERT_TRUE(delivery.settle(10s));
    }
    const auto done = runs(dir.path);
    ASSERT_EQ(done.size(), 3U);
    EXPECT_NE(done[0].find("SYM=AAAA"), std::string::npos) << done[0];
    EXPECT_NE(done[1].find("SYM=DDDD"), std::string::npos) << done[1];
    EXPECT_NE(done[2].find("SYM=WXYZ"), std::string::npos) << done[2];
    // The skipped alerts are summed in one line: BBBB and CCCC give a count of 2.
    EXPECT_NE(read_all(log).find(R"("event":"command skipped","rule":"new high","count":2})"), std::string::npos)
        << read_all(log);
}

TEST(AlertCommand, TheIntervalHoldsBackTheNextStart) {
    TempDir dir;
    const auto script = recorder_script(dir.path);
    {
        AlertDelivery delivery(DeliveryOptions{-1, {script.string()}, 1h, 1});
        delivery.push({high("AAAA")});
        ASSERT_TRUE(delivery.settle(10s));
        delivery.push({high("BBBB")});
        // Settling succeeds although the hour is far from over: an alert that comes within the
        // interval is dropped, not kept for a later start.
        ASSERT_TRUE(delivery.settle(10s));
    }
    EXPECT_EQ(runs(dir.path).size(), 1U);
}

TEST(AlertCommand, FailuresAreLogged) {
    TempDir dir;
    const auto log = dir.path / "alerts.jsonl";
    const auto failing = dir.path / "fails";
    std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
    ::chmod(failing.c_str(), 0700);
    {
        // Both deliveries append to the same log, one after the other, so it holds four lines: an
        // alert and its error, twice.
        AlertDelivery delivery(DeliveryOptions{open_log(log), {failing.string()}, 0ms, 1});
        delivery.push({high()});
        ASSERT_TRUE(delivery.settle(10s));
    }
    {
        // A name without a slash is looked up along PATH; here the start itself fails, where the
        // script above starts and then ends with a status.
        AlertDelivery delivery(DeliveryOptions{open_log(log), {"tw-no-such-command-here"}, 0ms, 1});
        delivery.push({high()});
        ASSERT_TRUE(delivery.settle(10s));
    }
    const auto lines = lines_of(read_all(log));
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_NE(lines[1].find(R"("event":"command","rule":"new high","error":")" + failing.string() +
                            R"( ended with status 3"})"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(
        lines[3].find(
            R"("event":"command","rule":"new high","error":"cannot run tw-no-such-command-here: No such file or directory"})"),
        std::string::npos)
        << lines[3];
}

// Polls `done` until it holds or `limit` passes; the bound is generous, the outcome is what counts.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 30s) {
    // The steady clock keeps the wait right when the system time is changed. `done` is asked
    // before the deadline is looked at, so it is tried at least once even with a limit of zero.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A command run by sh that writes `listing` (a shell command's output) to `out`, whole once it is there.
std::vector<std::string> writing_command(const std::string& listing, const std::filesystem::path& out) {
    // The final "sh" becomes $0 of the -c script, so the alert's text, added after it, is $1 and
    // is never read as shell code. `out` stands in single quotes and must not contain one.
    return {"/bin/sh", "-c",
            listing + " > '" + out.string() + ".part' && mv '" + out.string() + ".part' '" + out.string() + "'", "sh"};
}

// In the listing command, $$ is the shell's own process id even though find is its child, so the
// directory listed is that of the command the delivery started. -mindepth 1 leaves out the
// directory itself.
TEST(AlertCommand, StartsWithDevNullAndNothingElseOpen) {
    TempDir dir;
    // Descriptors the program holds without close-on-exec, as Asio's sockets are opened: the command
    // must not get them.
    const int file = ::open("/dev/null", O_RDONLY);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(sock, 0);
    const auto out = dir.path / "fds";
    {
        // find runs as the shell's child, opens its own output and lists the shell's descriptors, which
        // are the command's.
        const std::string list = "find /proc/$$/fd -mindepth 1 -fprintf '" + out.string() +
                                 ".part' '%f -> %l\\n' && mv '" + out.string() + ".part' '" + out.string() + "'";
        AlertDelivery delivery(DeliveryOptions{.command = {"/bin/sh", "-c", list, "sh"}, .rules = 1});
        delivery.push({high()});
        ASSERT_TRUE(delivery.settle(30s));
    }
    ::close(file);
    ::close(sock);
    std::vector<std::string> fds = lines_of(read_all(out));
    // find reports entries in directory order, so they are sorted before the comparison.
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"})) << read_all(out);
}

// Sets an environment variable for the length of a test.
struct ScopedEnv {
    std::string name;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Unsets the variable and does not bring back an earlier value.
    ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// The key sits in the environment in three ways: under its own variable, percent-encoded inside a
// URL, and as a plain copy under another name. All three variables must be gone, while an
// unrelated one stays. They are set before the delivery is made.
TEST(AlertCommand, GetsTheEnvironmentWithoutTheKey) {
    TempDir dir;
    const ScopedEnv key("TAPEWATCHER_API_KEY", "k3y+Value");
    const ScopedEnv url("TW_TEST_URL", "wss://scanner.example/api?api_key=k3y%2BValue");
    const ScopedEnv copy("TW_TEST_COPY", "k3y+Value");
    const ScopedEnv kept("TW_TEST_KEPT", "kept");
    const auto out = dir.path / "env";
    {
        AlertDelivery delivery(DeliveryOptions{
            .command = writing_command("env", out), .rules = 1, .secrets = {"k3y+Value", "k3y%2BValue"}});
        delivery.push({high()});
        ASSERT_TRUE(delivery.settle(30s));
    }
    const std::string env = read_all(out);
    // Both forms of the key begin with these characters, so one search covers the plain and the
    // encoded one.
    EXPECT_EQ(env.find("k3y"), std::string::npos) << env;
    EXPECT_EQ(env.find("TAPEWATCHER_API_KEY"), std::string::npos) << env;
    const auto lines = lines_of(env);
    for (const std::string want : {"TW_TEST_KEPT=kept", "TAPEWATCHER_ALERT_SYM=ABCD"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << env;
    // The newline ties the match to the start of a line, so a variable whose name merely ends in
    // PATH does not count.
    EXPECT_NE(env.find("\nPATH="), std::string::npos) << env;
}

struct EnvCase {
    std::string name;
    std::vector<std::string> env;
    std::vector<std::string> secrets;
    std::vector<std::string> kept;
};

class BaseEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(BaseEnvironment, LeavesOutTheKey) {
    // The pointers refer to the parameter's own strings, which outlive the call.
    std::vector<const char*> env;
    for (const std::string& e : GetParam().env) env.push_back(e.c_str());
    // The list ends with a null pointer, as the process environment does.
    env.push_back(nullptr);
    EXPECT_EQ(command_base_environment(env.data(), GetParam().secrets), GetParam().kept);
}

// The key's own variable goes whatever its value, and its name must match in full, so longer names
// around it stay. Other variables go when their value contains a secret anywhere; a secret in the
// name does not count. An empty secret is found in any value and would remove everything, so it
// has to be ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, BaseEnvironment,
    ::testing::Values(
        EnvCase{
            "the_keys_variable_whatever_it_holds", {"HOME=/h", "TAPEWATCHER_API_KEY=other"}, {"s3cret"}, {"HOME=/h"}},
        EnvCase{"a_variable_that_is_the_key", {"COPY=s3cret", "HOME=/h"}, {"s3cret"}, {"HOME=/h"}},
        EnvCase{"a_variable_that_holds_the_key",
                {"TAPEWATCHER_URL=wss://h/api?api_key=s3cret&x=1", "HOME=/h"},
                {"s3cret"},
                {"HOME=/h"}},
        EnvCase{"the_keys_sent_form", {"U=wss://h/?api_key=a%2Bb", "V=a+b", "W=a b"}, {"a+b", "a%2Bb"}, {"W=a b"}},
        EnvCase{"a_name_that_holds_it_is_no_value", {"s3cret=1"}, {"s3cret"}, {"s3cret=1"}},
        EnvCase{"names_near_the_keys_stay",
                {"TAPEWATCHER_API_KEYS=x", "TAPEWATCHER_API_KEY_FILE=x", "MY_TAPEWATCHER_API_KEY=x"},
                {"s3cret"},
                {"TAPEWATCHER_API_KEYS=x", "TAPEWATCHER_API_KEY_FILE=x", "MY_TAPEWATCHER_API_KEY=x"}},
        EnvCase{"an_empty_key_hides_nothing", {"EMPTY=", "HOME=/h"}, {""}, {"EMPTY=", "HOME=/h"}},
        EnvCase{"no_key", {"HOME=/h", "TERM=xterm"}, {}, {"HOME=/h", "TERM=xterm"}}),
    [](const ::testing::TestParamInfo<EnvCase>& param_info) { return param_info.param.name; });

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // No entry in /proc means the process has ended and been reaped.
    if (!std::getline(stat, text)) return true;
    // A zombie waits only for its reaper (init, once its shell is gone).
    const auto close = text.rfind(')');
    // The state letter follows the command name, which stands in brackets and may itself hold a
    // bracket, hence the search from the end. The npos test comes first because compare throws on
    // a position past the end.
    return close != std::string::npos && text.compare(close, 4, ") Z ") == 0;
}

TEST(AlertCommand, ARunThatHangsIsEndedAndTheRuleRunsAgain) {
    TempDir dir;
    const auto log = dir.path / "alerts.jsonl";
    const auto sleeper = dir.path / "sleeper";
    const auto after = dir.path / "after";
    // The first run hangs in a child that ignores SIGTERM, as its shell does: only the group's SIGKILL
    // ends it. Every later run writes its symbol and ends.
    const std::string script = "if mkdir '" + (dir.path / "first").string() + "' 2>/dev/null; then trap '' TERM; " +
                               "sleep 1000 & echo $! > '" + sleeper.string() + "'; wait; fi; " +
                               "echo \"$TAPEWATCHER_ALERT_SYM\" >> '" + after.string() + "'";
    {
        // The script uses mkdir as its "first run" test, since it succeeds once and fails from
        // then on. The one-second limit is what ends that first run; the interval of zero keeps
        // the later start from being held back for another reason.
        AlertDelivery delivery(DeliveryOptions{.log_fd = open_log(log),
                                               .command = {"/bin/sh", "-c", script, "sh"},
                                               .command_interval = 0ms,
                                               .rules = 1,
                                               .command_timeout = 1s});
        delivery.push({high("HANG")});
        // The child's id file shows that the first run is under way; without this wait SKIP could
        // be pushed before it started.
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sleeper); }));
        delivery.push({high("SKIP")});  // the first run still goes: skipped
        ASSERT_TRUE(delivery.settle(30s));
        delivery.push({high("NEXT")});
        ASSERT_TRUE(delivery.settle(30s));
    }
    // HANG was ended before it reached its echo and SKIP never started, so NEXT alone is written.
    EXPECT_EQ(read_all(after), "NEXT\n");
    // Stays 0 when the file cannot be read, which the check below catches before the number is
    // used.
    pid_t sleep_pid = 0;
    std::ifstream(sleeper) >> sleep_pid;
    ASSERT_GT(sleep_pid, 0);
    // The killed child may stay in /proc for a moment after the run has been settled, so its end
    // is polled for.
    EXPECT_TRUE(eventually([&] { return process_gone(sleep_pid); })) << "the hung run's child is still there";
    std::vector<std::string> events;
    for (const std::string& line : lines_of(read_all(log))) {
        // The time differs from run to run, so it is cut away. Event lines are kept from "event"
        // on, one past the comma found. Alert lines have no event and are reduced to 13
        // characters, `"sym":"HANG",`, which fits because the symbols here have four letters.
        const auto at = line.find(R"(,"event":)");
        events.push_back(at == std::string::npos ? line.substr(line.find(R"("sym":)"), 13) : line.substr(at + 1));
    }
    // SKIP is logged as an alert at once, while the first run still hangs. The count of skipped
    // alerts follows only after that run has ended.
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"("sym":"HANG",)",
                          R"("sym":"SKIP",)",
                          R"("event":"command","rule":"new high","error":"/bin/sh ran longer than 1s and was ended"})",
                          R"("event":"command skipped","rule":"new high","count":1})",
                          R"("sym":"NEXT",)",
                      }))
        << read_all(log);
}

}  // namespace
}  // namespace tw
