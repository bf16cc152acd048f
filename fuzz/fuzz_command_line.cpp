// Feeds argument vectors through the settings' resolution (the command-line parser and the key's
// variable) and the key scrubber. The input is split at
// NUL bytes into words; when its first byte is odd, the first word is the value of the API key's
// environment variable, otherwise the variable is unset. The rest are the arguments after the
// program name. Checks: only the statuses 0 and 2; help and version are the fixed texts; every error
// has its frame and is valid UTF-8; the variable changes no printed text; accepted values survive a
// round trip through the joined option forms; the scrubber overwrites exactly the key the parser took.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/utf8.hpp"
#include "cli/args.hpp"
#include "cli/settings.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The resolved options, or the exit.
using Result = std::variant<tw::Args, tw::ParseExit>;

Result parse(const std::vector<std::string>& words, std::optional<std::string_view> env_key) {
    std::vector<const char*> argv{"tapewatcher"};
    for (const auto& w : words) argv.push_back(w.c_str());
    tw::SettingsEnv env;
    if (env_key) env.api_key = std::string(*env_key);
    auto resolved = tw::resolve_settings(static_cast<int>(argv.size()), argv.data(), env, {});
    if (auto* exit = std::get_if<tw::ParseExit>(&resolved)) return std::move(*exit);
    return std::get<tw::Settings>(std::move(resolved)).args;
}

const tw::ParseExit& fixed_exit(const char* flag) {
    static const tw::ParseExit help = std::get<tw::ParseExit>(parse({"--help"}, std::nullopt));
    static const tw::ParseExit version = std::get<tw::ParseExit>(parse({"--version"}, std::nullopt));
    return std::string_view(flag) == "help" ? help : version;
}

void check_exit(const tw::ParseExit& e) {
    if (e.status == 0) {
        check(e.stderr_text.empty());
        check(e == fixed_exit("help") || e == fixed_exit("version"));
        return;
    }
    check(e.status == 2);
    check(e.stdout_text.empty());
    constexpr std::string_view hint = "\n\nFor more information, try '--help'.\n";
    check(e.stderr_text.starts_with("error: "));
    check(e.stderr_text.ends_with(hint));
    check(tw::utf8::is_valid(e.stderr_text));
}

// The accepted values given back in joined form parse to the same record.
void check_round_trip(const tw::Args& args) {
    std::vector<std::string> words{"--url=" + args.url, "--max-rows=" + std::to_string(args.max_rows),
                                   "--protocol=" + args.protocol, "--quic-url=" + args.quic_url};
    if (args.api_key) words.push_back("--api-key=" + *args.api_key);
    if (args.print) words.insert(words.end(), {"--print=" + *args.print, "--format=" + args.format});
    if (args.print_tabs) words.emplace_back("--print-tabs");
    const auto again = parse(words, std::nullopt);
    check(std::holds_alternative<tw::Args>(again) && std::get<tw::Args>(again) == args);
}

// Scrubs a writable copy and parses it again: the same record, with a key taken from the command line
// now all 'x' of the same length, and every word as long as before.
void check_scrub(const std::vector<std::string>& words, const tw::Args& args, std::optional<std::string_view> env_key,
                 bool key_from_command_line) {
    std::vector<std::string> storage{"tapewatcher"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    tw::scrub_api_key(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> scrubbed;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        scrubbed.emplace_back(argv[i]);
        check(scrubbed.back().size() == words[i - 1].size());
    }
    tw::Args expected = args;
    if (key_from_command_line) expected.api_key = std::string(args.api_key->size(), 'x');
    const auto again = parse(scrubbed, env_key);
    check(std::holds_alternative<tw::Args>(again) && std::get<tw::Args>(again) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> words;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\0', start);
        words.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::optional<std::string> env_key;
    if (data[0] & 1u) {
        env_key = words.front();
        words.erase(words.begin());
    }

    const auto with_env = parse(words, env_key);
    const auto without_env = parse(words, std::nullopt);
    if (const auto* e = std::get_if<tw::ParseExit>(&without_env)) {
        check_exit(*e);
        // Errors, help and version do not depend on the variable, so its value is never printed.
        check(std::holds_alternative<tw::ParseExit>(with_env) && std::get<tw::ParseExit>(with_env) == *e);
        return 0;
    }
    const auto& plain = std::get<tw::Args>(without_env);
    check_round_trip(plain);
    check_scrub(words, plain, std::nullopt, plain.api_key.has_value());
    if (const auto* e = std::get_if<tw::ParseExit>(&with_env)) {
        // Only a variable that is used and is not UTF-8 turns an accepted command line into an error.
        check(env_key && !plain.api_key && !tw::utf8::is_valid(*env_key));
        check_exit(*e);
        check(e->stderr_text.starts_with("error: invalid UTF-8 was detected"));
        return 0;
    }
    const auto& args = std::get<tw::Args>(with_env);
    // The variable fills the key only when the command line has none.
    if (plain.api_key) {
        check(args == plain);
    } else {
        check(env_key.has_value() == args.api_key.has_value());
        if (env_key) check(*args.api_key == *env_key);
        tw::Args rest = args;
        rest.api_key.reset();
        check(rest == plain);
    }
    check_round_trip(args);
    check_scrub(words, args, env_key, plain.api_key.has_value());
    return 0;
}
