/*
 * Turns argv into a CommandLine or a ParseExit, working from one constexpr table of options.
 * parse_args first checks the encoding of the arguments, then walks them left to right and hands
 * long options to read_long, which finds the row, takes the value, refuses a repeat and lets store
 * write the field. The help text, the tips for misspelt names and option_entries, which the
 * completion scripts are made from, read the same table, so a new row reaches them too. Faults
 * come back as text with a status; nothing here prints or exits.
 */
#include "cli/args.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"
#include "base/print_format.hpp"
#include "base/similar.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"

#ifndef TW_DEFAULT_HOST
#error "TW_DEFAULT_HOST must be defined by the build"
#endif

namespace tw {

namespace {

// Stands in the version text, and in the usage line when argv[0] gives no usable name.
constexpr std::string_view COMMAND = "tapewatcher";
constexpr std::string_view ABOUT = "Terminal UI for Quorvalen market scanner";
constexpr std::string_view HELP_HINT = "For more information, try '--help'.\n";

// Ties a row of OPTIONS to its cases in default_value and store. The parser's `seen` array goes by
// the row's position, not by this value.
enum class Opt { Url, MaxRows, Protocol, QuicUrl, ApiKey, Print, Format };

// A row describes an option that takes a value. --help, --version and PRINT_TABS_OPTION take none,
// so read_long handles them apart from the table.
struct OptionSpec {
    Opt id;
    std::string_view long_name;  // without the leading "--"
    std::string_view value_name;
    std::string_view help;
    std::string_view env = {};  // the environment variable read when the option is absent
    OptionValues values = OptionValues::Free;
};

// The order of the rows is the order in --help and in option_entries. The count is spelled out: a
// row beyond it does not compile, and a count too high leaves an empty row at the end. A new Opt
// also needs its case in default_value and in store.
constexpr std::array<OptionSpec, 7> OPTIONS = {{
    {Opt::Url, "url", "URL", "WebSocket URL (quorvalen-api or direct tickwright)"},
    {Opt::MaxRows, "max-rows", "MAX_ROWS", ""},
    {Opt::Protocol, "protocol", "PROTOCOL", "Transport protocol: \"ws\" or \"quic\"", {}, OptionValues::Protocols},
    {Opt::QuicUrl, "quic-url", "QUIC_URL", "QUIC endpoint URL"},
    {Opt::ApiKey, "api-key", "API_KEY", "API key for quorvalen-api authentication", API_KEY_ENV},
    {Opt::Print,
     "print",
     "TAB",
     "Print the rows of a tab once and exit, without a terminal: its number (1-9), its name, or watchlist",
     {},
     OptionValues::Tabs},
    {Opt::Format, "format", "FORMAT", "The form --print writes: csv, json or text", {}, OptionValues::Formats},
}};

// The help of --format names every form --print writes, in the list's order.
constexpr bool format_help_names_every_form() {
    for (const OptionSpec& o : OPTIONS) {
        if (o.id != Opt::Format) continue;
        // The search goes on from the end of the last match, which is what checks the order: a
        // name that stands only before the previous one is not found, and the static_assert below
        // stops the build.
        std::size_t at = 0;
        for (const PrintFormatName& f : PRINT_FORMATS) {
            at = o.help.find(f.name, at);
            if (at == std::string_view::npos) return false;
            at += f.name.size();
        }
        return true;
    }
    // Reached only when the table has no row for the option, which fails the build as well.
    return false;
}
static_assert(format_help_names_every_form());

// The help of --protocol names every protocol the completion offers, quoted, in the list's order.
constexpr bool protocol_help_names_every_protocol() {
    for (const OptionSpec& o : OPTIONS) {
        if (o.id != Opt::Protocol) continue;
        std::size_t at = 0;
        for (const std::string_view p : PROTOCOLS) {
            // Only the first match from `at` on is looked at, so an unquoted mention ahead of the
            // quoted one fails the check. A match at 0 is refused before at - 1 could wrap around.
            at = o.help.find(p, at);
            if (at == std::string_view::npos || at == 0 || o.help[at - 1] != '"') return false;
            at += p.size();
        }
        return true;
    }
    return false;
}
static_assert(protocol_help_names_every_protocol());

// Both defaults are shared by the help and default_args, so that the value shown is the value
// used.
constexpr std::string_view DEFAULT_PROTOCOL = "ws";
constexpr std::string_view DEFAULT_FORMAT = "text";

// Gives the default as text for the help; nullopt leaves the "[default: ...]" note out. The parser
// does not call it: an option that is absent stays empty in CommandLine, so that later sources can
// still fill it.
std::optional<std::string> default_value(Opt id) {
    switch (id) {
        case Opt::Url: return default_url();
        case Opt::MaxRows: return std::to_string(DEFAULT_MAX_ROWS);
        case Opt::Protocol: return std::string(DEFAULT_PROTOCOL);
        case Opt::QuicUrl: return default_quic_url();
        case Opt::ApiKey:
        case Opt::Print: return std::nullopt;
        case Opt::Format: return std::string(DEFAULT_FORMAT);
    }
    // The switch has no default label, so a compiler that warns about unhandled enum values can
    // point out a new Opt without a case.
    return std::nullopt;
}

// The declared long name most like `name`, if any is alike enough.
std::optional<std::string_view> similar_long_name(std::string_view name) {
    // --help and --version are added by hand because they are not in the table. PRINT_TABS_OPTION
    // is left out, so no tip gives the hidden option away.
    std::vector<std::string_view> names;
    names.reserve(std::size(OPTIONS) + 2);
    for (const auto& o : OPTIONS) names.push_back(o.long_name);
    names.push_back("help");
    names.push_back("version");
    return most_similar(name, names);
}

// The last part of the path in argv[0]: "/usr/bin/tw/" loses its trailing slash and gives "tw". An
// empty argv, a null or empty argv[0] and a path of slashes alone give COMMAND.
std::string program_name(int argc, const char* const* argv) {
    if (argc < 1 || argv[0] == nullptr) return std::string(COMMAND);
    std::string_view path = argv[0];
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    // The size test leaves a lone "/" whole, so that the next line can recognise it.
    if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
    if (path.empty() || path == "/") return std::string(COMMAND);
    return std::string(path);
}

std::string version_text() { return std::string(COMMAND) + " " + std::string(VERSION_TEXT) + "\n"; }

std::string usage_line(const std::string& program) { return "Usage: " + program + " [OPTIONS]\n"; }

std::string option_with_value(const OptionSpec& o) {
    return "--" + std::string(o.long_name) + " <" + std::string(o.value_name) + ">";
}

std::string help_text(const std::string& program) {
    struct Entry {
        std::string flags;
        std::string help;
    };
    // All entries are collected before anything is written, because the width of the first column
    // depends on the longest of them.
    std::vector<Entry> entries;
    for (const auto& o : OPTIONS) {
        std::string help(o.help);
        // The variable's name only: its value may be a secret.
        if (!o.env.empty()) {
            if (!help.empty()) help += ' ';
            help += "[env: " + std::string(o.env) + "]";
        }
        if (auto def = default_value(o.id)) {
            // The space goes in only after other text: --max-rows has no help of its own, so its
            // line reads just "[default: 50]".
            if (!help.empty()) help += ' ';
            help += "[default: " + *def + "]";
        }
        // The four spaces take the place of "-h, ", so that all long names start in the same
        // column.
        entries.push_back({"    " + option_with_value(o), help});
    }
    // option_entries also returns the table's rows, which are already in with their notes; they
    // have no one-letter name, so the test keeps them from appearing twice.
    for (const OptionEntry& o : option_entries())
        if (o.short_name != '\0')
            entries.push_back(
                {std::string{'-', o.short_name} + ", --" + std::string(o.long_name), std::string(o.help)});
    std::size_t width = 0;
    for (const auto& e : entries) width = std::max(width, e.flags.size());

    std::string out;
    out += ABOUT;
    out += "\n\n";
    out += usage_line(program);
    out += "\nOptions:\n";
    for (const auto& e : entries) {
        out += "  ";
        out += e.flags;
        // The longest flags text gets two spaces after it and the others are filled up to the same
        // column. "    --max-rows <MAX_ROWS>" has 25 characters, so "    --url <URL>" with 15 gets
        // 12 spaces.
        out.append(width - e.flags.size() + 2, ' ');
        out += e.help;
        out += '\n';
    }
    return out;
}

// The one place that lays out an error: message, tip, usage line and help hint, with a blank line
// between the parts present. The text goes to stderr_text and the status is 2.
ParseExit error_exit(const std::string& message, const std::string& program, bool with_usage,
                     const std::optional<std::string>& tip = std::nullopt) {
    std::string text = "error: " + message + "\n";
    if (tip) text += "\n  tip: " + *tip + "\n";
    if (with_usage) text += "\n" + usage_line(program);
    text += "\n";
    text += HELP_HINT;
    return ParseExit{2, "", text};
}

// An argument that starts an option of its own and so cannot be a value.
bool is_new_arg(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// Matches the whole name only, so an abbreviation such as "--proto" is unknown. The pointer leads
// into OPTIONS itself; read_long needs that to work out the row's index.
const OptionSpec* find_long(std::string_view name) {
    for (const auto& o : OPTIONS)
        if (o.long_name == name) return &o;
    return nullptr;
}

ParseExit unexpected(std::string_view arg, const std::string& program,
                     const std::optional<std::string>& tip = std::nullopt) {
    return error_exit("unexpected argument '" + std::string(arg) + "' found", program, true, tip);
}

// Stores an option's value in `args`; the exit for a value the option does not take.
std::optional<ParseExit> store(const OptionSpec& spec, std::string_view value, CommandLine& args) {
    // Only --format and --max-rows have their values checked here. A protocol or a tab is stored
    // as given, whatever it says.
    switch (spec.id) {
        case Opt::Url: args.url = std::string(value); break;
        case Opt::Protocol: args.protocol = std::string(value); break;
        case Opt::QuicUrl: args.quic_url = std::string(value); break;
        case Opt::ApiKey: args.api_key = std::string(value); break;
        case Opt::Print: args.print = std::string(value); break;
        case Opt::Format: {
            const auto named = print_format_named(value);
            if (!named)
                return error_exit("invalid value '" + std::string(value) + "' for '" + option_with_value(spec) + "'",
                                  args.program, false, "the forms are: " + print_format_names(", ", ", "));
            // Keeps the list's own name for the form, not the text as typed.
            args.format = std::string(named->name);
            break;
        }
        case Opt::MaxRows: {
            const auto parsed = parse_decimal<std::uint64_t>(value, true);
            if (!parsed)
                return error_exit("invalid value '" + std::string(value) + "' for '" + option_with_value(spec) +
                                      "': " + std::string(describe(parsed.fault)),
                                  args.program, false);
            args.max_rows = parsed.value;
            break;
        }
    }
    return std::nullopt;
}

// Reads the long option argv[i] ("--name", "--name=value" or "--name value", which moves `i` past the
// value) into `args`; the exit it ends the parse with, if any.
std::optional<ParseExit> read_long(int argc, const char* const* argv, int& i, CommandLine& args,
                                   std::array<bool, OPTIONS.size()>& seen) {
    const std::string& program = args.program;
    const std::string_view body = std::string_view(argv[i]).substr(2);
    // The first '=' splits the argument, so "--url=x?a=b" gives the value "x?a=b". Without one, eq
    // is npos and substr keeps the whole body as the name. "--url=" attaches an empty value, which
    // counts as given.
    const auto eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> attached;
    if (eq != std::string_view::npos) attached = body.substr(eq + 1);

    // These come before the table lookup, which would not find them. --help and --version end the
    // parse on the spot: an option fault to their left is reported instead of them, one to their
    // right is not seen. Repeating PRINT_TABS_OPTION is no fault, since `seen` covers the table
    // only.
    if (name == "help" || name == "version" || name == PRINT_TABS_OPTION.substr(2)) {
        if (attached) {
            return error_exit("unexpected value '" + std::string(*attached) + "' for '--" + std::string(name) +
                                  "' found; no more were expected",
                              program, true);
        }
        if (name == "help") return ParseExit{0, help_text(program), ""};
        if (name == "version") return ParseExit{0, version_text(), ""};
        args.print_tabs = true;
        return std::nullopt;
    }

    const OptionSpec* spec = find_long(name);
    if (spec == nullptr) {
        std::optional<std::string> tip;
        if (auto near = similar_long_name(name)) tip = "a similar argument exists: '--" + std::string(*near) + "'";
        return unexpected("--" + std::string(name), program, tip);
    }

    // A separate word is a value unless it looks like an option: "--url -x" is an error, while
    // "--url=-x" works, and so does a lone "-".
    std::string_view value;
    if (attached)
        value = *attached;
    else if (i + 1 < argc && !is_new_arg(argv[i + 1]))
        value = argv[++i];
    else
        return error_exit("a value is required for '" + option_with_value(*spec) + "' but none was supplied", program,
                          false);

    const auto index = static_cast<std::size_t>(spec - OPTIONS.data());
    // Tested before store looks at the value, so a second --max-rows with a bad number is reported
    // as a repeat, not as a bad number.
    if (seen[index])
        return error_exit("the argument '" + option_with_value(*spec) + "' cannot be used multiple times", program,
                          true);
    seen[index] = true;
    return store(*spec, value, args);
}

}  // namespace

// The empty value name of the last two tells the callers that they take no value.
std::vector<OptionEntry> option_entries() {
    std::vector<OptionEntry> out;
    out.reserve(OPTIONS.size() + 2);
    for (const OptionSpec& o : OPTIONS) out.push_back({o.long_name, '\0', o.value_name, o.help, o.values});
    out.push_back({"help", 'h', "", "Print help"});
    out.push_back({"version", 'V', "", "Print version"});
    return out;
}

ParseExit invalid_utf8_error(const std::string& program) {
    return error_exit("invalid UTF-8 was detected in one or more arguments", program, true);
}

ParseExit option_error(const std::string& message, const std::string& program, const std::optional<std::string>& tip) {
    return error_exit(message, program, false, tip);
}

std::string default_url() { return std::string("wss://") + TW_DEFAULT_HOST + "/api/ws/scanner"; }
std::string default_quic_url() { return std::string("quic://") + TW_DEFAULT_HOST + ":4433"; }

// max_rows keeps the initialiser it has in Args; api_key and print stay empty, as they have no
// built-in value.
Args default_args() {
    Args args;
    args.url = default_url();
    args.protocol = std::string(DEFAULT_PROTOCOL);
    args.quic_url = default_quic_url();
    args.format = std::string(DEFAULT_FORMAT);
    return args;
}

ParseResult parse_args(int argc, const char* const* argv) {
    const std::string program = program_name(argc, argv);
    // A pass of its own before any option is read: a bad argument anywhere is reported even when
    // --help comes first, and the texts built later quote valid UTF-8 only.
    for (int i = 1; i < argc; ++i)
        if (!utf8::is_valid(argv[i])) return invalid_utf8_error(program);

    CommandLine args;
    args.program = program;
    std::array<bool, OPTIONS.size()> seen{};
    bool after_escape = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The program takes no positional arguments, so a plain word, an empty argument, a lone
        // "-" and anything after "--" are refused. A "--" with nothing after it is accepted.
        if (after_escape || !arg.starts_with('-') || arg == "-") return unexpected(arg, program);
        if (arg == "--") {
            after_escape = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            // A cluster of one-letter flags; only -h and -V exist.
            const std::string_view first = arg.substr(1, utf8::next(arg, 1) - 1);
            // The first letter alone decides: "-hV" prints the help, and "-xh" is reported as
            // '-x'.
            if (first == "h") return ParseExit{0, help_text(program), ""};
            if (first == "V") return ParseExit{0, version_text(), ""};
            return unexpected("-" + std::string(first), program);
        }
        // read_long moves `i` past a value that is a word of its own, so the loop never takes that
        // value for an option.
        if (auto exit = read_long(argc, argv, i, args, seen)) return *exit;
    }
    // Can be judged only after the loop, because --print may follow --format.
    if (args.format && !args.print)
        return error_exit("the argument '--format <FORMAT>' needs '--print <TAB>'", program, true);
    return args;
}

void scrub_api_key(int argc, char** argv) {
    constexpr std::string_view JOINED = "--api-key=";
    // Stops at the terminating null, so the argument keeps its length and the strings after it in
    // argv are untouched.
    auto scrub = [](char* text) { std::memset(text, 'x', std::strlen(text)); };
    // Covers both ways read_long takes a value: "--api-key=abc" becomes "--api-key=xxx", and a
    // following "abc" becomes "xxx". is_new_arg is the parser's own test, so an option that
    // follows a bare --api-key is left alone. The loop does not stop at the first key.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return;  // everything after it is positional, never a key
        if (arg.starts_with(JOINED))
            scrub(argv[i] + JOINED.size());
        else if (arg == "--api-key" && i + 1 < argc && !is_new_arg(argv[i + 1]))
            scrub(argv[++i]);
    }
}

}  // namespace tw
