// Outside text made safe, one table for each destination: what a control character, a byte that is not
// UTF-8 and plain text become on the screen, in a log, in CSV bound for a terminal, in the config's error
// lines and in a note.

#include <string>

#include <gtest/gtest.h>

#include "base/safe_text.hpp"

namespace {

struct SafeTextCase {
    const char* name;
    std::string text;
    std::string expected;
};

std::string repeated(std::string_view part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
}

// The screen's rule: one U+FFFD for each control character and for each faulty sequence, as the decoder
// measures it; every other character as it is.
TEST(SafeText, Screen) {
    const SafeTextCase cases[] = {
        {"Plain", "ABCD new high 12.34", "ABCD new high 12.34"},
        {"EscapeSequence", "\x1b[2J\x1b]0;t\x07", "\uFFFD[2J\uFFFD]0;t\uFFFD"},
        {"LineBreaksAndTab", "a\nb\r\tc", "a\uFFFDb\uFFFD\uFFFDc"},
        {"Delete", "x\x7f", "x\uFFFD"},
        {"C1ControlIsOneCharacter",
         "csi\xc2\x9b"
         "2J",
         "csi\uFFFD2J"},
        {"NoBreakSpaceIsNoControl", "a\xc2\xa0z", "a\xc2\xa0z"},
        {"ByteThatStartsNothing",
         "\xff"
         "A",
         "\uFFFDA"},
        {"SequenceCutShortAtTheEnd", "ab\xe2\x82", "ab\uFFFD"},
        {"SequenceBrokenInside", "\xe2\x28\xa1", "\uFFFD(\uFFFD"},
        {"OverlongSlash", "\xc0\xaf", "\uFFFD\uFFFD"},
        {"OtherScriptsAndEmoji", "\xc3\x9cn\xc3\xaf \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc3\x9cn\xc3\xaf \xe2\x82\xac \xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::screen_text(c.text), c.expected) << c.name;
}

// The log's rule: every byte outside printable ASCII, and the backslash, as \xNN, so that a line stays
// one line and every byte can be read back.
TEST(SafeText, Log) {
    const SafeTextCase cases[] = {
        {"Printable", R"(bye "now")", R"(bye "now")"},
        {"LineFeedCannotStartAForgedLine", "x\n2026-01-01T00:00:00.000Z ws attempt 9: connected",
         "x\\x0a2026-01-01T00:00:00.000Z ws attempt 9: connected"},
        {"EscapeSequencesAndDelete", "\x1b[2J\x7f\r", "\\x1b[2J\\x7f\\x0d"},
        {"BackslashIsEscapedSoEscapesStayUnambiguous", "a\\x0a", "a\\x5cx0a"},
        {"BytesBeyondAscii", "caf\xc3\xa9", "caf\\xc3\\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::log_text(c.text), c.expected) << c.name;
}

// A server's text is cut to a limit of bytes as it stands in the log, after a whole character (never
// inside the escapes of one), and the cut is marked.
TEST(SafeText, LogCut) {
    const struct {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"ShortTextIsWhole", "bye", 300, "bye"},
        {"TextOfTheLimitIsWhole", std::string(300, 'a'), 300, std::string(300, 'a')},
        {"LongAsciiText", std::string(7000, 'a'), 300, std::string(300, 'a') + "\u2026"},
        // 2 + 37 characters of 8 bytes fill 298; the next would pass 300.
        {"TwoByteCharacters", "ab" + repeated("\xc3\xa9", 3500), 300, "ab" + repeated("\\xc3\\xa9", 37) + "\u2026"},
        {"FourByteCharacters", repeated("\xf0\x9f\x98\x80", 100), 40, repeated("\\xf0\\x9f\\x98\\x80", 2) + "\u2026"},
        {"BytesThatAreNotUtf8CountOneByOne", std::string(100, '\xff'), 10, "\\xff\\xff\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::log_text(c.text, c.limit), c.expected) << c.name;
}

// On a terminal the CSV keeps its quoting and line breaks, and loses every byte that a terminal would
// obey: ESC, the other C0 controls but the tab, DEL and the C1 controls; other text stays as it is.
TEST(SafeText, CsvOnATerminal) {
    const SafeTextCase cases[] = {
        {"QuotingAndLineBreaksStay", "sym,name\r\nA,\"two\nlines\"\r\n", "sym,name\r\nA,\"two\nlines\"\r\n"},
        {"EscapeSequencesAndBell", "\x1b]0;title\x07\x1b[2J", "\uFFFD]0;title\uFFFD\uFFFD[2J"},
        {"TabStays", "tab\there", "tab\there"},
        {"Delete", "del\x7f", "del\uFFFD"},
        {"C1ControlButNotOtherCharacters",
         "csi\xc2\x9b"
         "2J nbsp\xc2\xa0 \xc3\x9c",
         "csi\uFFFD2J nbsp\xc2\xa0 \xc3\x9c"},
        {"LoneLeadByteAtTheEnd", "\xc2", "\xc2"},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::terminal_csv_text(c.text), c.expected) << c.name;
}

// The config's error lines quote the user's path or key: a control character as the \xNN of its code, a
// byte that is not UTF-8 as its own \xNN, each in upper-case hex.
TEST(SafeText, ConfigErrorLine) {
    const SafeTextCase cases[] = {
        {"Plain", "/home/u/.config/tapewatcher/config.toml", "/home/u/.config/tapewatcher/config.toml"},
        {"EscapeSequence", "a\x1b[2Jb", "a\\x1B[2Jb"},
        {"LineBreakAndDelete", "x\ny\x7f", "x\\x0Ay\\x7F"},
        {"C1ControlAsItsCode", "k\xc2\x9b", "k\\x9B"},
        {"BytesThatAreNotUtf8EachAsThemselves", "\xff\xfe", "\\xFF\\xFE"},
        {"SequenceCutShortAtTheEnd", "p\xe2\x82", "p\\xE2\\x82"},
        {"OtherCharactersStay", "\xc3\x9cn\xc3\xaf\xc2\xa0\xe2\x82\xac", "\xc3\x9cn\xc3\xaf\xc2\xa0\xe2\x82\xac"},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::config_error_text(c.text), c.expected) << c.name;
}

// A note quotes a path as it is but for the C0 controls and DEL, each a '?'.
TEST(SafeText, Note) {
    const SafeTextCase cases[] = {
        {"Plain", "/home/u/.local/state/tapewatcher/watchlist", "/home/u/.local/state/tapewatcher/watchlist"},
        {"ControlsAndDelete", "a\nb\x1b[2J\x7f\t", "a?b?[2J??"},
        {"OtherBytesStay", "\xc3\xa9\xc2\x9b\xff", "\xc3\xa9\xc2\x9b\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::note_text(c.text), c.expected) << c.name;
}

}  // namespace
