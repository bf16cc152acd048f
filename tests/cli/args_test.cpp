/*
 * Checks the way from the words of a command line to the settings the program runs with.
 * parse_args gives either a CommandLine, which holds just what was typed, or a ParseExit with a
 * status and the texts to print; resolve_settings puts that command line over the environment, the
 * config file and the built-in defaults. Most tests are tables run through helpers that build argv
 * and the expected messages, so whole texts are compared. The host and version expected in them
 * come from the build tree's CMakeCache.txt. The last tests blank the key in argv, which has to
 * come after parsing.
 */
#include "cli/args.hpp"
#include "cli/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/build_tree.hpp"
#include "base/version.hpp"

namespace tw {
namespace {

// A setting of the build as its configuration wrote it in CMakeCache.txt: a channel apart from the
// definitions the sources were compiled with, so that a value lost or changed on its way into the
// program shows here.
std::string configured(const std::string& name) {
    // A cache entry has the form NAME:TYPE=VALUE. Matching the name with its colon keeps a longer
    // name that begins the same way from being taken.
    std::ifstream cache(testing::build_tree() / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);)
        if (line.starts_with(name + ":")) {
            // The first equals sign ends the type, so a value that has one itself is returned
            // whole.
            const auto equals = line.find('=');
            if (equals != std::string::npos) return line.substr(equals + 1);
        }
    return "<" + name + " is not in the build tree's CMakeCache.txt>";  // compared, it fails the test
}

// Constants in one source file are initialised from top to bottom, so HOST has to stand above
// whatever uses it during that phase.
const std::string HOST = configured("TW_DEFAULT_HOST");
// Begins with a line feed to leave an empty line after what comes before it; USAGE does the same.
// The helpers for expected errors rely on this when they join the parts.
const std::string HINT = "\nFor more information, try '--help'.\n";
const std::string USAGE = "\nUsage: tapewatcher [OPTIONS]\n";

// The pointers go into the caller's strings, so words and argv0 must live as long as the result is
// used. No null pointer follows the last word, so the count has to be passed along and obeyed.
std::vector<const char*> argv_of(const std::vector<std::string>& words, const std::string& argv0) {
    std::vector<const char*> argv{argv0.c_str()};
    for (const auto& w : words) argv.push_back(w.c_str());
    return argv;
}

// The default argv0 is a full path, so each test that expects the name tapewatcher also checks
// that the folders are dropped. The argv built here is gone when the result is looked at, so the
// result has to own its texts.
ParseResult parse(const std::vector<std::string>& words, const std::string& argv0 = "/usr/local/bin/tapewatcher") {
    const std::vector<const char*> argv = argv_of(words, argv0);
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

// The environment of the test runner never reaches these cases: the variables are given explicitly.
std::variant<Settings, ParseExit> resolve(const std::vector<std::string>& words, const SettingsEnv& env = {},
                                          const Config& file = {}) {
    const std::string argv0 = "tapewatcher";  // argv points into it: it must outlive the call
    const std::vector<const char*> argv = argv_of(words, argv0);
    return resolve_settings(static_cast<int>(argv.size()), argv.data(), env, file);
}

// nullopt stands for a variable that is not set, an empty string for one set to nothing. The two
// give different results, so the difference is kept.
SettingsEnv key_env(std::optional<std::string> key) {
    SettingsEnv env;
    env.api_key = std::move(key);
    return env;
}

// Written out by hand rather than taken from default_args(), so that a later test can compare the
// two. Members not named here keep what Args starts with.
Args defaults() {
    Args a;
    a.url = "wss://" + HOST + "/api/ws/scanner";
    a.max_rows = 50;
    a.protocol = "ws";
    a.quic_url = "quic://" + HOST + ":4433";
    return a;
}

// The full help, with the program's name and the build's host filled in. It is compared byte for
// byte, so a change to an option's wording, order or spacing has to be made here as well.
// --print-tabs is accepted by the parser but has no line in the help.
std::string help_text(const std::string& program) {
    return "Terminal UI for Quorvalen market scanner\n"
           "\n"
           "Usage: " +
           program +
           " [OPTIONS]\n"
           "\n"
           "Options:\n"
           "      --url <URL>            WebSocket URL (quorvalen-api or direct tickwright) [default: wss://" +
           HOST +
           "/api/ws/scanner]\n"
           "      --max-rows <MAX_ROWS>  [default: 50]\n"
           "      --protocol <PROTOCOL>  Transport protocol: \"ws\" or \"quic\" [default: ws]\n"
           "      --quic-url <QUIC_URL>  QUIC endpoint URL [default: quic://" +
           HOST +
           ":4433]\n"
           "      --api-key <API_KEY>    API key for quorvalen-api authentication [env: TAPEWATCHER_API_KEY]\n"
           "      --print <TAB>          Print the rows of a tab once and exit, without a terminal: its number (1-9), "
           "its name, or watchlist\n"
           "      --format <FORMAT>      The form --print writes: csv, json or text [default: text]\n"
           "  -h, --help                 Print help\n"
           "  -V, --version              Print version\n";
}

// Both addresses are built from the one configured host, so changing that setting has to move the
// two together.
TEST(DefaultAddresses, ShareTheBuildHost) {
    EXPECT_EQ(default_url(), "wss://" + HOST + "/api/ws/scanner");
    EXPECT_EQ(default_quic_url(), "quic://" + HOST + ":4433");
}

// The revision the build was given, as CTest passes it (TW_EXPECTED_REVISION; the unit does not carry
// it, so that a new commit does not compile it again); run by hand, the one the build compiled in.
std::string expected_revision() {
    // VERSION_LINE calls this while the constants are being initialised, so the variable must
    // already be set when the test program starts.
    const char* revision = getenv("TW_EXPECTED_REVISION");
    return revision != nullptr ? revision : std::string(REVISION);
}

// The version is compared with the cache and the revision with the environment, so neither is
// checked against itself.
TEST(Version, IsTheReleaseAndEightHexDigits) {
    EXPECT_EQ(VERSION, configured("CMAKE_PROJECT_VERSION"));
    const std::string rev(REVISION);
    EXPECT_EQ(rev, expected_revision());
    EXPECT_EQ(VERSION_TEXT, std::string(VERSION) + " (" + rev + ")");
    // An assertion, since the digits are worth checking only at the right length. Upper-case hex
    // would fail the next line.
    ASSERT_EQ(rev.size(), 8u);
    EXPECT_EQ(rev.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The words leave out the program's name, which parse() adds. The expected value holds what was
// typed and no defaults: an option that was not given is nullopt.
struct Accepted {
    std::vector<std::string> words;
    CommandLine given;  // its program is "tapewatcher"
};

class AcceptedArgs : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedArgs, GiveTheseValues) {
    const auto result = parse(GetParam().words);
    // The error text is fetched only when the assertion fails. The result then holds a ParseExit,
    // so the std::get in the message cannot throw.
    ASSERT_TRUE(std::holds_alternative<CommandLine>(result)) << std::get<ParseExit>(result).stderr_text;
    CommandLine expected = GetParam().given;
    // Filled in here so that the table's rows can leave the program empty.
    expected.program = "tapewatcher";
    EXPECT_EQ(std::get<CommandLine>(result), expected);
}

// A command line that gives one option.
CommandLine given(std::optional<std::string> CommandLine::*option, const std::string& value) {
    CommandLine c;
    // The option to set is chosen by a pointer to member. All others stay nullopt, so comparing
    // the whole value also shows that nothing else was set.
    c.*option = value;
    return c;
}
// The row count is a number and not a text, so the pointer type that given() takes cannot point to
// it.
CommandLine rows_given(std::uint64_t rows) {
    CommandLine c;
    c.max_rows = rows;
    return c;
}
constexpr auto URL = &CommandLine::url;
constexpr auto PROTOCOL = &CommandLine::protocol;
constexpr auto KEY = &CommandLine::api_key;

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedArgs,
    ::testing::Values(
        Accepted{{}, {}}, Accepted{{"--url", "ws://127.0.0.1:9000/x"}, given(URL, "ws://127.0.0.1:9000/x")},
        Accepted{{"--url=ws://h/a=b"}, given(URL, "ws://h/a=b")}, Accepted{{"--url="}, given(URL, "")},
        Accepted{{"--url", ""}, given(URL, "")}, Accepted{{"--url", "-"}, given(URL, "-")},
        Accepted{{"--url=--dashes"}, given(URL, "--dashes")}, Accepted{{"--max-rows", "0"}, rows_given(0)},
        Accepted{{"--max-rows", "+7"}, rows_given(7)}, Accepted{{"--max-rows=007"}, rows_given(7)},
        Accepted{{"--max-rows", "18446744073709551615"}, rows_given(18446744073709551615ull)},
        Accepted{{"--protocol", "QUIC"}, given(PROTOCOL, "QUIC")},
        Accepted{{"--protocol=quic"}, given(PROTOCOL, "quic")},
        Accepted{{"--quic-url", "quic://[::1]:4433"}, given(&CommandLine::quic_url, "quic://[::1]:4433")},
        Accepted{{"--api-key", "s3cr=t"}, given(KEY, "s3cr=t")}, Accepted{{"--api-key="}, given(KEY, "")},
        Accepted{{"--api-key", "ключ"}, given(KEY, "ключ")}, Accepted{{"--"}, {}},
        Accepted{{"--print", "gainers", "--format=csv"},
                 {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "gainers", "csv"}},
        Accepted{{"--print", "gainers", "--format", "CSV"},
                 {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "gainers", "csv"}},
        Accepted{{"--print", "gainers", "--format=Json"},
                 {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "gainers", "json"}},
        Accepted{{"--print=9"}, given(&CommandLine::print, "9")},
        Accepted{{"--print-tabs"},
                 [] {
                     // A flag without a value, so neither of the two helpers above can set it.
                     CommandLine c;
                     c.print_tabs = true;
                     return c;
                 }()},
        Accepted{{"--api-key", "k", "--quic-url", "q", "--protocol", "p", "--max-rows", "3", "--url", "u"},
                 {"", "u", 3, "p", "q", "k", std::nullopt, std::nullopt}}));

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. The words are again those after the program's name.
struct Exit {
    std::string name;
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
};

class ExitingArgs : public ::testing::TestWithParam<Exit> {};

// All three parts are compared whole. Help and version go to standard output with status 0, errors
// to standard error with status 2, and the other stream has to stay empty.
TEST_P(ExitingArgs, PrintAndEndWithStatus) {
    const auto& c = GetParam();
    const auto result = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.stdout_text, c.out);
    EXPECT_EQ(exit.stderr_text, c.err);
}

// The value is quoted as it was typed, blanks and signs included, and an empty one shows as two
// quotes side by side.
std::string invalid(const std::string& value, const std::string& reason) {
    return "error: invalid value '" + value + "' for '--max-rows <MAX_ROWS>': " + reason + "\n" + HINT;
}
// Has no usage line, unlike the errors below. A separate word that begins with a dash, such as -5
// or --protocol, is not taken as the value, so the value counts as missing; -5 reaches the number
// check only as --max-rows=-5.
std::string missing(const std::string& option) {
    return "error: a value is required for '" + option + "' but none was supplied\n" + HINT;
}
// The tip appears when some option's name is close enough: --urll suggests --url and --verison
// suggests --version, while --zzz suggests nothing. Case is not forgiven, so --URL gets no tip. A
// joined value is left out of the quoted argument.
std::string unexpected(const std::string& arg, const std::string& tip = "") {
    return "error: unexpected argument '" + arg + "' found\n" +
           (tip.empty() ? "" : "\n  tip: a similar argument exists: '" + tip + "'\n") + USAGE + HINT;
}
// A second use is refused before its value is checked, so --max-rows 1 --max-rows x complains of
// the repetition and not of the x. A second use without any value is reported as missing first.
std::string twice(const std::string& option) {
    return "error: the argument '" + option + "' cannot be used multiple times\n" + USAGE + HINT;
}
// Names no argument and repeats none of the faulty bytes. The words are checked before any of them
// is acted on: --help followed by a bad byte gives this error and not the help.
const std::string BAD_UTF8 = "error: invalid UTF-8 was detected in one or more arguments\n" + USAGE + HINT;
const std::string VERSION_LINE =
    std::string("tapewatcher ") + configured("CMAKE_PROJECT_VERSION") + " (" + expected_revision() + ")\n";
// The number is read from left to right and the first fault decides. 184467440737095516160x is too
// large before the x is reached, while 1x8446744073709551616 fails at its second character. A plus
// with no digits after it is a bad digit, not an empty text.
const std::string DIGIT = "invalid digit found in string";
const std::string EMPTY = "cannot parse integer from empty string";
const std::string LARGE = "number too large to fit in target type";

// The words are taken in order and the first that ends the parse decides. With --url x --help
// --bogus the help is printed and --bogus is not reached; with --bogus --help the error wins. In a
// cluster of short options the first letter counts, so -hV is help and -Vh the version. After a
// bare -- no word is read as an option, and as the program takes no positional arguments, each is
// unexpected, a second -- included.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitingArgs,
    ::testing::Values(
        Exit{"help_long", {"--help"}, 0, help_text("tapewatcher"), ""},
        Exit{"format_unknown",
             {"--print", "1", "--format", "xml"},
             2,
             "",
             "error: invalid value 'xml' for '--format <FORMAT>'\n\n  tip: the forms are: csv, json, text\n" + HINT},
        Exit{"format_without_print",
             {"--format", "json"},
             2,
             "",
             "error: the argument '--format <FORMAT>' needs '--print <TAB>'\n" + USAGE + HINT},
        Exit{"print_twice", {"--print", "1", "--print", "2"}, 2, "", twice("--print <TAB>")},
        Exit{"print_without_tab", {"--print"}, 2, "", missing("--print <TAB>")},
        Exit{"help_short", {"-h"}, 0, help_text("tapewatcher"), ""},
        Exit{"print_tabs_with_a_value",
             {"--print-tabs=1"},
             2,
             "",
             "error: unexpected value '1' for '--print-tabs' found; no more were expected\n" + USAGE + HINT},
        Exit{"help_after_options", {"--url", "x", "--help", "--bogus"}, 0, help_text("tapewatcher"), ""},
        Exit{"help_in_cluster", {"-hV"}, 0, help_text("tapewatcher"), ""},
        Exit{"version_long", {"--version"}, 0, VERSION_LINE, ""}, Exit{"version_short", {"-V"}, 0, VERSION_LINE, ""},
        Exit{"version_in_cluster", {"-Vh"}, 0, VERSION_LINE, ""},
        Exit{"help_with_value",
             {"--help=yes"},
             2,
             "",
             "error: unexpected value 'yes' for '--help' found; no more were expected\n" + USAGE + HINT},
        Exit{"rows_exponent", {"--max-rows", "1e3"}, 2, "", invalid("1e3", DIGIT)},
        Exit{"rows_hex", {"--max-rows", "0x10"}, 2, "", invalid("0x10", DIGIT)},
        Exit{"rows_too_large", {"--max-rows", "18446744073709551616"}, 2, "", invalid("18446744073709551616", LARGE)},
        Exit{"rows_far_too_large",
             {"--max-rows=99999999999999999999999"},
             2,
             "",
             invalid("99999999999999999999999", LARGE)},
        Exit{"rows_overflow_before_bad_digit",
             {"--max-rows=184467440737095516160x"},
             2,
             "",
             invalid("184467440737095516160x", LARGE)},
        Exit{"rows_bad_digit_before_overflow",
             {"--max-rows=1x8446744073709551616"},
             2,
             "",
             invalid("1x8446744073709551616", DIGIT)},
        Exit{"rows_empty_joined", {"--max-rows="}, 2, "", invalid("", EMPTY)},
        Exit{"rows_empty_separate", {"--max-rows", ""}, 2, "", invalid("", EMPTY)},
        Exit{"rows_plus_alone", {"--max-rows", "+"}, 2, "", invalid("+", DIGIT)},
        Exit{"rows_two_plus", {"--max-rows", "++1"}, 2, "", invalid("++1", DIGIT)},
        Exit{"rows_negative_joined", {"--max-rows=-5"}, 2, "", invalid("-5", DIGIT)},
        Exit{"rows_blank", {"--max-rows", " 5"}, 2, "", invalid(" 5", DIGIT)},
        Exit{"rows_trailing_blank", {"--max-rows", "5 "}, 2, "", invalid("5 ", DIGIT)},
        Exit{"rows_fraction", {"--max-rows", "5.0"}, 2, "", invalid("5.0", DIGIT)},
        Exit{"rows_fullwidth_digit", {"--max-rows", "５"}, 2, "", invalid("５", DIGIT)},
        Exit{"rows_negative_separate_is_no_value", {"--max-rows", "-5"}, 2, "", missing("--max-rows <MAX_ROWS>")},
        Exit{"url_missing_at_end", {"--url"}, 2, "", missing("--url <URL>")},
        Exit{"url_missing_before_option", {"--url", "--protocol", "ws"}, 2, "", missing("--url <URL>")},
        Exit{"key_missing_before_escape", {"--api-key", "--"}, 2, "", missing("--api-key <API_KEY>")},
        Exit{"quic_url_missing", {"--quic-url"}, 2, "", missing("--quic-url <QUIC_URL>")},
        Exit{"protocol_missing", {"--protocol"}, 2, "", missing("--protocol <PROTOCOL>")},
        Exit{"short_u", {"-u"}, 2, "", unexpected("-u")}, Exit{"short_m_cluster", {"-mx"}, 2, "", unexpected("-m")},
        Exit{"short_non_ascii", {"-é"}, 2, "", unexpected("-é")},
        Exit{"tip_url", {"--urll"}, 2, "", unexpected("--urll", "--url")},
        Exit{"tip_url_joined", {"--urll=ws://x"}, 2, "", unexpected("--urll", "--url")},
        Exit{"tip_max_rows", {"--max-row", "5"}, 2, "", unexpected("--max-row", "--max-rows")},
        Exit{"tip_protocol", {"--protocl", "ws"}, 2, "", unexpected("--protocl", "--protocol")},
        Exit{"tip_quic_url", {"--quic_url", "x"}, 2, "", unexpected("--quic_url", "--quic-url")},
        Exit{"tip_api_key", {"--apikey=x"}, 2, "", unexpected("--apikey", "--api-key")},
        Exit{"tip_version", {"--verison"}, 2, "", unexpected("--verison", "--version")},
        Exit{"no_tip_far", {"--zzz"}, 2, "", unexpected("--zzz")},
        Exit{"no_tip_case", {"--URL", "x"}, 2, "", unexpected("--URL")},
        Exit{"no_tip_empty_name", {"--=x"}, 2, "", unexpected("--")},
        Exit{"error_before_help", {"--bogus", "--help"}, 2, "", unexpected("--bogus")},
        Exit{"positional", {"x"}, 2, "", unexpected("x")},
        Exit{"positional_after_value", {"--url", "a", "b"}, 2, "", unexpected("b")},
        Exit{"dash_alone", {"-"}, 2, "", unexpected("-")}, Exit{"empty_positional", {""}, 2, "", unexpected("")},
        Exit{"after_escape", {"--", "x"}, 2, "", unexpected("x")},
        Exit{"option_after_escape", {"--", "--url", "x"}, 2, "", unexpected("--url")},
        Exit{"help_after_escape", {"--", "--help"}, 2, "", unexpected("--help")},
        Exit{"escape_twice", {"--", "--"}, 2, "", unexpected("--")},
        Exit{"url_twice", {"--url", "a", "--url", "b"}, 2, "", twice("--url <URL>")},
        Exit{"url_twice_joined", {"--url=a", "--url="}, 2, "", twice("--url <URL>")},
        Exit{"rows_twice_before_value_check",
             {"--max-rows", "1", "--max-rows", "x"},
             2,
             "",
             twice("--max-rows <MAX_ROWS>")},
        Exit{"key_twice", {"--api-key=", "--api-key", "k"}, 2, "", twice("--api-key <API_KEY>")},
        Exit{"missing_before_twice", {"--url", "a", "--url"}, 2, "", missing("--url <URL>")},
        Exit{"utf8_lone_byte", {"--url", "\xff"}, 2, "", BAD_UTF8},
        Exit{"utf8_truncated", {"--api-key=ab\xc3"}, 2, "", BAD_UTF8},
        Exit{"utf8_overlong", {"\xc0\xaf"}, 2, "", BAD_UTF8},
        Exit{"utf8_surrogate", {"--protocol", "\xed\xa0\x80"}, 2, "", BAD_UTF8},
        Exit{"utf8_above_range", {"--url", "\xf4\x90\x80\x80"}, 2, "", BAD_UTF8},
        Exit{"utf8_before_help", {"--help", "\xfe"}, 2, "", BAD_UTF8}),
    [](const ::testing::TestParamInfo<Exit>& param_info) { return param_info.param.name; });

// The usage shows the last part of the path the program was started with. A slash at the end is
// ignored, so build/tapewatcher/ gives tapewatcher, and an empty name falls back to tapewatcher.
TEST(Usage, NamesTheFileTheProgramWasStartedAs) {
    const struct {
        std::string argv0;
        std::string program;
    } cases[] = {
        {"/opt/tw/bin/tw-dev", "tw-dev"},
        {"./tapewatcher", "tapewatcher"},
        {"tapewatcher-1", "tapewatcher-1"},
        {"build/tapewatcher/", "tapewatcher"},
        {"", "tapewatcher"},
    };
    for (const auto& c : cases) {
        const auto help = parse({"--help"}, c.argv0);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(help));
        EXPECT_EQ(std::get<ParseExit>(help).stdout_text, help_text(c.program)) << c.argv0;
        // The error texts build their usage line apart from the help, so the name is checked there
        // too.
        const auto error = parse({"x"}, c.argv0);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(error));
        EXPECT_NE(std::get<ParseExit>(error).stderr_text.find("\nUsage: " + c.program + " [OPTIONS]\n"),
                  std::string::npos)
            << c.argv0;
    }
}

// A program can be started with no arguments at all, not even its own name. argv is null here, so
// reading argv[0] without looking at the count first would crash.
TEST(Defaults, AnEmptyArgumentListGivesTheDefaults) {
    const auto parsed = parse_args(0, nullptr);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
    CommandLine none;
    // With no argv[0] to take a name from, the parser uses the fixed one.
    none.program = "tapewatcher";
    EXPECT_EQ(std::get<CommandLine>(parsed), none);
    // The two empty braces are an environment with nothing set and a config with nothing in it,
    // which leaves the built-in defaults.
    const auto resolved = resolve_settings(0, nullptr, {}, {});
    ASSERT_TRUE(std::holds_alternative<Settings>(resolved));
    Settings built_in;
    built_in.args = defaults();
    EXPECT_EQ(std::get<Settings>(resolved), built_in);
}

// The precedence, setting by setting: each of them given in every combination of the layers it has
// comes from the first layer that gives it, else from the built-in default; no other setting changes.
struct SettingLayers {
    // One row describes a setting and how to reach it in each layer, so one loop can test them
    // all. A new setting needs a row here to be covered.
    const char* name;
    const char* option;                            // nullptr: none
    std::optional<std::string> SettingsEnv::*env;  // nullptr: none
    void (*in_file)(Config&, const std::string&);  // gives the file's value
    // Gives the setting back as text whatever its own type, so that one comparison serves every
    // row.
    std::optional<std::string> (*read)(const Settings&);
    // A layer the setting does not have is left empty. It is not used, because the null option or
    // env pointer switches that layer off.
    std::array<std::string, 3> values;  // the command line's, the environment's and the file's
};

// Turns a plain string into the optional that read() returns. A lambda returning the string itself
// would have another return type and would not convert to the function pointer.
std::optional<std::string> text_of(const std::optional<std::string>& v) { return v; }

// Within a row the layers have different values, so the result tells which layer it came from. The
// key is the one setting with all three layers. The address, row and protocol settings have no
// variable, and log, record, theme and colors have no option.
const SettingLayers SETTINGS[] = {
    {"url",
     "--url",
     nullptr,
     [](Config& c, const std::string& v) { c.url = v; },
     [](const Settings& s) { return text_of(s.args.url); },
     {"ws://cli", "", "ws://file"}},
    {"max_rows",
     "--max-rows",
     nullptr,
     [](Config& c, const std::string& v) { c.max_rows = std::stoull(v); },
     [](const Settings& s) { return text_of(std::to_string(s.args.max_rows)); },
     {"1", "", "3"}},
    {"protocol",
     "--protocol",
     nullptr,
     [](Config& c, const std::string& v) { c.protocol = v; },
     [](const Settings& s) { return text_of(s.args.protocol); },
     {"quic", "", "other"}},
    {"quic_url",
     "--quic-url",
     nullptr,
     [](Config& c, const std::string& v) { c.quic_url = v; },
     [](const Settings& s) { return text_of(s.args.quic_url); },
     {"quic://cli:1", "", "quic://file:3"}},
    {"api_key",
     "--api-key",
     &SettingsEnv::api_key,
     [](Config& c, const std::string& v) { c.api_key = v; },
     [](const Settings& s) { return s.args.api_key; },
     {"cli-key", "env-key", "file-key"}},
    {"log",
     nullptr,
     &SettingsEnv::log,
     [](Config& c, const std::string& v) { c.log = v; },
     [](const Settings& s) { return s.log; },
     {"", "/env/log", "/file/log"}},
    {"record",
     nullptr,
     &SettingsEnv::record,
     [](Config& c, const std::string& v) { c.record = v; },
     [](const Settings& s) { return s.record; },
     {"", "/env/rec", "/file/rec"}},
    {"theme",
     nullptr,
     &SettingsEnv::theme,
     [](Config& c, const std::string& v) { c.theme = v; },
     [](const Settings& s) { return s.theme; },
     {"", "light", "dark"}},
    {"colors",
     nullptr,
     &SettingsEnv::colors,
     [](Config& c, const std::string& v) { c.colors.preset = v; },
     [](const Settings& s) { return s.colors; },
     {"", "blue-orange", "default"}},
};

// The colours of a gain and a loss have no variable: they come from the file, whichever preset the
// environment gives.
TEST(Precedence, TheFilesColoursStandOverAnyPreset) {
    Config file;
    // The three members are the preset, the gain's colour and the loss's. The file's preset
    // differs from the one in the environment, so it shows that the preset alone is overridden.
    file.colors = {"default", RgbColor{1, 2, 3}, NamedColor{9}};
    SettingsEnv env;
    env.colors = "blue-orange";
    const auto result = resolve({}, env, file);
    ASSERT_TRUE(std::holds_alternative<Settings>(result));
    const Settings& got = std::get<Settings>(result);
    EXPECT_EQ(got.colors, std::optional<std::string>("blue-orange"));
    EXPECT_EQ(got.up, std::optional<UserColor>(RgbColor{1, 2, 3}));
    EXPECT_EQ(got.down, std::optional<UserColor>(NamedColor{9}));
    // The counterpart: the environment's preset by itself leaves both colours unset and does not
    // fill them in.
    const auto without = resolve({}, env, Config{});
    ASSERT_TRUE(std::holds_alternative<Settings>(without));
    EXPECT_EQ(std::get<Settings>(without).up, std::nullopt);
    EXPECT_EQ(std::get<Settings>(without).down, std::nullopt);
}

TEST(Precedence, CommandLineOverEnvironmentOverFileOverDefault) {
    const auto resolved_default = resolve({});
    ASSERT_TRUE(std::holds_alternative<Settings>(resolved_default));
    // The baseline for the loop below: what each setting is when no layer gives anything.
    const Settings built_in = std::get<Settings>(resolved_default);
    for (const SettingLayers& row : SETTINGS) {
        // The three bits say which layers give a value: 1 the command line, 2 the environment, 4
        // the file. For the key, 6 means environment and file, and env-key is expected; 4 alone
        // gives file-key; 0 gives the default.
        for (unsigned given = 0; given < 8; ++given) {
            // A bit for a layer the setting lacks has no effect, so for url the values 2 and 0
            // test the same thing.
            const bool on_line = (given & 1) != 0 && row.option != nullptr;
            const bool in_env = (given & 2) != 0 && row.env != nullptr;
            const bool in_file = (given & 4) != 0;
            std::vector<std::string> words;
            if (on_line) words = {row.option, row.values[0]};
            SettingsEnv env;
            if (in_env) env.*row.env = row.values[1];
            Config file;
            if (in_file) row.in_file(file, row.values[2]);
            const auto result = resolve(words, env, file);
            ASSERT_TRUE(std::holds_alternative<Settings>(result)) << row.name;
            const Settings& got = std::get<Settings>(result);
            // The order of this chain is the precedence itself: the first layer that gives a value
            // wins.
            const std::optional<std::string> expected = on_line   ? row.values[0]
                                                        : in_env  ? row.values[1]
                                                        : in_file ? row.values[2]
                                                                  : row.read(built_in);
            EXPECT_EQ(row.read(got), expected) << row.name << " given " << given;
            // Each other setting must still have its default, which catches a value written to the
            // wrong member.
            for (const SettingLayers& other : SETTINGS) {
                if (&other != &row) {
                    EXPECT_EQ(other.read(got), other.read(built_in)) << other.name << " moved";
                }
            }
        }
    }
}

struct EnvKeyCase {
    std::string name;
    std::vector<std::string> words;
    // nullopt leaves the variable unset, while an empty text sets it to nothing.
    std::optional<std::string> env;
    std::optional<std::string> key;
};

class KeyFromEnvironment : public ::testing::TestWithParam<EnvKeyCase> {};

TEST_P(KeyFromEnvironment, FillsTheKeyOnlyWhenTheOptionIsAbsent) {
    const auto& c = GetParam();
    const auto result = resolve(c.words, key_env(c.env));
    ASSERT_TRUE(std::holds_alternative<Settings>(result)) << std::get<ParseExit>(result).stderr_text;
    const Args& args = std::get<Settings>(result).args;
    EXPECT_EQ(args.api_key, c.key);
    // With the key taken out of a copy, the rest has to equal the defaults.
    auto others = args;
    others.api_key.reset();
    EXPECT_EQ(others, defaults()) << "the variable changes nothing but the key";
}

// Whether the option was given decides, not whether its value is empty: --api-key= beats env-key
// and leaves an empty key. A variable set to nothing also gives an empty key rather than none. A
// bare -- ends the options but does not stop the variable from being read.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyFromEnvironment,
    ::testing::Values(EnvKeyCase{"absent", {}, std::nullopt, std::nullopt},
                      EnvKeyCase{"empty", {}, "", std::string("")},
                      EnvKeyCase{"set", {}, "env-s3cr=t", std::string("env-s3cr=t")},
                      EnvKeyCase{"set_not_ascii", {}, "ключ", std::string("ключ")},
                      EnvKeyCase{"both_given", {"--api-key", "flag-key"}, "env-key", std::string("flag-key")},
                      EnvKeyCase{"both_given_flag_empty", {"--api-key="}, "env-key", std::string("")},
                      EnvKeyCase{"both_given_env_empty", {"--api-key=flag-key"}, "", std::string("flag-key")},
                      EnvKeyCase{"flag_alone", {"--api-key", "flag-key"}, std::nullopt, std::string("flag-key")},
                      EnvKeyCase{"after_escape", {"--"}, "env-key", std::string("env-key")}),
    [](const ::testing::TestParamInfo<EnvKeyCase>& param_info) { return param_info.param.name; });

// The key is in the environment while the help, the version and several kinds of error are
// printed. The help names the variable and must not show its value.
TEST(KeyFromEnvironment, NeverShowsTheKey) {
    // A text that occurs in none of the messages, so finding it can only mean that the key was
    // printed.
    const std::string secret = "Zq9-secret-key";
    const struct {
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {{"--help"}, 0},          {{"-V"}, 0},
        {{"--bogus"}, 2},         {{"--api-key"}, 2},
        {{"--max-rows", "x"}, 2}, {{"--api-key", "a", "--api-key", "b"}, 2},
        {{"--url", "\xff"}, 2},
    };
    for (const auto& c : cases) {
        const auto result = resolve(c.words, key_env(secret));
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
        const auto& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, c.status);
        EXPECT_EQ(exit.stdout_text.find(secret), std::string::npos) << exit.stdout_text;
        EXPECT_EQ(exit.stderr_text.find(secret), std::string::npos) << exit.stderr_text;
        // The variable changes no output: the same words without it print the same texts.
        EXPECT_EQ(exit, std::get<ParseExit>(resolve(c.words)));
    }
}

TEST(KeyFromEnvironment, InvalidUtf8IsRefusedOnlyWhenTheVariableIsUsed) {
    // The last byte starts a two-byte character whose second byte is missing.
    const std::string bad = "k\xc3";
    const auto used = resolve({}, key_env(bad));
    ASSERT_TRUE(std::holds_alternative<ParseExit>(used));
    // The same text as for a bad argument, so the message does not tell that the variable was the
    // cause.
    EXPECT_EQ(std::get<ParseExit>(used), (ParseExit{2, "", BAD_UTF8}));
    // The option's key is used, so the bad variable must not stop the program. The help ends the
    // run in the same way before the variable matters.
    const auto overridden = resolve({"--api-key", "k"}, key_env(bad));
    ASSERT_TRUE(std::holds_alternative<Settings>(overridden));
    EXPECT_EQ(std::get<Settings>(overridden).args.api_key, std::optional<std::string>("k"));
    const auto help = resolve({"--help"}, key_env(bad));
    ASSERT_TRUE(std::holds_alternative<ParseExit>(help));
    EXPECT_EQ(std::get<ParseExit>(help).status, 0);
}

// The variables are read from the process's own environment, unset told apart from empty.
TEST(SettingsEnvironment, ReadsTheProcessEnvironment) {
    // Ties each variable's name to the member it fills, so two names swapped in the reader would
    // show.
    const struct {
        const char* variable;
        std::optional<std::string> SettingsEnv::*field;
    } variables[] = {{"TAPEWATCHER_API_KEY", &SettingsEnv::api_key},
                     {"TAPEWATCHER_LOG", &SettingsEnv::log},
                     {"TAPEWATCHER_RECORD", &SettingsEnv::record},
                     {"TAPEWATCHER_THEME", &SettingsEnv::theme},
                     {"TAPEWATCHER_COLORS", &SettingsEnv::colors}};
    for (const auto& v : variables) {
        const char* saved = getenv(v.variable);
        // The value is copied, because setenv and unsetenv may invalidate the pointer that getenv
        // returned.
        const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
        // The three states a variable can have. The empty one has to come back as an empty text
        // and not as nullopt.
        const struct { std::optional<std::string> value; } cases[] = {{std::nullopt}, {""}, {"from-env"}};
        for (const auto& c : cases) {
            if (c.value) {
                ASSERT_EQ(setenv(v.variable, c.value->c_str(), 1), 0);
            } else {
                ASSERT_EQ(unsetenv(v.variable), 0);
            }
            EXPECT_EQ(read_settings_env().*v.field, c.value) << v.variable;
        }
        // The environment belongs to the whole process, so the value found at the start is put
        // back for the tests that run later.
        if (restore) {
            setenv(v.variable, restore->c_str(), 1);
        } else {
            unsetenv(v.variable);
        }
    }
}

// The config file's values stand under the options: an option that is given wins over them, the key
// variable wins over the file's key, and the option wins over both.
Config file_layer() {
    // Each value differs from the built-in default, 7 rows against 50 for example, so a file that
    // was ignored would show.
    Config c;
    c.url = "ws://file/url";
    c.max_rows = 7;
    c.protocol = "quic";
    c.quic_url = "quic://file:1";
    c.api_key = "file-key";
    return c;
}

// The values stand in the order of the members of Args, so a member added in between changes what
// they mean. The last two are not set by file_layer() and are what Args has without them.
Args file_args() { return Args{"ws://file/url", 7, "quic", "quic://file:1", "file-key", std::nullopt, "text"}; }

// file_args() with one value changed.
Args file_args_with(std::string Args::*field, const std::string& value) {
    // Works for members that are plain strings. The key is an optional, which this pointer type
    // cannot name, so it has its own helper.
    Args a = file_args();
    a.*field = value;
    return a;
}
Args file_args_with_key(const std::string& key) {
    Args a = file_args();
    a.api_key = key;
    return a;
}

struct LayerCase {
    std::string name;
    std::vector<std::string> words;
    std::optional<std::string> env_key;
    // The whole result is listed, so a layer that changes a setting it should leave alone fails
    // the case too.
    Args expected;
};

class Layers : public ::testing::TestWithParam<LayerCase> {};

// Unlike the table that takes one setting at a time, this starts from a file that gives all five
// values and looks at them together.
TEST_P(Layers, CommandLineOverEnvironmentOverFile) {
    const auto& c = GetParam();
    const auto result = resolve(c.words, key_env(c.env_key), file_layer());
    ASSERT_TRUE(std::holds_alternative<Settings>(result)) << std::get<ParseExit>(result).stderr_text;
    EXPECT_EQ(std::get<Settings>(result).args, c.expected);
}

// A given zero or empty text is a value and not an absence: --max-rows 0 wins over the file's 7,
// --url= over the file's address, and an empty key variable over the file's key. With one option
// given, the other four keep the file's values.
INSTANTIATE_TEST_SUITE_P(
    Table, Layers,
    ::testing::Values(LayerCase{"file_alone", {}, std::nullopt, file_args()},
                      LayerCase{"options_win",
                                {"--url", "ws://cli", "--max-rows", "0", "--protocol", "ws", "--quic-url=quic://cli:2",
                                 "--api-key", "cli-key"},
                                "env-key",
                                {"ws://cli", 0, "ws", "quic://cli:2", "cli-key", std::nullopt, "text"}},
                      LayerCase{"one_option_wins_the_rest_stay",
                                {"--max-rows=+3"},
                                std::nullopt,
                                {"ws://file/url", 3, "quic", "quic://file:1", "file-key", std::nullopt, "text"}},
                      LayerCase{"env_key_over_file_key", {}, "env-key", file_args_with_key("env-key")},
                      LayerCase{"empty_env_key_over_file_key", {}, "", file_args_with_key("")},
                      LayerCase{"empty_option_over_file", {"--url="}, std::nullopt, file_args_with(&Args::url, "")}),
    [](const ::testing::TestParamInfo<LayerCase>& param_info) { return param_info.param.name; });

TEST(Layers, TheHelpShowsTheBuiltInDefaults) {
    // Compares the program's defaults with those written out by hand above.
    EXPECT_EQ(default_args(), defaults());
    // The file says 7 rows and quic, yet the help still has to show 50 and ws, so its text does
    // not depend on the user's config.
    const auto with_file = resolve({"--help"}, {}, file_layer());
    ASSERT_TRUE(std::holds_alternative<ParseExit>(with_file));
    EXPECT_EQ(std::get<ParseExit>(with_file), (ParseExit{0, help_text("tapewatcher"), ""}));
}

// Runs scrub_api_key over a writable copy of the words and returns them.
std::vector<std::string> scrubbed(const std::vector<std::string>& words) {
    // The words are copied into buffers that can be written to, as a real argv can. The pointers
    // are taken after the last buffer is added, so that they refer to the buffers in their final
    // place.
    std::vector<std::vector<char>> storage;
    storage.push_back({'t', 'w', '\0'});
    for (const auto& w : words) {
        storage.emplace_back(w.begin(), w.end());
        // Each buffer needs its own end mark, since argv words are C strings.
        storage.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    scrub_api_key(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> out;
    // Starts at 1 to leave out the program's name. Each word is read up to its end mark, so a key
    // that was cut short or overrun would show as a different length.
    for (std::size_t i = 1; i < argv.size(); ++i) out.emplace_back(argv[i]);
    return out;
}

// Every byte of the key becomes an x, so the length stays: ключ is four letters of two bytes each
// and gives eight. The option's name and the equals sign remain. A similar text in another
// option's value is left alone, and so is whatever follows a bare --.
TEST(ScrubApiKey, OverwritesOnlyTheKey) {
    const struct {
        std::vector<std::string> before;
        std::vector<std::string> after;
    } cases[] = {
        {{"--api-key", "secret"}, {"--api-key", "xxxxxx"}},
        {{"--api-key=secret"}, {"--api-key=xxxxxx"}},
        {{"--api-key="}, {"--api-key="}},
        {{"--url", "ws://h/?api_key=1", "--api-key", "k=v"}, {"--url", "ws://h/?api_key=1", "--api-key", "xxx"}},
        {{"--protocol", "quic", "--api-key=ключ", "--max-rows", "5"},
         {"--protocol", "quic", "--api-key=xxxxxxxx", "--max-rows", "5"}},
        {{"--url", "secret"}, {"--url", "secret"}},
        {{"--", "--api-key=secret"}, {"--", "--api-key=secret"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> result = scrubbed(c.before);
        EXPECT_EQ(result, c.after);
    }
}

TEST(ScrubApiKey, KeyIsKeptInArgsAfterScrubbing) {
    // Plain arrays of characters, because the scrubbing writes into them and string literals must
    // not be written to.
    std::vector<char> opt{'-', '-', 'a', 'p', 'i', '-', 'k', 'e', 'y', '\0'};
    std::vector<char> key{'t', 'o', 'p', '\0'};
    std::vector<char> prog{'t', 'w', '\0'};
    char* argv[] = {prog.data(), opt.data(), key.data()};
    const auto result = parse_args(3, argv);
    // The order matters: parsing has to copy the key out before it is overwritten in place.
    scrub_api_key(3, argv);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(result));
    // If the parsed value still pointed into argv, it would read xxx here instead of top.
    EXPECT_EQ(std::get<CommandLine>(result).api_key, std::optional<std::string>("top"));
    EXPECT_STREQ(argv[2], "xxx");
}

}  // namespace
}  // namespace tw
