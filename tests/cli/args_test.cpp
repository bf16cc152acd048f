#include "cli/args.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.hpp"

namespace tw {
namespace {

const std::string HOST = TW_DEFAULT_HOST;
const std::string HINT = "\nFor more information, try '--help'.\n";
const std::string USAGE = "\nUsage: tapewatcher [OPTIONS]\n";

// The environment of the test runner never reaches these cases: the key variable is given explicitly.
ParseResult parse(std::vector<std::string> words, std::string argv0 = "/usr/local/bin/tapewatcher",
                  std::optional<std::string_view> env_key = std::nullopt) {
    std::vector<const char*> argv{argv0.c_str()};
    for (const auto& w : words) argv.push_back(w.c_str());
    return parse_args(static_cast<int>(argv.size()), argv.data(), env_key);
}

Args defaults() {
    Args a;
    a.url = "wss://" + HOST + "/api/ws/scanner";
    a.max_rows = 50;
    a.protocol = "ws";
    a.quic_url = "quic://" + HOST + ":4433";
    return a;
}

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

TEST(DefaultAddresses, ShareTheBuildHost) {
    EXPECT_EQ(default_url(), "wss://" + HOST + "/api/ws/scanner");
    EXPECT_EQ(default_quic_url(), "quic://" + HOST + ":4433");
}

// The revision the build was given, as CTest passes it (TW_EXPECTED_REVISION; the unit does not carry
// it, so that a new commit does not compile it again); run by hand, the one the build compiled in.
std::string expected_revision() {
    const char* revision = getenv("TW_EXPECTED_REVISION");
    return revision != nullptr ? revision : std::string(REVISION);
}

TEST(Version, IsTheReleaseAndEightHexDigits) {
    EXPECT_EQ(VERSION, TW_VERSION);
    const std::string rev(REVISION);
    EXPECT_EQ(rev, expected_revision());
    EXPECT_EQ(VERSION_TEXT, std::string(VERSION) + " (" + rev + ")");
    ASSERT_EQ(rev.size(), 8u);
    EXPECT_EQ(rev.find_first_not_of("0123456789abcdef"), std::string::npos);
}

struct Accepted {
    std::vector<std::string> words;
    Args (*expected)();
};

class AcceptedArgs : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedArgs, GiveTheseValues) {
    const auto result = parse(GetParam().words);
    ASSERT_TRUE(std::holds_alternative<Args>(result)) << std::get<ParseExit>(result).stderr_text;
    EXPECT_EQ(std::get<Args>(result), GetParam().expected());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedArgs,
    ::testing::Values(Accepted{{}, defaults},
                      Accepted{{"--url", "ws://127.0.0.1:9000/x"},
                               [] {
                                   auto a = defaults();
                                   a.url = "ws://127.0.0.1:9000/x";
                                   return a;
                               }},
                      Accepted{{"--url=ws://h/a=b"},
                               [] {
                                   auto a = defaults();
                                   a.url = "ws://h/a=b";
                                   return a;
                               }},
                      Accepted{{"--url="},
                               [] {
                                   auto a = defaults();
                                   a.url = "";
                                   return a;
                               }},
                      Accepted{{"--url", ""},
                               [] {
                                   auto a = defaults();
                                   a.url = "";
                                   return a;
                               }},
                      Accepted{{"--url", "-"},
                               [] {
                                   auto a = defaults();
                                   a.url = "-";
                                   return a;
                               }},
                      Accepted{{"--url=--dashes"},
                               [] {
                                   auto a = defaults();
                                   a.url = "--dashes";
                                   return a;
                               }},
                      Accepted{{"--max-rows", "0"},
                               [] {
                                   auto a = defaults();
                                   a.max_rows = 0;
                                   return a;
                               }},
                      Accepted{{"--max-rows", "+7"},
                               [] {
                                   auto a = defaults();
                                   a.max_rows = 7;
                                   return a;
                               }},
                      Accepted{{"--max-rows=007"},
                               [] {
                                   auto a = defaults();
                                   a.max_rows = 7;
                                   return a;
                               }},
                      Accepted{{"--max-rows", "18446744073709551615"},
                               [] {
                                   auto a = defaults();
                                   a.max_rows = 18446744073709551615ull;
                                   return a;
                               }},
                      Accepted{{"--protocol", "QUIC"},
                               [] {
                                   auto a = defaults();
                                   a.protocol = "QUIC";
                                   return a;
                               }},
                      Accepted{{"--protocol=quic"},
                               [] {
                                   auto a = defaults();
                                   a.protocol = "quic";
                                   return a;
                               }},
                      Accepted{{"--quic-url", "quic://[::1]:4433"},
                               [] {
                                   auto a = defaults();
                                   a.quic_url = "quic://[::1]:4433";
                                   return a;
                               }},
                      Accepted{{"--api-key", "s3cr=t"},
                               [] {
                                   auto a = defaults();
                                   a.api_key = "s3cr=t";
                                   return a;
                               }},
                      Accepted{{"--api-key="},
                               [] {
                                   auto a = defaults();
                                   a.api_key = "";
                                   return a;
                               }},
                      Accepted{{"--api-key", "ключ"},
                               [] {
                                   auto a = defaults();
                                   a.api_key = "ключ";
                                   return a;
                               }},
                      Accepted{{"--"}, defaults},
                      Accepted{{"--print", "gainers", "--format=csv"},
                               [] {
                                   auto a = defaults();
                                   a.print = "gainers";
                                   a.format = "csv";
                                   return a;
                               }},
                      Accepted{{"--print=9"},
                               [] {
                                   auto a = defaults();
                                   a.print = "9";
                                   return a;
                               }},
                      Accepted{
                          {"--api-key", "k", "--quic-url", "q", "--protocol", "p", "--max-rows", "3", "--url", "u"},
                          [] { return Args{"u", 3, "p", "q", std::string("k"), std::nullopt, "text"}; }}));

struct Exit {
    std::string name;
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
};

class ExitingArgs : public ::testing::TestWithParam<Exit> {};

TEST_P(ExitingArgs, PrintAndEndWithStatus) {
    const auto& c = GetParam();
    const auto result = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.stdout_text, c.out);
    EXPECT_EQ(exit.stderr_text, c.err);
}

std::string invalid(const std::string& value, const std::string& reason) {
    return "error: invalid value '" + value + "' for '--max-rows <MAX_ROWS>': " + reason + "\n" + HINT;
}
std::string missing(const std::string& option) {
    return "error: a value is required for '" + option + "' but none was supplied\n" + HINT;
}
std::string unexpected(const std::string& arg, const std::string& tip = "") {
    return "error: unexpected argument '" + arg + "' found\n" +
           (tip.empty() ? "" : "\n  tip: a similar argument exists: '" + tip + "'\n") + USAGE + HINT;
}
std::string twice(const std::string& option) {
    return "error: the argument '" + option + "' cannot be used multiple times\n" + USAGE + HINT;
}
const std::string BAD_UTF8 = "error: invalid UTF-8 was detected in one or more arguments\n" + USAGE + HINT;
const std::string VERSION_LINE = std::string("tapewatcher ") + TW_VERSION + " (" + expected_revision() + ")\n";
const std::string DIGIT = "invalid digit found in string";
const std::string EMPTY = "cannot parse integer from empty string";
const std::string LARGE = "number too large to fit in target type";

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
        const auto error = parse({"x"}, c.argv0);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(error));
        EXPECT_NE(std::get<ParseExit>(error).stderr_text.find("\nUsage: " + c.program + " [OPTIONS]\n"),
                  std::string::npos)
            << c.argv0;
    }
}

TEST(Defaults, AnEmptyArgumentListGivesTheDefaults) {
    const auto help = parse_args(0, nullptr, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Args>(help));
    EXPECT_EQ(std::get<Args>(help), defaults());
}

struct EnvKeyCase {
    std::string name;
    std::vector<std::string> words;
    std::optional<std::string_view> env;
    std::optional<std::string> key;
};

class KeyFromEnvironment : public ::testing::TestWithParam<EnvKeyCase> {};

TEST_P(KeyFromEnvironment, FillsTheKeyOnlyWhenTheOptionIsAbsent) {
    const auto& c = GetParam();
    const auto result = parse(c.words, "tapewatcher", c.env);
    ASSERT_TRUE(std::holds_alternative<Args>(result)) << std::get<ParseExit>(result).stderr_text;
    const Args& args = std::get<Args>(result);
    EXPECT_EQ(args.api_key, c.key);
    auto others = args;
    others.api_key.reset();
    EXPECT_EQ(others, defaults()) << "the variable changes nothing but the key";
}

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

TEST(KeyFromEnvironment, NeverShowsTheKey) {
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
        const auto result = parse(c.words, "tapewatcher", secret);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
        const auto& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, c.status);
        EXPECT_EQ(exit.stdout_text.find(secret), std::string::npos) << exit.stdout_text;
        EXPECT_EQ(exit.stderr_text.find(secret), std::string::npos) << exit.stderr_text;
        // The variable changes no output: the same words without it print the same texts.
        EXPECT_EQ(exit, std::get<ParseExit>(parse(c.words, "tapewatcher", std::nullopt)));
    }
}

TEST(KeyFromEnvironment, InvalidUtf8IsRefusedOnlyWhenTheVariableIsUsed) {
    const std::string bad = "k\xc3";
    const auto used = parse({}, "tapewatcher", bad);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(used));
    EXPECT_EQ(std::get<ParseExit>(used), (ParseExit{2, "", BAD_UTF8}));
    const auto overridden = parse({"--api-key", "k"}, "tapewatcher", bad);
    ASSERT_TRUE(std::holds_alternative<Args>(overridden));
    EXPECT_EQ(std::get<Args>(overridden).api_key, std::optional<std::string>("k"));
    const auto help = parse({"--help"}, "tapewatcher", bad);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(help));
    EXPECT_EQ(std::get<ParseExit>(help).status, 0);
}

// The two-argument form reads the process's own environment.
TEST(KeyFromEnvironment, ReadsTheProcessEnvironment) {
    const char* argv[] = {"tapewatcher"};
    const char* saved = getenv("TAPEWATCHER_API_KEY");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    const struct { std::optional<std::string> value; } cases[] = {{std::nullopt}, {""}, {"from-env"}};
    for (const auto& c : cases) {
        if (c.value) {
            ASSERT_EQ(setenv("TAPEWATCHER_API_KEY", c.value->c_str(), 1), 0);
        } else {
            ASSERT_EQ(unsetenv("TAPEWATCHER_API_KEY"), 0);
        }
        const auto result = parse_args(1, argv);
        ASSERT_TRUE(std::holds_alternative<Args>(result));
        EXPECT_EQ(std::get<Args>(result).api_key, c.value);
    }
    if (restore) {
        setenv("TAPEWATCHER_API_KEY", restore->c_str(), 1);
    } else {
        unsetenv("TAPEWATCHER_API_KEY");
    }
}

// The config file's values come in as the base: an option that is given wins over them, the key
// variable wins over the file's key, and the option wins over both.
Args file_layer() {
    Args a = defaults();
    a.url = "ws://file/url";
    a.max_rows = 7;
    a.protocol = "quic";
    a.quic_url = "quic://file:1";
    a.api_key = "file-key";
    return a;
}

struct LayerCase {
    std::string name;
    std::vector<std::string> words;
    std::optional<std::string_view> env_key;
    Args (*expected)();
};

class Layers : public ::testing::TestWithParam<LayerCase> {};

TEST_P(Layers, CommandLineOverEnvironmentOverFile) {
    const auto& c = GetParam();
    std::vector<const char*> argv{"tapewatcher"};
    for (const auto& w : c.words) argv.push_back(w.c_str());
    const auto result = parse_args(static_cast<int>(argv.size()), argv.data(), c.env_key, file_layer());
    ASSERT_TRUE(std::holds_alternative<Args>(result)) << std::get<ParseExit>(result).stderr_text;
    EXPECT_EQ(std::get<Args>(result), c.expected());
}

INSTANTIATE_TEST_SUITE_P(Table, Layers,
                         ::testing::Values(LayerCase{"file_alone", {}, std::nullopt, file_layer},
                                           LayerCase{"options_win",
                                                     {"--url", "ws://cli", "--max-rows", "0", "--protocol", "ws",
                                                      "--quic-url=quic://cli:2", "--api-key", "cli-key"},
                                                     "env-key",
                                                     [] {
                                                         Args a = file_layer();
                                                         a.url = "ws://cli";
                                                         a.max_rows = 0;
                                                         a.protocol = "ws";
                                                         a.quic_url = "quic://cli:2";
                                                         a.api_key = "cli-key";
                                                         return a;
                                                     }},
                                           LayerCase{"one_option_wins_the_rest_stay",
                                                     {"--max-rows=+3"},
                                                     std::nullopt,
                                                     [] {
                                                         Args a = file_layer();
                                                         a.max_rows = 3;
                                                         return a;
                                                     }},
                                           LayerCase{"env_key_over_file_key",
                                                     {},
                                                     "env-key",
                                                     [] {
                                                         Args a = file_layer();
                                                         a.api_key = "env-key";
                                                         return a;
                                                     }},
                                           LayerCase{"empty_env_key_over_file_key",
                                                     {},
                                                     "",
                                                     [] {
                                                         Args a = file_layer();
                                                         a.api_key = "";
                                                         return a;
                                                     }},
                                           LayerCase{"empty_option_over_file",
                                                     {"--url="},
                                                     std::nullopt,
                                                     [] {
                                                         Args a = file_layer();
                                                         a.url = "";
                                                         return a;
                                                     }}),
                         [](const ::testing::TestParamInfo<LayerCase>& param_info) { return param_info.param.name; });

TEST(Layers, TheHelpShowsTheBuiltInDefaults) {
    EXPECT_EQ(default_args(), defaults());
    const char* argv[] = {"tapewatcher", "--help"};
    const auto with_file = parse_args(2, argv, std::nullopt, file_layer());
    ASSERT_TRUE(std::holds_alternative<ParseExit>(with_file));
    EXPECT_EQ(std::get<ParseExit>(with_file), (ParseExit{0, help_text("tapewatcher"), ""}));
}

// Runs scrub_api_key over a writable copy of the words and returns them.
std::vector<std::string> scrubbed(const std::vector<std::string>& words) {
    std::vector<std::vector<char>> storage;
    storage.push_back({'t', 'w', '\0'});
    for (const auto& w : words) {
        storage.emplace_back(w.begin(), w.end());
        storage.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    scrub_api_key(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> out;
    for (std::size_t i = 1; i < argv.size(); ++i) out.emplace_back(argv[i]);
    return out;
}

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
    std::vector<char> opt{'-', '-', 'a', 'p', 'i', '-', 'k', 'e', 'y', '\0'};
    std::vector<char> key{'t', 'o', 'p', '\0'};
    std::vector<char> prog{'t', 'w', '\0'};
    char* argv[] = {prog.data(), opt.data(), key.data()};
    const auto result = parse_args(3, argv, std::nullopt);
    scrub_api_key(3, argv);
    ASSERT_TRUE(std::holds_alternative<Args>(result));
    EXPECT_EQ(std::get<Args>(result).api_key, std::optional<std::string>("top"));
    EXPECT_STREQ(argv[2], "xxx");
}

}  // namespace
}  // namespace tw
