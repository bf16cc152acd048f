/*
 * Feeds TOML texts to parse_config and checks the outcome exactly: GoodFiles rows compare the
 * whole Config that comes back, BadFiles rows the whole line of the ConfigError. Those rows touch
 * no disk, because the path, mode, home and owner are handed over in a ConfigSource. The
 * LoadConfig tests write real files to a temporary folder and go through load_config, to check
 * where a file is looked for and which files are refused. Two more tests hold syntax_fault_text to
 * the wordings of two toml++ releases, and doc/config.md to the colour names and presets in the
 * code.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/build_tree.hpp"
#include "temp_dir.hpp"

namespace tw {
namespace {

// Only a text to the table tests: it is copied into Config::path and put in front of each message,
// and nothing is opened there. It holds no character that needs shell quoting, so FIX can show it
// bare.
const std::string PATH = "/home/u/.config/tapewatcher/config.toml";
const std::string HOME = "/home/u";

// One text that must be accepted, with the Config it must give. A row that leaves out the mode is
// read as a private file.
struct GoodFile {
    std::string name;
    std::string text;
    // A plain function pointer, so the lambdas in the table can't capture anything. Each builds
    // its Config when the test runs.
    Config (*expected)();
    unsigned mode = 0600;
};

// The Config of a file that sets nothing: defaults everywhere but in path. Each expected value
// starts from it and changes only what its row's text sets.
Config with_path() {
    Config c;
    c.path = PATH;
    return c;
}

class GoodFiles : public ::testing::TestWithParam<GoodFile> {};

TEST_P(GoodFiles, GiveTheseValues) {
    const auto& c = GetParam();
    // The whole Config is compared, so a row also fails when a key it doesn't mention changes from
    // its default.
    EXPECT_EQ(parse_config(c.text, ConfigSource{PATH, c.mode, HOME}), c.expected());
}

// A row's name becomes part of the test's name. GoogleTest wants it unique within the table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodFiles,
    ::testing::Values(GoodFile{"empty", "", with_path},
                      GoodFile{"comments_and_blank_lines", "# nothing yet\n\n   # still nothing\n", with_path},
                      GoodFile{"every_key",
                               "url = \"wss://scanner.example.com/api/ws/scanner\"\n"
                               "protocol = \"quic\"\n"
                               "quic_url = \"quic://scanner.example.com:4433\"\n"
                               "api_key = \"k3y\"\n"
                               "max_rows = 100\n"
                               "theme = \"light\"\n"
                               "log = \"/var/tmp/tw.log\"\n"
                               "record = \"/var/tmp/today.twrec\"\n",
                               [] {
                                   Config c = with_path();
                                   c.url = "wss://scanner.example.com/api/ws/scanner";
                                   c.protocol = "quic";
                                   c.quic_url = "quic://scanner.example.com:4433";
                                   c.api_key = "k3y";
                                   c.max_rows = 100;
                                   c.theme = "light";
                                   c.log = "/var/tmp/tw.log";
                                   c.record = "/var/tmp/today.twrec";
                                   return c;
                               }},
                      // The option and the variables take any text; so do their keys.
                      GoodFile{"any_text_as_the_option_takes_it",
                               "protocol = 'QUIC'\ntheme = \"solarized\"\nurl = \"\"\n\"quic_url\" = \"\\u00e9\"\n",
                               [] {
                                   Config c = with_path();
                                   c.protocol = "QUIC";
                                   c.theme = "solarized";
                                   c.url = "";
                                   c.quic_url = "\xc3\xa9";
                                   return c;
                               }},
                      GoodFile{"max_rows_zero_and_largest", "max_rows = 0\n",
                               [] {
                                   Config c = with_path();
                                   // Zero is the lowest value taken; -1 is refused in the Values
                                   // table below.
                                   c.max_rows = 0;
                                   return c;
                               }},
                      GoodFile{"max_rows_largest_toml_integer", "max_rows = 9_223_372_036_854_775_807\n",
                               [] {
                                   Config c = with_path();
                                   // This is 2^63 - 1, the top of TOML's signed 64-bit range. The
                                   // underscores in the file are only digit separators. A number
                                   // too large for 64 bits never gets as far as a range check: it
                                   // is a syntax fault in the Syntax table.
                                   c.max_rows = 9223372036854775807ULL;
                                   return c;
                               }},
                      GoodFile{"home_in_paths", "log = \"~/tw.log\"\nrecord = '~/rec/today.twrec'\n",
                               [] {
                                   Config c = with_path();
                                   // The home from the ConfigSource takes the place of the tilde,
                                   // so ~/tw.log with /home/u gives /home/u/tw.log. The record
                                   // line shows the same for a text in single quotes.
                                   c.log = "/home/u/tw.log";
                                   c.record = "/home/u/rec/today.twrec";
                                   return c;
                               }},
                      // Only a leading "~/" means the home directory.
                      GoodFile{"other_tildes_stay", "log = \"~other/x\"\nrecord = \"a/~/b\"\n",
                               [] {
                                   Config c = with_path();
                                   c.log = "~other/x";
                                   c.record = "a/~/b";
                                   return c;
                               }},
                      GoodFile{"empty_paths_are_off", "log = \"\"\nrecord = \"\"\n",
                               [] {
                                   Config c = with_path();
                                   c.log = "";
                                   c.record = "";
                                   return c;
                               }},
                      GoodFile{"byte_order_mark", "\xef\xbb\xbfurl = \"ws://x\"\n",
                               [] {
                                   Config c = with_path();
                                   // The three bytes ef bb bf before the first key are skipped and
                                   // don't become part of its name. In the C++ literal the escape
                                   // \xbf ends at the u, which is no hex digit; a key starting
                                   // with a to f would need the literal split there.
                                   c.url = "ws://x";
                                   return c;
                               }},
                      GoodFile{"key_in_a_private_file", "api_key = \"k\"\n",
                               [] {
                                   Config c = with_path();
                                   // Mode 0400 gives group and others nothing, which is all a key
                                   // asks for; the owner needs no write permission.
                                   c.api_key = "k";
                                   return c;
                               },
                               0400},
                      GoodFile{"watchlist", "[watchlist]\nsymbols = [\"MSFT\", \"BRK.B\", \"Ä.DE\"]\n",
                               [] {
                                   Config c = with_path();
                                   // The vectors are compared in order, so the symbols must keep
                                   // the file's order. A dot and a letter outside ASCII are both
                                   // fine in a symbol.
                                   c.watchlist = std::vector<std::string>{"MSFT", "BRK.B", "Ä.DE"};
                                   return c;
                               }},
                      GoodFile{"watchlist_empty", "[watchlist]\nsymbols = []\n",
                               [] {
                                   Config c = with_path();
                                   // An empty array is a valid list, not a fault, and gives an
                                   // empty vector.
                                   c.watchlist = std::vector<std::string>{};
                                   return c;
                               }},
                      GoodFile{"colors",
                               "[colors]\npreset = \"blue-orange\"\nup = \"#56B4e9\"\ndown = \"bright-red\"\n",
                               [] {
                                   Config c = with_path();
                                   c.colors.preset = "blue-orange";
                                   // Hex digits may be in either case, even mixed: #56B4e9 is read
                                   // in pairs as 0x56, 0xb4 and 0xe9.
                                   c.colors.up = RgbColor{0x56, 0xb4, 0xe9};
                                   // A named colour is kept as its index in COLOR_NAMES: red is 1
                                   // in the next row, and its bright form is 9, eight places on.
                                   c.colors.down = NamedColor{9};
                                   return c;
                               }},
                      GoodFile{"colors_up_alone", "[colors]\nup = \"red\"\n",
                               [] {
                                   Config c = with_path();
                                   // One colour may be set without the other or a preset; preset
                                   // and down keep their defaults.
                                   c.colors.up = NamedColor{1};
                                   return c;
                               }},
                      GoodFile{"colors_default_preset", "colors = { preset = \"default\" }\n",
                               [] {
                                   Config c = with_path();
                                   // An inline table does the same as a [colors] header. The
                                   // preset is stored as written, even when it is the default one.
                                   c.colors.preset = "default";
                                   return c;
                               }},
                      // Only a file with a key must be private.
                      GoodFile{"readable_file_without_a_key", "url = \"ws://x\"\n",
                               [] {
                                   Config c = with_path();
                                   // Mode 0666 lets every user read and change the file, and it is
                                   // still accepted because it holds no api_key.
                                   c.url = "ws://x";
                                   return c;
                               },
                               0666}),
    [](const ::testing::TestParamInfo<GoodFile>& param_info) { return param_info.param.name; });

// One text that must be refused, with its error. The fields after error describe the file's
// surroundings. Rows fill them by position, so a row that sets a later one must spell out those
// before it, as the foreign row does with 0600, HOME, PATH, true.
struct BadFile {
    std::string name;
    std::string text;
    std::string error;  // the whole line after "Error: "
    unsigned mode = 0600;
    // No value stands for HOME not being set. An empty one must give the same error for a path
    // that starts with ~/.
    std::optional<std::string> home = HOME;
    std::string path = PATH;
    // True means the file belongs to another user, which matters once it holds an api_key.
    bool foreign = false;
};

class BadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, AreRefusedWithThisLine) {
    const auto& c = GetParam();
    try {
        const Config config = parse_config(c.text, ConfigSource{c.path, c.mode, c.home, c.foreign});
        // Reached only when parse_config returns. Without it, a text wrongly accepted would pass
        // the test, since the checks sit in the catch. An exception of another type leaves the
        // test body, and GoogleTest reports it as a failure.
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.what(), c.error);
        // Looks for this one text, so a row about an api_key in a file must use s3cret as its key
        // for the check to have any meaning.
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << "the key is never shown";
    }
}

// A message starts with path:line:column, both counted from 1, and the rows add the numbers. In
// the text url = with one blank after it, the = is column 5 and the blank 6, so the missing value
// is told at 1:7. This string is built from PATH and must stay below it.
const std::string AT = PATH + ":";
// The end of the message for an unknown name that resembles no key. It lists the top-level keys
// and sections in the code's own order, so adding, removing or moving one there means changing
// this text too.
const std::string KEYS =
    "the keys are: url, protocol, quic_url, api_key, max_rows, theme, log, record, alerts, alert, watchlist, "
    "keys, colors, table, scan";

INSTANTIATE_TEST_SUITE_P(
    Syntax, BadFiles,
    ::testing::Values(
        BadFile{"missing_value", "url = \n", AT + "1:7: the value after = is missing"},
        BadFile{"duplicate_key", "url = \"a\"\nurl = \"b\"\n", AT + "2:7: 'url' is given twice"},
        BadFile{"unclosed_string", "url = \"ws://x\nmax_rows = 5\n",
                AT + "1:14: unclosed string: its closing quote is missing"},
        BadFile{"unclosed_string_at_the_end", "url = \"ws://x",
                AT + "1:14: unclosed string: its closing quote is missing"},
        BadFile{"unclosed_literal_string", "\nurl = 'ws://x\r\n",
                AT + "2:14: unclosed string: its closing quote is missing"},
        BadFile{"unclosed_array", "[watchlist]\nsymbols = [\"A\"",
                AT + "2:15: unclosed array: its closing ] is missing"},
        BadFile{"unclosed_inline_table", "colors = { preset = \"default\"\n",
                AT + "1:30: unclosed inline table: its closing } is missing"},
        BadFile{"table_twice", "[alerts]\nbell = true\n[alerts]\n", AT + "3:1: 'alerts' is given twice"},
        BadFile{"no_equals", "url \"ws://x\"\n", AT + "1:5: = and a value must follow the key"},
        BadFile{"unquoted_text", "theme = light\n",
                AT + "1:9: not a value: a text is written in quotes, \"like this\""},
        BadFile{"two_values", "max_rows = 5 6\n",
                AT + "1:14: more after the value: a line holds one key = value, then a # comment if any"},
        BadFile{"bad_escape", "\n\nurl = \"a\\q\"\n", AT + "3:10: invalid string: unknown escape sequence '\\q'"},
        BadFile{"open_table_header", "[alerts\n", AT + "1:8: unclosed table header: its ] is missing"},
        BadFile{"not_a_number", "max_rows = 5x\n", AT + "1:13: invalid decimal integer: expected digit, saw 'x'"},
        BadFile{"integer_beyond_64_bits", "max_rows = 99999999999999999999\n",
                AT + "1:12: invalid decimal integer: '99999999999999999999' is not representable in 64 bits"},
        BadFile{"integer_beyond_64_bits_in_an_array", "[watchlist]\n\"\u00e9\" = [1, 99999999999999999999]\n",
                AT + "2:11: invalid decimal integer: '99999999999999999999' is not representable in 64 bits"},
        BadFile{"not_utf8", "\n\n  url = \"\xff\"\n", AT + "3:9: encountered invalid utf-8 sequence"}),
    [](const ::testing::TestParamInfo<BadFile>& param_info) { return param_info.param.name; });

// An unknown name gets either the one similar key or the full list, never both. The column is that
// of the name, so 2 inside [sounds] and 3 inside [[signals]]. A dotted key opens a section, which
// is why urls.main is told as section urls. alertz is one letter away from both alert and alerts,
// and alert is the one told. Control characters in a key are printed as \x1B and the like, so that
// a message can't send commands to the terminal.
INSTANTIATE_TEST_SUITE_P(
    UnknownKeys, BadFiles,
    ::testing::Values(
        BadFile{"near_url", "urll = \"ws://x\"\n", AT + "1:1: unknown key 'urll'; a similar key exists: 'url'"},
        BadFile{"near_max_rows", "# rows\n  max_row = 5\n",
                AT + "2:3: unknown key 'max_row'; a similar key exists: 'max_rows'"},
        BadFile{"option_spelling", "quic-url = \"quic://x:1\"\n",
                AT + "1:1: unknown key 'quic-url'; a similar key exists: 'quic_url'"},
        BadFile{"variable_spelling", "TAPEWATCHER_THEME = \"light\"\n",
                AT + "1:1: unknown key 'TAPEWATCHER_THEME'; " + KEYS},
        BadFile{"nothing_near", "volume = 5\n", AT + "1:1: unknown key 'volume'; " + KEYS},
        BadFile{"near_colors", "colour = \"red\"\n", AT + "1:1: unknown key 'colour'; a similar key exists: 'colors'"},
        BadFile{"unknown_section", "[sounds]\nbell = true\n", AT + "1:2: unknown section 'sounds'; " + KEYS},
        BadFile{"unknown_array_of_tables", "[[signals]]\nkind = \"new-high\"\n",
                AT + "1:3: unknown section 'signals'; " + KEYS},
        BadFile{"near_section", "[alertz]\nbell = true\n",
                AT + "1:2: unknown section 'alertz'; a similar key exists: 'alert'"},
        BadFile{"dotted_key", "urls.main = \"ws://x\"\n",
                AT + "1:1: unknown section 'urls'; a similar key exists: 'url'"},
        BadFile{"control_characters_escaped", "\"max_rows\\u001b[2J\" = 5\n",
                AT + "1:1: unknown key 'max_rows\\x1B[2J'; a similar key exists: 'max_rows'"},
        // The first fault in the file is told, whatever the order of the keys' names.
        BadFile{"first_in_the_file", "zzz = 1\nurl = 2\n", AT + "1:1: unknown key 'zzz'; " + KEYS},
        BadFile{"first_in_the_file_too", "url = 2\nzzz = 1\n", AT + "1:7: url must be a string, not an integer"}),
    [](const ::testing::TestParamInfo<BadFile>& param_info) { return param_info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Values, BadFiles,
    ::testing::Values(
        BadFile{"url_integer", "url = 1\n", AT + "1:7: url must be a string, not an integer"},
        BadFile{"url_table", "[url]\n", AT + "1:1: url must be a string, not a table"},
        BadFile{"protocol_boolean", "protocol = true\n", AT + "1:12: protocol must be a string, not a boolean"},
        BadFile{"quic_url_array", "quic_url = [\"a\"]\n", AT + "1:12: quic_url must be a string, not an array"},
        BadFile{"api_key_integer", "api_key = 5\n", AT + "1:11: api_key must be a string, not an integer"},
        BadFile{"theme_date", "theme = 2026-12-16\n", AT + "1:9: theme must be a string, not a date"},
        BadFile{"log_inline_table", "log = { path = \"x\" }\n", AT + "1:7: log must be a string, not a table"},
        BadFile{"record_float", "record = 1.5\n", AT + "1:10: record must be a string, not a floating-point number"},
        BadFile{"max_rows_text", "max_rows = \"50\"\n", AT + "1:12: max_rows must be an integer, not a string"},
        BadFile{"max_rows_float", "max_rows = 50.0\n",
                AT + "1:12: max_rows must be an integer, not a floating-point number"},
        BadFile{"max_rows_negative", "max_rows = -1\n", AT + "1:12: max_rows must be 0 or more, not -1"},
        BadFile{"nul_in_text", "url = \"ws://x\\u0000y\"\n", AT + "1:7: url must not hold a NUL character"},
        BadFile{"home_unknown", "log = \"~/tw.log\"\n", AT + "1:7: log starts with ~/, but HOME is not set", 0600,
                std::nullopt},
        BadFile{"home_empty", "record = \"~/r\"\n", AT + "1:10: record starts with ~/, but HOME is not set", 0600, ""}),
    [](const ::testing::TestParamInfo<BadFile>& param_info) { return param_info.param.name; });

// Elements are numbered from 0 and told at their own column. In ["A", "B", "A"] the second A is
// element 2 at column 22, and the repeat is the one reported, not the first use. Names inside the
// section carry its prefix, as in watchlist.symbols.
INSTANTIATE_TEST_SUITE_P(
    Watchlist, BadFiles,
    ::testing::Values(BadFile{"not_a_table", "watchlist = [\"A\"]\n",
                              AT + "1:13: watchlist must be a table ([watchlist]), not an array"},
                      BadFile{"symbols_text", "[watchlist]\nsymbols = \"AAPL\"\n",
                              AT + "2:11: watchlist.symbols must be an array of strings, not a string"},
                      BadFile{"element_integer", "[watchlist]\nsymbols = [\"A\", 5]\n",
                              AT + "2:17: watchlist.symbols[1] must be a string, not an integer"},
                      BadFile{"element_blank", "[watchlist]\nsymbols = [\"BRK B\"]\n",
                              AT + "2:12: watchlist.symbols[0] is not a symbol: a blank"},
                      BadFile{"element_empty", "[watchlist]\nsymbols = [\"\"]\n",
                              AT + "2:12: watchlist.symbols[0] is not a symbol: an empty symbol"},
                      BadFile{"element_control", "[watchlist]\nsymbols = [\"A\\u001b\"]\n",
                              AT + "2:12: watchlist.symbols[0] is not a symbol: a control character"},
                      BadFile{"element_twice", "[watchlist]\nsymbols = [\"A\", \"B\", \"A\"]\n",
                              AT + "2:22: watchlist.symbols[2] is given twice: A"},
                      BadFile{"unknown_key", "[watchlist]\nsymbol = []\n",
                              AT + "2:1: unknown key 'watchlist.symbol'; a similar key exists: 'watchlist.symbols'"}),
    [](const ::testing::TestParamInfo<BadFile>& param_info) { return param_info.param.name; });

// The middle of a message: rows put the key in front and the refused value, in quotes, behind.
const std::string COLOR_VALUES =
    "must be \"#rrggbb\" or the name of a terminal colour such as \"red\" or "
    "\"bright-blue\", not ";

// A hex colour needs the # and exactly six digits, so #56b4e with five is refused. Names must be
// in lower case, unlike hex digits, and orange isn't one of them although a preset has it in its
// name. A similar key is told with its prefix, colors.preset, while the list of keys gives the
// bare names.
INSTANTIATE_TEST_SUITE_P(
    Colors, BadFiles,
    ::testing::Values(
        BadFile{"not_a_table", "colors = \"blue-orange\"\n",
                AT + "1:10: colors must be a table ([colors]), not a string"},
        BadFile{"preset_unknown", "[colors]\npreset = \"deuteranopia\"\n",
                AT + "2:10: colors.preset must be \"default\" or \"blue-orange\", not \"deuteranopia\""},
        BadFile{"preset_integer", "[colors]\npreset = 2\n",
                AT + "2:10: colors.preset must be a string, not an integer"},
        BadFile{"up_short_hex", "[colors]\nup = \"#56b4e\"\n", AT + "2:6: colors.up " + COLOR_VALUES + "\"#56b4e\""},
        BadFile{"up_without_hash", "[colors]\nup = \"56b4e9\"\n", AT + "2:6: colors.up " + COLOR_VALUES + "\"56b4e9\""},
        BadFile{"down_not_a_terminal_name", "[colors]\nup = \"blue\"\ndown = \"orange\"\n",
                AT + "3:8: colors.down " + COLOR_VALUES + "\"orange\""},
        BadFile{"down_upper_case_name", "[colors]\ndown = \"Red\"\n",
                AT + "2:8: colors.down " + COLOR_VALUES + "\"Red\""},
        BadFile{"down_array", "[colors]\ndown = [255, 0, 0]\n", AT + "2:8: colors.down must be a string, not an array"},
        BadFile{"escaped", "[colors]\nup = \"\\u001b[31m\"\n", AT + "2:6: colors.up " + COLOR_VALUES + "\"\\x1B[31m\""},
        BadFile{"unknown_key", "[colors]\ngain = \"blue\"\n",
                AT + "2:1: unknown key 'colors.gain'; the keys are: preset, up, down"},
        BadFile{"near_key", "[colors]\npresets = \"blue-orange\"\n",
                AT + "2:1: unknown key 'colors.presets'; a similar key exists: 'colors.preset'"}),
    [](const ::testing::TestParamInfo<BadFile>& param_info) { return param_info.param.name; });

// The reader's texts as toml++ 3.3 (Debian 12) and 3.4 (Debian 13) word them: each known fault reads
// the same in both, and a text no row knows keeps the reader's words.
TEST(SyntaxFaultText, KnownFaultsInTheUsersWordsOthersInTheReaders) {
    const std::string unclosed = "unclosed string: its closing quote is missing";
    // The descriptions are passed in by hand rather than taken from the reader, so both releases'
    // wordings are checked whichever one the tests are built with.
    const struct {
        const char* description;
        // The character at the place of the fault, or no value at the end of the file. It can
        // decide the outcome: the same 3.3 description means an unclosed string with a line feed
        // here, but stays a control character fault with \x01.
        std::optional<char> at;
        // For a fault no rule knows, "Error while parsing X: Y" turns into "invalid X: Y". A text
        // without that opening only gets a small first letter, since it follows the place in the
        // line. Control characters from the file are escaped here too.
        std::string expected;
    } cases[] = {
        // 3.3
        {"Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited",
         '\n', unclosed},
        {"Error while parsing literal string: control characters other than TAB (U+0009) are explicitly prohibited",
         '\r', unclosed},
        {"Error while parsing string: encountered end-of-file", std::nullopt, unclosed},
        // 3.4, which says what it saw
        {"Error while parsing string: unescaped control characters other than TAB (U+0009) are prohibited, saw '\\n'",
         '\n', unclosed},
        {"Error while parsing literal string: control characters other than TAB (U+0009) are prohibited, saw '\\n'",
         '\n', unclosed},
        // A control character inside a string is not an unclosed one: the reader's words, in either release.
        {"Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited",
         '\x01', "invalid string: unescaped control characters other than TAB (U+0009) are explicitly prohibited"},
        {"Error while parsing string: unescaped control characters other than TAB (U+0009) are prohibited, saw "
         "'\\u0001'",
         '\x01', "invalid string: unescaped control characters other than TAB (U+0009) are prohibited, saw '\\u0001'"},
        {"Error while parsing array: encountered end-of-file", std::nullopt,
         "unclosed array: its closing ] is missing"},
        {"Error while parsing inline table: expected key or closing '}', saw '\\n'", '\n',
         "unclosed inline table: its closing } is missing"},
        {"Error while parsing inline table: expected comma or closing '}', saw '\\n'", '\n',
         "unclosed inline table: its closing } is missing"},
        {"Error while parsing table header: expected ']', saw '\\n'", '\n', "unclosed table header: its ] is missing"},
        {"Error while parsing key-value pair: cannot redefine existing string 'url'", 'x', "'url' is given twice"},
        {"Error while parsing table header: cannot redefine existing table 'alerts'", '[', "'alerts' is given twice"},
        {"Error while parsing key-value pair: expected value, saw '\\n'", '\n', "the value after = is missing"},
        {"Error while parsing key-value pair: expected '=', saw '\"'", '"', "= and a value must follow the key"},
        {"Error while parsing value: could not determine value type", 'l',
         "not a value: a text is written in quotes, \"like this\""},
        {"Error while parsing key-value pair: expected a comment or whitespace, saw '6'", '6',
         "more after the value: a line holds one key = value, then a # comment if any"},
        {"Error while parsing key-value pair: expected a comment or line break, saw '6'", '6',
         "more after the value: a line holds one key = value, then a # comment if any"},
        // Unknown: the reader's words, read after the place.
        {"Error while parsing decimal integer: leading zeroes are prohibited", '5',
         "invalid decimal integer: leading zeroes are prohibited"},
        {"Encountered invalid UTF-8 sequence", '\xff', "encountered invalid UTF-8 sequence"},
        {"Error while parsing string: unknown escape sequence '\\q'", 'q',
         "invalid string: unknown escape sequence '\\q'"},
        {"Error while parsing string: \x1b[2J", 'x', "invalid string: \\x1B[2J"},
    };
    for (const auto& c : cases) {
        // The description is printed on a failure because the rows have no names. EXPECT rather
        // than ASSERT lets the remaining rows run.
        EXPECT_EQ(syntax_fault_text(c.description, c.at), c.expected) << c.description;
    }
}

// doc/config.md names every preset and each of the 16 colour names, in the terminal's order, and the
// file reads each as the docs say.
TEST(ColorNames, TheDocsNameEachAndTheFileTakesIt) {
    // A file that can't be opened gives an empty text, and the ASSERT on the opening sentence
    // below then fails.
    std::ifstream in(testing::in_build_tree(SOURCE_DIR) + "/doc/config.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string doc = text.str();
    const std::size_t start = doc.find("The 16 names are");
    ASSERT_NE(start, std::string::npos);
    // The search starts at the sentence that introduces the list, so a colour mentioned earlier in
    // the document doesn't count.
    std::size_t at = start;
    for (std::size_t i = 0; i < COLOR_NAMES.size(); ++i) {
        const std::string name = "`" + std::string(COLOR_NAMES[i]) + "`";
        // Each search starts where the last name was found, which is what proves the order. The
        // backticks on both sides keep red from being found inside bright-red.
        at = doc.find(name, at);
        // Must stop the test: a search that starts at npos finds nothing, so one missing name
        // would make all later ones fail as well.
        ASSERT_NE(at, std::string::npos) << name << " in its order";
        const Config c =
            parse_config("[colors]\nup = \"" + std::string(COLOR_NAMES[i]) + "\"\n", ConfigSource{PATH, 0600, HOME});
        // The index in COLOR_NAMES is the colour's number, so moving a name there changes what a
        // config file means.
        EXPECT_EQ(c.colors.up, std::optional<UserColor>(NamedColor{static_cast<std::uint8_t>(i)}));
    }
    for (const std::string_view preset : COLOR_PRESETS) {
        // Presets are looked for with their double quotes inside the backticks, anywhere in the
        // document and in any order.
        EXPECT_NE(doc.find("`\"" + std::string(preset) + "\"`"), std::string::npos) << preset;
        const Config c =
            parse_config("[colors]\npreset = \"" + std::string(preset) + "\"\n", ConfigSource{PATH, 0600, HOME});
        EXPECT_EQ(c.colors.preset, std::optional<std::string>(preset));
    }
}

// The advice that ends the messages about file modes. It is built from PATH, so it only fits rows
// that keep the default path.
const std::string FIX = "; make it private: chmod 600 " + PATH;

// Modes 0644, 0640 and 0604 are told as readable by others, 0620 and 0602 as changeable. The place
// is that of the key, not of its value. A file of another user is refused even with mode 0600, and
// without the chmod advice. Only the path inside the command is quoted for the shell, where it's
// becomes 'it'\''s'; at the start of the line it stays plain, apart from escaped control
// characters.
INSTANTIATE_TEST_SUITE_P(
    KeyInAFileOthersCanUse, BadFiles,
    ::testing::Values(
        BadFile{"world_readable", "url = \"ws://x\"\n\napi_key = \"s3cret\"\n",
                AT + "3:1: api_key is in a file that other users can read (mode 0644)" + FIX, 0644},
        BadFile{"group_readable", "api_key = \"s3cret\"\n",
                AT + "1:1: api_key is in a file that other users can read (mode 0640)" + FIX, 0640},
        BadFile{"other_readable", "api_key = \"s3cret\"\n",
                AT + "1:1: api_key is in a file that other users can read (mode 0604)" + FIX, 0604},
        BadFile{"group_writable", "api_key = \"s3cret\"\n",
                AT + "1:1: api_key is in a file that other users can change (mode 0620)" + FIX, 0620},
        BadFile{"other_writable", "api_key = \"s3cret\"\n",
                AT + "1:1: api_key is in a file that other users can change (mode 0602)" + FIX, 0602},
        BadFile{"owned_by_another_user", "url = \"ws://x\"\napi_key = \"s3cret\"\n",
                AT + "2:1: api_key is in a file owned by another user", 0600, HOME, PATH, true},
        BadFile{"path_quoted_for_the_shell", "api_key = \"s3cret\"\n",
                "/tmp/it's mine/c.toml:1:1: api_key is in a file that other users can read (mode 0644); make it "
                "private: chmod 600 '/tmp/it'\\''s mine/c.toml'",
                0644, HOME, "/tmp/it's mine/c.toml"},
        BadFile{"path_escaped", "zzz = 1\n", "/tmp/a\\x1B]0;b/c.toml:1:1: unknown key 'zzz'; " + KEYS, 0600, HOME,
                "/tmp/a\x1b]0;b/c.toml"}),
    [](const ::testing::TestParamInfo<BadFile>& param_info) { return param_info.param.name; });

// load_config: the file at its place, read from the disk.

void write_file(const std::string& path, const std::string& text, mode_t mode) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode changes. An existing file is emptied and rewritten, and keeps its owner.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // The umask can take bits away from a new file, so the exact mode is set afterwards. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Turns the outcome of load_config into a text to compare. If nothing is thrown it gives
// "accepted", which matches no expected error and reads clearly in the failure.
std::string error_of(const XdgEnv& env) {
    try {
        load_config(env);
    } catch (const ConfigError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(LoadConfig, ReadsTheFileAtItsPlace) {
    test::TempDir dir;
    ASSERT_EQ(::mkdir((dir / "tapewatcher").c_str(), 0700), 0);
    const std::string path = dir / "tapewatcher/config.toml";
    // Mode 0644 is fine here because the text has no api_key.
    write_file(path, "url = \"ws://127.0.0.1:1/x\"\nlog = \"~/tw.log\"\n", 0644);
    XdgEnv env;
    // With both folders set, the file is found under config_home; home serves here only to expand
    // ~/ in log.
    env.config_home = dir.path();
    env.home = "/home/u";
    Config expected;
    expected.path = path;
    expected.url = "ws://127.0.0.1:1/x";
    expected.log = "/home/u/tw.log";
    EXPECT_EQ(load_config(env), expected);
}

// The steps share one env and add to it: config_home goes before home, and config before both.
// Keep the order, since each later step relies on its field winning over those already set.
TEST(LoadConfig, AMissingFileIsAnErrorOnlyWhenNamed) {
    test::TempDir dir;
    ASSERT_EQ(::mkdir((dir / "tapewatcher").c_str(), 0700), 0);
    write_file(dir / "not-a-folder", "", 0600);
    XdgEnv env;
    env.home = dir.path();
    // Equal to Config{} means that path stays unset too: a file that isn't there leaves no trace.
    EXPECT_EQ(load_config(env), Config{}) << "no ~/.config/tapewatcher/config.toml";
    // The path now runs through a regular file, so opening it fails with a different error than
    // for a missing file. It must count as missing all the same.
    env.config_home = dir / "not-a-folder";
    EXPECT_EQ(load_config(env), Config{}) << "a file where a folder would be";
    env.config = "";
    EXPECT_EQ(load_config(env), Config{}) << "TAPEWATCHER_CONFIG set and empty: no file";
    env.config = dir / "missing.toml";
    // A file named outright must exist, so the same absence that was accepted above is now an
    // error, with the system's reason at its end.
    EXPECT_EQ(error_of(env),
              dir / "missing.toml: cannot open the config file named by TAPEWATCHER_CONFIG: No such file or directory");
    EXPECT_EQ(load_config(XdgEnv{}), Config{}) << "nowhere to look";
}

TEST(LoadConfig, OnlyARegularFileOfSensibleSize) {
    test::TempDir dir;
    XdgEnv env;
    // A folder can be opened for reading on Linux, so a successful open alone doesn't show that
    // there is a file to read.
    env.config = dir.path();
    EXPECT_EQ(error_of(env), dir.path() + ": the config file is not a regular file");
    // A FIFO without a writer would block a plain open.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    env.config = fifo;
    EXPECT_EQ(error_of(env), fifo + ": the config file is not a regular file");
    const std::string big = dir / "big.toml";
    // One byte too many: 1,048,576 signs and a line feed make 1,048,577.
    write_file(big, std::string(1 << 20, '#') + "\n", 0600);
    env.config = big;
    EXPECT_EQ(error_of(env), big + ": the config file is larger than 1 MiB, more than any config needs");
    // Exactly at the limit: 1 + 1,048,574 + 1 = 1,048,576 bytes. The whole text is one comment, so
    // the size alone decides whether it is accepted.
    write_file(big, "#" + std::string((1 << 20) - 2, ' ') + "\n", 0600);
    EXPECT_EQ(load_config(env).path, big) << "1 MiB exactly is read";
}

// The mode that counts is the file's own, behind a symbolic link too.
TEST(LoadConfig, AKeyNeedsAPrivateFile) {
    test::TempDir dir;
    const std::string real = dir / "real.toml";
    const std::string link = dir / "config.toml";
    write_file(real, "api_key = \"s3cret\"\n", 0644);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    XdgEnv env;
    env.config = link;
    // The message and the chmod advice name the link, the path the user gave. The command still
    // works, because chmod follows a symbolic link to the file behind it.
    EXPECT_EQ(error_of(env), link +
                                 ":1:1: api_key is in a file that other users can read (mode 0644); make it "
                                 "private: chmod 600 " +
                                 link);
    // Only the real file's mode changes, and the same link is then accepted.
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    EXPECT_EQ(load_config(env).api_key, std::optional<std::string>("s3cret"));
}

// Root reads a private file of any user's, and that user could change the key's server.
TEST(LoadConfig, AKeyInAFileOwnedByAnotherUserIsRefused) {
    // Without root the chown below would fail, so the test is skipped rather than reported as
    // broken.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    test::TempDir dir;
    const std::string path = dir / "config.toml";
    // Mode 0600 leaves the owner as the only possible reason for the refusal. The error names the
    // owner and not the mode.
    write_file(path, "api_key = \"s3cret\"\n", 0600);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    XdgEnv env;
    env.config = path;
    EXPECT_EQ(error_of(env), path + ":1:1: api_key is in a file owned by another user");
    // Rewriting keeps the other owner, so this shows that the owner matters only when the file
    // holds a key.
    write_file(path, "url = \"ws://x\"\n", 0600);
    EXPECT_EQ(load_config(env).url, std::optional<std::string>("ws://x")) << "a file without a key is read";
}

}  // namespace
}  // namespace tw
