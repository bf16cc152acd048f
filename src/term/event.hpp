/*
 * Plain value types for what comes out of the terminal: a key, a mouse action, a new size or a
 * change of focus. One variant holds them, so the decoder and the reader can pass mixed events
 * through one vector or queue in the order they came. Equality compares field by field, which lets
 * whole events be compared directly.
 */
#pragma once
// Events decoded from the terminal's input.

#include <cstdint>
#include <variant>

namespace term {

enum class KeyCode : std::uint8_t {
    Char,  // `ch` holds the character
    Backspace,
    Enter,
    Esc,
    Tab,
    BackTab,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F,  // function key `f_number`
    Null,
};

// Each value is its own bit, so modifiers combine by or: Shift with Control is 1 | 4 = 5.
enum Modifier : std::uint8_t {
    ModNone = 0,
    ModShift = 1,
    ModAlt = 2,
    ModControl = 4,
    ModSuper = 8,
};

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
    KeyCode code = KeyCode::Null;
    char32_t ch = 0;
    std::uint8_t f_number = 0;
    std::uint8_t modifiers = ModNone;
    KeyKind kind = KeyKind::Press;

    // Tests for a shared bit, so asking for ModNone gives false even when no modifier is held.
    bool has(Modifier m) const { return (modifiers & m) != 0; }
    bool operator==(const KeyEvent&) const = default;

    static KeyEvent character(char32_t c, std::uint8_t mods = ModNone) {
        return {KeyCode::Char, c, 0, mods, KeyKind::Press};
    }
    static KeyEvent key(KeyCode code, std::uint8_t mods = ModNone) { return {code, 0, 0, mods, KeyKind::Press}; }
};

enum class MouseKind : std::uint8_t { Down, Up, Drag, Moved, ScrollUp, ScrollDown, ScrollLeft, ScrollRight };
enum class MouseButton : std::uint8_t { Left, Middle, Right, None };

struct MouseEvent {
    MouseKind kind = MouseKind::Moved;
    MouseButton button = MouseButton::None;
    std::uint16_t column = 0;  // 0-based
    std::uint16_t row = 0;     // 0-based
    std::uint8_t modifiers = ModNone;
    bool operator==(const MouseEvent&) const = default;
};

struct ResizeEvent {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const ResizeEvent&) const = default;
};

struct FocusEvent {
    bool gained = true;
    bool operator==(const FocusEvent&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent, FocusEvent>;

}  // namespace term
