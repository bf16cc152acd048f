/*
 * Finds the binding that a key or mouse event sets off, and writes the key help and the docs from
 * the same kind of table. Keys are ranked by how closely a row's trigger fits, while mouse events
 * take the first row whose region holds the event in the frame's layout. The help lines gather
 * keys by the group numbers in the rows; the README and man page texts first merge the rows of
 * each action. Nothing is kept between calls, and callers may pass a table other than BINDINGS,
 * except for the two docs texts, which are made from BINDINGS itself.
 */
#include "ui/bindings.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "model/views.hpp"
#include "ui/layout.hpp"

namespace tw {

namespace {

// Every row has a topic, and the rows of one action of a mode share its name and topic; two actions
// never share a name.
constexpr bool rows_agree() {
    for (const Binding& a : BINDINGS) {
        if (!a.topic) return false;
        for (const Binding& b : BINDINGS) {
            // Mode is part of the identity, so one action bound in two modes would need two names.
            // Empty names are let through below, since the digits, the mouse and typed characters
            // share "".
            const bool same = a.action == b.action && a.mode == b.mode;
            if (same && (a.name != b.name || a.topic != b.topic)) return false;
            if (!same && !a.name.empty() && a.name == b.name) return false;
        }
    }
    return true;
}
static_assert(rows_agree(), "each row of BINDINGS has a topic, and each action one name and topic of its own");

// How near a trigger comes to the key, 0 the nearest; nothing when it is not set off.
std::optional<int> nearness(const Trigger& t, const term::KeyEvent& key) {
    const bool ch = key.code == term::KeyCode::Char;
    switch (t.kind) {
        case Trigger::Kind::Key:
            // Modifiers are not looked at for a key with a code of its own.
            if (key.code == t.code) return 0;
            break;
        case Trigger::Kind::Char:
            // The exact match is tried first: Ctrl and "c" give the Ctrl-c row 0, while the same
            // row with a further modifier held gives 1.
            if (ch && key.ch == t.ch && key.modifiers == t.modifiers) return 0;
            if (ch && key.ch == t.ch && (key.modifiers & t.modifiers) == t.modifiers) return 1;
            break;
        case Trigger::Kind::Digit:
            // Scored 1, so a row that names the digit itself wins with 0. The upper bound is
            // exclusive: with four tabs, "1" to "4" match, and "0" never does.
            if (ch && key.ch >= U'1' && key.ch < U'1' + BUILTIN_TABS) return 1;
            break;
        case Trigger::Kind::AnyChar:
            // The farthest score, so a row naming the character goes first wherever it stands in
            // the table.
            if (ch) return 2;
            break;
        case Trigger::Kind::Mouse: break;
    }
    return std::nullopt;
}

bool in_region(Trigger::Region region, const term::MouseEvent& event, const FrameLayout& layout) {
    switch (region) {
        case Trigger::Region::Anywhere: return true;
        case Trigger::Region::Tab: return layout.tab_at(event.column, event.row).has_value();
        case Trigger::Region::Row: return layout.row_at(event.column, event.row).has_value();
        case Trigger::Region::Header: return layout.header_at(event.column, event.row).has_value();
    }
    return false;
}

// A roff text in ASCII: the arrows by name, and a hyphen that is a minus sign written "\-".
std::string roff(std::string_view text) {
    // Only a text that is nothing but the arrow is replaced; callers must pass keys one by one,
    // before joining them.
    if (text == "↑") return "Up";
    if (text == "↓") return "Down";
    std::string out;
    for (const char c : text) {
        if (c == '-') out += '\\';
        out += c;
    }
    return out;
}

// A roff paragraph's text in lines of at most 72 bytes (roff joins them again).
std::string wrapped(const std::string& text) {
    constexpr std::size_t WIDTH = 72;
    std::string out;
    std::size_t line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the blank before the word: after 68 bytes a word of 3 still fits (72) and one
        // of 4 starts a new line. A word longer than the width stays whole, and never leaves an
        // empty line before it.
        if (line > 0 && line + 1 + word.size() > WIDTH) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        // Steps over the blank; after the last word this is past the end and stops the loop.
        start = end + 1;
    }
    return out;
}

// A help line: for each group, the keys of the bindings `group_of` puts in it, then its label.
template <std::size_t N>
term::Line help_line(const std::array<FooterGroup, N>& groups, int Binding::*group_of, const term::Style& key_style,
                     const term::Style& label_style, Bindings bindings) {
    term::Line line;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::string keys;
        for (const Binding& b : bindings) {
            // A row's -1 equals no group index, which keeps it out of this help line.
            if (b.*group_of != static_cast<int>(g)) continue;
            if (!keys.empty()) keys += groups[g].joiner;
            keys += keys_text(b);
        }
        // Without this a group with no keys left would still show its label.
        if (keys.empty()) continue;
        line.push_back({keys, key_style});
        line.push_back({std::string(groups[g].label), label_style});
    }
    return line;
}

}  // namespace

std::string keys_text(const Binding& binding) {
    const Trigger& t = binding.trigger;
    // Comes before the test of `keys`, which is empty on the digits' row.
    if (t.kind == Trigger::Kind::Digit) return "1-" + std::to_string(BUILTIN_TABS);
    if (!binding.keys.empty()) return std::string(binding.keys);
    std::string out;
    if (t.kind == Trigger::Kind::Key) {
        // A code without an entry in NAMED_KEYS leaves the text empty.
        for (const NamedKey& named : NAMED_KEYS)
            if (named.code == t.code) out = named.label;
    } else if (t.kind == Trigger::Kind::Char) {
        if ((t.modifiers & term::ModControl) != 0) out = "Ctrl-";
        utf8::append(out, t.ch);
    }
    return out;
}

std::string does_text(const Binding& binding) {
    if (binding.trigger.kind != Trigger::Kind::Digit) return std::string(binding.does);
    std::string out = "show a tab:";
    for (const TabSpec& tab : (*builtin_tabs())) {
        const std::string_view label = tab.label;
        const std::size_t colon = label.find(':');
        // The opening words end in a colon, so the first tab follows a blank and later ones a
        // comma. A label such as "1:top" would be written "1 top".
        out += out.back() == ':' ? " " : ", ";
        out += label.substr(0, colon);
        out += ' ';
        out += tab.kind == TabKind::AfterHours ? std::string_view("the after-hours list") : label.substr(colon + 1);
    }
    return out;
}

const Binding* binding_for(const term::KeyEvent& key, Mode mode, Bindings bindings) {
    const Binding* found = nullptr;
    int best = 0;
    for (const Binding& b : bindings) {
        if (b.mode != mode) continue;
        const std::optional<int> near = nearness(b.trigger, key);
        // The strict comparison leaves a tie to the earlier row. `best` means nothing until a row
        // is found, hence the null test.
        if (near && (found == nullptr || *near < best)) {
            found = &b;
            best = *near;
        }
    }
    return found;
}

const Binding* binding_for(const term::MouseEvent& event, Mode mode, const FrameLayout& layout, Bindings bindings) {
    // There is no ranking here: a row for Anywhere placed before one for a narrower region would
    // take that one's events.
    for (const Binding& b : bindings) {
        const Trigger& t = b.trigger;
        if (b.mode == mode && t.kind == Trigger::Kind::Mouse && t.mouse == event.kind && t.button == event.button &&
            in_region(t.region, event, layout))
            return &b;
    }
    return nullptr;
}

term::Line footer_help(const term::Style& key_style, const term::Style& label_style, Bindings bindings) {
    // The numbers in the rows are indexes into FOOTER, so reordering the groups means renumbering
    // the rows; the other help lines depend on their arrays in the same way.
    return help_line(FOOTER, &Binding::footer, key_style, label_style, bindings);
}

term::Line alerts_help(const term::Style& key_style, const term::Style& label_style, Bindings bindings) {
    return help_line(ALERTS_HELP, &Binding::alerts, key_style, label_style, bindings);
}

term::Line detail_help(const term::Style& key_style, const term::Style& label_style, Bindings bindings) {
    term::Line line = help_line(DETAIL_HELP, &Binding::detail, key_style, label_style, bindings);
    // With every group gone there is no span to take the leading blank, and front() needs one.
    if (line.empty()) line.push_back({"", key_style});
    line.front().text.insert(0, " ");
    return line;
}

term::Line help_footer(const term::Style& key_style, const term::Style& label_style, Bindings bindings) {
    return help_line(HELP_FOOTER, &Binding::help, key_style, label_style, bindings);
}

std::vector<ActionKeys> action_keys(Bindings bindings) {
    std::vector<ActionKeys> out;
    for (const Binding& b : bindings) {
        const auto same = [&](const ActionKeys& a) { return a.first->action == b.action && a.first->mode == b.mode; };
        auto it = std::find_if(out.begin(), out.end(), same);
        // insert gives a fresh iterator to the new entry, since growing the vector invalidates the
        // old one. The entry points into `bindings`, so that table must outlive the result.
        if (it == out.end()) it = out.insert(out.end(), ActionKeys{&b, {}});
        it->keys.push_back(keys_text(b));
    }
    return out;
}

std::string readme_keys() {
    std::string out = "| keys | does |\n|---|---|\n";
    for (const auto& [b, keys] : action_keys()) {
        out += "|";
        for (const std::string& k : keys) out += " `" + k + "`";
        // The words come from the action's first row alone, which is why later rows such as "j"
        // and "Ctrl-c" can leave theirs empty.
        out += " | " + does_text(*b) + " |\n";
    }
    return out;
}

std::string man_keys() {
    std::string out;
    for (const auto& [b, keys] : action_keys()) {
        out += ".TP\n.B ";
        // Each key is converted before joining, so "↑" and "k" come out as "Up, k".
        for (std::size_t i = 0; i < keys.size(); ++i) out += (i > 0 ? ", " : "") + roff(keys[i]);
        // Escaping goes before wrapping, so the added backslashes count towards the line width.
        out += "\n" + wrapped(roff(does_text(*b))) + "\n";
    }
    return out;
}

}  // namespace tw
