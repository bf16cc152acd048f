/*
 * Turns raw terminal input into key, mouse and focus events. feed appends bytes to pending_, and
 * run takes one item at a time off its front with parse, which picks the parser for a plain key,
 * ESC [ or ESC O. Each result says how many bytes to consume; an incomplete one leaves its bytes
 * for the next feed, so a sequence may arrive in pieces. A lone ESC is held back the same way
 * until flush reports it as a key. skipping_ also lasts between feeds, while the tail of an
 * overlong sequence is thrown away.
 */
#include "term/decoder.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/utf8.hpp"

namespace term {

namespace {

constexpr char ESC_BYTE = '\x1b';
// A control sequence longer than this is not one a terminal sends; it is dropped to its end.
constexpr std::size_t MAX_SEQUENCE = 64;

// Complete consumes its bytes but may carry no event, for a well-formed sequence that maps to
// nothing. Invalid drops its bytes, Incomplete consumes none, and Overlong makes run skip the rest
// of the sequence as well.
enum class Status : std::uint8_t { Complete, Incomplete, Invalid, Overlong };

struct Parsed {
    Status status = Status::Invalid;
    std::size_t length = 1;
    std::optional<Event> event;
};

Parsed complete(std::size_t length, std::optional<Event> event = std::nullopt) {
    return {Status::Complete, length, event};
}
Parsed incomplete() { return {Status::Incomplete, 0, std::nullopt}; }
Parsed invalid(std::size_t length) { return {Status::Invalid, length, std::nullopt}; }

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

Event key(KeyCode code, std::uint8_t mods = ModNone) { return KeyEvent::key(code, mods); }
Event character(char32_t c, std::uint8_t mods = ModNone) { return KeyEvent::character(c, mods); }

// xterm's modifier parameter: 1 + a bit mask of Shift 1, Alt 2, Control 4, Super 8.
std::uint8_t modifiers_of(unsigned param) {
    // A missing parameter arrives as 0 and means no modifiers; subtracting 1 from it would wrap. A
    // parameter of 6 gives the mask 5, Shift and Control.
    if (param <= 1) return ModNone;
    return static_cast<std::uint8_t>((param - 1) & (ModShift | ModAlt | ModControl | ModSuper));
}

// UTF-8 with every restriction checked as soon as the byte is there, so that an invalid prefix is
// dropped at once instead of waiting for more input.
Parsed parse_utf8(std::string_view s) {
    const tw::utf8::Decoded d = tw::utf8::decode(s);
    if (d.fault == tw::utf8::Fault::Incomplete) return incomplete();
    // Only one byte is dropped, so a valid character right after it is still decoded.
    if (d.fault == tw::utf8::Fault::Invalid) return invalid(1);
    return complete(d.length, character(d.code));
}

// One key that is not an escape sequence: a control byte, ASCII or a UTF-8 character.
Parsed parse_plain(std::string_view s) {
    // The first byte is read unchecked, so `s` must not be empty.
    const unsigned char b = byte_at(s, 0);
    switch (b) {
        case '\r':
        case '\n': return complete(1, key(KeyCode::Enter));
        case '\t': return complete(1, key(KeyCode::Tab));
        case 0x7F:
        case 0x08: return complete(1, key(KeyCode::Backspace));
        case 0x00: return complete(1, character(U' ', ModControl));
        default: break;
    }
    // 0x03 becomes Control with 'c'. The bytes 0x08, 0x09, 0x0A and 0x0D lie in this range too but
    // were taken above as Backspace, Tab and Enter.
    if (b >= 0x01 && b <= 0x1A) return complete(1, character(U'a' + (b - 1u), ModControl));
    // These four become Control with '4' to '7'. 0x1B is in neither range because parse handles
    // ESC before coming here.
    if (b >= 0x1C && b <= 0x1F) return complete(1, character(U'4' + (b - 0x1Cu), ModControl));
    if (b < 0x80) return complete(1, character(b));
    return parse_utf8(s);
}

struct Params {
    std::array<unsigned, 8> values{};
    std::size_t count = 0;
    unsigned get(std::size_t i, unsigned fallback = 0) const { return i < count ? values[i] : fallback; }
};

// Numbers separated by ';'; a ':' starts sub-parameters, of which only the first number counts.
Params parse_params(std::string_view text) {
    Params p;
    if (text.empty()) return p;
    // Text that is not empty holds at least one number, and an empty number reads as 0: ";5" gives
    // 0 and 5.
    p.count = 1;
    bool in_sub = false;
    for (const char c : text) {
        if (c == ';') {
            if (p.count < p.values.size()) ++p.count;
            in_sub = false;
        } else if (c == ':') {
            // Digits are ignored until the next ';', so "1;5:3" gives 1 and 5.
            in_sub = true;
        } else if (c >= '0' && c <= '9' && !in_sub) {
            unsigned& v = p.values[p.count - 1];
            // The cap keeps a long run of digits from overflowing the value.
            v = std::min<unsigned>(v * 10u + static_cast<unsigned>(c - '0'), 1'000'000u);
        }
    }
    return p;
}

// Turns a 1-based position into a 0-based one: 0 and 1 both give 0, and 70000 is held at 65535.
std::uint16_t coordinate(unsigned one_based) {
    if (one_based == 0) return 0;
    return static_cast<std::uint16_t>(std::min<unsigned>(one_based - 1, std::numeric_limits<std::uint16_t>::max()));
}

// `cb` is the button byte without the offset of 32 that the X10 and 1015 forms add.
std::optional<Event> mouse_event(unsigned cb, unsigned x, unsigned y, bool release) {
    MouseEvent m;
    m.column = coordinate(x);
    m.row = coordinate(y);
    // The modifier bits sit above the two button bits: 20 is 16 + 4 + 0, the left button with
    // Control and Shift.
    if (cb & 4u) m.modifiers |= ModShift;
    if (cb & 8u) m.modifiers |= ModAlt;
    if (cb & 16u) m.modifiers |= ModControl;
    if (cb & 128u) return std::nullopt;  // buttons 8 to 11: nothing maps to them
    const unsigned button = cb & 3u;
    static constexpr MouseButton BUTTONS[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                              MouseButton::None};
    // The wheel bit changes the meaning of the two low bits, so it is tested before the motion
    // bit: 65 is ScrollDown, 32 a drag with the left button, and 35 a move with no button held.
    if (cb & 64u) {
        static constexpr MouseKind WHEEL[] = {MouseKind::ScrollUp, MouseKind::ScrollDown, MouseKind::ScrollLeft,
                                              MouseKind::ScrollRight};
        m.kind = WHEEL[button];
        m.button = MouseButton::None;
    } else if (cb & 32u) {
        m.kind = button == 3 ? MouseKind::Moved : MouseKind::Drag;
        m.button = BUTTONS[button];
    } else {
        // The X10 and 1015 forms report every release as button 3, without saying which.
        m.kind = release || button == 3 ? MouseKind::Up : MouseKind::Down;
        m.button = BUTTONS[button];
    }
    return Event{m};
}

std::optional<Event> tilde_key(unsigned code, std::uint8_t mods) {
    const auto function = [&](unsigned n) {
        KeyEvent k = KeyEvent::key(KeyCode::F, mods);
        k.f_number = static_cast<std::uint8_t>(n);
        return std::optional<Event>{k};
    };
    switch (code) {
        case 1:
        case 7: return key(KeyCode::Home, mods);
        case 2: return key(KeyCode::Insert, mods);
        case 3: return key(KeyCode::Delete, mods);
        case 4:
        case 8: return key(KeyCode::End, mods);
        case 5: return key(KeyCode::PageUp, mods);
        case 6: return key(KeyCode::PageDown, mods);
        case 11:
        case 12:
        case 13:
        case 14:
        // The codes have gaps, so the offset grows from group to group: 15 is F5, 17 is F6, 21 is
        // F10 and 23 is F11.
        case 15: return function(code - 10);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return function(code - 11);
        case 23:
        case 24: return function(code - 12);
        default: return std::nullopt;
    }
}

std::optional<Event> letter_key(char final_byte, std::uint8_t mods) {
    switch (final_byte) {
        case 'A': return key(KeyCode::Up, mods);
        case 'B': return key(KeyCode::Down, mods);
        case 'C': return key(KeyCode::Right, mods);
        case 'D': return key(KeyCode::Left, mods);
        case 'H': return key(KeyCode::Home, mods);
        case 'F': return key(KeyCode::End, mods);
        case 'P':
        case 'Q':
        case 'R':
        case 'S': {
            KeyEvent k = KeyEvent::key(KeyCode::F, mods);
            // The letters P to S are consecutive, so 'R' gives 'R' - 'P' + 1 = 3, which is F3.
            k.f_number = static_cast<std::uint8_t>(final_byte - 'P' + 1);
            return Event{k};
        }
        default: return std::nullopt;
    }
}

// A key given by its code point in the CSI u form.
std::optional<Event> unicode_key(unsigned code, std::uint8_t mods) {
    switch (code) {
        case 9: return key(KeyCode::Tab, mods);
        case 13: return key(KeyCode::Enter, mods);
        case 27: return key(KeyCode::Esc, mods);
        case 127: return key(KeyCode::Backspace, mods);
        default: break;
    }
    // Controls, surrogates and values past the end of Unicode give no character event. The four
    // keys above must be matched first, since their codes fall in these ranges.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return character(static_cast<char32_t>(code), mods);
}

// `body` is the text between ESC [ and the final byte. An empty result means only that there is no
// event to report; parse_csi still consumes the whole sequence.
std::optional<Event> interpret_csi(std::string_view body, char final_byte) {
    char prefix = 0;
    if (!body.empty() && body[0] >= '<' && body[0] <= '?') {
        prefix = body[0];
        body.remove_prefix(1);
    }
    // An intermediate byte gives the final byte another meaning, so matching the letter alone
    // would report a key nobody pressed.
    const bool intermediates = std::any_of(body.begin(), body.end(), [](char c) { return c >= 0x20 && c <= 0x2F; });
    if (intermediates) return std::nullopt;
    const Params p = parse_params(body);
    if (prefix == '<') {
        // In this form the final byte tells press from release: "<0;10;5M" is the left button
        // pressed at column 9, row 4, and 'm' would be its release.
        if ((final_byte != 'M' && final_byte != 'm') || p.count != 3) return std::nullopt;
        return mouse_event(p.get(0), p.get(1), p.get(2), final_byte == 'm');
    }
    if (prefix != 0) return std::nullopt;
    // The second number holds the modifiers: "1;5" before 'A' is Control with Up, and a bare 'A'
    // has none.
    const std::uint8_t mods = modifiers_of(p.get(1));
    switch (final_byte) {
        case '~': return p.count == 0 ? std::nullopt : tilde_key(p.get(0), mods);
        case 'Z': return key(KeyCode::BackTab, static_cast<std::uint8_t>(mods | ModShift));
        case 'u': return p.count == 0 ? std::nullopt : unicode_key(p.get(0), mods);
        case 'I':
        case 'O': return p.count == 0 ? std::optional<Event>{FocusEvent{final_byte == 'I'}} : std::nullopt;
        case 'M':
            // The button number has 32 added here, so a smaller one is refused before the
            // subtraction can wrap.
            if (p.count != 3 || p.get(0) < 32) return std::nullopt;
            return mouse_event(p.get(0) - 32, p.get(1), p.get(2), false);
        default:
            // With two numbers the first must be 1 (CSI 1;5A); CSI row;col R is a cursor position report.
            if (p.count >= 2 && p.get(0) != 1) return std::nullopt;
            return letter_key(final_byte, mods);
    }
}

// s starts with ESC [.
Parsed parse_csi(std::string_view s) {
    if (s.size() < 3) return incomplete();
    // Checked before the scan below, because 'M' is itself a final byte: the scan would stop there
    // and leave the three raw bytes to be read as keys.
    if (s[2] == 'M') {  // X10 mouse: three raw bytes, each offset by 32
        if (s.size() < 6) return incomplete();
        const unsigned cb = byte_at(s, 3), x = byte_at(s, 4), y = byte_at(s, 5);
        if (cb < 32 || x < 32 || y < 32) return invalid(6);
        // Raw bytes 32, 33 and 33 are the left button at column 0, row 0.
        return complete(6, mouse_event(cb - 32, x - 32, y - 32, false));
    }
    for (std::size_t i = 2; i < s.size(); ++i) {
        if (i >= MAX_SEQUENCE) return {Status::Overlong, i, std::nullopt};
        const unsigned char b = byte_at(s, i);
        // In ESC [ 1 ; 5 A the final byte is at i = 5, so the body is the three characters "1;5"
        // and the length is 6.
        if (b >= 0x40 && b <= 0x7E) return complete(i + 1, interpret_csi(s.substr(2, i - 2), static_cast<char>(b)));
        // The offending byte stays in the input, so an ESC that cuts a sequence short still opens
        // a new one.
        if (b < 0x20 || b > 0x3F) return invalid(i);  // not part of a sequence: dropped up to here
    }
    // The input ended before a final byte. Waiting is allowed only below the limit, which bounds
    // how much of one sequence is held.
    return s.size() >= MAX_SEQUENCE ? Parsed{Status::Overlong, s.size(), std::nullopt} : incomplete();
}

// s starts with ESC O.
Parsed parse_ss3(std::string_view s) {
    if (s.size() < 3) return incomplete();
    std::size_t i = 2;
    std::uint8_t mods = ModNone;
    if (s[2] >= '1' && s[2] <= '9') {  // some terminals put the modifier here
        if (s.size() < 4) return incomplete();
        // ESC O 5 P thus reads as Control with F1.
        mods = modifiers_of(static_cast<unsigned>(s[2] - '0'));
        i = 3;
    }
    const unsigned char b = byte_at(s, i);
    if (b < 0x40 || b > 0x7E) {
        // Only ESC and 'O' are consumed, so the byte that cannot end the sequence is then parsed
        // on its own.
        if (i == 2) return complete(2, character(U'O', ModAlt));
        return invalid(i);
    }
    // Handled here because letter_key has no entry for 'M' and the key would be lost.
    if (b == 'M') return complete(i + 1, key(KeyCode::Enter, mods));
    return complete(i + 1, letter_key(static_cast<char>(b), mods));
}

Parsed parse(std::string_view s) {
    if (byte_at(s, 0) != static_cast<unsigned char>(ESC_BYTE)) return parse_plain(s);
    if (s.size() < 2) return incomplete();
    switch (s[1]) {
        case '[': return parse_csi(s);
        case 'O': return parse_ss3(s);
        case ESC_BYTE: return complete(1, key(KeyCode::Esc));  // the second ESC starts anew
        default: break;
    }
    // ESC before a plain key is that key with Alt: ESC x gives Alt with 'x' and a length of 2.
    Parsed inner = parse_plain(s.substr(1));
    // ESC and the first bytes of a UTF-8 character wait together, so the Alt is not lost.
    if (inner.status == Status::Incomplete) return inner;
    // Drops the ESC alone; the bytes after it are parsed again without it.
    if (inner.status != Status::Complete || !inner.event) return invalid(1);
    // parse_plain makes no events but key events, so this access cannot throw.
    auto& k = std::get<KeyEvent>(*inner.event);
    k.modifiers |= ModAlt;
    inner.length += 1;
    return inner;
}

// What is left when nothing more is coming.
std::optional<Event> finish(std::string_view rest) {
    // Just these three prefixes can be keys in their own right; other leftovers, such as half a
    // UTF-8 character, give no event.
    if (rest == "\x1b") return key(KeyCode::Esc);
    if (rest == "\x1b[") return character(U'[', ModAlt);
    if (rest == "\x1bO") return character(U'O', ModAlt);
    return std::nullopt;
}

}  // namespace

void Decoder::run(std::vector<Event>& out, bool at_end) {
    // A view into pending_, which must not change until the erase after the loop.
    const std::string_view all = pending_;
    std::size_t pos = 0;
    while (pos < all.size()) {
        if (skipping_) {
            const unsigned char b = byte_at(all, pos);
            // Parameter and intermediate bytes of the overlong sequence are passed over. Its final
            // byte is dropped too and ends the skipping; a byte of neither kind ends it as well,
            // but is then parsed normally.
            if (b >= 0x20 && b <= 0x3F) {
                ++pos;
                continue;
            }
            skipping_ = false;
            if (b >= 0x40 && b <= 0x7E) {
                ++pos;
                continue;
            }
        }
        const std::string_view rest = all.substr(pos);
        Parsed r = parse(rest);
        if (r.status == Status::Incomplete) {
            // Leaving `pos` where it is keeps the unfinished bytes in pending_ for the next feed.
            if (!at_end) break;
            if (auto e = finish(rest)) out.push_back(*e);
            pos = all.size();
            break;
        }
        if (r.status == Status::Complete && r.event) out.push_back(*r.event);
        if (r.status == Status::Overlong) skipping_ = true;
        pos += r.length;
    }
    pending_.erase(0, pos);
}

void Decoder::feed(std::string_view bytes, std::vector<Event>& out) {
    pending_.append(bytes);
    run(out, false);
}

void Decoder::flush(std::vector<Event>& out) {
    run(out, true);
    // Cleared so that the next feed starts afresh even if the overlong sequence never reached its
    // final byte.
    skipping_ = false;
}

// Treats the bytes as the whole input: an ESC at the end becomes the Esc key instead of waiting
// for more.
std::vector<Event> decode_all(std::string_view bytes) {
    Decoder d;
    std::vector<Event> out;
    d.feed(bytes, out);
    d.flush(out);
    return out;
}

}  // namespace term
