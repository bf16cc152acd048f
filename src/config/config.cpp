// The one translation unit that includes toml++ (its headers are heavy): the file is read with it,
// and every key is checked against one table of known keys per table of the file.

#include "config/config.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "base/pin_text.hpp"
#include "base/similar.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace {

// No config file needs more; a larger one is a mistake (a log named as the config, say).
constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 20;

// Outside text (a path, a key) as it may stand in an error line: control characters, and bytes that
// are not UTF-8, are written as escapes, so nothing in it reaches the terminal as a command.
std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode(text.substr(i));
        if (d.fault != utf8::Fault::None) {
            for (std::size_t k = 0; k < d.length; ++k) {
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i + k]));
                out += escape;
            }
        } else if (d.code < 0x20 || d.code == 0x7F || (d.code >= 0x80 && d.code < 0xA0)) {
            std::snprintf(escape, sizeof escape, d.code < 0x100 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(d.code));
            out += escape;
        } else {
            out.append(text.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

// A path as a shell takes it, for the command a message suggests.
std::string shell_word(std::string_view path) {
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("_./+,:@%=-", c) != nullptr;
    });
    if (plain) return std::string(path);
    std::string out = "'";
    for (char c : path)
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    out += '\'';
    return out;
}

std::string_view type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a floating-point number";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::date: return "a date";
        case toml::node_type::time: return "a time";
        case toml::node_type::date_time: return "a date-time";
        case toml::node_type::none: break;
    }
    return "nothing";
}

[[noreturn]] void fail_at(const ConfigSource& source, const toml::source_region& where, const std::string& what) {
    throw ConfigError(shown(source.path) + ":" + std::to_string(where.begin.line) + ":" +
                      std::to_string(where.begin.column) + ": " + what);
}

// toml++'s words for a syntax error, made to read after "PATH:LINE:COLUMN: ".
std::string syntax_fault(std::string_view description) {
    constexpr std::string_view WHILE_PARSING = "Error while parsing ";
    std::string out;
    if (description.starts_with(WHILE_PARSING)) {
        out = "invalid " + std::string(description.substr(WHILE_PARSING.size()));
    } else {
        out = std::string(description);
        if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
    }
    return shown(out);
}

// One key of a table of the file, as a reader sees it.
struct Entry {
    std::string name;  // with the names of the tables around it: "alerts.bell"
    const toml::key& key;
    const toml::node& value;
};

struct Reading {
    const ConfigSource& source;
    Config& config;
};

using Reader = void (*)(const Entry& entry, Reading& reading);

struct KeySpec {
    std::string_view name;
    Reader read;
};

[[noreturn]] void fail_value(const Entry& entry, const Reading& reading, const std::string& what) {
    fail_at(reading.source, entry.value.source(), shown(entry.name) + " " + what);
}

const std::string& text_of(const Entry& entry, const Reading& reading) {
    const auto* text = entry.value.as_string();
    if (text == nullptr) fail_value(entry, reading, "must be a string, not " + std::string(type_name(entry.value)));
    // No option or variable can hold one, and the C library would end the text there.
    if (text->get().find('\0') != std::string::npos) fail_value(entry, reading, "must not hold a NUL character");
    return text->get();
}

template <std::optional<std::string> Config::*Field>
void read_text(const Entry& entry, Reading& reading) {
    reading.config.*Field = text_of(entry, reading);
}

template <std::optional<std::string> Config::*Field>
void read_path(const Entry& entry, Reading& reading) {
    auto path = expand_home(text_of(entry, reading), reading.source.home);
    if (!path) fail_value(entry, reading, "starts with ~/, but HOME is not set");
    reading.config.*Field = std::move(*path);
}

void read_max_rows(const Entry& entry, Reading& reading) {
    const auto* number = entry.value.as_integer();
    if (number == nullptr) fail_value(entry, reading, "must be an integer, not " + std::string(type_name(entry.value)));
    if (number->get() < 0) fail_value(entry, reading, "must be 0 or more, not " + std::to_string(number->get()));
    reading.config.max_rows = static_cast<std::uint64_t>(number->get());
}

// A key is a secret: the file that holds it must be the user's alone. Others who can change the file
// could send the key to a server of their own, so their write bits count as much as their read bits.
void read_api_key(const Entry& entry, Reading& reading) {
    const std::string& key = text_of(entry, reading);
    const unsigned mode = reading.source.mode & 07777U;
    const char* who = (mode & 044U) != 0 ? "read" : (mode & 022U) != 0 ? "change" : nullptr;
    if (who != nullptr) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        fail_at(reading.source, entry.key.source(),
                "api_key is in a file that other users can " + std::string(who) + " (mode " + octal +
                    "); make it private: chmod 600 " + shown(shell_word(reading.source.path)));
    }
    reading.config.api_key = key;
}

void walk(const toml::table& table, std::span<const KeySpec> keys, std::string_view prefix, Reading& reading);

// [watchlist] symbols = ["AAPL", ...]: each a symbol the watchlist can hold, each once.
void read_watchlist_symbols(const Entry& entry, Reading& reading) {
    const auto* array = entry.value.as_array();
    if (array == nullptr)
        fail_value(entry, reading, "must be an array of strings, not " + std::string(type_name(entry.value)));
    std::vector<std::string> symbols;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& element = *array->get(i);
        const std::string name = entry.name + "[" + std::to_string(i) + "]";
        const auto* text = element.as_string();
        if (text == nullptr)
            fail_at(reading.source, element.source(),
                    name + " must be a string, not " + std::string(type_name(element)));
        const auto fail_element = [&](std::string_view what, const std::string& detail) {
            std::string line = name;
            line += what;
            line += detail;
            fail_at(reading.source, element.source(), line);
        };
        if (const std::string fault = pin_fault(text->get()); !fault.empty()) fail_element(" is not a symbol: ", fault);
        if (std::find(symbols.begin(), symbols.end(), text->get()) != symbols.end())
            fail_element(" is given twice: ", shown(text->get()));
        symbols.push_back(text->get());
    }
    reading.config.watchlist = std::move(symbols);
}

constexpr std::array<KeySpec, 1> WATCHLIST_KEYS = {{{"symbols", read_watchlist_symbols}}};

void read_watchlist_section(const Entry& entry, Reading& reading) {
    const auto* table = entry.value.as_table();
    if (table == nullptr)
        fail_value(entry, reading, "must be a table ([watchlist]), not " + std::string(type_name(entry.value)));
    walk(*table, WATCHLIST_KEYS, "watchlist.", reading);
}

// The keys of the file's top level. A later section is one more row here, whose reader walks the
// section's own table of keys.
constexpr std::array<KeySpec, 9> ROOT_KEYS = {{
    {"url", read_text<&Config::url>},
    {"protocol", read_text<&Config::protocol>},
    {"quic_url", read_text<&Config::quic_url>},
    {"api_key", read_api_key},
    {"max_rows", read_max_rows},
    {"theme", read_text<&Config::theme>},
    {"log", read_path<&Config::log>},
    {"record", read_path<&Config::record>},
    {"watchlist", read_watchlist_section},
}};

bool before(const toml::source_region& a, const toml::source_region& b) {
    if (a.begin.line != b.begin.line) return a.begin.line < b.begin.line;
    return a.begin.column < b.begin.column;
}

// Reads every key of `table` with its row of `keys`; a key without a row is refused with the nearest
// known name. Keys go in the file's order, so that the fault reported is the first in the file.
void walk(const toml::table& table, std::span<const KeySpec> keys, std::string_view prefix, Reading& reading) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    entries.reserve(table.size());
    for (auto&& [key, value] : table) entries.emplace_back(&key, &value);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return before(a.first->source(), b.first->source()); });
    for (const auto& [key, value] : entries) {
        const std::string_view name = key->str();
        const auto spec = std::find_if(keys.begin(), keys.end(), [&](const KeySpec& k) { return k.name == name; });
        const Entry entry{std::string(prefix) + std::string(name), *key, *value};
        if (spec != keys.end()) {
            spec->read(entry, reading);
            continue;
        }
        const bool section = value->is_table() || value->is_array_of_tables();
        std::string what = std::string(section ? "unknown section '" : "unknown key '") + shown(entry.name) + "'";
        std::vector<std::string_view> names;
        names.reserve(keys.size());
        for (const auto& k : keys) names.push_back(k.name);
        if (auto near = most_similar(name, names)) {
            what += "; a similar key exists: '" + std::string(prefix) + std::string(*near) + "'";
        } else {
            what += "; the keys are:";
            for (std::size_t i = 0; i < names.size(); ++i) what += (i == 0 ? " " : ", ") + std::string(names[i]);
        }
        fail_at(reading.source, key->source(), what);
    }
}

// Closes a descriptor when the reading ends, whichever way.
struct Descriptor {
    int fd;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { ::close(fd); }
};

}  // namespace

Config parse_config(std::string_view text, const ConfigSource& source) {
    toml::table table;
    try {
        table = toml::parse(text, std::string_view(source.path));
    } catch (const toml::parse_error& e) {
        fail_at(source, e.source(), syntax_fault(e.description()));
    }
    Config config;
    config.path = source.path;
    Reading reading{source, config};
    walk(table, ROOT_KEYS, "", reading);
    return config;
}

Config load_config(const XdgEnv& env) {
    const auto location = config_location(env);
    if (!location) return {};
    const std::string& path = location->path;
    const auto file_fault = [&](std::string_view what, int error = 0) {
        std::string text = shown(path) + ": " + std::string(what);
        if (error != 0) text += std::string(": ") + std::strerror(error);
        return ConfigError(text);
    };
    // Never blocks: a FIFO opens at once and is refused below as not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (!location->named && (error == ENOENT || error == ENOTDIR)) return {};
        throw file_fault(
            location->named ? "cannot open the config file named by TAPEWATCHER_CONFIG" : "cannot open the config file",
            error);
    }
    const Descriptor closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw file_fault("cannot read the config file", errno);
    if (!S_ISREG(st.st_mode)) throw file_fault("the config file is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_SIZE)
        throw file_fault("the config file is larger than 1 MiB, more than any config needs");
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw file_fault("cannot read the config file", errno);
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > MAX_FILE_SIZE)
            throw file_fault("the config file is larger than 1 MiB, more than any config needs");
    }
    return parse_config(text, ConfigSource{path, static_cast<unsigned>(st.st_mode & 07777), env.home});
}

}  // namespace tw
