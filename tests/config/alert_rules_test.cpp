// The [alerts] section and the [[alert]] rules: good files with the rules they give, bad ones with
// their exact error lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "../support/build_tree.hpp"
#include "config/config.hpp"

namespace tw {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Stands in for the file that would be read: the text comes from each test, and this path serves
// as the ConfigSource path that error messages begin with. Its home part, /home/u, matches the
// home that rules_of passes, which is what "~" in a log path becomes.
const std::string PATH = "/home/u/.config/tapewatcher/config.toml";
// Messages have the form path:line:column: text, so an expected error is AT followed by
// "line:column: " and the words.
const std::string AT = PATH + ":";

// Parses a whole configuration and keeps the alerts part. A ConfigError is not caught here, so
// tests of bad files catch it themselves or go through refusal.
AlertRules rules_of(const std::string& text) { return parse_config(text, ConfigSource{PATH, 0600, "/home/u"}).alerts; }

TEST(AlertRules, NoneWithoutTheSections) {
    // The file holds a valid key from outside the alert sections, so the defaults are checked on a
    // file that is not empty.
    const AlertRules rules = rules_of("max_rows = 5\n");
    EXPECT_TRUE(rules.rules.empty());
    EXPECT_EQ(rules.settings, AlertSettings{});
}

TEST(AlertRules, TheIssuesExampleReadsWhole) {
    const AlertRules rules = rules_of(R"([alerts]
bell = true                     # BEL on every alert
notify = "auto"
command = ["notify-send", "tapewatcher"]
log = "~/.local/state/tapewatcher/alerts.jsonl"

[[alert]]
kind = "new-high"
min_price = 1.0
cooldown = "5m"

[[alert]]
kind = "move"
percent = 5.0
within = "5m"
direction = "up"

[[alert]]
kind = "price"
symbols = ["ABCD"]
level = 42.5
direction = "either"

[[alert]]
kind = "rvol"
level = 5
name = "volume surge"
sectors = ["Technology", "Energy"]
min_dvol = 1e6
cooldown = "0"
)");
    EXPECT_TRUE(rules.settings.bell);
    // screen is not written in the file, so this checks its default, as does the 30 second
    // command_timeout below.
    EXPECT_TRUE(rules.settings.screen);
    EXPECT_EQ(rules.settings.notify, NotifyForm::Auto);
    EXPECT_EQ(rules.settings.command, (std::vector<std::string>{"notify-send", "tapewatcher"}));
    // The leading "~" is replaced by the home given in ConfigSource.
    EXPECT_EQ(rules.settings.log, "/home/u/.local/state/tapewatcher/alerts.jsonl");
    EXPECT_EQ(rules.settings.command_timeout, seconds(30));
    // An ASSERT, since the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(rules.rules.size(), 4U);

    // Each expected rule starts from a default AlertRule and sets the fields that should differ.
    // The file writes a cooldown of "5m" for this rule while the expected record leaves the field
    // alone, so changing the default cooldown can break this comparison.
    AlertRule high;
    high.kind = NewHighRule{};
    high.min_price = 1.0;
    // The line kept is that of the [[alert]] header, not of the kind key under it.
    high.line = 7;
    EXPECT_EQ(rules.rules[0], high);

    AlertRule move;
    move.kind = MoveRule{5.0, minutes(5), AlertDirection::Up};
    move.line = 12;
    EXPECT_EQ(rules.rules[1], move);

    AlertRule price;
    price.kind = PriceRule{42.5, AlertDirection::Either};
    price.symbols = {"ABCD"};
    price.line = 18;
    EXPECT_EQ(rules.rules[2], price);

    AlertRule rvol;
    // The file writes level as the integer 5, so an integer is accepted where the record holds a
    // floating-point number.
    rvol.kind = RvolRule{5.0};
    rvol.name = "volume surge";
    rvol.sectors = {"Technology", "Energy"};
    rvol.min_dvol = 1e6;
    // A bare "0" is a time without a unit. Other bare numbers are refused, as the cooldown_no_unit
    // row shows.
    rvol.cooldown = milliseconds(0);
    rvol.line = 24;
    EXPECT_EQ(rules.rules[3], rvol);
}

// A scan rule takes the filter of the [[scan]] it names, in any letter case and wherever the scan
// stands in the file, and the scan's name as the scan writes it.
TEST(AlertRules, AScanRuleTakesItsScansFilter) {
    // The rule comes before both scans, so its name can be resolved only once the later tables are
    // known. The wanted scan is the second one, so taking the first scan found would fail the
    // test.
    const Config config = parse_config(R"([[alert]]
kind = "scan"
scan = "small-CAP gappers"
min = { rvol = 3 }

[[scan]]
name = "Other"
min = { gap = 1 }

[[scan]]
name = "Small-cap gappers"
min = { gap = 4 }
max = { last = 20 }
exclude_sectors = ["Utilities"]
)",
                                       ConfigSource{PATH, 0600, "/home/u"});
    ASSERT_EQ(config.alerts.rules.size(), 1U);
    const AlertRule& rule = config.alerts.rules[0];
    const auto* scan = std::get_if<ScanRule>(&rule.kind);
    // An ASSERT, because the pointer is dereferenced next and is null when the rule holds another
    // kind.
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->scan, "Small-cap gappers");
    // The filter must equal the one parsed for the scan itself, at index 1 in file order, with its
    // gap, last and sector conditions.
    EXPECT_EQ(scan->filter, config.scans.at(1).filter);
    // The rule's own min stays in its limits and is not merged into the scan's filter: rvol gets a
    // lower bound of 3 and no upper bound.
    EXPECT_EQ(rule.limits, (std::vector<FieldLimit>{{FieldId::Rvol, 3.0, std::nullopt}}));
}

TEST(AlertRules, DeliveryCanBeSwitchedOff) {
    const AlertSettings s = rules_of(
                                "[alerts]\nscreen = false\nbell = false\nnotify = \"off\"\n"
                                "command_interval = \"1m30s\"\ncommand_timeout = \"2m\"\n")
                                .settings;
    EXPECT_FALSE(s.screen);
    EXPECT_FALSE(s.bell);
    EXPECT_EQ(s.notify, NotifyForm::Off);
    // Units add up: "1m30s" is 60 + 30 = 90 seconds.
    EXPECT_EQ(s.command_interval, seconds(90));
    EXPECT_EQ(s.command_timeout, minutes(2));
    EXPECT_TRUE(s.command.empty());
    // Without a log key the setting tests false, meaning that no log path was given.
    EXPECT_FALSE(s.log);
}

// A time as the file writes it and the length it must be read as.
struct Duration {
    std::string text;
    milliseconds value;
};

class Durations : public ::testing::TestWithParam<Duration> {};

TEST_P(Durations, ReadAsTheirTime) {
    // The text is pasted between quotes as it is, so a table entry must not hold quotes or
    // backslashes. new-high is used because it needs no keys of its own.
    const AlertRules r = rules_of("[[alert]]\nkind = \"new-high\"\ncooldown = \"" + GetParam().text + "\"\n");
    EXPECT_EQ(r.rules.at(0).cooldown, GetParam().value);
}

// Covers zero with and without a unit, each single unit, and sums: "1h30m" is 60 + 30 = 90 minutes
// and "2m5s" is 120 + 5 = 125 seconds.
INSTANTIATE_TEST_SUITE_P(Table, Durations,
                         ::testing::Values(Duration{"0", milliseconds(0)}, Duration{"0s", milliseconds(0)},
                                           Duration{"250ms", milliseconds(250)}, Duration{"30s", seconds(30)},
                                           Duration{"5m", minutes(5)}, Duration{"1h", minutes(60)},
                                           Duration{"1h30m", minutes(90)}, Duration{"2m5s", seconds(125)},
                                           Duration{"24h", minutes(24 * 60)}));

struct BadFile {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    std::string name;
    std::string text;
    // The complete message, compared for equality, so a change of wording or position in the
    // parser shows up here.
    std::string error;
};

class BadRules : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadRules, AreRefusedWithThisLine) {
    try {
        rules_of(GetParam().text);
        // Reached when parsing did not throw. Without it a bad file that is accepted would pass
        // the test.
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.what(), GetParam().error);
    }
}

const std::string HIGH = "[[alert]]\nkind = \"new-high\"\n";

// The position tells what is at fault. A bad value is reported where the value starts: in
// "cooldown = 300" the key takes columns 1 to 8 and the value starts at 12. A bad array element
// has its own column, such as 17 for the 2 in command = ["a", 2]. An unknown or misplaced key is
// reported at the key, and a missing key at the [[alert]] header. A scan name without a match is
// reported at its key, column 1. The last row has an escape character in a value, which must
// appear in the message as the visible text \x1B.
INSTANTIATE_TEST_SUITE_P(
    Table, BadRules,
    ::testing::Values(
        BadFile{"alerts_not_a_table", "alerts = 1\n", AT + "1:10: alerts must be a table ([alerts]), not an integer"},
        BadFile{"alerts_unknown_key", "[alerts]\nbel = true\n",
                AT + "2:1: unknown key 'alerts.bel'; a similar key exists: 'alerts.bell'"},
        BadFile{"bell_text", "[alerts]\nbell = \"yes\"\n", AT + "2:8: alerts.bell must be true or false, not a string"},
        BadFile{"notify_unknown", "[alerts]\nnotify = \"dbus\"\n",
                AT + "2:10: alerts.notify must be \"auto\", \"osc9\", \"osc777\", \"osc99\" or \"off\", not \"dbus\""},
        BadFile{"command_a_string", "[alerts]\ncommand = \"notify-send x\"\n",
                AT + "2:11: alerts.command must be an array of strings, not a string"},
        BadFile{"command_empty", "[alerts]\ncommand = []\n", AT + "2:11: alerts.command must not be empty"},
        BadFile{"command_not_texts", "[alerts]\ncommand = [\"a\", 2]\n",
                AT + "2:17: alerts.command must hold strings only, not an integer"},
        BadFile{"command_interval_words", "[alerts]\ncommand_interval = \"ten seconds\"\n",
                AT + "2:20: alerts.command_interval must be a time such as \"30s\", \"5m\" or \"1h\", not \"ten "
                     "seconds\""},
        BadFile{"command_timeout_zero", "[alerts]\ncommand_timeout = \"0\"\n",
                AT + "2:19: alerts.command_timeout must be more than 0"},
        BadFile{"command_timeout_a_number", "[alerts]\ncommand_timeout = 30\n",
                AT + "2:19: alerts.command_timeout must be a string, not an integer"},
        BadFile{"alert_a_table", "[alert]\nkind = \"new-high\"\n",
                AT + "1:1: alert must be written as [[alert]] tables, one for each rule, not a table"},
        BadFile{"alert_no_kind", "\n[[alert]]\nmin_price = 1\n",
                AT + "2:1: alert needs a kind: \"new-high\", \"rvol\", \"move\", \"price\" or \"scan\""},
        BadFile{"kind_unknown", "[[alert]]\nkind = \"volume\"\n",
                AT + "2:8: alert.kind must be \"new-high\", \"rvol\", \"move\", \"price\" or \"scan\", not \"volume\""},
        BadFile{"key_unknown", HIGH + "cooldwn = \"1m\"\n",
                AT + "3:1: unknown key 'alert.cooldwn'; a similar key exists: 'alert.cooldown'"},
        BadFile{"scan_naming_no_scan", "[[scan]]\nname = \"Gappers\"\n[[alert]]\nkind = \"scan\"\nscan = \"Gapers\"\n",
                AT + "5:1: alert.scan names no [[scan]]: \"Gapers\"; the scans are: \"Gappers\""},
        BadFile{"scan_without_scans", "[[alert]]\nkind = \"scan\"\nscan = \"Gappers\"\n",
                AT + "3:1: alert.scan names no [[scan]]: \"Gappers\"; the file has no [[scan]] tables"},
        BadFile{"scan_without_its_name", "[[alert]]\nkind = \"scan\"\n", AT + "1:1: alert of kind \"scan\" needs scan"},
        BadFile{"scan_not_a_string", "[[alert]]\nkind = \"scan\"\nscan = 3\n",
                AT + "3:8: alert.scan must be a string, not an integer"},
        BadFile{"scan_on_another_kind", HIGH + "scan = \"Gappers\"\n",
                AT + "3:1: alert of kind \"new-high\" has no key 'scan'"},
        BadFile{"key_of_another_kind", HIGH + "percent = 5\n",
                AT + "3:1: alert of kind \"new-high\" has no key 'percent'"},
        BadFile{"move_without_percent", "[[alert]]\nkind = \"move\"\nwithin = \"5m\"\n",
                AT + "1:1: alert of kind \"move\" needs percent"},
        BadFile{"price_without_symbols", "[[alert]]\nkind = \"price\"\nlevel = 4\n",
                AT + "1:1: alert of kind \"price\" needs symbols"},
        BadFile{"price_without_level", "[[alert]]\nkind = \"price\"\nsymbols = [\"A\"]\n",
                AT + "1:1: alert of kind \"price\" needs level"},
        BadFile{"rvol_without_level", HIGH + "[[alert]]\nkind = \"rvol\"\n",
                AT + "3:1: alert of kind \"rvol\" needs level"},
        BadFile{"rvol_level_zero", "[[alert]]\nkind = \"rvol\"\nlevel = 0\n",
                AT + "3:9: alert.level must be more than 0, not 0"},
        BadFile{"percent_negative", "[[alert]]\nkind = \"move\"\npercent = -5.0\n",
                AT + "3:11: alert.percent must be more than 0, not -5"},
        BadFile{"percent_text", "[[alert]]\nkind = \"move\"\npercent = \"5%\"\n",
                AT + "3:11: alert.percent must be a number, not a string"},
        BadFile{"percent_nan", "[[alert]]\nkind = \"move\"\npercent = nan\n",
                AT + "3:11: alert.percent must be a finite number"},
        BadFile{"within_under_a_second", "[[alert]]\nkind = \"move\"\npercent = 5\nwithin = \"500ms\"\n",
                AT + "4:10: alert.within must be a second or more"},
        BadFile{"within_over_a_day", "[[alert]]\nkind = \"move\"\npercent = 5\nwithin = \"25h\"\n",
                AT + "4:10: alert.within must be a day or less, not \"25h\""},
        BadFile{"within_too_many_digits", "[[alert]]\nkind = \"move\"\npercent = 5\nwithin = \"99999999999h\"\n",
                AT + "4:10: alert.within must be a day or less, not \"99999999999h\""},
        BadFile{"cooldown_unit_twice", HIGH + "cooldown = \"1h1h\"\n",
                AT + "3:12: alert.cooldown must give each unit once, not \"1h1h\""},
        BadFile{"cooldown_unit_twice_apart", HIGH + "cooldown = \"5m30s2m\"\n",
                AT + "3:12: alert.cooldown must give each unit once, not \"5m30s2m\""},
        BadFile{"cooldown_no_unit", HIGH + "cooldown = \"5\"\n",
                AT + "3:12: alert.cooldown must be a time such as \"30s\", \"5m\" or \"1h\", not \"5\""},
        BadFile{"cooldown_integer", HIGH + "cooldown = 300\n",
                AT + "3:12: alert.cooldown must be a string, not an integer"},
        BadFile{"direction_unknown", "[[alert]]\nkind = \"move\"\npercent = 5\ndirection = \"sideways\"\n",
                AT + "4:13: alert.direction must be \"up\", \"down\" or \"either\", not \"sideways\""},
        BadFile{"min_price_negative", HIGH + "min_price = -1\n",
                AT + "3:13: alert.min_price must be 0 or more, not -1"},
        BadFile{"sectors_empty", HIGH + "sectors = []\n", AT + "3:11: alert.sectors must not be empty"},
        BadFile{"symbols_empty_text", HIGH + "symbols = [\"A\", \"\"]\n",
                AT + "3:17: alert.symbols must not hold an empty string"},
        BadFile{
            "control_in_a_value_escaped", "[[alert]]\nkind = \"\\u001b[2J\"\n",
            AT + "2:8: alert.kind must be \"new-high\", \"rvol\", \"move\", \"price\" or \"scan\", not \"\\x1B[2J\""}),
    [](const ::testing::TestParamInfo<BadFile>& param_info) { return param_info.param.name; });

// A value for each key a kind takes or needs, as the file writes it.
std::string value_of(std::string_view key) {
    // Each result goes straight after "key = ", so strings bring their quotes and arrays their
    // brackets. The values pair with read_as in EachRowIsReadAsTheFileGivesIt: changing one here
    // means changing it there.
    if (key == "level") return "2";
    if (key == "percent") return "5";
    if (key == "within") return "\"1m\"";
    if (key == "direction") return "\"up\"";
    if (key == "symbols") return "[\"A\"]";
    // In lower case on purpose for that test: the scan table writes "Gappers", and the record must
    // hold the scan's spelling.
    if (key == "scan") return "\"gappers\"";
    // A key added to ALERT_KINDS without a value here ends up on this line. ADD_FAILURE is used
    // because the ASSERT macros cannot be used in a function that returns a value.
    ADD_FAILURE() << "no value for " << key;
    return "";
}

// Takes any container of keys, so it serves both the rows of ALERT_KINDS and the vectors built by
// keys_of_kinds.
bool has(const auto& keys, std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// The keys of the kinds' own, each that some kind takes; or each that some kind needs.
std::vector<std::string_view> keys_of_kinds(bool needed = false) {
    std::vector<std::string_view> keys;
    for (const AlertKindKeys& kind : ALERT_KINDS) {
        // Both arms are turned into spans so that the conditional has one type even if the two
        // lists differ in theirs.
        for (const std::string_view key :
             needed ? std::span<const std::string_view>(kind.needs) : std::span<const std::string_view>(kind.takes)) {
            // Unused slots in a row are empty strings and are skipped. A key shared by several
            // kinds is listed once, at its first appearance.
            if (!key.empty() && !has(keys, key)) {
                keys.push_back(key);
            }
        }
    }
    return keys;
}

// Gives the error message, or "accepted" when the text parses, so that a comparison with the
// expected message also fails for a file that was let through.
std::string refusal(const std::string& text) {
    try {
        rules_of(text);
    } catch (const ConfigError& e) {
        return e.what();
    }
    return "accepted";
}

// The value of `key` in the kind's record, where the record has a member of that name.
std::optional<std::string> member(const AlertKind& kind, std::string_view key) {
    // The lambda names its return type because std::visit needs the same one for every
    // alternative, and the branches return different types.
    return std::visit(
        [&](const auto& k) -> std::optional<std::string> {
            // The check is made at compile time for each kind's record: where the record lacks the
            // field, the code that reads it is dropped, so one lambda fits all the kinds.
            if constexpr (requires { k.level; }) {
                // std::to_string prints six decimals, so a level of 2 is compared as "2.000000".
                if (key == "level") return std::to_string(k.level);
            }
            if constexpr (requires { k.percent; }) {
                if (key == "percent") return std::to_string(k.percent);
            }
            if constexpr (requires { k.within; }) {
                if (key == "within") return std::to_string(k.within.count()) + "ms";
            }
            if constexpr (requires { k.direction; }) {
                if (key == "direction") return direction_name(k.direction);
            }
            if constexpr (requires { k.scan; }) {
                if (key == "scan") return k.scan;
            }
            // Reached when the record has no field for the key, and also for a key that has no
            // branch above.
            return std::nullopt;
        },
        kind);
}

// Each row of the kinds' table, as the file is read: its name gives its kind, it needs the keys it
// needs, it takes the keys it takes (their values reach its record), and refuses the other kinds' keys.
TEST(AlertKinds, EachRowIsReadAsTheFileGivesIt) {
    // What member must return for the texts of value_of: "1m" is 60000 milliseconds, for example.
    // A key that a kind takes but that is absent here makes at() throw.
    const std::map<std::string_view, std::string> read_as = {{"level", "2.000000"},
                                                             {"percent", "5.000000"},
                                                             {"within", "60000ms"},
                                                             {"direction", "up"},
                                                             {"scan", "Gappers"}};
    // The scan that a scan rule names, after the rule.
    const std::string scans = "[[scan]]\nname = \"Gappers\"\n";
    for (const AlertKindKeys& row : ALERT_KINDS) {
        // Names the row in each failure message, since one test body runs over every kind.
        SCOPED_TRACE(row.name);
        const std::string of_kind = "alert of kind \"" + std::string(row.name) + "\"";
        // The rule with the keys it needs but `left_out`, then `added`.
        const auto rule = [&](std::string_view left_out, std::string_view added = "") {
            std::string text = "[[alert]]\nkind = \"" + std::string(row.name) + "\"\n";
            for (const std::string_view need : row.needs) {
                // A needed key that is also the added one is skipped here and written below, since
                // TOML refuses a key given twice.
                if (!need.empty() && need != left_out && need != added) {
                    text += std::string(need) + " = " + value_of(need) + "\n";
                }
            }
            if (!added.empty()) {
                text += std::string(added) + " = " + value_of(added) + "\n";
            }
            // The scan goes last, so the rule's lines keep their numbers. It is there for every
            // kind, though only a scan rule refers to it.
            return text + scans;
        };
        const AlertRules plain = rules_of(rule(""));
        ASSERT_EQ(plain.rules.size(), 1U);
        EXPECT_EQ(kind_name(plain.rules[0].kind), row.name);
        for (const std::string_view need : row.needs) {
            if (!need.empty()) {
                // One needed key is left out at a time, so the message does not depend on which of
                // several missing keys is reported first.
                EXPECT_EQ(refusal(rule(need)), AT + "1:1: " + of_kind + " needs " + std::string(need));
            }
        }
        for (const std::string_view key : keys_of_kinds()) {
            SCOPED_TRACE(key);
            const std::string text = rule("", key);
            if (has(row.takes, key)) {
                EXPECT_EQ(member(rules_of(text).rules.at(0).kind, key), read_as.at(key));
            } else {
                // Counts the line breaks before the scan table. Each line of the rule ends in one
                // and the added key is the last of them, so the count is that key's line number: 4
                // for rvol with percent.
                const auto line =
                    std::count(text.begin(), text.end() - static_cast<std::ptrdiff_t>(scans.size()), '\n');
                EXPECT_EQ(refusal(text),
                          AT + std::to_string(line) + ":1: " + of_kind + " has no key '" + std::string(key) + "'");
                // The table and the record types must agree: a key the row does not take must have
                // no field in the record either.
                EXPECT_EQ(member(plain.rules[0].kind, key), std::nullopt) << "its record has no such member";
            }
        }
    }
}

TEST(AlertKinds, TheMessagesForAMissingOrUnknownKindNameEach) {
    const std::string missing = refusal("[[alert]]\nmin_price = 1\n");
    const std::string unknown = refusal("[[alert]]\nkind = \"volume\"\n");
    for (const AlertKindKeys& row : ALERT_KINDS) {
        // The quotes are part of the search, so a name counts only when it is listed whole as a
        // kind, not as a piece of another word.
        EXPECT_NE(missing.find("\"" + std::string(row.name) + "\""), std::string::npos) << row.name;
        EXPECT_NE(unknown.find("\"" + std::string(row.name) + "\""), std::string::npos) << row.name;
    }
}

// A file that cannot be opened gives an empty string. The caller notices because the text it looks
// for is then not found.
std::string read_source(const std::string& path) {
    std::ifstream in(testing::in_build_tree(SOURCE_DIR) + "/" + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The [[alert]] table of doc/config.md names every kind, for each kind's own key the kinds that take
// it and whether they need it, and for each other key a kind needs the kinds that need it.
TEST(AlertKinds, TheDocsNameEachKindsKeys) {
    const std::string doc = read_source("doc/config.md");
    const std::size_t start = doc.find("`[[alert]]`, one table a rule:");
    ASSERT_NE(start, std::string::npos);
    // std::less<> allows lookup by string_view, which contains and find below rely on.
    std::map<std::string, std::vector<std::string>, std::less<>> rows;  // key -> its cells
    std::istringstream lines(doc.substr(start));
    std::string line;
    // Blank lines are passed over until the first row is read. After that a blank line ends the
    // loop, so later tables of the document are left out.
    while (std::getline(lines, line) && (rows.empty() || !line.empty())) {
        // Key rows start with a backquoted cell, which leaves out the heading, the line of dashes
        // and the text before the table.
        if (!line.starts_with("| `")) {
            continue;
        }
        std::vector<std::string> cells;
        // Dropping the first '|' keeps an empty cell from appearing at the front. The closing '|'
        // adds none, as getline finds nothing after it.
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) {
            // Relies on exactly one space at each side, and on no cell holding a '|' of its own: "
            // `kind` " becomes "`kind`".
            cells.push_back(cell.substr(1, cell.size() - 2));  // without the spaces around it
        }
        rows[cells.at(0).substr(1, cells.at(0).size() - 2)] = cells;  // the key without its backquotes
    }
    ASSERT_TRUE(rows.contains("kind"));
    std::string names;
    // Joins the names as a sentence does, with commas and " or " before the last, each as a quoted
    // string in backquotes. The document must list the kinds in the order of ALERT_KINDS.
    for (std::size_t i = 0; i < ALERT_KINDS.size(); ++i) {
        names += std::string(i == 0                        ? ""
                             : i + 1 == ALERT_KINDS.size() ? " or "
                                                           : ", ") +
                 "`\"" + std::string(ALERT_KINDS[i].name) + "\"`";
    }
    EXPECT_EQ(rows["kind"].at(3), names);
    // The kinds a cell names, as `name`, and the kinds whose row holds `key` in `keys`.
    const auto named = [](const std::string& cell) {
        std::vector<std::string_view> out;
        for (const AlertKindKeys& row : ALERT_KINDS) {
            // With a backquote on both sides a name matches only as a whole. The result follows
            // the order of ALERT_KINDS, not of the cell, so it can be compared directly with what
            // kinds_with returns.
            if (cell.find("`" + std::string(row.name) + "`") != std::string::npos) {
                out.push_back(row.name);
            }
        }
        return out;
    };
    // Takes a pointer to a member, so the same search serves both takes and needs, whatever type
    // each list has.
    const auto kinds_with = [](std::string_view key, auto AlertKindKeys::*keys) {
        std::vector<std::string_view> out;
        for (const AlertKindKeys& row : ALERT_KINDS) {
            if (has(row.*keys, key)) {
                out.push_back(row.name);
            }
        }
        return out;
    };
    for (const std::string_view key : keys_of_kinds()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(rows.contains(key));
        const std::string& kinds = rows.find(key)->second.at(2);
        EXPECT_EQ(named(kinds), kinds_with(key, &AlertKindKeys::takes)) << kinds;
        // The word "needed" must stand in the cell exactly when at least one kind needs the key.
        EXPECT_EQ(kinds.find("needed") != std::string::npos, !kinds_with(key, &AlertKindKeys::needs).empty()) << kinds;
    }
    for (const std::string_view key : keys_of_kinds(true)) {
        // The keys that some kind takes were checked above. What is left are needed keys that no
        // row lists under takes, and their cell must name the kinds that need them.
        if (!has(keys_of_kinds(), key)) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(rows.contains(key));
            const std::string& kinds = rows.find(key)->second.at(2);
            EXPECT_EQ(named(kinds), kinds_with(key, &AlertKindKeys::needs)) << kinds;
        }
    }
}

TEST(AlertRules, AtMostSixtyFourRules) {
    std::string text;
    for (std::size_t i = 0; i < MAX_ALERT_RULES; ++i) text += HIGH;
    // Exactly the limit must still be accepted. One more is refused below.
    EXPECT_EQ(rules_of(text).rules.size(), MAX_ALERT_RULES);
    // The extra rule is valid by itself, so its number is the one reason to refuse it.
    text += "[[alert]]\nkind = \"rvol\"\nlevel = 2\n";
    try {
        rules_of(text);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.what(), AT + std::to_string(2 * MAX_ALERT_RULES + 1) + ":1: alert: at most 64 rules");
    }
}

}  // namespace
}  // namespace tw
