#pragma once
// The command-line options and their parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tw {

inline constexpr std::uint64_t DEFAULT_MAX_ROWS = 50;

struct Args {
    std::string url;
    std::uint64_t max_rows = DEFAULT_MAX_ROWS;
    std::string protocol;
    std::string quic_url;
    std::optional<std::string> api_key;
    std::optional<std::string> print;  // --print: the tab, as given; nothing for the full-screen program
    std::string format = "text";       // of --print: "csv", "json" or "text"

    bool operator==(const Args&) const = default;
};

// Help, version and option errors end the program: what to print and the status.
struct ParseExit {
    int status = 0;
    std::string stdout_text;
    std::string stderr_text;

    bool operator==(const ParseExit&) const = default;
};

using ParseResult = std::variant<Args, ParseExit>;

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

// Reads argv[1..argc); argv[0] names the program in the usage line. `env_api_key` is the value of
// API_KEY_ENV, nullopt when it is not set: it is the key when --api-key is absent (set and empty is a
// key that is present and empty), and --api-key wins over it. Neither key appears in any text returned.
// `base` holds the values an option that is not given keeps (the config file's over the built-in
// ones); the variable's key wins over the base's.
ParseResult parse_args(int argc, const char* const* argv, std::optional<std::string_view> env_api_key,
                       Args base = default_args());

// The same, with API_KEY_ENV read from the process's environment.
ParseResult parse_args(int argc, const char* const* argv, Args base = default_args());

// Overwrites the API key's characters in argv in place so that process lists do
// not show it. Call after parse_args has copied the key.
void scrub_api_key(int argc, char** argv);

}  // namespace tw
