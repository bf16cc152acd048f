// The one translation unit that includes toml++ (its headers are heavy): the file is read with it,
// and every key is checked against one table of known keys per table of the file.

#include "config/config.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include <toml++/toml.h>

#include "base/file_io.hpp"
#include "base/number_text.hpp"
#include "base/pin_text.hpp"
#include "base/safe_text.hpp"
#include "base/shell_quote.hpp"
#include "base/similar.hpp"

namespace tw {

namespace {

// No config file needs more; a larger one is a mistake (a log named as the config, say).
constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 20;

// The words carry their article, because callers put them straight after "must be ..., not ". With
// no default label in the switch, a compiler that checks enumerations can point out a node type
// that has no words here.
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

// The message reads path:line:column: what. Only the path goes through config_error_text here, so
// a caller that quotes text of the file in `what` has to pass that text through it first. As the
// function never returns, callers use a pointer right after their null test without an else
// branch.
[[noreturn]] void fail_at(const ConfigSource& source, const toml::source_region& where, const std::string& what) {
    throw ConfigError(config_error_text(source.path) + ":" + std::to_string(where.begin.line) + ":" +
                      std::to_string(where.begin.column) + ": " + what);
}

// The byte of the text at a place toml++ gives (its columns count characters); none past the end.
std::optional<char> byte_at(std::string_view text, const toml::source_position& where) {
    std::size_t at = 0;
    for (toml::source_index line = 1; line < where.line; ++line) {
        at = text.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    // A UTF-8 continuation byte has 10 as its top bits. The inner loop below steps over these, so
    // each column moves by one whole character and not by one byte.
    const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    for (toml::source_index column = 1; column < where.column && at < text.size(); ++column)
        for (++at; at < text.size() && continues(at);) ++at;
    // known_fault counts a missing byte as the end of a line, so a string left open at the very
    // end of the text is told like one left open at a line break.
    if (at >= text.size()) return std::nullopt;
    return text[at];
}

// The name in toml++'s "cannot redefine existing string 'url'".
std::string_view quoted_name(std::string_view what) {
    // Takes the first quote and the last one, so a key that itself holds a quote comes back whole.
    // A text with no quote, or with a single one (both searches then find the same place), gives
    // an empty name.
    const std::size_t open = what.find('\'');
    const std::size_t close = what.rfind('\'');
    if (open == std::string_view::npos || close <= open) return {};
    return what.substr(open + 1, close - open - 1);
}

// The faults a user makes most, in the user's words; std::nullopt for any other. toml++'s texts differ
// between releases (3.4 adds what it saw to a control character's, and words a value's end otherwise),
// so each is known by the part of its text that every release has, and by the text at its place: a
// string whose line ends before its closing quote is an unclosed one, whatever the reader calls it.
std::optional<std::string> known_fault(std::string_view scope, std::string_view what, std::optional<char> at) {
    // `scope` is what toml++ was parsing and `what` is the rest of its text, as syntax_fault_text
    // splits them. The tests run in order and the first match wins.
    const auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    const bool line_ends = !at || *at == '\n' || *at == '\r';
    if (scope == "string" || scope == "literal string") {
        if (has("end-of-file") || (has("control characters") && line_ends))
            return "unclosed string: its closing quote is missing";
        // Any other fault in a string, such as a control character in the middle of a line, keeps
        // the words of toml++, because calling it unclosed would mislead.
        return std::nullopt;
    }
    if (scope == "array" && has("end-of-file")) return "unclosed array: its closing ] is missing";
    if (scope == "inline table" && (has("end-of-file") || line_ends))
        return "unclosed inline table: its closing } is missing";
    if (scope == "table header" && what.starts_with("expected ']'")) return "unclosed table header: its ] is missing";
    if (what.starts_with("cannot redefine existing ")) {
        // An empty name, from a text without a pair of quotes or from an empty key, falls through
        // to the tests below, so the message never says that '' is given twice.
        const std::string_view name = quoted_name(what);
        if (!name.empty()) return "'" + std::string(name) + "' is given twice";
    }
    if (scope == "key-value pair" && what.starts_with("expected value")) return "the value after = is missing";
    if (scope == "key-value pair" && what.starts_with("expected '='")) return "= and a value must follow the key";
    if (scope == "value" && has("could not determine value type"))
        return "not a value: a text is written in quotes, \"like this\"";
    if (scope == "key-value pair" && what.starts_with("expected a comment or "))
        return "more after the value: a line holds one key = value, then a # comment if any";
    return std::nullopt;
}

// toml++ places a number too large for 64 bits after its last digit; the fault is the value's, so it is
// told at the value's first character. Columns count characters, as toml++ counts them.
toml::source_region at_the_number(std::string_view text, toml::source_region where) {
    // Finds the reported place as a byte of its line, walks back over the characters of the
    // number, then turns that byte into a column again. For "n = 99999999999999999999" the
    // reported column is 25, which is byte 24; the walk stops at byte 4, after the space, and the
    // column becomes 5.
    std::size_t start = 0;
    for (toml::source_index line = 1; line < where.begin.line; ++line) {
        start = text.find('\n', start);
        if (start == std::string_view::npos) return where;
        ++start;
    }
    // On a last line without a newline, find gives npos; the length is then still larger than what
    // is left, and substr cuts it to the end of the text.
    const std::string_view line = text.substr(start, text.find('\n', start) - start);
    const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80; };
    std::size_t end = 0;  // the byte where the reported column starts
    for (toml::source_index column = 1; column < where.begin.column && end < line.size(); ++column)
        for (++end; end < line.size() && continues(end);) ++end;
    // Letters belong to the set so that the prefix and the digits of a hexadecimal number are
    // walked over too, and so do the sign and the underscores between digits.
    const auto in_number = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '+' ||
               c == '-';
    };
    std::size_t first = end;
    while (first > 0 && in_number(line[first - 1])) --first;
    // Nothing that looks like a number stands before the place, so the place is left as toml++
    // gave it.
    if (first == end) return where;
    where.begin.column = 1;
    // Counts the bytes that start a character, since `first` is a byte offset and the column has
    // to count characters. A quoted key with an accent before the number would otherwise push the
    // column too far right.
    for (std::size_t i = 0; i < first; ++i)
        if (!continues(i)) ++where.begin.column;
    return where;
}

// One key of a table of the file, as a reader sees it.
struct Entry {
    std::string name;  // with the names of the tables around it: "alerts.bell"
    // The key and the value are borrowed from the table that parse_config holds, so an Entry is
    // only good while that table lives. Both are kept because a fault of the name is told at the
    // key and a fault of the content at the value.
    const toml::key& key;
    const toml::node& value;
};

// The values of an [[alert]]'s own keys, read before its kind is known to take them.
struct KindValues {
    // An empty optional means the file left the key out; set_values then keeps the default of the
    // kind's record. A plain number could not tell that apart from a value equal to the default.
    std::optional<double> level;
    std::optional<double> percent;
    std::optional<std::chrono::milliseconds> within;
    std::optional<AlertDirection> direction;
    std::optional<std::string> scan;
};

// What the readers share during one parse. They write straight into `config`, and a fault leaves
// by exception, so a half-filled config is never returned. `rule` and `scan` are set only around
// the walk of their own table, and the readers of those tables use them without a null test, so
// such a reader must not be put in another table's keys.
struct Reading {
    const ConfigSource& source;
    Config& config;
    // While an [[alert]] table is read: its rule, its kind (a row of ALERT_KINDS) and its kind's values,
    // and where each of its keys stands.
    AlertRule* rule = nullptr;
    ScanConfig* scan = nullptr;  // while a [[scan]] table is read
    std::optional<std::size_t> kind;
    KindValues values;
    std::vector<std::pair<std::string, toml::source_region>> seen;
    std::optional<bool> ascending;  // a [[scan]]'s order, when it gives one
    // Each scan rule's place in the rules and where its scan key stands: the scans it names are found
    // once the whole file is read, as a [[scan]] may come after the [[alert]] that names it.
    std::vector<std::pair<std::size_t, toml::source_region>> scan_rules;
};

using Reader = void (*)(const Entry& entry, Reading& reading);

// The reader is a plain function pointer, so functions, template instances and lambdas without
// captures all fit, and the tables of keys can be constexpr.
struct KeySpec {
    std::string_view name;
    Reader read;
};

// For a key that is known but whose value is refused: the place is the value's, and the key's full
// name opens the message, as in "max_rows must be 0 or more, not -1".
[[noreturn]] void fail_value(const Entry& entry, const Reading& reading, const std::string& what) {
    fail_at(reading.source, entry.value.source(), config_error_text(entry.name) + " " + what);
}

// The reference points into the parsed table, so callers copy the text into the config. An empty
// string is accepted here; a reader that can't take one has to refuse it itself.
const std::string& text_of(const Entry& entry, const Reading& reading) {
    const auto* text = entry.value.as_string();
    if (text == nullptr) fail_value(entry, reading, "must be a string, not " + std::string(type_name(entry.value)));
    // No option or variable can hold one, and the C library would end the text there.
    if (text->get().find('\0') != std::string::npos) fail_value(entry, reading, "must not hold a NUL character");
    return text->get();
}

// The field is a template argument, so each instance is an ordinary function that fits a KeySpec.
// Only the type and the NUL are checked; whether a protocol or a theme by that name exists is not
// judged here.
template <std::optional<std::string> Config::*Field>
void read_text(const Entry& entry, Reading& reading) {
    reading.config.*Field = text_of(entry, reading);
}

// Like read_text, but for a path: expand_home gets the home of the source and not the environment
// directly, and no result from it becomes a fault told at the value.
template <std::optional<std::string> Config::*Field>
void read_path(const Entry& entry, Reading& reading) {
    auto path = expand_home(text_of(entry, reading), reading.source.home);
    if (!path) fail_value(entry, reading, "starts with ~/, but HOME is not set");
    reading.config.*Field = std::move(*path);
}

void read_max_rows(const Entry& entry, Reading& reading) {
    // as_integer gives null for any other type, so 10.0 and "10" are refused and not converted.
    const auto* number = entry.value.as_integer();
    if (number == nullptr) fail_value(entry, reading, "must be an integer, not " + std::string(type_name(entry.value)));
    // The sign is tested before the cast below, which would turn -1 into 18446744073709551615, in
    // effect no cap at all.
    if (number->get() < 0) fail_value(entry, reading, "must be 0 or more, not " + std::to_string(number->get()));
    reading.config.max_rows = static_cast<std::uint64_t>(number->get());
}

// A key is a secret: the file that holds it must be the user's alone. Others who can change the file
// could send the key to a server of their own, so their write bits count as much as their read bits.
void read_api_key(const Entry& entry, Reading& reading) {
    const std::string& key = text_of(entry, reading);
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type bits that
    // a stat mode may carry.
    const unsigned mode = reading.source.mode & 07777U;
    // The group counts as other users too. Mode 0644 shares bits with 044 and says "read"; 0620
    // has no such bit but shares 020 with 022 and says "change"; 0600 shares none and passes. When
    // both hold, reading is the one told.
    const char* who = (mode & 044U) != 0 ? "read" : (mode & 022U) != 0 ? "change" : nullptr;
    if (who != nullptr) {
        char octal[8];
        // Four octal digits are the most that the mask above leaves, so with the closing NUL the
        // text takes five of the eight bytes.
        std::snprintf(octal, sizeof octal, "%04o", mode);
        fail_at(reading.source, entry.key.source(),
                "api_key is in a file that other users can " + std::string(who) + " (mode " + octal +
                    "); make it private: chmod 600 " + config_error_text(shell_word(reading.source.path)));
    }
    // As the log and the recording are refused: root reads any file, and its owner could change it.
    if (reading.source.foreign)
        fail_at(reading.source, entry.key.source(), "api_key is in a file owned by another user");
    // The key is stored only after both refusals, so a config that is returned never holds a key
    // from a file that others can read or change.
    reading.config.api_key = key;
}

// Declared ahead because the readers of sections call it on their own table of keys, while its
// definition comes after the root's table, which names those readers.
void walk(const toml::table& table, std::span<const KeySpec> keys, std::string_view prefix, Reading& reading);

// [watchlist] symbols = ["AAPL", ...]: each a symbol the watchlist can hold, each once.
void read_watchlist_symbols(const Entry& entry, Reading& reading) {
    // The symbols gather in a local list that is moved into the config once each element has
    // passed. An empty array is accepted here, unlike in texts_of, and stores an empty list.
    const auto* array = entry.value.as_array();
    if (array == nullptr)
        fail_value(entry, reading, "must be an array of strings, not " + std::string(type_name(entry.value)));
    std::vector<std::string> symbols;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& element = *array->get(i);
        // Indices in messages start at 0, so a fault in the second element is told as
        // watchlist.symbols[1].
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
        // pin_fault returns the reason as text, and an empty text means that the symbol is
        // accepted. It runs before the search for duplicates, so an element that is not a symbol
        // is told as that, even when it also stands twice.
        if (const std::string fault = pin_fault(text->get()); !fault.empty()) fail_element(" is not a symbol: ", fault);
        if (std::find(symbols.begin(), symbols.end(), text->get()) != symbols.end())
            fail_element(" is given twice: ", config_error_text(text->get()));
        symbols.push_back(text->get());
    }
    reading.config.watchlist = std::move(symbols);
}

constexpr std::array<KeySpec, 1> WATCHLIST_KEYS = {{{"symbols", read_watchlist_symbols}}};

// The pattern of each section: check that the value is a table, since `watchlist = 3` reaches this
// reader as well, then walk it with its own keys. The prefix with its dot makes the full names in
// messages.
void read_watchlist_section(const Entry& entry, Reading& reading) {
    const auto* table = entry.value.as_table();
    if (table == nullptr)
        fail_value(entry, reading, "must be a table ([watchlist]), not " + std::string(type_name(entry.value)));
    walk(*table, WATCHLIST_KEYS, "watchlist.", reading);
}

// Only the TOML words true and false pass; 1 and "true" are other types and are refused.
bool read_bool(const Entry& entry, const Reading& reading) {
    const auto* value = entry.value.as_boolean();
    if (value == nullptr)
        fail_value(entry, reading, "must be true or false, not " + std::string(type_name(entry.value)));
    return value->get();
}

// A number as TOML writes it, an integer or not.
double number_of(const Entry& entry, const Reading& reading) {
    // The integer is tried first because TOML keeps 5 and 5.0 as different types, and a user
    // should be able to write either.
    if (const auto* i = entry.value.as_integer()) return static_cast<double>(i->get());
    const auto* f = entry.value.as_floating_point();
    if (f == nullptr) fail_value(entry, reading, "must be a number, not " + std::string(type_name(entry.value)));
    // TOML can write nan and inf. A NaN would pass a test such as `value < 0.0` in least_number
    // and then fail every comparison made with it.
    if (!std::isfinite(f->get())) fail_value(entry, reading, "must be a finite number");
    return f->get();
}

double positive_number(const Entry& entry, const Reading& reading) {
    const double value = number_of(entry, reading);
    // Zero is refused along with the negatives, which sets this apart from least_number, where 0
    // is a valid least value.
    if (!(value > 0.0)) fail_value(entry, reading, "must be more than 0, not " + number_text(value));
    return value;
}

double least_number(const Entry& entry, const Reading& reading) {
    const double value = number_of(entry, reading);
    if (value < 0.0) fail_value(entry, reading, "must be 0 or more, not " + number_text(value));
    return value;
}

// A time as "90s", "5m", "1h" or "1h30m" (units ms, s, m and h); at most a day.
std::chrono::milliseconds duration_of(const Entry& entry, const Reading& reading) {
    // Reads pairs of a number and a unit until the text ends. "1h30m" gives 1 times 3600000, then
    // 30 times 60000, 5400000 ms in all. The units may come in any order. Zero is a valid result,
    // so a key that can't take it has to check afterwards.
    const std::string& text = text_of(entry, reading);
    const auto bad = [&] {
        fail_value(entry, reading,
                   "must be a time such as \"30s\", \"5m\" or \"1h\", not \"" + config_error_text(text) + "\"");
    };
    if (text.empty()) bad();
    // A day in milliseconds. DAY + 1 stands for "too long" in the sums below: both are held at
    // that value, so neither can wrap around, however many digits the text has.
    constexpr std::uint64_t DAY = 86'400'000;
    const auto too_long = [&] {
        fail_value(entry, reading, "must be a day or less, not \"" + config_error_text(text) + "\"");
    };
    std::uint64_t total = 0;
    std::uint64_t units_seen = 0;  // the units given so far, by their number of milliseconds
    bool over = false;             // past a day: told once the text is known to be a time
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint64_t n = 0;
        const std::size_t start = i;
        // Holds the number at 86400001 while its digits are still consumed. The next step is then
        // at most ten times that plus 9, far inside 64 bits, and even the product with the hour's
        // 3600000 fits.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            n = std::min(n * 10 + static_cast<std::uint64_t>(text[i] - '0'), DAY + 1);
        // No digit where a number must start: this refuses "m", "-5m", "1.5h" and "5 m", and a
        // stray letter after a unit.
        if (i == start) bad();
        std::uint64_t unit = 0;
        // "ms" has to be tried before "m"; otherwise "5ms" would be read as five minutes followed
        // by an "s" without a number, and refused.
        if (text.compare(i, 2, "ms") == 0) {
            unit = 1;
            i += 2;
        } else if (i < text.size() && text[i] == 's') {
            unit = 1000;
            ++i;
        } else if (i < text.size() && text[i] == 'm') {
            unit = 60'000;
            ++i;
        } else if (i < text.size() && text[i] == 'h') {
            unit = 3'600'000;
            ++i;
        } else if (i == text.size() && n == 0 && start == 0) {
            unit = 1;  // "0" alone needs no unit
        } else {
            bad();
        }
        // One bit for each unit: 1 for ms, 2 for s, 4 for m and 8 for h. "1m2m" finds bit 4
        // already set and is refused, since it is more likely a slip than a sum.
        const std::uint64_t bit = unit == 1 ? 1 : unit == 1000 ? 2 : unit == 60'000 ? 4 : 8;
        if ((units_seen & bit) != 0)
            fail_value(entry, reading, "must give each unit once, not \"" + config_error_text(text) + "\"");
        units_seen |= bit;
        total = std::min(total + n * unit, DAY + 1);
        // Since the total is held at DAY + 1 once it passes a day, the fault is remembered and
        // told after the loop. So "99hx" is told as not a time, while "25h" is told as too long;
        // "24h" is exactly a day and passes.
        over = over || total > DAY;
    }
    if (over) too_long();
    return std::chrono::milliseconds(total);
}

// An array of texts, none empty; an empty array is refused, since it could only mean "nothing".
std::vector<std::string> texts_of(const Entry& entry, const Reading& reading, bool allow_empty = false) {
    // Keeps the order and any repeats. Faults of an element are told at that element, and the
    // result has one text for each element, which columns_of relies on when it goes back to the
    // array by index.
    const auto* array = entry.value.as_array();
    if (array == nullptr)
        fail_value(entry, reading, "must be an array of strings, not " + std::string(type_name(entry.value)));
    if (array->empty() && !allow_empty) fail_value(entry, reading, "must not be empty");
    std::vector<std::string> out;
    for (const toml::node& item : *array) {
        const auto* text = item.as_string();
        if (text == nullptr)
            fail_at(reading.source, item.source(),
                    config_error_text(entry.name) + " must hold strings only, not " + std::string(type_name(item)));
        if (text->get().empty())
            fail_at(reading.source, item.source(), config_error_text(entry.name) + " must not hold an empty string");
        if (text->get().find('\0') != std::string::npos)
            fail_at(reading.source, item.source(), config_error_text(entry.name) + " must not hold a NUL character");
        out.push_back(text->get());
    }
    return out;
}

// "a", "b" or "c"
std::string one_of(std::span<const std::string_view> names) {
    // The first name takes no separator, and that test comes first, so a list of one name has no
    // "or" in front. Three names give "a", "b" or "c", and two give "a" or "b".
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + "\"" + std::string(names[i]) + "\"";
    return out;
}

// A text that must be one of `names`; gives its index.
template <std::size_t N>
std::size_t choice_of(const Entry& entry, const Reading& reading, const std::array<std::string_view, N>& names) {
    // The match is exact, letter case included. Callers turn the index into an enumerator or a
    // variant's alternative, so the order of `names` carries meaning and is not only for display.
    const std::string& text = text_of(entry, reading);
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return i;
    fail_value(entry, reading, "must be " + one_of(names) + ", not \"" + config_error_text(text) + "\"");
}

// [colors]: preset = "blue-orange", up = "#56b4e9", down = "bright-red".
std::optional<UserColor> color_of(const Entry& entry, const Reading& reading) {
    const std::string& text = text_of(entry, reading);
    // A colour that read_color doesn't know ends in the fault below, so what is returned here
    // holds a value; the optional is only the type of the config's field.
    if (auto color = read_color(text)) return color;
    fail_value(entry, reading,
               "must be \"#rrggbb\" or the name of a terminal colour such as \"red\" or \"bright-blue\", not \"" +
                   config_error_text(text) + "\"");
}

// The preset is stored as the name from COLOR_PRESETS after choice_of has found it there. The two
// colours are kept apart from it, whichever key comes first in the file.
constexpr std::array<KeySpec, 3> COLORS_KEYS = {{
    {"preset", [](const Entry& e,
                  Reading& r) { r.config.colors.preset = std::string(COLOR_PRESETS[choice_of(e, r, COLOR_PRESETS)]); }},
    {"up", [](const Entry& e, Reading& r) { r.config.colors.up = color_of(e, r); }},
    {"down", [](const Entry& e, Reading& r) { r.config.colors.down = color_of(e, r); }},
}};

void read_colors_section(const Entry& entry, Reading& reading) {
    const auto* table = entry.value.as_table();
    if (table == nullptr)
        fail_value(entry, reading, "must be a table ([colors]), not " + std::string(type_name(entry.value)));
    walk(*table, COLORS_KEYS, "colors.", reading);
}

// In the order of NotifyForm, because the index is cast to it: "osc777" is at index 2 and becomes
// Osc777. A name put in the wrong place would still compile and choose another form.
constexpr std::array<std::string_view, 5> NOTIFY_NAMES = {"auto", "osc9", "osc777", "osc99", "off"};
// Built from ALERT_KINDS at compile time, so the index that choice_of gives is both the row of the
// kind and its alternative in AlertKind.
constexpr auto KIND_NAMES = [] {
    std::array<std::string_view, ALERT_KINDS.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = ALERT_KINDS[i].name;
    return names;
}();
// In the order of AlertDirection, and used both ways: choice_of turns a name into the index that
// is cast, and direction_name turns the enumerator back into a name.
constexpr std::array<std::string_view, 3> DIRECTION_NAMES = {"up", "down", "either"};

AlertSettings& settings_of(Reading& reading) { return reading.config.alerts.settings; }

// The keys of [alerts]: how alerts are delivered.
constexpr std::array<KeySpec, 7> ALERTS_KEYS = {{
    {"screen", [](const Entry& e, Reading& r) { settings_of(r).screen = read_bool(e, r); }},
    {"bell", [](const Entry& e, Reading& r) { settings_of(r).bell = read_bool(e, r); }},
    {"notify", [](const Entry& e,
                  Reading& r) { settings_of(r).notify = static_cast<NotifyForm>(choice_of(e, r, NOTIFY_NAMES)); }},
    {"command", [](const Entry& e, Reading& r) { settings_of(r).command = texts_of(e, r); }},
    {"command_interval", [](const Entry& e, Reading& r) { settings_of(r).command_interval = duration_of(e, r); }},
    {"command_timeout",
     [](const Entry& e, Reading& r) {
         settings_of(r).command_timeout = duration_of(e, r);
         // A limit of zero would leave a run no time at all. command_interval has no such test:
         // zero there means no wait between two starts.
         if (settings_of(r).command_timeout.count() == 0) fail_value(e, r, "must be more than 0");
     }},
    {"log",
     [](const Entry& e, Reading& r) {
         // The same steps as read_path, written out because that template takes a member of Config
         // and this field belongs to AlertSettings.
         auto path = expand_home(text_of(e, r), r.source.home);
         if (!path) fail_value(e, r, "starts with ~/, but HOME is not set");
         settings_of(r).log = std::move(*path);
     }},
}};

// Declared here for the sort in read_limits; the definition stands further down.
bool before(const toml::source_region& a, const toml::source_region& b);

// "last, chg, ...": the names a list of fields may hold.
std::string field_names(bool numbers_only) {
    // With `numbers_only` the list holds just the fields that a limit can be set on, so the
    // message offers no name that would be refused next.
    std::string out;
    for (const FieldSpec& f : FIELDS)
        if (!numbers_only || f.filterable) out += (out.empty() ? "" : ", ") + std::string(f.key);
    return out;
}

// min = { gap = 4, ... } or max = {...}: a limit on each number field named, into `limits`.
void read_limits(const Entry& entry, const Reading& reading, std::vector<FieldLimit>& limits, bool most) {
    // Called once for the min table and once for the max table of the same [[scan]] or [[alert]],
    // in whichever order they come. Both calls add to one list, and `most` says which end of the
    // limit is set.
    const auto* table = entry.value.as_table();
    if (table == nullptr)
        fail_value(
            entry, reading,
            "must be a table of fields and numbers, such as { gap = 4 }, not " + std::string(type_name(entry.value)));
    std::vector<std::pair<const toml::key*, const toml::node*>> items;
    for (auto&& [key, value] : *table) items.emplace_back(&key, &value);
    // toml++ keeps a table sorted by key name. Sorting by place makes the first fault in the file
    // the one that is told, and the limits then stand in the order the user wrote them.
    std::sort(items.begin(), items.end(),
              [](const auto& x, const auto& y) { return before(x.first->source(), y.first->source()); });
    for (const auto& [key, value] : items) {
        const Entry item{entry.name + "." + std::string(key->str()), *key, *value};
        const auto field = field_by_key(key->str());
        if (!field || !field_spec(*field).filterable)
            fail_at(reading.source, key->source(),
                    config_error_text(item.name) + ": not a number field; the number fields are: " + field_names(true));
        // Negative limits are fine here, since a field such as a change can be below zero;
        // number_of only refuses what is not finite.
        const double limit = number_of(item, reading);
        // One FieldLimit holds both ends of a field: with min = { gap = 4 } and max = { gap = 10
        // }, the first call adds the field with 4, and the second finds it and sets 10.
        auto it = std::find_if(limits.begin(), limits.end(), [&](const FieldLimit& l) { return l.field == *field; });
        if (it == limits.end()) it = limits.insert(limits.end(), FieldLimit{*field, std::nullopt, std::nullopt});
        (most ? it->max : it->min) = limit;
    }
}

// After a table's min and max are read: no least value above its most. Told at the later of the two.
void check_limits(const toml::table& table, const Reading& reading, std::string_view prefix,
                  const std::vector<FieldLimit>& limits) {
    for (const FieldLimit& l : limits) {
        // A field with one end only has nothing to compare. Equal ends pass, as they still leave
        // that one value.
        if (!l.min || !l.max || *l.min <= *l.max) continue;
        const std::string key(field_spec(l.field).key);
        // The limits hold no places, so the two nodes are looked up in the table again. Both are
        // there, because each end that is set came from the min or max table of this same `table`.
        const toml::node* min = table.at_path("min." + key).node();
        const toml::node* max = table.at_path("max." + key).node();
        // The later value is taken as the one that made the range empty. With min gap 5 and, on a
        // later line, max gap 3 in a scan, the text is "scan.max.gap (3) leaves no value between
        // scan.min.gap (5) and scan.max.gap (3)".
        const bool max_later = before(min->source(), max->source());
        const std::string name = std::string(prefix) + (max_later ? "max." : "min.") + key;
        std::string what = config_error_text(name);
        what += " (" + number_text(max_later ? *l.max : *l.min) + ") leaves no value between ";
        what += std::string(prefix) + "min." + key;
        what += " (" + number_text(*l.min) + ") and ";
        what += std::string(prefix) + "max." + key;
        what += " (" + number_text(*l.max) + ")";
        fail_at(reading.source, (max_later ? max : min)->source(), what);
    }
}

// columns = ["sym", "last", ...]: fields of the row, each once.
std::vector<FieldId> columns_of(const Entry& entry, const Reading& reading) {
    // texts_of has checked the array by the time it is used below, so `array` is not null, and
    // names[i] is the text of element i.
    const std::vector<std::string> names = texts_of(entry, reading);
    const auto* array = entry.value.as_array();
    std::vector<FieldId> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const toml::node& element = *array->get(i);
        const std::string at = config_error_text(entry.name) + "[" + std::to_string(i) + "]";
        const auto field = field_by_key(names[i]);
        if (!field)
            fail_at(
                reading.source, element.source(),
                at + " is not a field: \"" + config_error_text(names[i]) + "\"; the fields are: " + field_names(false));
        // The search compares fields and not texts. The name goes into the message as it is,
        // because by now it is known to be one of the fields' own keys.
        if (std::find(out.begin(), out.end(), *field) != out.end())
            fail_at(reading.source, element.source(), at + " is given twice: \"" + names[i] + "\"");
        out.push_back(*field);
    }
    return out;
}

constexpr std::array<KeySpec, 1> TABLE_KEYS = {{
    {"columns", [](const Entry& e, Reading& r) { r.config.columns = columns_of(e, r); }},
}};

void read_table_section(const Entry& entry, Reading& reading) {
    const auto* table = entry.value.as_table();
    if (table == nullptr)
        fail_value(entry, reading, "must be a table ([table]), not " + std::string(type_name(entry.value)));
    walk(*table, TABLE_KEYS, "table.", reading);
}

// The reader of `order` takes index 1 as ascending, so the places of these two can't be swapped
// without it.
constexpr std::array<std::string_view, 2> ORDER_NAMES = {"desc", "asc"};

// The words a scan's name may not be, ignoring letter case: the tabs' names and the watchlist, so that
// --print NAME is never ambiguous.
std::string scan_name_fault(const std::string& name, const std::vector<ScanConfig>& before_it) {
    // Returns the reason a name is refused, or an empty text when it is accepted. The name's own
    // form is judged first, then its clashes with tabs and with the scans read earlier.
    if (name.empty()) return "must not be empty";
    std::size_t characters = 0;
    for (const char c : name) {
        // Counts each byte that is not a continuation byte, so the limit is in characters: "é" is
        // one character though it takes two bytes.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
        // The cast matters where char is signed: the bytes of a letter such as é would be negative
        // there, and so below 0x20, and the name would be refused as a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "must not hold control characters";
    }
    if (name.find("\xc2\x80") != std::string::npos || name.find("\xc2\x9f") != std::string::npos)
        return "must not hold control characters";
    if (characters > MAX_SCAN_NAME)
        return "must be at most " + std::to_string(MAX_SCAN_NAME) + " characters, not " + std::to_string(characters);
    const std::string upper = to_upper(name);
    // Only a single digit is refused; a name such as "10" passes this test.
    if (upper.size() == 1 && upper[0] >= '0' && upper[0] <= '9') return "must not be a digit, which names a tab";
    if (upper == "WATCHLIST") return "must not be \"watchlist\", which names the watchlist";
    for (const TabSpec& tab : *builtin_tabs()) {
        const std::string_view label = tab.label;
        // The name is what follows the colon of a label. Where a label has no colon, find gives
        // npos, and npos + 1 wraps to 0, so the whole label is compared.
        if (upper == to_upper(label.substr(label.find(':') + 1)))
            return "must not be a tab's name: \"" + std::string(label.substr(label.find(':') + 1)) + "\"";
    }
    // A scan joins this list only after its table has been read, so it is never compared with
    // itself, and of two equal names the second is the one refused, with the line of the first.
    for (const ScanConfig& other : before_it)
        if (upper == to_upper(other.name))
            return "must not be another scan's name: \"" + config_error_text(other.name) + "\" (line " +
                   std::to_string(other.line) + ")";
    return {};
}

// Valid only while read_scans has a [[scan]] open, which is the only time the readers in SCAN_KEYS
// run.
ScanConfig& scan_of(Reading& reading) { return *reading.scan; }

constexpr std::array<KeySpec, 10> SCAN_KEYS = {{
    {"name",
     [](const Entry& e, Reading& r) {
         const std::string& name = text_of(e, r);
         if (const std::string fault = scan_name_fault(name, r.config.scans); !fault.empty()) fail_value(e, r, fault);
         scan_of(r).name = name;
     }},
    {"min", [](const Entry& e, Reading& r) { read_limits(e, r, scan_of(r).filter.limits, false); }},
    {"max", [](const Entry& e, Reading& r) { read_limits(e, r, scan_of(r).filter.limits, true); }},
    {"sectors", [](const Entry& e, Reading& r) { scan_of(r).filter.sectors = texts_of(e, r); }},
    {"exclude_sectors", [](const Entry& e, Reading& r) { scan_of(r).filter.exclude_sectors = texts_of(e, r); }},
    {"symbols", [](const Entry& e, Reading& r) { scan_of(r).filter.symbols = texts_of(e, r); }},
    {"sort",
     [](const Entry& e, Reading& r) {
         const std::string& text = text_of(e, r);
         const auto field = field_by_key(text);
         // A field that is not a number is refused, with the symbol as the one exception.
         if (!field || (!field_spec(*field).filterable && *field != FieldId::Sym))
             fail_value(e, r,
                        "must be a number field or \"sym\", not \"" + config_error_text(text) +
                            "\"; the number fields are: " + field_names(true));
         scan_of(r).sort = *field;
     }},
    {"order", [](const Entry& e, Reading& r) { r.ascending = choice_of(e, r, ORDER_NAMES) == 1; }},
    {"columns", [](const Entry& e, Reading& r) { scan_of(r).columns = columns_of(e, r); }},
    {"max_rows",
     [](const Entry& e, Reading& r) {
         const auto* number = e.value.as_integer();
         if (number == nullptr) fail_value(e, r, "must be an integer, not " + std::string(type_name(e.value)));
         if (number->get() < 0) fail_value(e, r, "must be 0 or more, not " + std::to_string(number->get()));
         scan_of(r).max_rows = static_cast<std::uint64_t>(number->get());
     }},
}};

void read_scans(const Entry& entry, Reading& reading) {
    const auto* array = entry.value.as_array();
    if (array == nullptr || !array->is_array_of_tables())
        fail_value(entry, reading,
                   "must be written as [[scan]] tables, one for each scan, not " + std::string(type_name(entry.value)));
    for (const toml::node& item : *array) {
        // The pointer needs no test, because is_array_of_tables has just held for the array.
        const toml::table& table = *item.as_table();
        // Checked before the table is read, so the first scan over the limit is the one told.
        // Equality is enough, as the list grows by one each time round.
        if (reading.config.scans.size() == MAX_SCANS)
            fail_at(reading.source, table.source(), "scan: at most " + std::to_string(MAX_SCANS) + " scans");
        ScanConfig scan;
        scan.line = table.source().begin.line;
        reading.scan = &scan;
        // Cleared for each table; otherwise a scan without an order would take the one of the scan
        // before it.
        reading.ascending.reset();
        walk(table, SCAN_KEYS, "scan.", reading);
        // The pointer leads to a local that ends with this turn of the loop, so it is dropped as
        // soon as the walk is over.
        reading.scan = nullptr;
        // A key that is left out never reaches a reader, so needed keys are checked once the table
        // has been walked. An empty name is a different fault, told by scan_name_fault.
        if (!table.contains("name")) fail_at(reading.source, table.source(), "scan needs a name");
        check_limits(table, reading, "scan.", scan.filter.limits);
        // "asc" for the symbols unless the file says otherwise, "desc" for a number.
        scan.ascending = reading.ascending.value_or(scan.sort == FieldId::Sym);
        reading.config.scans.push_back(std::move(scan));
    }
}

// Keys are noted in the file's order, since walk reads them that way; the checks in
// read_alert_rules then tell the first misplaced key.
void note_seen(const Entry& entry, Reading& reading) { reading.seen.emplace_back(entry.key.str(), entry.key.source()); }

template <auto Read>
void rule_key(const Entry& entry, Reading& reading) {
    // Noted before it is read, so that what the file gave is known apart from any value. The
    // wrapped lambda also gets the rule directly, which spares most of the lambdas a detour
    // through `reading`.
    note_seen(entry, reading);
    Read(entry, reading, *reading.rule);
}

// The keys of one [[alert]]; which of them a kind takes is checked when the table is read whole.
constexpr std::array<KeySpec, 14> ALERT_KEYS = {{
    {"kind", rule_key<[](const Entry& e, Reading& r, AlertRule&) { r.kind = choice_of(e, r, KIND_NAMES); }>},
    {"min_price", rule_key<[](const Entry& e, Reading& r, AlertRule& rule) { rule.min_price = least_number(e, r); }>},
    {"min_dvol", rule_key<[](const Entry& e, Reading& r, AlertRule& rule) { rule.min_dvol = least_number(e, r); }>},
    {"sectors", rule_key<[](const Entry& e, Reading& r, AlertRule& rule) { rule.sectors = texts_of(e, r); }>},
    {"symbols", rule_key<[](const Entry& e, Reading& r, AlertRule& rule) { rule.symbols = texts_of(e, r); }>},
    {"cooldown", rule_key<[](const Entry& e, Reading& r, AlertRule& rule) { rule.cooldown = duration_of(e, r); }>},
    {"percent", rule_key<[](const Entry& e, Reading& r, AlertRule&) { r.values.percent = positive_number(e, r); }>},
    {"within", rule_key<[](const Entry& e, Reading& r, AlertRule&) {
         r.values.within = duration_of(e, r);
         // The optional was filled on the line before, so this compares its value: "500ms" is
         // refused and "1s" passes.
         if (r.values.within < std::chrono::seconds(1)) fail_value(e, r, "must be a second or more");
     }>},
    {"direction", rule_key<[](const Entry& e, Reading& r, AlertRule&) {
         r.values.direction = static_cast<AlertDirection>(choice_of(e, r, DIRECTION_NAMES));
     }>},
    {"level", rule_key<[](const Entry& e, Reading& r, AlertRule&) { r.values.level = positive_number(e, r); }>},
    {"name", rule_key<[](const Entry& e, Reading& r, AlertRule& rule) { rule.name = text_of(e, r); }>},
    {"min", rule_key<[](const Entry& e, Reading& r, AlertRule& rule) { read_limits(e, r, rule.limits, false); }>},
    {"max", rule_key<[](const Entry& e, Reading& r, AlertRule& rule) { read_limits(e, r, rule.limits, true); }>},
    {"scan", rule_key<[](const Entry& e, Reading& r, AlertRule&) { r.values.scan = text_of(e, r); }>},
}};

// The kind of the row `index`, its record with its defaults.
template <std::size_t... I>
AlertKind kind_at(std::size_t index, std::index_sequence<I...>) {
    AlertKind kind;
    ((I == index ? (kind.emplace<I>(), 0) : 0), ...);
    return kind;
}

// Gives the kind's record the values the file gave its keys; a key the file left out keeps the
// record's default.
template <typename Kind>
void set_values(Kind& kind, const KindValues& values) {
    // The requires test drops each line whose member the record lacks, so one function serves
    // every kind. A move that gives only percent = 3 gets 3, and keeps its five minutes and
    // Either.
    if constexpr (requires { kind.level; }) kind.level = values.level.value_or(kind.level);
    if constexpr (requires { kind.percent; }) kind.percent = values.percent.value_or(kind.percent);
    if constexpr (requires { kind.within; }) kind.within = values.within.value_or(kind.within);
    if constexpr (requires { kind.direction; }) kind.direction = values.direction.value_or(kind.direction);
    if constexpr (requires { kind.scan; }) kind.scan = values.scan.value_or(kind.scan);
}

// A kind's row takes exactly the keys its record has (the keys set_values knows).
template <typename Kind>
constexpr bool takes_its_members(const AlertKindKeys& row) {
    // The comparison works in both directions: a key the row names but the record lacks fails, and
    // so does a member the row leaves out. The filter of ScanRule is not among the keys, as it
    // comes from the [[scan]] and not from the rule's table.
    const auto takes = [&](std::string_view key) {
        return std::find(row.takes.begin(), row.takes.end(), key) != row.takes.end();
    };
    const bool level = requires(Kind k) { k.level; };
    const bool percent = requires(Kind k) { k.percent; };
    const bool within = requires(Kind k) { k.within; };
    const bool direction = requires(Kind k) { k.direction; };
    const bool scan = requires(Kind k) { k.scan; };
    return takes("level") == level && takes("percent") == percent && takes("within") == within &&
           takes("direction") == direction && takes("scan") == scan;
}
template <std::size_t... I>
constexpr bool rows_take_their_members(std::index_sequence<I...>) {
    // A copy: g++ 12 cannot read a row's keys left empty in place in a constant expression.
    const auto rows = ALERT_KINDS;
    return (takes_its_members<std::variant_alternative_t<I, AlertKind>>(rows[I]) && ...);
}
static_assert(rows_take_their_members(std::make_index_sequence<ALERT_KINDS.size()>()),
              "each row of ALERT_KINDS takes the keys of its kind's record");

void walk(const toml::table& table, std::span<const KeySpec> keys, std::string_view prefix, Reading& reading);

void read_alerts(const Entry& entry, Reading& reading) {
    const auto* table = entry.value.as_table();
    if (table == nullptr)
        fail_value(entry, reading, "must be a table ([alerts]), not " + std::string(type_name(entry.value)));
    walk(*table, ALERTS_KEYS, "alerts.", reading);
}

void read_alert_rules(const Entry& entry, Reading& reading) {
    // Each table is read in two steps: the walk collects its keys in any order, then the checks
    // below judge them against the kind, which may have been the last key. Only a rule that passes
    // is added to the config.
    const auto* array = entry.value.as_array();
    if (array == nullptr || !array->is_array_of_tables())
        fail_value(
            entry, reading,
            "must be written as [[alert]] tables, one for each rule, not " + std::string(type_name(entry.value)));
    for (const toml::node& item : *array) {
        const toml::table& table = *item.as_table();
        if (reading.config.alerts.rules.size() == MAX_ALERT_RULES)
            fail_at(reading.source, table.source(), "alert: at most " + std::to_string(MAX_ALERT_RULES) + " rules");
        AlertRule rule;
        rule.line = table.source().begin.line;
        reading.rule = &rule;
        // These three lines keep one [[alert]] from leaking into the next: without them, a move
        // that gives no within would take the one of an earlier rule, and keys seen there would
        // count as given here.
        reading.kind.reset();
        reading.values = {};
        reading.seen.clear();
        walk(table, ALERT_KEYS, "alert.", reading);
        reading.rule = nullptr;
        // The place of a key in this table, or nothing when the table doesn't give it; so it also
        // answers whether the key was given.
        const auto where = [&](std::string_view key) {
            for (const auto& [name, region] : reading.seen)
                if (name == key) return std::optional<toml::source_region>(region);
            return std::optional<toml::source_region>();
        };
        if (!reading.kind) fail_at(reading.source, table.source(), "alert needs a kind: " + one_of(KIND_NAMES));
        const AlertKindKeys& keys = ALERT_KINDS[*reading.kind];
        const std::string kind = "alert of kind \"" + std::string(keys.name) + "\"";
        for (const auto& [name, region] : reading.seen) {
            // The keys that any kind may have. A new key in ALERT_KEYS has to be added here or to
            // the row of a kind, or it will be read and then refused for every rule.
            static constexpr std::array<std::string_view, 9> COMMON = {
                "kind", "min_price", "min_dvol", "sectors", "symbols", "cooldown", "name", "min", "max"};
            const bool common = std::find(COMMON.begin(), COMMON.end(), name) != COMMON.end();
            // Unused places in a row are empty texts. They match nothing here, since a noted key
            // has a row in ALERT_KEYS and so has a name.
            const bool used = std::find(keys.takes.begin(), keys.takes.end(), name) != keys.takes.end();
            if (!common && !used) {
                std::string what = kind;
                what += " has no key '";
                what += name;
                what += "'";
                fail_at(reading.source, region, what);
            }
        }
        // Looks at the keys seen and not at the kind's values, because a needed key can be a
        // common one: price needs symbols. As texts_of refuses an empty array, a price rule has at
        // least one symbol.
        for (const std::string_view need : keys.needs)
            if (!need.empty() && !where(need))
                fail_at(reading.source, table.source(), kind + " needs " + std::string(need));
        check_limits(table, reading, "alert.", rule.limits);
        rule.kind = kind_at(*reading.kind, std::make_index_sequence<ALERT_KINDS.size()>());
        std::visit([&](auto& k) { set_values(k, reading.values); }, rule.kind);
        // The size before the push is the index this rule is about to get, so this must stay ahead
        // of push_back. The place of the scan key exists, because the row of that kind needs it
        // and the loop above has checked.
        if (std::holds_alternative<ScanRule>(rule.kind))
            reading.scan_rules.emplace_back(reading.config.alerts.rules.size(), *where("scan"));
        reading.config.alerts.rules.push_back(std::move(rule));
    }
}

// A strict order, by line and then by column, as std::sort requires of its comparison.
bool before(const toml::source_region& a, const toml::source_region& b) {
    if (a.begin.line != b.begin.line) return a.begin.line < b.begin.line;
    return a.begin.column < b.begin.column;
}

ConfigPlace place_of(const toml::source_region& where) {
    return {static_cast<std::uint32_t>(where.begin.line), static_cast<std::uint32_t>(where.begin.column)};
}

// [keys] action = ["key", ...]: the names are read here as texts; the bindings table checks them.
void read_keys(const Entry& entry, Reading& reading) {
    // Unlike the other sections this one has no table of keys, since the names of the actions are
    // not known here; any name is taken over as written.
    const auto* table = entry.value.as_table();
    if (table == nullptr)
        fail_value(entry, reading, "must be a table ([keys]), not " + std::string(type_name(entry.value)));
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [key, value] : *table) entries.emplace_back(&key, &value);
    // The choices are stored in the file's order, and the first fault in the file is the one told.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return before(a.first->source(), b.first->source()); });
    for (const auto& [key, value] : entries) {
        const Entry action{"keys." + config_error_text(key->str()), *key, *value};
        const auto* array = value->as_array();
        if (array == nullptr)
            fail_value(action, reading, "must be an array of key names, not " + std::string(type_name(*value)));
        if (array->empty()) fail_value(action, reading, "must name at least one key");
        KeyChoice choice{std::string(key->str()), place_of(key->source()), {}};
        for (std::size_t i = 0; i < array->size(); ++i) {
            const toml::node& element = *array->get(i);
            const auto* text = element.as_string();
            if (text == nullptr)
                fail_at(reading.source, element.source(),
                        action.name + "[" + std::to_string(i) + "] must be a string, not " +
                            std::string(type_name(element)));
            // Each name keeps its own place, so that a name refused later can still be told at its
            // spot in the file.
            choice.keys.emplace_back(text->get(), place_of(element.source()));
        }
        reading.config.keys.push_back(std::move(choice));
    }
}

// The keys of the file's top level. A later section is one more row here, whose reader walks the
// section's own table of keys.
constexpr std::array<KeySpec, 15> ROOT_KEYS = {{
    {"url", read_text<&Config::url>},
    {"protocol", read_text<&Config::protocol>},
    {"quic_url", read_text<&Config::quic_url>},
    {"api_key", read_api_key},
    {"max_rows", read_max_rows},
    {"theme", read_text<&Config::theme>},
    {"log", read_path<&Config::log>},
    {"record", read_path<&Config::record>},
    {"alerts", read_alerts},
    {"alert", read_alert_rules},
    {"watchlist", read_watchlist_section},
    {"keys", read_keys},
    {"colors", read_colors_section},
    {"table", read_table_section},
    {"scan", read_scans},
}};

// Reads every key of `table` with its row of `keys`; a key without a row is refused with the nearest
// known name. Keys go in the file's order, so that the fault reported is the first in the file.
void walk(const toml::table& table, std::span<const KeySpec> keys, std::string_view prefix, Reading& reading) {
    // Pointers to the keys and values are sorted, not copies; the parsed table itself stays as it
    // is and outlives the walk.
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
            // The reader may call walk again for a section of its own, so one chain of calls
            // covers the whole file. Any fault leaves by exception, and the keys after it are not
            // read.
            spec->read(entry, reading);
            continue;
        }
        // Only changes the wording: an unknown [name] or [[name]] is called a section, anything
        // else a key.
        const bool section = value->is_table() || value->is_array_of_tables();
        std::string what =
            std::string(section ? "unknown section '" : "unknown key '") + config_error_text(entry.name) + "'";
        std::vector<std::string_view> names;
        names.reserve(keys.size());
        for (const auto& k : keys) names.push_back(k.name);
        // Compares the bare name with the keys of this table alone, so a key that belongs to
        // another section is not suggested. Without a near name, the full list is given.
        if (auto near = most_similar(name, names)) {
            what += "; a similar key exists: '" + std::string(prefix) + std::string(*near) + "'";
        } else {
            what += "; the keys are:";
            for (std::size_t i = 0; i < names.size(); ++i) what += (i == 0 ? " " : ", ") + std::string(names[i]);
        }
        fail_at(reading.source, key->source(), what);
    }
}

// Gives each scan rule the filter of the [[scan]] it names, ignoring letter case, and that scan's name.
void resolve_scan_rules(Reading& reading) {
    // Runs when all scans are known. The noted indices still hold, as rules are only ever added at
    // the end.
    for (const auto& [index, where] : reading.scan_rules) {
        auto& kind = std::get<ScanRule>(reading.config.alerts.rules[index].kind);
        const std::string upper = to_upper(kind.scan);
        const auto& scans = reading.config.scans;
        // At most one scan can match, since scan_name_fault refuses two names that differ only in
        // letter case.
        const auto it = std::find_if(scans.begin(), scans.end(),
                                     [&](const ScanConfig& scan) { return to_upper(scan.name) == upper; });
        if (it == scans.end()) {
            std::string what = "alert.scan names no [[scan]]: \"" + config_error_text(kind.scan) + "\"";
            if (scans.empty()) {
                what += "; the file has no [[scan]] tables";
            } else {
                what += "; the scans are:";
                for (std::size_t i = 0; i < scans.size(); ++i)
                    what += (i == 0 ? " \"" : ", \"") + config_error_text(scans[i].name) + "\"";
            }
            fail_at(reading.source, where, what);
        }
        // The name as the rule wrote it is needed for the fault above, so it is replaced only now.
        // The filter is a copy; the scan's cap on rows is not taken along.
        kind.scan = it->name;
        kind.filter = it->filter;
    }
}

}  // namespace

// Turns the scans of the config into tabs, in the file's order, and hands them to tabs_with. The
// caller gets a shared list it can't change.
std::shared_ptr<const TabList> tabs_of(const Config& config) {
    std::vector<TabSpec> scans;
    for (const ScanConfig& scan : config.scans) {
        TabSpec spec;
        spec.label = scan.name;
        spec.filter = scan.filter;
        spec.sort_key = scan.sort;
        spec.ascending = scan.ascending;
        spec.ties_by_symbol = true;
        // The scan's own columns come first, then those of [table], and an empty list when the
        // file gives neither.
        spec.columns = scan.columns.value_or(config.columns.value_or(std::vector<FieldId>{}));
        // Without a cap in the file, the field keeps what TabSpec starts with. A cap of 0 is a
        // value too and is passed on.
        if (scan.max_rows) spec.max_rows = static_cast<std::size_t>(*scan.max_rows);
        scans.push_back(std::move(spec));
    }
    if (!config.columns) return tabs_with(std::move(scans));
    // The [table] columns are the market tabs' too.
    TabList all = *tabs_with(std::move(scans));
    // Only the tabs before AH_TAB take the [table] columns; the later ones are left alone, and the
    // scans among them have had their columns chosen above. The list is a copy because the one
    // from tabs_with is shared.
    for (std::size_t t = 0; t < AH_TAB; ++t) all[t].columns = *config.columns;
    return std::make_shared<const TabList>(std::move(all));
}

std::string syntax_fault_text(std::string_view description, std::optional<char> at) {
    constexpr std::string_view WHILE_PARSING = "Error while parsing ";
    std::string out;
    if (description.starts_with(WHILE_PARSING)) {
        // What follows the prefix is "scope: what". "Error while parsing array: encountered
        // end-of-file" splits into "array" and "encountered end-of-file", which known_fault turns
        // into the text about the missing bracket.
        const std::string_view rest = description.substr(WHILE_PARSING.size());
        const std::size_t colon = rest.find(": ");
        if (colon != std::string_view::npos)
            if (auto known = known_fault(rest.substr(0, colon), rest.substr(colon + 2), at))
                return config_error_text(*known);
        // A fault without words of its own keeps those of toml++, with "invalid" in place of the
        // prefix.
        out = "invalid " + std::string(rest);
    } else {
        out = std::string(description);
        // The text follows the place and a colon in the message, so it starts with a small letter.
        if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
    }
    return config_error_text(out);
}

const char* direction_name(AlertDirection direction) {
    return DIRECTION_NAMES[static_cast<std::size_t>(direction)].data();
}

Config parse_config(std::string_view text, const ConfigSource& source) {
    toml::table table;
    try {
        table = toml::parse(text, std::string_view(source.path));
    } catch (const toml::parse_error& e) {
        // This one fault is placed after the number, so it alone has its place moved. The byte
        // passed to syntax_fault_text is still the one at the place toml++ gave.
        const bool too_large = e.description().find("is not representable") != std::string_view::npos;
        fail_at(source, too_large ? at_the_number(text, e.source()) : e.source(),
                syntax_fault_text(e.description(), byte_at(text, e.source().begin)));
    }
    Config config;
    config.path = source.path;
    // The values follow the order of Reading's members, so a new member there needs its place here
    // too. `reading` refers to `config`, so what the readers store is already in the object
    // returned.
    Reading reading{source, config, nullptr, nullptr, {}, {}, {}, {}, {}};
    walk(table, ROOT_KEYS, "", reading);
    // Has to follow the walk, because only then has each [[scan]] been read, wherever it stands in
    // the file.
    resolve_scan_rules(reading);
    return config;
}

Config load_config(const XdgEnv& env) {
    const auto location = config_location(env);
    // No place to look for a file is not a fault: the run goes on with an empty config, and so
    // with the defaults.
    if (!location) return {};
    const std::string& path = location->path;
    // Builds the error and leaves the throw to the caller, so each case below plainly ends. An
    // error number of 0 means the system gave no reason, and none is added.
    const auto file_fault = [&](std::string_view what, int error = 0) {
        std::string text = config_error_text(path) + ": " + std::string(what);
        if (error != 0) text += std::string(": ") + std::strerror(error);
        return ConfigError(text);
    };
    const CappedRead file = read_capped_file(path, MAX_FILE_SIZE, Longer::Refuse, Links::Follow);
    switch (file.fault) {
        case CappedRead::Fault::None: break;
        case CappedRead::Fault::Open:
            // A missing file is fine only at the default place. One named by the variable must
            // exist, and any other error, such as a refused permission, is told in both cases, so
            // a file that is there is not silently passed over.
            if (!location->named && (file.error == ENOENT || file.error == ENOTDIR)) return {};
            throw file_fault(location->named ? "cannot open the config file named by TAPEWATCHER_CONFIG"
                                             : "cannot open the config file",
                             file.error);
        case CappedRead::Fault::Stat:
        case CappedRead::Fault::Read: throw file_fault("cannot read the config file", file.error);
        case CappedRead::Fault::NotRegular: throw file_fault("the config file is not a regular file");
    }
    if (file.longer) throw file_fault("the config file is larger than 1 MiB, more than any config needs");
    // The mode and the owner come with the text from the same read, and read_api_key uses them to
    // judge the file if it holds a key.
    return parse_config(file.text, ConfigSource{path, file.mode, env.home, file.foreign});
}

}  // namespace tw
