#pragma once
// The command-line options and their parser. What a run uses is resolved from them, the environment
// and the config file by resolve_settings (cli/settings.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

inline constexpr std::uint64_t DEFAULT_MAX_ROWS = 50;

// The settings the options give, once resolved.
struct Args {
    std::string url;
    std::uint64_t max_rows = DEFAULT_MAX_ROWS;
    std::string protocol;
    std::string quic_url;
    std::optional<std::string> api_key;
    std::optional<std::string> print;  // --print: the tab, as given; nothing for the full-screen program
    std::string format = "text";       // of --print: "csv", "json" or "text"
    bool print_tabs = false;           // PRINT_TABS_OPTION: list what --print takes, then exit

    bool operator==(const Args&) const = default;
};

// Help, version and option errors end the program: what to print and the status.
struct ParseExit {
    int status = 0;
    std::string stdout_text;
    std::string stderr_text;

    bool operator==(const ParseExit&) const = default;
};

// The options as given on the command line: nothing for one that is not.
struct CommandLine {
    std::string program;  // as the usage line names it
    std::optional<std::string> url;
    std::optional<std::uint64_t> max_rows;
    std::optional<std::string> protocol;
    std::optional<std::string> quic_url;
    std::optional<std::string> api_key;
    std::optional<std::string> print;
    std::optional<std::string> format;
    bool print_tabs = false;

    bool operator==(const CommandLine&) const = default;
};

using ParseResult = std::variant<CommandLine, ParseExit>;

// The error for an argument, or the key's variable, that is not UTF-8 (with the usage line); status 2.
ParseExit invalid_utf8_error(const std::string& program);

// An error about the options, in the parser's words: "error: MESSAGE", the tip, the help hint; status 2.
ParseExit option_error(const std::string& message, const std::string& program,
                       const std::optional<std::string>& tip = std::nullopt);

std::string default_url();
std::string default_quic_url();

// The built-in value of every option; the help shows these.
Args default_args();

// The environment variable that holds the API key when --api-key is not given, so that the key
// stays off the command line and out of shell history.
inline constexpr std::string_view API_KEY_ENV = "TAPEWATCHER_API_KEY";

// The values --protocol names in its help.
inline constexpr std::array<std::string_view, 2> PROTOCOLS = {"ws", "quic"};

// The hidden option (with "--") that lists the words --print takes, one a line: the word, a tab, what
// it shows. The shell's completion asks the program, so that the list is the one of the program the
// user runs, with its config file. --help leaves it out: it is the completion's, not the user's.
inline constexpr std::string_view PRINT_TABS_OPTION = "--print-tabs";

// What the shell's completion offers as an option's value: nothing (free text), or a list.
enum class OptionValues { Free, Protocols, Formats, Tabs };

// An option as --help lists it: its name without "--", its one-letter name ('\0' for none), its
// value's name ("" when it takes none), its help.
struct OptionEntry {
    std::string_view long_name;
    char short_name = '\0';
    std::string_view value_name;
    std::string_view help;
    OptionValues values = OptionValues::Free;
};
// Every option in --help's order: the table's, then --help and --version.
std::vector<OptionEntry> option_entries();

// Reads argv[1..argc); argv[0] names the program in the usage line. Help, version and every fault of
// the options end in a ParseExit; the key given appears in no text returned.
ParseResult parse_args(int argc, const char* const* argv);

// Overwrites the API key's characters in argv in place so that process lists do
// not show it. Call after parse_args has copied the key.
void scrub_api_key(int argc, char** argv);

}  // namespace tw
