// The input decoder on a table of byte strings, each also fed split at every position, and the
// Input reader over a real pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "event_reader.hpp"
#include "term/decoder.hpp"
#include "term/input.hpp"

namespace term {
namespace {

// Checks how terminal bytes become key, mouse, focus and resize events. The short helpers build
// the expected events, and a table pairs byte strings with them. Each entry is decoded whole, cut
// in two at every position and byte by byte, since the way input is split into reads must not
// change the result. Further tests feed the Decoder directly to check when it waits, what it
// discards and how it recovers. The last ones put an Input on a pseudo-terminal or a pipe and read
// it through EventReader, so that time-outs, signals and end of input take part.
KeyEvent ch(char32_t c, std::uint8_t mods = ModNone) { return KeyEvent::character(c, mods); }
KeyEvent k(KeyCode code, std::uint8_t mods = ModNone) { return KeyEvent::key(code, mods); }
// All function keys share KeyCode::F and differ only in f_number, which key() does not take, so it
// is set afterwards.
KeyEvent fkey(std::uint8_t n, std::uint8_t mods = ModNone) {
    KeyEvent e = KeyEvent::key(KeyCode::F, mods);
    e.f_number = n;
    return e;
}
// Columns and rows count from 0 here while the terminal's reports count from 1: a report at 10;5
// is expected as column 9, row 4.
MouseEvent mouse(MouseKind kind, MouseButton button, std::uint16_t col, std::uint16_t row,
                 std::uint8_t mods = ModNone) {
    return MouseEvent{kind, button, col, row, mods};
}

// Gives failure messages readable text for an event. The last line takes whatever is left to be a
// FocusEvent, and std::get throws if it is not, so a new kind of event needs its own branch before
// it.
std::string describe(const Event& e) {
    if (const auto* key = std::get_if<KeyEvent>(&e))
        return "Key(code=" + std::to_string(static_cast<int>(key->code)) + " ch=" + std::to_string(key->ch) +
               " f=" + std::to_string(key->f_number) + " mods=" + std::to_string(key->modifiers) + ")";
    if (const auto* m = std::get_if<MouseEvent>(&e))
        return "Mouse(kind=" + std::to_string(static_cast<int>(m->kind)) +
               " button=" + std::to_string(static_cast<int>(m->button)) + " at " + std::to_string(m->column) + "," +
               std::to_string(m->row) + " mods=" + std::to_string(m->modifiers) + ")";
    if (const auto* r = std::get_if<ResizeEvent>(&e))
        return "Resize(" + std::to_string(r->width) + "x" + std::to_string(r->height) + ")";
    return std::string("Focus(") + (std::get<FocusEvent>(e).gained ? "in" : "out") + ")";
}

std::string describe(const std::vector<Event>& events) {
    std::string s;
    for (const Event& e : events) s += describe(e) + " ";
    return s;
}

struct DecodeCase {
    const char* name;
    // A std::string and not a C string, because an entry may contain a NUL byte; such a literal
    // needs the s suffix to keep its full length.
    std::string bytes;
    // What must have come out once the decoder has also been flushed, so an entry may end in the
    // middle of a sequence.
    std::vector<Event> expected;
};

std::vector<DecodeCase> decode_cases() {
    using namespace std::string_literals;
    // A modifier parameter is 1 plus a bit set of Shift 1, Alt 2 and Control 4: 5 means Control, 8
    // means all three. In an SGR mouse report the first number joins button and flags: 18 is 16
    // for Control plus 2 for the right button, 32 marks motion, and 35 is motion with no button.
    // X10 reports send each value as a byte raised by 32, so '!' (33) is column 1, expected as 0,
    // and 0xFF is column 223, expected as 222. The urxvt form raises only the button number.
    return {
        {"ascii", "aZ1 ~", {ch('a'), ch('Z'), ch('1'), ch(' '), ch('~')}},
        {"utf8_two_three_four_bytes", "é€😀", {ch(U'é'), ch(U'€'), ch(U'😀')}},
        {"enter_cr_and_lf", "\r\n", {k(KeyCode::Enter), k(KeyCode::Enter)}},
        {"backspace_del_and_bs", "\x7f\x08", {k(KeyCode::Backspace), k(KeyCode::Backspace)}},
        {"tab", "\t", {k(KeyCode::Tab)}},
        {"control_letters", "\x01\x03\x1a", {ch('a', ModControl), ch('c', ModControl), ch('z', ModControl)}},
        {"control_space_and_digits", "\0\x1c\x1f"s, {ch(' ', ModControl), ch('4', ModControl), ch('7', ModControl)}},
        {"lone_esc", "\x1b", {k(KeyCode::Esc)}},
        {"double_esc", "\x1b\x1b", {k(KeyCode::Esc), k(KeyCode::Esc)}},
        {"alt_char",
         "\x1b"
         "a",
         {ch('a', ModAlt)}},
        {"alt_utf8",
         "\x1b"
         "é",
         {ch(U'é', ModAlt)}},
        {"alt_control", "\x1b\x03", {ch('c', ModAlt | ModControl)}},
        {"alt_backspace", "\x1b\x7f", {k(KeyCode::Backspace, ModAlt)}},
        {"alt_bracket_at_end", "\x1b[", {ch('[', ModAlt)}},
        {"alt_o_at_end", "\x1bO", {ch('O', ModAlt)}},
        {"esc_then_alt", "\x1b\x1bx", {k(KeyCode::Esc), ch('x', ModAlt)}},
        {"arrows_csi",
         "\x1b[A\x1b[B\x1b[C\x1b[D",
         {k(KeyCode::Up), k(KeyCode::Down), k(KeyCode::Right), k(KeyCode::Left)}},
        {"arrows_ss3",
         "\x1bOA\x1bOB\x1bOC\x1bOD",
         {k(KeyCode::Up), k(KeyCode::Down), k(KeyCode::Right), k(KeyCode::Left)}},
        {"home_end",
         "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
         {k(KeyCode::Home), k(KeyCode::End), k(KeyCode::Home), k(KeyCode::End), k(KeyCode::Home), k(KeyCode::End),
          k(KeyCode::Home), k(KeyCode::End)}},
        {"insert_delete_pages",
         "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         {k(KeyCode::Insert), k(KeyCode::Delete), k(KeyCode::PageUp), k(KeyCode::PageDown)}},
        {"backtab", "\x1b[Z", {k(KeyCode::BackTab, ModShift)}},
        {"f1_f4_ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {fkey(1), fkey(2), fkey(3), fkey(4)}},
        {"f5_f12",
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
         {fkey(5), fkey(6), fkey(7), fkey(8), fkey(9), fkey(10), fkey(11), fkey(12)}},
        {"modified_arrows",
         "\x1b[1;5A\x1b[1;2B\x1b[1;3C\x1b[1;8D",
         {k(KeyCode::Up, ModControl), k(KeyCode::Down, ModShift), k(KeyCode::Right, ModAlt),
          k(KeyCode::Left, ModShift | ModAlt | ModControl)}},
        {"modified_tilde_and_f",
         "\x1b[3;5~\x1b[1;2P\x1b[15;3~",
         {k(KeyCode::Delete, ModControl), fkey(1, ModShift), fkey(5, ModAlt)}},
        {"csi_u_keys", "\x1b[99;5u\x1b[13u\x1b[27u", {ch('c', ModControl), k(KeyCode::Enter), k(KeyCode::Esc)}},
        {"focus", "\x1b[I\x1b[O", {FocusEvent{true}, FocusEvent{false}}},
        {"sgr_mouse_press_release",
         "\x1b[<0;10;5M\x1b[<0;10;5m",
         {mouse(MouseKind::Down, MouseButton::Left, 9, 4), mouse(MouseKind::Up, MouseButton::Left, 9, 4)}},
        {"sgr_mouse_right_ctrl", "\x1b[<18;1;1M", {mouse(MouseKind::Down, MouseButton::Right, 0, 0, ModControl)}},
        {"sgr_mouse_drag_move",
         "\x1b[<32;3;4M\x1b[<35;300;200M",
         {mouse(MouseKind::Drag, MouseButton::Left, 2, 3), mouse(MouseKind::Moved, MouseButton::None, 299, 199)}},
        {"sgr_mouse_wheel",
         "\x1b[<64;2;2M\x1b[<65;2;2M",
         {mouse(MouseKind::ScrollUp, MouseButton::None, 1, 1), mouse(MouseKind::ScrollDown, MouseButton::None, 1, 1)}},
        {"x10_mouse",
         "\x1b[M !\"\x1b[M#!\"",
         {mouse(MouseKind::Down, MouseButton::Left, 0, 1), mouse(MouseKind::Up, MouseButton::None, 0, 1)}},
        {"x10_mouse_high_column", "\x1b[M \xff\x21", {mouse(MouseKind::Down, MouseButton::Left, 222, 0)}},
        {"urxvt_mouse",
         "\x1b[32;10;5M\x1b[35;10;5M",
         {mouse(MouseKind::Down, MouseButton::Left, 9, 4), mouse(MouseKind::Up, MouseButton::None, 9, 4)}},
        // Garbage is dropped and decoding goes on with what follows.
        {"invalid_utf8_dropped", "a\xff\xc3(b\xe2\x82z\xf5\x80\x80\x80", {ch('a'), ch('('), ch('b'), ch('z')}},
        {"overlong_utf8_dropped", "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80x", {ch('x')}},
        {"unknown_csi_dropped", "\x1b[?1;2c\x1b[5n\x1b[12;40Rq", {ch('q')}},
        {"unknown_ss3_dropped", "\x1bOzq", {ch('q')}},
        {"broken_csi_resumes", "\x1b[1\x1b[A", {k(KeyCode::Up)}},
        {"overlong_csi_dropped_to_final", "\x1b[" + std::string(200, '1') + "Ax", {ch('x')}},
        {"sgr_mouse_wrong_param_count", "\x1b[<0;1Mx", {ch('x')}},
        {"incomplete_csi_at_end_dropped", "a\x1b[1;5", {ch('a')}},
        {"incomplete_utf8_at_end_dropped", "a\xe2\x82", {ch('a')}},
    };
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, WholeInput) {
    const DecodeCase& c = GetParam();
    // A bare "\x1b[" at the end of the input is Alt with '[', but once parameters have followed,
    // as in "\x1b[1;5", the unfinished sequence gives no event.
    const std::vector<Event> got = decode_all(c.bytes);
    EXPECT_EQ(got, c.expected) << "got: " << describe(got) << "\nwant: " << describe(c.expected);
}

TEST_P(DecodeTest, SplitAtEveryPosition) {
    const DecodeCase& c = GetParam();
    // The bound is inclusive, so the first and last rounds feed one empty piece, which must change
    // nothing. Each round needs a new Decoder because it keeps unfinished bytes between calls.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        Decoder d;
        std::vector<Event> got;
        d.feed(std::string_view(c.bytes).substr(0, cut), got);
        // There is no flush between the two pieces: with "\x1b[A" cut after its first byte, a
        // flush would give Esc and then two plain characters instead of Up.
        d.feed(std::string_view(c.bytes).substr(cut), got);
        d.flush(got);
        EXPECT_EQ(got, c.expected) << "cut at " << cut << " got: " << describe(got);
    }
}

TEST_P(DecodeTest, ByteByByte) {
    const DecodeCase& c = GetParam();
    Decoder d;
    std::vector<Event> got;
    // The view points at the loop variable, which changes with each round, so the decoder has to
    // copy any byte it keeps beyond the call.
    for (char b : c.bytes) d.feed(std::string_view(&b, 1), got);
    d.flush(got);
    EXPECT_EQ(got, c.expected) << "got: " << describe(got);
    // Holds for the entries that end in mid-sequence too: flush either turns the leftover bytes
    // into events or drops them.
    EXPECT_FALSE(d.incomplete());
}

// Every entry runs under all three tests above, so a new row is checked whole, split and byte by
// byte without further code.
INSTANTIATE_TEST_SUITE_P(Table, DecodeTest, ::testing::ValuesIn(decode_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ESC alone may be the Esc key or the start of a sequence, so feed holds it back and incomplete()
// reports that. The next bytes settle it as Down; the second time nothing follows, and flush makes
// it Esc.
TEST(Decoder, EscWaitsForMoreUntilFlushed) {
    Decoder d;
    std::vector<Event> got;
    d.feed("\x1b", got);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(d.incomplete());
    d.feed("[B", got);
    EXPECT_EQ(got, std::vector<Event>{k(KeyCode::Down)});
    d.feed("\x1b", got);
    d.flush(got);
    EXPECT_EQ(got, (std::vector<Event>{k(KeyCode::Down), k(KeyCode::Esc)}));
}

TEST(Decoder, KeepsNoMoreThanOneSequenceOfGarbage) {
    // An endless control sequence must neither grow the pending bytes nor swallow what follows it.
    Decoder d;
    std::vector<Event> got;
    d.feed("\x1b[", got);
    // Adds 100,000 parameter bytes without a final byte to end the sequence.
    for (int i = 0; i < 10000; ++i) d.feed("1;2;3;4;5;", got);
    // Already false although the sequence has not ended: it is too long to be kept, so nothing is
    // pending. The decoder still remembers that it is skipping, for the 'm' fed next is taken as
    // the final byte and only "ok" comes out.
    EXPECT_FALSE(d.incomplete());
    d.feed("mok", got);
    d.flush(got);
    EXPECT_EQ(got, (std::vector<Event>{ch('o'), ch('k')}));
}

TEST(Decoder, EveryByteValueAfterEscIsHandled) {
    for (int b = 0; b < 256; ++b) {
        // The prefixes stop at each point where the decoder expects something different: after
        // ESC, in a CSI or SS3 sequence, in an SGR mouse report and in an X10 one.
        for (const char* prefix : {"\x1b", "\x1b[", "\x1bO", "\x1b[<", "\x1b[M"}) {
            std::string bytes = prefix;
            bytes += static_cast<char>(b);
            // The longest need is "\x1b[" with 'M' as the byte tried: the X10 report then takes
            // three of the letters, and the fourth is left to show that decoding has recovered.
            bytes += "zzzz";  // enough to complete an X10 mouse report
            const std::vector<Event> got = decode_all(bytes);
            // Whatever the byte meant, the decoder resynchronises: the last event is the final 'z'.
            ASSERT_FALSE(got.empty()) << "prefix " << prefix + 1 << " byte " << b;
            // The message prints the prefix from its second character on, so that no raw ESC
            // reaches the terminal of whoever runs the test.
            EXPECT_EQ(got.back(), Event{ch('z')}) << "prefix " << prefix + 1 << " byte " << b;
        }
    }
}

// The reader over a pseudo-terminal: bytes typed on the master side arrive as events.
class InputOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 24;
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(slave_, &t), 0);
        // In the default line mode the terminal would hold typed bytes back until a line feed and
        // take 0x03 as an interrupt; raw mode passes each byte through as it is.
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    }
    // Each Input is local to its test's body, so it is destroyed before its descriptor is closed
    // here. This also runs when SetUp has failed.
    void TearDown() override {
        close(master_);
        close(slave_);
    }
    // A failed ASSERT leaves only this function, not the test that called it; the test then goes
    // on and fails at its own wait for an event.
    void type(std::string_view bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // -1 until openpty has succeeded, so closing after a failed SetUp cannot hit an unrelated
    // descriptor.
    int master_ = -1, slave_ = -1;
};

TEST_F(InputOverPty, TimesOutWithoutInput) {
    Input in(slave_, slave_);
    EventReader events(in);
    EXPECT_EQ(events.next(std::chrono::milliseconds(20)), std::nullopt);
}

TEST_F(InputOverPty, DeliversKeysInOrder) {
    Input in(slave_, slave_);
    EventReader events(in);
    type("q\x1b[A\x03");
    std::vector<Event> got;
    // The three keys are written at once and may be taken together; EventReader then queues them
    // and hands out one per call, in the order typed.
    for (int i = 0; i < 3; ++i) {
        auto e = events.next(std::chrono::seconds(5));
        ASSERT_TRUE(e.has_value());
        got.push_back(*e);
    }
    EXPECT_EQ(got, (std::vector<Event>{ch('q'), k(KeyCode::Up), ch('c', ModControl)}));
}

// No flush is called here, so the reader itself must decide that nothing follows the ESC and give
// out the key before the five seconds are over.
TEST_F(InputOverPty, LoneEscIsTheEscKey) {
    Input in(slave_, slave_);
    EventReader events(in);
    type("\x1b");
    auto e = events.next(std::chrono::seconds(5));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, Event{k(KeyCode::Esc)});
}

TEST_F(InputOverPty, ResizeArrivesAsEvent) {
    Input in(slave_, slave_);
    EventReader events(in);
    winsize ws{};
    // Differs from the 80 by 24 of SetUp, so an event carrying the old size would fail.
    ws.ws_col = 132;
    ws.ws_row = 43;
    // Both ends of the pair share one window size, so setting it on the master is seen through the
    // slave that Input holds. It has to be set before the signal is raised, or the reader could
    // pick up the old size.
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
    // The pty is not our controlling terminal, so send the signal that the kernel would.
    ASSERT_EQ(raise(SIGWINCH), 0);
    auto e = events.next(std::chrono::seconds(5));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, Event{(ResizeEvent{132, 43})});
}

// With the write end closed, the pipe reports its end at once. That must throw and not look like a
// time-out, which next() reports as an empty optional; a caller in a loop could not tell a closed
// terminal from a quiet one.
TEST(Input, EndOfInputIsAnError) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    Input in(fds[0], fds[0]);
    EventReader events(in);
    EXPECT_THROW(events.next(std::chrono::seconds(5)), std::runtime_error);
    close(fds[0]);
}

}  // namespace
}  // namespace term
