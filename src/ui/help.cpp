// The help screen: the table of bindings in force, written out topic by topic.

#include "ui/help.hpp"

#include <algorithm>
#include <string>

#include "model/view.hpp"
#include "ui/footer.hpp"
#include "ui/styles.hpp"

namespace tw {

namespace {

constexpr std::string_view KEY_JOINER = ", ";

// `text` in lines of at most `width` cells, broken at blanks; a word longer than a line is cut.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> out(1);
    std::size_t used = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        start = end + 1;
        const std::size_t w = term::display_width(word);
        if (used > 0 && used + 1 + w > width) {
            out.emplace_back();
            used = 0;
        }
        if (used > 0) {
            out.back() += ' ';
            ++used;
        }
        out.back() += word;
        used += w;
    }
    return out;
}

std::string padded(std::string text, std::size_t width) {
    const std::size_t w = term::display_width(text);
    if (w < width) text.append(width - w, ' ');
    return text;
}

}  // namespace

std::vector<term::Line> help_lines(Bindings bindings, std::uint16_t width) {
    const std::vector<ActionKeys> actions = action_keys(bindings);
    std::vector<std::string> keys;
    std::size_t key_width = 0;
    for (const ActionKeys& a : actions) {
        std::string joined;
        for (const std::string& k : a.keys) joined += (joined.empty() ? "" : std::string(KEY_JOINER)) + k;
        key_width = std::max<std::size_t>(key_width, term::display_width(joined));
        keys.push_back(std::move(joined));
    }
    // The keys stand in a column of their own, up to a third of the width, with a blank before it and
    // two after; what an action does keeps a blank from the right edge.
    key_width = std::min<std::size_t>(key_width, width / 3);
    const std::size_t indent = key_width + 3;
    const std::size_t room = width > indent + 1 ? width - indent - 1 : 1;
    const term::Style title = styles::of(Role::Header);
    const term::Style key = styles::of(Role::Key);
    std::vector<term::Line> out;
    for (std::size_t t = 0; t < TOPIC_TITLES.size(); ++t) {
        bool titled = false;
        for (std::size_t i = 0; i < actions.size(); ++i) {
            const Binding& first = *actions[i].first;
            if (first.topic != static_cast<Topic>(t)) continue;
            if (!titled) out.push_back({{padded(" " + std::string(TOPIC_TITLES[t]), width), title}});
            titled = true;
            const std::vector<std::string> does = wrap(does_text(first), room);
            for (std::size_t l = 0; l < does.size(); ++l) {
                const std::string lead = l == 0 ? " " + padded(keys[i], key_width) + "  " : std::string(indent, ' ');
                out.push_back({{lead, l == 0 ? key : styles::PLAIN}, {does[l], styles::PLAIN}});
            }
        }
    }
    return out;
}

std::size_t help_scroll_drawn(std::size_t scroll, std::size_t lines, std::size_t page) {
    return std::min(scroll, scroll_limit(lines, page));
}

std::size_t render_help(Bindings bindings, std::size_t scroll, term::Buffer& frame, const TableBoxAreas& areas,
                        std::string_view notice) {
    const std::vector<term::Line> lines = help_lines(bindings, areas.table.width);
    const std::size_t page = areas.table.height;
    scroll = help_scroll_drawn(scroll, lines.size(), page);
    for (std::size_t i = 0; i < page && scroll + i < lines.size(); ++i)
        term::draw_line(frame,
                        term::Rect{areas.table.x, static_cast<std::uint16_t>(areas.table.y + i), areas.table.width, 1},
                        lines[scroll + i]);
    render_footer(frame, areas.footer, scroll, lines.size(), {}, FooterKeys::Help, notice, bindings);
    return scroll;
}

}  // namespace tw
