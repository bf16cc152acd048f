// The recording: what a record holds and how outside text is escaped, the
// header and the sessions, the file's mode and the paths it refuses, the key
// never written, the flush while the file is open, and the stop when the disk
// cannot keep up or is full.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/recording_lines.hpp"
#include "base/json_string.hpp"
#include "connlog/connection_log.hpp"
#include "recording/recorder.hpp"

namespace tw {
namespace {

using testing::ParsedLine;
using testing::recording_lines;
using namespace std::chrono_literals;

struct EscapeCase {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits or underscores.
    const char* name;
    std::string text;
    // The whole JSON string, with its enclosing quotes.
    std::string expected;
};

class RecordedString : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RecordedString, OutsideTextCannotEndTheStringOrTheLine) {
    const auto& c = GetParam();
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.expected);
    // And JSON reads back the text exactly.
    simdjson::dom::parser parser;
    // Points into the parser's own buffer, so it is valid only while the parser lives and parses
    // nothing else.
    std::string_view back;
    ASSERT_EQ(parser.parse(out).get(back), simdjson::SUCCESS) << out;
    EXPECT_EQ(back, c.text);
}

// The C1Control text is split in two literals because a hex escape takes every hex digit that
// follows, and \x9b31 would be one value too large for a char. C1RangeEnds marks the borders:
// U+0080 and U+009F are escaped, U+00A0 and U+00BF stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedString,
    ::testing::Values(EscapeCase{"Plain", R"({"type":"ping"})", R"("{\"type\":\"ping\"}")"},
                      EscapeCase{"Empty", "", R"("")"}, EscapeCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
                      EscapeCase{"LineFeedAndCarriageReturn", "a\nb\rc", R"("a\u000ab\u000dc")"},
                      EscapeCase{"EscapeAndDelete", "\x1b[2J\x7f", R"("\u001b[2J\u007f")"},
                      EscapeCase{"NulByte", std::string("a\0b", 3), R"("a\u0000b")"},
                      EscapeCase{"C1Control",
                                 "a\xc2\x9b"
                                 "31m",
                                 R"("a\u009b31m")"},
                      EscapeCase{"OtherUtf8StaysAsItIs", "Straße 東京 \xc2\xa0", "\"Straße 東京 \xc2\xa0\""},
                      EscapeCase{"C1RangeEnds", "\xc2\x80\xc2\x9f\xc2\xa0\xc2\xbf",
                                 "\"\\u0080\\u009f\xc2\xa0\xc2\xbf\""},
                      EscapeCase{"EscapesBackToBack", "\"\"\\\n\xc2\x85", R"("\"\"\\\u000a\u0085")"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Random texts of the pieces that need care, between plain ones, appended after what is already there: JSON
// reads each back exactly, and no control byte (C0, DEL, C1) stands unescaped.
TEST(RecordedString, RandomTextsReadBackExactly) {
    // The NUL is built with a count, since the literal "\0" would convert to an empty string. C2
    // 9B and C2 A0 share their first byte, so the escaper has to look at the second to tell a
    // control from a printable character.
    const std::vector<std::string> pieces = {"a",    "\"", "\\", "\n",       "\x1b",     std::string(1, '\0'),
                                             "\x7f", "é",  "東", "\xc2\x9b", "\xc2\xa0", "{\"type\":1}"};
    // The fixed seed gives the same texts in every run, so a failing round can be repeated.
    std::mt19937 rng(7);
    simdjson::dom::parser parser;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // From 0 to 39 pieces, so the empty text occurs too.
        const int count = static_cast<int>(rng() % 40);
        for (int k = 0; k < count; ++k) text += pieces[rng() % pieces.size()];
        // Starting with text already in place shows that the escaper appends and does not clear or
        // overwrite.
        std::string out = "{\"msg\":";
        append_json_string(out, text);
        out += '}';
        std::string_view back;
        ASSERT_EQ(parser.parse(out)["msg"].get(back), simdjson::SUCCESS) << out;
        ASSERT_EQ(back, text);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // char may be signed; a byte such as 0xc3 would then be negative and pass for a
            // control below 0x20.
            const auto c = static_cast<unsigned char>(out[i]);
            ASSERT_FALSE(c < 0x20 || c == 0x7f) << out;
            // C1 is C2 followed by 80 to 9F. The pieces are whole UTF-8 characters, so the byte
            // after C2 is at least 80 and only the upper end needs a test.
            ASSERT_FALSE(c == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9f) << out;
        }
    }
}

// A directory of its own for each test, removed afterwards.
struct TempDir {
    TempDir() {
        // An array and not a pointer to a literal, because mkdtemp writes the generated name over
        // the X characters.
        char pattern[] = "/tmp/tw-recorder-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        // Must come before the removal, while the file's directory still exists. Tests have often
        // closed the recording already, so they rely on a second close being harmless.
        close_recording();
        std::filesystem::remove_all(path);
    }
    // Only builds the path; nothing is created.
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

TEST(Recorder, WritesAHeaderThenOneRecordPerMessageAndNote) {
    TempDir dir;
    const auto path = dir.file("session.twrec");
    const auto before = std::chrono::system_clock::now();
    // An empty optional means the file was opened; otherwise it holds the reason.
    ASSERT_EQ(open_recording(path), std::nullopt);
    EXPECT_TRUE(recording_on());
    record_connect(Transport::Ws);
    record_message(Transport::Ws, R"({"type":"snapshot","symbols":[]})");
    // An empty message is still a message and gets its own record.
    record_message(Transport::Ws, "");
    record_message(Transport::Quic, "\xc3\x28");  // not UTF-8
    record_disconnect(Transport::Quic);           // quic never connected: no note
    record_disconnect(Transport::Ws);
    record_disconnect(Transport::Ws);  // already noted
    // Ends the session, so that the file is complete before it is read.
    close_recording();
    EXPECT_FALSE(recording_on());

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto lines = recording_lines(path);
    // The header and five records: the two disconnects without a matching connect leave no line.
    ASSERT_EQ(lines.size(), 6u);
    const ParsedLine header(lines[0]);
    EXPECT_EQ(header.text("magic"), "tapewatcher-recording");
    EXPECT_EQ(header.number("version"), 1);
    EXPECT_EQ(header.number("minor"), 1);
    const auto start_us = static_cast<std::int64_t>(header.number("start_us"));
    const auto before_us = std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count();
    EXPECT_GE(start_us, before_us);
    // The minute of slack allows for a slow machine and still catches a wrong unit, such as
    // milliseconds or nanoseconds.
    EXPECT_LT(start_us, before_us + 60'000'000);
    // Only the length is compared, 27 characters, which fixes the six decimals and the final Z
    // without depending on the clock.
    EXPECT_EQ(header.text("start").size(), std::string("2026-01-02T15:04:05.123456Z").size());

    struct Expected {
        const char* kind;
        const char* feed;
        // Null for a record that carries no message; the check below then requires both "msg" and
        // "hex" to be absent.
        const char* field;
        std::string value;
    };
    const std::vector<Expected> expected{
        {"connect", "ws", nullptr, ""},    {"msg", "ws", "msg", R"({"type":"snapshot","symbols":[]})"},
        {"msg", "ws", "msg", ""},          {"msg", "quic", "hex", "c328"},
        {"disconnect", "ws", nullptr, ""},
    };
    double last_t = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The offset of one skips the header.
        const ParsedLine line(lines[i + 1]);
        EXPECT_EQ(line.text("kind"), expected[i].kind) << lines[i + 1];
        EXPECT_EQ(line.text("feed"), expected[i].feed) << lines[i + 1];
        if (expected[i].field) {
            EXPECT_EQ(line.text(expected[i].field), expected[i].value) << lines[i + 1];
        }
        EXPECT_EQ(line.has("msg") || line.has("hex"), expected[i].field != nullptr) << lines[i + 1];
        // Records made within the same clock step may share a time, so equal values pass; going
        // back does not.
        EXPECT_GE(line.number("t"), last_t);
        last_t = line.number("t");
    }
}

TEST(Recorder, AppendsOneSessionAfterAnother) {
    TempDir dir;
    const auto path = dir.file("two.twrec");
    // Opening an existing recording appends to it. Each session brings its own header, hence four
    // lines for two messages.
    for (const char* text : {"first", "second"}) {
        ASSERT_EQ(open_recording(path), std::nullopt);
        record_message(Transport::Ws, text);
        close_recording();
    }
    const auto lines = recording_lines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(ParsedLine(lines[0]).text("magic"), "tapewatcher-recording");
    EXPECT_EQ(ParsedLine(lines[1]).text("msg"), "first");
    EXPECT_EQ(ParsedLine(lines[2]).text("magic"), "tapewatcher-recording");
    EXPECT_EQ(ParsedLine(lines[3]).text("msg"), "second");
}

TEST(Recorder, NeverWritesTheKey) {
    TempDir dir;
    const auto path = dir.file("key.twrec");
    RecordingOptions options;
    // The key as it is and percent-encoded, where %2D is the hyphen.
    options.secrets = {"s3cr3t-key", "s3cr3t%2Dkey"};
    ASSERT_EQ(open_recording(path, options), std::nullopt);
    record_message(Transport::Ws, R"({"type":"ping","echo":"s3cr3t-key and s3cr3t%2Dkey"})");
    // The leading FF makes the message invalid UTF-8, so it is recorded as hex, where a search for
    // the plain key would miss it.
    record_message(Transport::Quic, "\xff s3cr3t-key");
    close_recording();
    // The search covers the whole text, header included. The digits in the second search are the
    // bytes of s3cr3t-key in hex, starting with 73 for s and 33 for 3.
    const std::string text = testing::decompressed(path);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    // Nor in the hex of a message that is not UTF-8.
    EXPECT_EQ(text.find("7333637233742d6b6579"), std::string::npos) << text;
    const auto lines = recording_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    // Each of the two spellings is replaced separately, and the text between them stays.
    EXPECT_EQ(ParsedLine(lines[1]).text("msg"), R"({"type":"ping","echo":"*** and ***"})");
}

// Every form in which a server could echo the key, inside a message the client read: the record holds
// "***" in its place and says that the client read the message, which no longer stands as it came.
struct EchoCase {
    const char* name;
    std::string echo;  // the key "Sk/9 zq-Tk" as the server writes it back
};

class RecordedEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(RecordedEcho, IsHiddenAndTheMessageMarkedRead) {
    TempDir dir;
    const auto path = dir.file("echo.twrec");
    RecordingOptions options;
    // The recorder is given only these two spellings. The other forms in the table have to be
    // recognised from them: other letter case, plus for a space, JSON escapes and a key cut short.
    options.secrets = {"Sk/9 zq-Tk", "Sk%2F9%20zq-Tk"};
    ASSERT_EQ(open_recording(path, options), std::nullopt);
    // The final true says that the client read this message. The next call leaves it out and adds
    // FF, so that one is recorded as unread hex.
    record_message(Transport::Ws, R"({"type":"ping","echo":"bad key )" + GetParam().echo + R"("})", true);
    record_message(Transport::Quic, "bad key " + GetParam().echo + "\xff");
    close_recording();
    const std::string text = testing::decompressed(path);
    // Fragments from the middle of the key, so that a replacement covering only part of it is
    // noticed too. 7a71 and 5a51 are zq and ZQ in hex.
    for (const char* part : {"zq", "ZQ", "Zq", "zQ", "9%20", "9+z", "7a71", "5a51"})
        EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
    const auto lines = recording_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    const ParsedLine read(lines[1]);
    // The quote and brace after the echo must survive, so the replacement may not run past the
    // key's end, even when the key is cut short.
    EXPECT_EQ(read.text("msg"), R"({"type":"ping","echo":"bad key ***"})") << lines[1];
    EXPECT_TRUE(read.flag("valid")) << lines[1];
    // The flag is absent here, not written as false, because the client did not read the message.
    EXPECT_FALSE(ParsedLine(lines[2]).has("valid")) << lines[2];
}

// In JsonUnicode the escapes stand for S, slash, space and hyphen, with hex digits in both cases.
// CutShort lacks the last letter, and CutShortEncoded ends at the hyphen.
INSTANTIATE_TEST_SUITE_P(Forms, RecordedEcho,
                         ::testing::Values(EchoCase{"Exact", "Sk/9 zq-Tk"}, EchoCase{"PercentUpper", "Sk%2F9%20zq-Tk"},
                                           EchoCase{"PercentLower", "sk%2f9%20zq-tk"},
                                           EchoCase{"FormSpace", "Sk%2F9+zq-Tk"}, EchoCase{"JsonSlash", "Sk\\/9 zq-Tk"},
                                           EchoCase{"JsonUnicode", "\\u0053k\\u002f9\\u0020zq\\u002DTk"},
                                           EchoCase{"UpperCase", "SK/9 ZQ-TK"}, EchoCase{"CutShort", "Sk/9 zq-T"},
                                           EchoCase{"CutShortEncoded", "SK%2F9%20ZQ-"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct FormCase {
    const char* name;
    std::string text;
    bool read_ok;
    // "json" for the message as it came, "msg" for an escaped string.
    const char* key;  // where the message stands in the record
};

class RecordedForm : public ::testing::TestWithParam<FormCase> {};

// A message the client read stands as it came when that keeps the record one safe line; any other goes as a
// string. Either way the message comes back byte for byte.
TEST_P(RecordedForm, KeepsTheMessageExactly) {
    const auto& c = GetParam();
    TempDir dir;
    const auto path = dir.file("form.twrec");
    RecordingOptions options;
    options.secrets = {"s3cr3t"};
    ASSERT_EQ(open_recording(path, options), std::nullopt);
    record_message(Transport::Ws, c.text, c.read_ok);
    close_recording();
    const auto lines = recording_lines(path);
    ASSERT_EQ(lines.size(), 2u);
    const ParsedLine line(lines[1]);
    EXPECT_TRUE(line.has(c.key)) << lines[1];
    // The three booleans add up as integers, so the message must stand in exactly one of the
    // forms.
    EXPECT_EQ(line.has("json") + line.has("msg") + line.has("hex"), 1) << lines[1];
    const std::string back = std::string(c.key) == "json" ? line.raw("json") : line.text(c.key);
    std::string expected = c.text;
    // The one permitted change: the six characters of the key become three asterisks.
    if (const auto at = expected.find("s3cr3t"); at != std::string::npos) expected.replace(at, 6, "***");
    EXPECT_EQ(back, expected) << lines[1];
}

// A line feed between members is valid JSON but would split the record over two lines, so that
// message becomes a string. So do messages with DEL, a C1 control or outer white space. U+00A0 is
// no control character and leaves the message in its own form. A message with the key has been
// altered, so it is a string as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedForm,
    ::testing::Values(FormCase{"ReadAsItCame", R"({"type":"update", "symbols":[{"sym":"É\u00c9\"","last":1.50}]})",
                               true, "json"},
                      FormCase{"NotRead", R"({"type":"update","symbols":[]})", false, "msg"},
                      FormCase{"ReadWithALineFeed", "{\"type\":\"ping\",\n\"x\":1}", true, "msg"},
                      FormCase{"ReadWithACarriageReturn", "{\"type\":\"ping\"}\r", true, "msg"},
                      FormCase{"ReadWithSpaceAround", R"( {"type":"ping"})", true, "msg"},
                      FormCase{"ReadWithDelete", "{\"type\":\"ping\",\"x\":\"\x7f\"}", true, "msg"},
                      FormCase{"ReadWithAC1Control", "{\"type\":\"ping\",\"x\":\"\xc2\x9b\"}", true, "msg"},
                      FormCase{"ReadWithOtherUtf8", "{\"type\":\"ping\",\"x\":\"\xc2\xa0東\"}", true, "json"},
                      FormCase{"ReadWithTheKey", R"({"type":"ping","x":"s3cr3t"})", true, "msg"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A record says what a replay needs to give a client the same session: the frame a WebSocket message came
// in ("binary"), and, for a message the client read that cannot stand as it came, that it was read
// ("valid"; a "json" record was read by its form).
struct FlagCase {
    const char* name;
    Transport feed;
    std::string text;
    // This and binary_frame are what the caller tells the recorder; binary and valid below are
    // what the record must say in return.
    bool read_ok;
    bool binary_frame;
    const char* key;
    bool binary;
    bool valid;
};

class RecordedFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(RecordedFlags, SayTheFrameAndWhetherTheClientReadTheMessage) {
    const auto& c = GetParam();
    TempDir dir;
    const auto path = dir.file("flags.twrec");
    ASSERT_EQ(open_recording(path), std::nullopt);
    record_message(c.feed, c.text, c.read_ok, c.binary_frame);
    close_recording();
    const auto lines = recording_lines(path);
    ASSERT_EQ(lines.size(), 2u);
    const ParsedLine line(lines[1]);
    EXPECT_TRUE(line.has(c.key)) << lines[1];
    EXPECT_EQ(line.flag("binary"), c.binary) << lines[1];
    // Presence is checked besides the value, because a false flag has to be left out and not
    // written as false. The same holds for "valid".
    EXPECT_EQ(line.has("binary"), c.binary) << lines[1];
    EXPECT_EQ(line.flag("valid"), c.valid) << lines[1];
    EXPECT_EQ(line.has("valid"), c.valid) << lines[1];
}

// "valid" is expected only where a message was read and still had to be a string. The "json" rows
// were read too but leave it out, and "binary" follows the frame whatever form the message takes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedFlags,
    ::testing::Values(
        FlagCase{"TextFrameRead", Transport::Ws, R"({"type":"ping"})", true, false, "json", false, false},
        FlagCase{"BinaryFrameRead", Transport::Ws, R"({"type":"ping"})", true, true, "json", true, false},
        FlagCase{"BinaryFrameNotUtf8", Transport::Ws, "\xc3\x28", false, true, "hex", true, false},
        FlagCase{"BinaryFrameNotRead", Transport::Ws, "not json", false, true, "msg", true, false},
        FlagCase{"ReadWithALineFeed", Transport::Ws, "{\"type\":\"ping\",\n\"x\":1}", true, false, "msg", false, true},
        FlagCase{"BinaryFrameReadWithALineFeed", Transport::Ws, "{\"type\":\"ping\",\n\"x\":1}", true, true, "msg",
                 true, true},
        FlagCase{"TextFrameNotRead", Transport::Ws, R"({"type":"nope"})", false, false, "msg", false, false},
        FlagCase{"QuicRecordNotUtf8", Transport::Quic, "\xc3\x28", false, false, "hex", false, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What was recorded is on disk within the flush interval, while the file is still open.
TEST(Recorder, FlushesWhileOpen) {
    TempDir dir;
    const auto path = dir.file("open.twrec");
    ASSERT_EQ(open_recording(path), std::nullopt);
    record_message(Transport::Ws, "first message");
    // An upper limit for a slow machine; the loop ends as soon as both lines are there.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
        lines = recording_lines(path);
        if (lines.size() == 2) break;
        std::this_thread::sleep_for(20ms);
    }
    // Reached after a timeout too, so a missing flush shows up as a wrong line count.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(ParsedLine(lines[1]).text("msg"), "first message");
    // Still recording, so the lines reached the disk through a flush and not through a close or a
    // stop.
    EXPECT_TRUE(recording_on());
}

struct PathCase {
    const char* name;
    // A function, because the path lies in a directory that exists only once the test runs. It
    // also creates whatever the case needs there.
    std::function<std::string(const TempDir&)> make;
    // Without the path, which the test puts in front.
    std::string reason;
};

class RecordingPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(RecordingPath, IsRefusedWithAReason) {
    TempDir dir;
    const auto path = GetParam().make(dir);
    const auto error = open_recording(path);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, path + ": " + GetParam().reason);
    // A refused open must leave no recording behind.
    EXPECT_FALSE(recording_on());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingPath,
    ::testing::Values(PathCase{"SymbolicLink",
                               [](const TempDir& d) {
                                   const auto target = d.file("target");
                                   // The temporary stream creates an empty file and closes it at
                                   // the end of the statement.
                                   std::ofstream(target) << "";
                                   // The target is an ordinary file that could be recorded to, so
                                   // the refusal can only come from the link.
                                   std::filesystem::create_symlink(target, d.file("link"));
                                   return d.file("link");
                               },
                               "is a symbolic link; give the file itself"},
                      PathCase{"DanglingSymbolicLink",
                               [](const TempDir& d) {
                                   // A plain creating open would follow this link and make the
                                   // file it names.
                                   std::filesystem::create_symlink(d.file("nowhere"), d.file("link"));
                                   return d.file("link");
                               },
                               "is a symbolic link; give the file itself"},
                      // A FIFO without a reader would block a plain open for good.
                      PathCase{"Fifo",
                               [](const TempDir& d) {
                                   ::mkfifo(d.file("fifo").c_str(), 0600);
                                   return d.file("fifo");
                               },
                               "Not a regular file"},
                      PathCase{"Directory", [](const TempDir& d) { return d.path; }, "Is a directory"},
                      PathCase{"MissingDirectory", [](const TempDir& d) { return d.file("none/x.twrec"); },
                               "No such file or directory"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Recorder, FileOfAnotherUserIsRefused) {
    // The skip also leaves the test, so nothing below runs without root.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TempDir dir;
    const auto path = dir.file("theirs.twrec");
    std::ofstream(path) << "";
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    // Root could write to this file whatever its mode, so the refusal has to come from the check
    // of the owner and not from a failed open.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(open_recording(path), path + ": owned by another user");
    EXPECT_FALSE(recording_on());
    // Still empty: the file was refused before a header was written.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// Declared ahead because the next test uses it before its definition.
std::string read_file(const std::string& path);

// The user's own recording that others may read is made the user's alone before the header is written;
// the connection log says so.
TEST(Recorder, OwnFileIsMadePrivateBeforeTheFirstWrite) {
    TempDir dir;
    // Opened before the recording, since the note about the mode is made while the recording
    // opens.
    ASSERT_EQ(open_connection_log(dir.file("log.txt")), std::nullopt);
    const auto path = dir.file("open.twrec");
    std::ofstream(path) << "";
    // Set with chmod because the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    ASSERT_EQ(open_recording(path), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Checked while the recording is still open. The wider mask also covers the set-user-ID,
    // set-group-ID and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    close_recording();
    // The log closes after the recording, so that it can still take the recorder's notes, and
    // before it is read.
    close_connection_log();
    EXPECT_NE(read_file(dir.file("log.txt")).find(" recording " + path + ": mode 0664 changed to 0600\n"),
              std::string::npos)
        << read_file(dir.file("log.txt"));
    // The header alone, since no message was recorded.
    EXPECT_EQ(recording_lines(path).size(), 1u);
}

// Waits up to 20 seconds, because a failed write may come to light only after the call that queued
// the data has returned. Returns true as soon as the recording is off.
bool wait_stopped() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (recording_on() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return !recording_on();
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as empty, so a search in it finds nothing and the test
    // fails there.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Recorder, StopsWhenTheDiskCannotKeepUp) {
    TempDir dir;
    ASSERT_EQ(open_connection_log(dir.file("log.txt")), std::nullopt);
    RecordingOptions options;
    options.queue_limit = 1000;
    ASSERT_EQ(open_recording(dir.file("slow.twrec"), options), std::nullopt);
    // 2000 bytes against a limit of 1000: this one message is too much however fast the disk is,
    // so the test does not depend on timing.
    record_message(Transport::Ws, std::string(2000, 'x'));
    // No wait is needed, as the stop happens within the call above.
    EXPECT_FALSE(recording_on());
    // Recording after the stop must be harmless and leave no line.
    record_message(Transport::Ws, "after the stop");
    close_recording();
    close_connection_log();
    // The reason has to outlast close_recording.
    ASSERT_TRUE(recording_stopped_reason().has_value());
    // rfind with position 0 looks only at the start, so this tests the prefix and leaves the rest
    // of the reason open.
    EXPECT_EQ(recording_stopped_reason()->rfind("the disk cannot keep up", 0), 0u) << *recording_stopped_reason();
    EXPECT_NE(read_file(dir.file("log.txt"))
                  .find("recording to " + dir.file("slow.twrec") + " stopped: the disk cannot keep up"),
              std::string::npos);
    // What was written is still a whole recording: the header alone.
    EXPECT_EQ(recording_lines(dir.file("slow.twrec")).size(), 1u);
}

// A small tmpfs fills up: the recording stops with the reason in the log.
TEST(Recorder, StopsOnAFullDisk) {
    TempDir dir;
    const auto mount_point = dir.file("small");
    std::filesystem::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // Declared after dir and so destroyed before it: the mount must be gone when TempDir removes
    // the tree, since a mount point cannot be removed. MNT_DETACH lets the unmount succeed even if
    // a failed assertion left the recording open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    // The log lies outside the small file system, so it can still be written when that is full.
    ASSERT_EQ(open_connection_log(dir.file("log.txt")), std::nullopt);
    const auto path = mount_point + "/full.twrec";
    ASSERT_EQ(open_recording(path), std::nullopt);
    // Random text does not compress: a few hundred KB cannot fit.
    std::mt19937 random(7);
    // At most 400 KiB of random letters. With 26 letters a byte carries about 4.7 bits, so even
    // ideal compression leaves some 235 KiB, far more than the 64 KiB available.
    for (int i = 0; i < 400 && recording_on(); ++i) {
        std::string text(1024, ' ');
        for (auto& c : text) c = static_cast<char>('a' + random() % 26);
        record_message(Transport::Ws, text);
        // Gives the writer time to empty the queue, so that the full disk and not the queue limit
        // ends the recording.
        std::this_thread::sleep_for(1ms);
    }
    // The loop may run out before the failure is noticed, hence the wait before closing.
    EXPECT_TRUE(wait_stopped());
    close_recording();
    close_connection_log();
    ASSERT_TRUE(recording_stopped_reason().has_value());
    // The words in brackets are the system's text for ENOSPC.
    EXPECT_EQ(*recording_stopped_reason(), "write failed (No space left on device)");
    EXPECT_NE(read_file(dir.file("log.txt"))
                  .find("recording to " + path + " stopped: write failed (No space left on device); the feed goes on"),
              std::string::npos);
}

}  // namespace
}  // namespace tw
