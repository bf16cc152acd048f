// The config's [keys] applied to the table of bindings.

#include "ui/keymap.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "base/safe_text.hpp"
#include "base/similar.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace {

// Ctrl and these letters reach the program as other keys: the terminal sends the same byte for both.
struct SentAs {
    char letter;
    std::string_view key;
};
// Ctrl with a letter sends only the letter's low five bits: 'i' is 0x69 and gives 0x09, the byte
// of Tab. In the same way 'h' gives 0x08, 'j' 0x0A and 'm' 0x0D.
constexpr std::array<SentAs, 4> CTRL_SENT_AS = {{{'h', "backspace"}, {'i', "tab"}, {'j', "enter"}, {'m', "enter"}}};

constexpr Trigger CTRL_C = bind::ch(U'c', term::ModControl);

// Named keys compare by code alone, without their modifiers; characters compare with them.
// Triggers of any other kind are equal to nothing, not even to themselves.
bool same_key(const Trigger& a, const Trigger& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Trigger::Kind::Key) return a.code == b.code;
    return a.kind == Trigger::Kind::Char && a.ch == b.ch && a.modifiers == b.modifiers;
}

// A trigger's name as [keys] writes it.
std::string config_name(const Trigger& t) {
    if (t.kind == Trigger::Kind::Key) {
        // The first name listed for a code is the one written. A code that is not in NAMED_KEYS
        // gives an empty string.
        for (const NamedKey& named : NAMED_KEYS)
            if (named.code == t.code) return std::string(named.name);
        return {};
    }
    std::string out = (t.modifiers & term::ModControl) != 0 ? "ctrl-" : "";
    utf8::append(out, t.ch);
    return out;
}

// The C0 controls, DEL and the C1 controls, 0x80 to 0x9F. None of them can be given as a
// one-character key name.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The first row of the action [keys] calls `name`.
const Binding* action_named(std::string_view name) {
    // Without this test an empty name would match the first row that has no name of its own.
    if (name.empty()) return nullptr;
    for (const Binding& b : BINDINGS)
        if (b.name == name) return &b;
    return nullptr;
}

// In the table's order and each name once, since an action can have several rows. The views point
// into BINDINGS.
std::vector<std::string_view> action_names() {
    std::vector<std::string_view> out;
    for (const Binding& b : BINDINGS)
        if (!b.name.empty() && std::find(out.begin(), out.end(), b.name) == out.end()) out.push_back(b.name);
    return out;
}

[[noreturn]] void fail(std::string_view path, const ConfigPlace& at, const std::string& what) {
    throw ConfigError(config_error_text(path) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                      what);
}

// A key given in the file, read.
struct Chosen {
    // action_named gives the same pointer for the same name every time, so two choices are for one
    // action exactly when these pointers are equal.
    const Binding* action;  // its first row in BINDINGS
    Trigger trigger;
    ConfigPlace at;
};

}  // namespace

// Tries a named key first, then ctrl- with a letter, then a single character. The result holds
// either a trigger or a fault, and the caller puts the place in the file before the fault.
KeyName read_key_name(std::string_view name) {
    for (const NamedKey& named : NAMED_KEYS)
        if (named.name == name) return {bind::key(named.code), {}};
    constexpr std::string_view CTRL = "ctrl-";
    // Only a lowercase letter passes, so "ctrl-Q" falls through to the fault below, which can then
    // suggest "ctrl-q".
    if (name.size() == CTRL.size() + 1 && name.starts_with(CTRL) && name.back() >= 'a' && name.back() <= 'z') {
        for (const SentAs& sent : CTRL_SENT_AS)
            if (sent.letter == name.back())
                return {std::nullopt, "the terminal sends " + std::string(name) + " as " + std::string(sent.key) +
                                          "; name \"" + std::string(sent.key) + "\""};
        return {bind::ch(static_cast<char32_t>(name.back()), term::ModControl), {}};
    }
    if (!name.empty() && utf8::is_valid(name)) {
        const utf8::Decoded d = utf8::decode(name);
        // The one code point must fill the whole name. A two-byte "é" decodes with length 2 and
        // passes; "ab" decodes with length 1 of 2 and does not.
        if (d.length == name.size() && !is_control(d.code)) return {bind::ch(d.code), {}};
    }
    std::vector<std::string> known;
    known.reserve(NAMED_KEYS.size() + 1);
    for (const NamedKey& named : NAMED_KEYS) known.emplace_back(named.name);
    // The ctrl- form of the name's last letter joins the candidates. Setting bit 0x20 makes it
    // lowercase: 'Q' is 0x51 and becomes 0x71, 'q'.
    if (!name.empty() && ((name.back() >= 'a' && name.back() <= 'z') || (name.back() >= 'A' && name.back() <= 'Z')))
        known.push_back(std::string(CTRL) + static_cast<char>(name.back() | 0x20));
    // These are views into the strings of `known`, so `known` must not grow or change once they
    // are made.
    const std::vector<std::string_view> candidates(known.begin(), known.end());
    std::string fault = "unknown key name \"" + config_error_text(name) + "\"";
    if (const auto near = utf8::is_valid(name) ? most_similar(name, candidates) : std::nullopt)
        fault += "; a similar name exists: \"" + std::string(*near) + "\"";
    else
        fault +=
            "; a key is one character, ctrl- and a letter, or one of: up, down, pageup, pagedown, enter, esc, "
            "backspace, tab, shift-tab";
    return {std::nullopt, fault};
}

// Works in two passes. The first reads and checks every choice in the file's order and throws at
// the first fault; the second edits a copy of BINDINGS, so it can take all the keys as valid and
// distinct.
std::vector<Binding> bindings_in_force(const std::vector<KeyChoice>& choices, std::string_view path) {
    std::vector<Chosen> chosen;
    for (const KeyChoice& choice : choices) {
        const Binding* action = action_named(choice.action);
        if (action == nullptr) {
            const std::vector<std::string_view> names = action_names();
            std::string what = "unknown action 'keys." + config_error_text(choice.action) + "'";
            if (const auto near = utf8::is_valid(choice.action) ? most_similar(choice.action, names) : std::nullopt) {
                what += "; a similar action exists: 'keys." + std::string(*near) + "'";
            } else {
                what += "; the actions are:";
                for (std::size_t i = 0; i < names.size(); ++i) what += (i == 0 ? " " : ", ") + std::string(names[i]);
            }
            fail(path, choice.at, what);
        }
        for (std::size_t i = 0; i < choice.keys.size(); ++i) {
            const auto& [text, at] = choice.keys[i];
            const std::string where = "keys." + config_error_text(choice.action) + "[" + std::to_string(i) + "]: ";
            const KeyName key = read_key_name(text);
            if (!key.trigger) fail(path, at, where + key.fault);
            // Only normal mode keeps Ctrl-c for quitting; an action of another mode may be given
            // it.
            if (action->mode == Mode::Normal && action->action != Action::Quit && same_key(*key.trigger, CTRL_C))
                fail(path, at, where + "ctrl-c always quits; it cannot be given to " + std::string(action->name));
            // Modes are not compared here: one key named for two actions is a fault even when the
            // actions belong to different modes.
            for (const Chosen& before : chosen) {
                if (!same_key(before.trigger, *key.trigger)) continue;
                if (before.action == action)
                    fail(path, at, where + "\"" + config_error_text(text) + "\" is given twice");
                fail(path, at,
                     where + "\"" + config_error_text(text) + "\" is already named for " +
                         std::string(before.action->name) + " on line " + std::to_string(before.at.line));
            }
            chosen.push_back({action, *key.trigger, at});
        }
    }

    // Each row with whether [keys] gave it.
    std::vector<std::pair<Binding, bool>> rows;
    rows.reserve(BINDINGS.size() + chosen.size() + 1);
    for (const Binding& b : BINDINGS) rows.emplace_back(b, false);
    for (const KeyChoice& choice : choices) {
        const Binding* action = action_named(choice.action);
        // Rows already given by [keys] do not count as the action's own, so a key placed once is
        // neither overwritten nor erased later.
        const auto own = [&](const std::pair<Binding, bool>& row) {
            return !row.second && row.first.action == action->action && row.first.mode == action->mode;
        };
        std::vector<Trigger> keys;
        for (const Chosen& c : chosen)
            if (c.action == action) keys.push_back(c.trigger);
        // The i-th key takes the place of the action's i-th row; the rest follow the last of them.
        std::size_t given = 0;
        std::size_t last = 0;
        // With fewer keys than rows, the rows left over are erased; an empty list of keys
        // therefore leaves the action with no row at all.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (!own(rows[r])) continue;
            if (given < keys.size()) {
                rows[r].first.trigger = keys[given++];
                rows[r].first.keys = {};
                rows[r].second = true;
                last = r + 1;
            } else {
                // The next row moves into place r, so r steps back to have it looked at too. At r
                // = 0 the unsigned value wraps round, and the loop's ++r brings it to 0 again.
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(r--));
            }
        }
        // With the action's rows at 5 and 6 and three keys given, the first two keys replace those
        // rows, `last` is 7, and the third key is inserted at 7. Raising `last` each time keeps
        // the keys in the file's order.
        for (; given < keys.size(); ++given) {
            Binding extra = *action;
            extra.trigger = keys[given];
            extra.keys = {};
            extra.footer = extra.detail = extra.help = -1;
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(last++), {extra, true});
        }
    }
    // A key given to an action leaves the one it set off by default.
    std::erase_if(rows, [&](const std::pair<Binding, bool>& row) {
        // Runs once all choices are placed and drops default rows only. If 'j' is given to one
        // action, another action of the same mode loses its default 'j', while a 'j' row of a
        // different mode stays.
        return !row.second && std::any_of(chosen.begin(), chosen.end(), [&](const Chosen& c) {
            return c.action->mode == row.first.mode && same_key(c.trigger, row.first.trigger);
        });
    });
    // Whatever the file says, no config can leave the user without a way out.
    const auto quits = [](const std::pair<Binding, bool>& row) {
        return row.first.mode == Mode::Normal && row.first.action == Action::Quit;
    };
    // Giving quit its own keys can replace or erase its Ctrl-c row, which is why the row is looked
    // for after all the edits and put back if it is gone.
    if (std::none_of(rows.begin(), rows.end(),
                     [&](const auto& row) { return quits(row) && same_key(row.first.trigger, CTRL_C); })) {
        // The base of a reverse iterator is the place just after the row it points to, so Ctrl-c
        // follows the last quit row. When no quit row is left, the base is rows.begin() and Ctrl-c
        // becomes the first row.
        const auto last_quit = std::find_if(rows.rbegin(), rows.rend(), quits);
        // BINDINGS must keep a normal-mode row for Ctrl-c, since the search result is used without
        // a test.
        Binding ctrl_c = *std::find_if(BINDINGS.begin(), BINDINGS.end(), [](const Binding& b) {
            return b.mode == Mode::Normal && same_key(b.trigger, CTRL_C);
        });
        ctrl_c.footer = ctrl_c.detail = ctrl_c.help = -1;
        rows.insert(last_quit.base(), {ctrl_c, true});
    }
    std::vector<Binding> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row.first);
    return out;
}

// Builds the Markdown from BINDINGS, NAMED_KEYS and CTRL_SENT_AS, so a change to those tables
// changes this text as well.
std::string config_keys_doc() {
    std::string out = "| action | keys by default | does |\n|---|---|---|\n";
    for (const ActionKeys& a : action_keys()) {
        if (a.first->name.empty()) continue;
        out += "| `" + std::string(a.first->name) + "` |";
        // An action's rows are gathered by action and mode together, and the keys are spelled the
        // way read_key_name reads them.
        for (const Binding& b : BINDINGS)
            if (b.action == a.first->action && b.mode == a.first->mode) out += " `" + config_name(b.trigger) + "`";
        out += " | " + does_text(*a.first) + " |\n";
    }
    out += "\nThe key names: any one character (`q`, `?`, `J`), `ctrl-` and a lowercase letter (`ctrl-q`; not ";
    // Commas between the names and " or " before the last: `ctrl-h`, `ctrl-i`, `ctrl-j` or
    // `ctrl-m`.
    for (std::size_t i = 0; i < CTRL_SENT_AS.size(); ++i)
        out += std::string(i == 0                         ? ""
                           : i + 1 == CTRL_SENT_AS.size() ? " or "
                                                          : ", ") +
               "`ctrl-" + CTRL_SENT_AS[i].letter + "`";
    out += ", which the terminal sends as other keys)";
    for (const NamedKey& named : NAMED_KEYS) out += ", `" + std::string(named.name) + "`";
    out += ".\n";
    return out;
}

}  // namespace tw
