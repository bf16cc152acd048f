#include "ui/bindings.hpp"

#include "model/views.hpp"
#include "ui/layout.hpp"

namespace tw {

namespace {

bool sets_off(const Trigger& t, const term::KeyEvent& key) {
    switch (t.kind) {
        case Trigger::Kind::Key: return key.code == t.code;
        case Trigger::Kind::Char:
            return key.code == term::KeyCode::Char && key.ch == t.ch && (key.modifiers & t.modifiers) == t.modifiers;
        case Trigger::Kind::Digit:
            return key.code == term::KeyCode::Char && key.ch >= U'1' && key.ch < U'1' + BUILTIN_TABS;
        case Trigger::Kind::AnyChar: return key.code == term::KeyCode::Char;
        case Trigger::Kind::Mouse: return false;
    }
    return false;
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
        if (line > 0 && line + 1 + word.size() > WIDTH) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        start = end + 1;
    }
    return out;
}

// Each action once, in the order of the table, with the keys of all its bindings of that mode.
template <class Fn>
void for_each_action(Fn&& fn) {
    for (std::size_t i = 0; i < BINDINGS.size(); ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j)
            seen = seen || (BINDINGS[j].action == BINDINGS[i].action && BINDINGS[j].mode == BINDINGS[i].mode);
        if (seen) continue;
        std::vector<std::string> keys;
        for (const Binding& b : BINDINGS)
            if (b.action == BINDINGS[i].action && b.mode == BINDINGS[i].mode) keys.push_back(keys_text(b));
        fn(BINDINGS[i], keys);
    }
}

// A help line: for each group, the keys of the bindings `group_of` puts in it, then its label.
template <std::size_t N>
term::Line help_line(const std::array<FooterGroup, N>& groups, int Binding::*group_of, const term::Style& key_style,
                     const term::Style& label_style) {
    term::Line line;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::string keys;
        for (const Binding& b : BINDINGS) {
            if (b.*group_of != static_cast<int>(g)) continue;
            if (!keys.empty()) keys += groups[g].joiner;
            keys += keys_text(b);
        }
        line.push_back({keys, key_style});
        line.push_back({std::string(groups[g].label), label_style});
    }
    return line;
}

}  // namespace

std::string keys_text(const Binding& binding) {
    if (binding.trigger.kind == Trigger::Kind::Digit) return "1-" + std::to_string(BUILTIN_TABS);
    return std::string(binding.keys);
}

std::string does_text(const Binding& binding) {
    if (binding.trigger.kind != Trigger::Kind::Digit) return std::string(binding.does);
    std::string out = "show a tab:";
    for (const TabSpec& tab : (*builtin_tabs())) {
        const std::string_view label = tab.label;
        const std::size_t colon = label.find(':');
        out += out.back() == ':' ? " " : ", ";
        out += label.substr(0, colon);
        out += ' ';
        out += tab.kind == TabKind::AfterHours ? std::string_view("the after-hours list") : label.substr(colon + 1);
    }
    return out;
}

const Binding* binding_for(const term::KeyEvent& key, Mode mode) {
    for (const Binding& b : BINDINGS)
        if (b.mode == mode && sets_off(b.trigger, key)) return &b;
    return nullptr;
}

const Binding* binding_for(const term::MouseEvent& event, Mode mode, const FrameLayout& layout) {
    for (const Binding& b : BINDINGS) {
        const Trigger& t = b.trigger;
        if (b.mode == mode && t.kind == Trigger::Kind::Mouse && t.mouse == event.kind && t.button == event.button &&
            in_region(t.region, event, layout))
            return &b;
    }
    return nullptr;
}

term::Line footer_help(const term::Style& key_style, const term::Style& label_style) {
    return help_line(FOOTER, &Binding::footer, key_style, label_style);
}

term::Line alerts_help(const term::Style& key_style, const term::Style& label_style) {
    return help_line(ALERTS_HELP, &Binding::alerts, key_style, label_style);
}

term::Line detail_help(const term::Style& key_style, const term::Style& label_style) {
    term::Line line = help_line(DETAIL_HELP, &Binding::detail, key_style, label_style);
    line.front().text.insert(0, " ");
    return line;
}

std::string readme_keys() {
    std::string out = "| keys | does |\n|---|---|\n";
    for_each_action([&](const Binding& b, const std::vector<std::string>& keys) {
        out += "|";
        for (const std::string& k : keys) out += " `" + k + "`";
        out += " | " + does_text(b) + " |\n";
    });
    return out;
}

std::string man_keys() {
    std::string out;
    for_each_action([&](const Binding& b, const std::vector<std::string>& keys) {
        out += ".TP\n.B ";
        for (std::size_t i = 0; i < keys.size(); ++i) out += (i > 0 ? ", " : "") + roff(keys[i]);
        out += "\n" + wrapped(roff(does_text(b))) + "\n";
    });
    return out;
}

}  // namespace tw
