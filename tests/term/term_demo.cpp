// A small full-screen program of the toolkit's own, driven by the end-to-end tests in tmux:
// it takes the terminal over, draws a bordered box with what it received, and quits on q.
//
//   term_demo [PIDFILE]    writes its process id to PIDFILE before taking the terminal over

#include <cstdio>
#include <fstream>
#include <string>
#include <variant>

#include <unistd.h>

#include "event_reader.hpp"
#include "term/term.hpp"

namespace {

using namespace term;

// Runs a loop that draws a frame, waits briefly for an event and records it in DemoState, from
// which the next frame is drawn. Drawing only reads that state; the loop alone changes it. Key and
// mouse events are turned into short texts on the way in, with characters encoded as UTF-8. The
// end-to-end tests search the screen for this wording, such as "last key: Ctrl+c (2 keys)", so the
// two have to change together.
std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        // The lead byte holds the top bits, each following byte six more. For é, U+00E9, this
        // gives C3 and then A9.
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

std::string describe(const KeyEvent& k) {
    std::string s;
    if (k.has(ModControl)) s += "Ctrl+";
    if (k.has(ModAlt)) s += "Alt+";
    // For a character, Shift already shows in the character itself, so it is named only for other
    // keys.
    if (k.has(ModShift) && k.code != KeyCode::Char) s += "Shift+";
    // Indexed by the value of KeyCode, so the order has to follow that enumeration.
    static const char* names[] = {"Char",   "Backspace", "Enter",  "Esc",    "Tab",  "BackTab",
                                  "Left",   "Right",     "Up",     "Down",   "Home", "End",
                                  "PageUp", "PageDown",  "Insert", "Delete", "F",    "Null"};
    // The word Char appears only without a prefix: "Char x", but "Ctrl+c".
    if (k.code == KeyCode::Char) return s.empty() ? "Char " + utf8(k.ch) : s + utf8(k.ch);
    s += names[static_cast<int>(k.code)];
    if (k.code == KeyCode::F) s += std::to_string(k.f_number);
    return s;
}

std::string describe(const MouseEvent& m) {
    // Both tables are indexed by enumeration value, like the key names. Positions count from 0, so
    // a terminal report for 5,3 reads "Down Left at 4,2".
    static const char* kinds[] = {"Down", "Up", "Drag", "Moved", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};
    static const char* buttons[] = {"Left", "Middle", "Right", "None"};
    return std::string(kinds[static_cast<int>(m.kind)]) + " " + buttons[static_cast<int>(m.button)] + " at " +
           std::to_string(m.column) + "," + std::to_string(m.row);
}

struct DemoState {
    std::string last_key = "none";
    std::string last_mouse = "none";
    std::string focus = "unknown";
    // Counts every key except the q that quits, which leaves the loop first.
    unsigned keys = 0;
    unsigned frames = 0;
};

void draw(Buffer& frame, const DemoState& s) {
    // Nine rows leave seven inside the border, enough for the six lines below; the table gets the
    // rest.
    const Constraint parts[] = {Constraint::length(9), Constraint::min(0)};
    const auto areas = split_vertical(frame.area(), parts);
    const Block block{{{" term demo ", Style{.bold = true}}}, {{" q quits ", Style{.fg = colors::dark_gray}}}, Style{}};
    const Rect inner = draw_block(frame, areas[0], block);
    // The tests wait for DEMO-READY before they send input. The last line carries a raw escape and
    // a bell on purpose: they have to show up as replacement characters and neither colour the
    // text nor ring.
    const Line lines[] = {
        {{"DEMO-READY pid " + std::to_string(getpid()), Style{}}},
        {{"last key: " + s.last_key, Style{}},
         {" (" + std::to_string(s.keys) + " keys)", Style{.fg = colors::dark_gray}}},
        {{"mouse: " + s.last_mouse + "  focus: " + s.focus, Style{}}},
        {{"size: " + std::to_string(frame.area().width) + "x" + std::to_string(frame.area().height), Style{}}},
        {{"colours: ", Style{}},
         {"red", Style{.fg = colors::red}},
         {" ", Style{}},
         {"stripe", Style{.bg = Color::rgb(20, 20, 28)}},
         {" ", Style{}},
         {"bold", Style{.bold = true, .underlined = true}},
         {" 漢字 ok", Style{.fg = colors::cyan}}},
        {{"outside text \x1b[31mstays text\x07", Style{}}},
    };
    // Stops at the box's inner height, so a low window loses the last lines and nothing is drawn
    // below the box.
    for (std::uint16_t i = 0; i < std::size(lines) && i < inner.height; ++i)
        draw_line(frame, Rect{inner.x, static_cast<std::uint16_t>(inner.y + i), inner.width, 1}, lines[i]);
    Table table;
    table.widths = {6, 8};
    table.header = {{{"Col A", Style{}}, {"Col B", Style{}}},
                    Style{.fg = colors::white, .bold = true, .underlined = true}};
    // Of rows 0 to 2 only row 1 gets the striped background.
    for (int r = 0; r < 3; ++r)
        table.rows.push_back(
            {{{"row" + std::to_string(r), Style{}}, {std::to_string(r * 10), Style{.fg = colors::green}}},
             Style{.bg = r % 2 ? Color::rgb(20, 20, 28) : Color::default_color()}});
    draw_table(frame, areas[1].inner(1), table);
}

int run(int argc, char** argv) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the first frame appears and a test reads it.
    if (argc > 1) std::ofstream(argv[1]) << getpid() << '\n';
    // Declared first and so destroyed last: if an exception leaves this function, the guard
    // outlives the objects that use the terminal.
    TerminalGuard guard;
    Terminal terminal;
    Input input;
    EventReader events(input);
    DemoState state;
    for (;;) {
        terminal.draw([&](Buffer& frame) { draw(frame, state); });
        ++state.frames;
        // After 100 ms without an event the loop draws again, so a frame never depends on input
        // arriving.
        const std::optional<Event> event = events.next(std::chrono::milliseconds(100));
        if (!event) continue;
        if (const auto* key = std::get_if<KeyEvent>(&*event)) {
            // With a modifier, as in Ctrl+q, the key is recorded like any other.
            if (key->code == KeyCode::Char && key->ch == U'q' && key->modifiers == ModNone) break;
            state.last_key = describe(*key);
            ++state.keys;
        } else if (const auto* mouse = std::get_if<MouseEvent>(&*event)) {
            state.last_mouse = describe(*mouse);
        } else if (const auto* focus = std::get_if<FocusEvent>(&*event)) {
            state.focus = focus->gained ? "in" : "out";
        }
    }
    guard.restore();
    terminal.show_cursor();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a handler, C++ may end the program without running destructors, and the terminal
    // would stay taken over.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        // The guard and the terminal object have given the terminal back by now.
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}
