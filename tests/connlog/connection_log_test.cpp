// The connection log's text rules: what outside text may put in a line, where
// the API key is hidden, and how the file is opened and appended to.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connlog/connection_log.hpp"

namespace tw {
namespace {

// One row of the table: the text as it comes from outside, the secrets to hide in it, and the
// exact result. gtest adds the name to the test's name, so it has to be unique in its table and
// made of letters, digits and underscores.
struct SafeCase {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string expected;
};

class LogSafe : public ::testing::TestWithParam<SafeCase> {};

TEST_P(LogSafe, OutsideTextStaysOnOneLineAndHidesSecrets) {
    const auto& c = GetParam();
    // No limit is given here, so the default one applies; these short texts are expected back
    // whole, with no mark of a cut.
    EXPECT_EQ(log_safe(c.text, c.secrets), c.expected);
}

// An empty secret occurs at every position of a text, so it has to be passed over: "text" stays
// "text". The last row holds a raw 0x01 byte inside the secret. Control characters are written out
// as escapes in the result, so the secret has to be found in the raw text, before that step
// changes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogSafe,
    ::testing::Values(
        SafeCase{"SecretEverywhereItOccurs", "bad key k3y and k3y again", {"k3y"}, "bad key *** and *** again"},
        SafeCase{"EachOfSeveralSecrets", "a%20b or a b", {"a%20b", "a b"}, "*** or ***"},
        SafeCase{"EmptySecretHidesNothing", "text", {""}, "text"},
        SafeCase{"SecretWithControlCharacters", "key=s\x01t!", {"s\x01t"}, "key=***!"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The secrets are hidden before the log's cut (the cut itself: tests/base/safe_text_test.cpp).
struct CutCase {
    const char* name;
    std::string text;
    // Counts the characters kept before the ellipsis, with the stars of a hidden secret among
    // them: limit 5 gives "***bb" and then U+2026 on top.
    std::size_t limit;
    std::string expected;
    // Last and with a default, so that a row may leave it out.
    std::vector<std::string> secrets = {};
};

class LogSafeCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(LogSafeCut, SecretsAreHiddenBeforeTheCut) {
    const auto& c = GetParam();
    EXPECT_EQ(log_safe(c.text, c.secrets, c.limit), c.expected);
}

// In the second row the raw secret has three characters, but written out with its control byte as
// \x01 it has six, one more than the limit of 5. Were the text escaped and cut first, k\x01 would
// be left, which no longer matches the secret and would show part of it. Hidden first, it is "***"
// followed by ten b, and the cut then keeps "***bb".
INSTANTIATE_TEST_SUITE_P(
    Cases, LogSafeCut,
    ::testing::Values(
        CutCase{"SecretIsHiddenBeforeTheCut", "k3y" + std::string(10, 'b'), 5, "***bb\u2026", {"k3y"}},
        CutCase{
            "EscapedSecretIsHiddenWholeBeforeTheCut", "k\x01y" + std::string(10, 'b'), 5, "***bb\u2026", {"k\x01y"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every form in which an honest server could echo the key back: the exact text, percent-encoded with
// hex digits of either case, JSON-escaped, in another letter case, and cut short at the end of its text.
struct EchoCase {
    const char* name;
    std::string text;
    std::string expected;
};

class LogSafeEchoes : public ::testing::TestWithParam<EchoCase> {};

TEST_P(LogSafeEchoes, EveryEchoOfTheKeyIsHidden) {
    const std::vector<std::string> key{"Sk/9 zq-T\xc3\xa9k"};  // "Sk/9 zq-Ték"
    EXPECT_EQ(log_safe(GetParam().text, key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogSafeEchoes,
    ::testing::Values(
        EchoCase{"Exact", "bad key Sk/9 zq-T\xc3\xa9k!", "bad key ***!"},
        EchoCase{"PercentEncodedUpperCase", "bad key Sk%2F9%20zq-T%C3%A9k!", "bad key ***!"},
        EchoCase{"PercentEncodedLowerCase", "bad key Sk%2f9%20zq-T%c3%a9k!", "bad key ***!"},
        EchoCase{"FormEncodedSpace", "bad key Sk%2F9+zq-T%C3%A9k!", "bad key ***!"},
        EchoCase{"JsonEscapedSlash", "{\"key\":\"Sk\\/9 zq-T\xc3\xa9k\"}", "{\"key\":\"***\"}"},
        EchoCase{"JsonUnicodeEscapes", "{\"key\":\"\\u0053k\\u002F9\\u0020zq-T\\u00e9k\"}", "{\"key\":\"***\"}"},
        EchoCase{"JsonUnicodeEscapesUpperHex", "{\"key\":\"\\u0053k\\/9 zq-T\\u00E9k\"}", "{\"key\":\"***\"}"},
        EchoCase{"OtherLetterCase", "bad key SK/9 ZQ-T\xc3\xa9K and sk/9 zq-t\xc3\xa9k", "bad key *** and ***"},
        EchoCase{"OtherLetterCasePercentEncoded", "bad key sK%2f9%20ZQ-t%C3%A9K", "bad key ***"},
        EchoCase{"CutShortAtTheEnd", "bad key Sk/9 z", "bad key ***"},
        EchoCase{"CutShortEncodedAtTheEnd", "bad key sk%2F9", "bad key ***"},
        EchoCase{"FourCharactersCutShortAtTheEnd", "bad key Sk/9", "bad key ***"},
        EchoCase{"ThreeCharactersAtTheEndAreNotTheKey", "bad key Sk/", "bad key Sk/"},
        EchoCase{"SevenLeadingCharactersInsideTheTextAreNotTheKey", "Sk/9 zq and more", "Sk/9 zq and more"},
        EchoCase{"EightLeadingCharactersInsideTheTextAreTheKey", "Sk/9 zq- and more", "*** and more"},
        EchoCase{"LeadingPartInJsonBeforeItsQuote", "{\"error\":\"bad key SK%2f9\\u0020zq-T\"}",
                 "{\"error\":\"bad key ***\"}"},
        EchoCase{"TwiceAndEscapedAfterward", "Sk/9 zq-T\xc3\xa9kSk/9 zq-T\xc3\xa9k\n", "******\\x0a"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A server that cuts its echo of the key short inside a JSON text: the part it kept is hidden whole, also
// on the line written at quitting.
struct CutKeyCase {
    const char* name;
    std::string text;
    std::string expected;
};

// Here the cut key is followed by more text, a quote or a comma, so the rule for the end of the
// text does not apply and the one for eight leading characters does.
class LogSafeCutKey : public ::testing::TestWithParam<CutKeyCase> {};

TEST_P(LogSafeCutKey, LeadingPartOfTheKeyIsHiddenWhereverItStands) {
    const std::vector<std::string> key{"Sk3yABCdef123456"};
    // The key has 16 characters and the longest echo in the rows 15, so the whole key occurs in
    // none of them; only the search for a leading part can hide it.
    const std::string shown = log_safe(GetParam().text, key, SERVER_TEXT_LIMIT);
    EXPECT_EQ(shown, GetParam().expected);
    // The line for quitting is built from the text already hidden and is not given the key, so it
    // can only be as clean of the key as the words in the failure are.
    const std::string quit =
        not_connected_line(AttemptEnd{Transport::Ws, 1, true, {FailureKind::ClosedByServer, shown}});
    // Pieces from the start, the middle and further on in the key: a result that hid only the
    // first eight characters would still show "def123". The row that keeps seven characters passes
    // too, since "Sk3yABC" holds none of the three.
    for (const char* part : {"Sk3yABCd", "ABCdef", "def123"}) EXPECT_EQ(quit.find(part), std::string::npos) << quit;
}

// The JSON rows also check where the hiding ends: the closing quote and brace after the key stay,
// so the line can still be read as the server's JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogSafeCutKey,
    ::testing::Values(CutKeyCase{"CloseReason", R"({"error":"bad key Sk3yABCdef12345"})", R"({"error":"bad key ***"})"},
                      CutKeyCase{"QuicReply", R"({"status":"error","message":"invalid api key Sk3yABCdef12345"})",
                                 R"({"status":"error","message":"invalid api key ***"})"},
                      CutKeyCase{"EightCharacters", "key Sk3yABCd, try again", "key ***, try again"},
                      CutKeyCase{"SevenCharactersAreNotTheKey", "key Sk3yABC, try again", "key Sk3yABC, try again"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The hint on the line written at quitting comes from the kind of the failure, whatever its words.
struct HintCase {
    const char* name;
    // In order: the transport, the number of the attempt, whether the connection had opened, and
    // the failure with its kind, its words and, for HttpStatus, the status code. The flag picks
    // the verb on the line: "ended" when it had opened, "failed" when it had not.
    AttemptEnd end;
    std::string expected;
};

class QuitLineHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(QuitLineHint, ComesFromTheKind) { EXPECT_EQ(not_connected_line(GetParam().end), GetParam().expected); }

// A plain pointer, and two char pointers cannot be added, so the rows wrap the literal that
// follows it in std::string.
constexpr const char* QUIT = "tapewatcher: not connected: ";
const std::string API_KEY_HINT = " (check the API key (--api-key, TAPEWATCHER_API_KEY or the config file's api_key))";
const std::string SILENT_HINT = " (the server does not answer: check the host, the port and the network)";

// Two kinds need more than the kind itself: TlsHandshake has a hint over ws but none over quic,
// and HttpStatus goes by the code, where 401 and 403 point to the API key, 404 to the path, and
// 500 to nothing. The last two rows put "refused" and "timed out" in the words of kinds without a
// hint, which would bring up a wrong one if the words were searched.
INSTANTIATE_TEST_SUITE_P(
    Kinds, QuitLineHint,
    ::testing::Values(
        HintCase{"Refused",
                 {Transport::Ws, 2, false, {FailureKind::Refused, "words"}},
                 QUIT + std::string("ws attempt 2 failed: words (is the server running, on that host and port?)")},
        HintCase{"NameNotFound",
                 {Transport::Quic, 1, false, {FailureKind::NameNotFound, "w"}},
                 QUIT + std::string("quic attempt 1 failed: w (check the host name in the URL)")},
        HintCase{"TlsVerification",
                 {Transport::Quic, 1, false, {FailureKind::TlsVerification, "w"}},
                 QUIT + std::string("quic attempt 1 failed: w (check the host name in the URL, and that the server's "
                                    "certificate is trusted for it)")},
        HintCase{"TlsHandshakeOverWebSocket",
                 {Transport::Ws, 1, false, {FailureKind::TlsHandshake, "w"}},
                 QUIT + std::string("ws attempt 1 failed: w (the server may not speak TLS: a plain server takes "
                                    "ws:// instead of wss://)")},
        HintCase{"TlsHandshakeOverQuicHasNoHint",
                 {Transport::Quic, 1, false, {FailureKind::TlsHandshake, "w"}},
                 QUIT + std::string("quic attempt 1 failed: w")},
        HintCase{"Http401",
                 {Transport::Ws, 1, false, {FailureKind::HttpStatus, "w", 401}},
                 QUIT + std::string("ws attempt 1 failed: w") + API_KEY_HINT},
        HintCase{"Http403",
                 {Transport::Ws, 1, false, {FailureKind::HttpStatus, "w", 403}},
                 QUIT + std::string("ws attempt 1 failed: w") + API_KEY_HINT},
        HintCase{"Http404",
                 {Transport::Ws, 1, false, {FailureKind::HttpStatus, "w", 404}},
                 QUIT + std::string("ws attempt 1 failed: w (check the path in the URL (the scanner's is "
                                    "/api/ws/scanner))")},
        HintCase{"Http500HasNoHint",
                 {Transport::Ws, 1, false, {FailureKind::HttpStatus, "w", 500}},
                 QUIT + std::string("ws attempt 1 failed: w")},
        HintCase{"AuthRefused",
                 {Transport::Quic, 1, false, {FailureKind::AuthRefused, "w"}},
                 QUIT + std::string("quic attempt 1 failed: w") + API_KEY_HINT},
        HintCase{"NoProgress",
                 {Transport::Quic, 1, true, {FailureKind::NoProgress, "w"}},
                 QUIT + std::string("quic attempt 1 ended: w") + SILENT_HINT},
        HintCase{"Idle",
                 {Transport::Ws, 1, true, {FailureKind::Idle, "w"}},
                 QUIT + std::string("ws attempt 1 ended: w") + SILENT_HINT},
        HintCase{"BadUrl",
                 {Transport::Quic, 1, false, {FailureKind::BadUrl, "w"}},
                 QUIT + std::string("quic attempt 1 failed: w (check the URL (ws://HOST[:PORT]/PATH, wss://..., or "
                                    "quic://HOST:PORT))")},
        HintCase{"ProtocolErrorHasNoHint",
                 {Transport::Ws, 1, true, {FailureKind::ProtocolError, "w"}},
                 QUIT + std::string("ws attempt 1 ended: w")},
        HintCase{"ClosedByServerHasNoHint",
                 {Transport::Ws, 1, true, {FailureKind::ClosedByServer, "refused w"}},
                 QUIT + std::string("ws attempt 1 ended: refused w")},
        HintCase{"NetworkHasNoHint",
                 {Transport::Ws, 1, true, {FailureKind::Network, "timed out"}},
                 QUIT + std::string("ws attempt 1 ended: timed out")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Binary, so the bytes come back as they are on disk. The {} is the end-of-stream iterator; a file
// that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fixture object, and so a folder, of its own. The open log does not belong to
// the fixture: it is one for the whole process, reached through free functions, so a test that
// leaves it open would hand it to the next one.
class LogFile : public ::testing::Test {
protected:
    // Runs also after a failed ASSERT. The log is closed before the folder goes, because closing
    // can still write lines to the file.
    void TearDown() override {
        close_connection_log();
        std::filesystem::remove_all(dir);
    }
    std::string dir = [] {
        // mkdtemp writes the name it chose over the six X, so it needs a buffer it may change;
        // pattern holds the finished path afterwards. The folder is created with mode 0700.
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-log-XXXXXX").string();
        return std::string(mkdtemp(pattern.data()));
    }();
};

TEST_F(LogFile, FileThatCannotBeOpenedLeavesTheLogOffAndSaysWhy) {
    // The result is empty on success; otherwise it is the message for the user, which starts with
    // the path. The log does not create folders that are not there.
    const auto error = open_connection_log(dir + "/missing/dir/log");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, dir + "/missing/dir/log: No such file or directory");
    EXPECT_FALSE(connection_log_on());
    log_line("nothing");  // no file, no crash
}

// Only a regular file is taken, and opening never waits: a FIFO without a reader once held the start
// for good, before the terminal was taken over and without a word.
TEST_F(LogFile, AnythingButARegularFileIsRefusedAtOnce) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened on another thread, so that this one can check within five seconds whether the call
    // has come back.
    auto opening = std::async(std::launch::async, [&] { return open_connection_log(fifo); });
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "open waits for a reader";
    const auto without_reader = opening.get();
    ASSERT_TRUE(without_reader);
    // rfind with position 0 tests for a prefix: the message has to start with the path, while the
    // reason after it is left open here. The cases below check the reason as well.
    EXPECT_EQ(without_reader->rfind(fifo + ": ", 0), 0u) << *without_reader;
    EXPECT_FALSE(connection_log_on());

    // With a reader the FIFO opens, and is still refused.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the reading end open at once although nobody has the FIFO open for writing.
    ASSERT_GE(reader, 0);
    // Comparing the optional with a string checks two things at once, since an empty optional,
    // meaning the log was opened, is not equal to any string.
    EXPECT_EQ(open_connection_log(fifo), fifo + ": Not a regular file");
    ::close(reader);
    // A device can be opened for writing without trouble, so the refusal has to come from a look
    // at the file's type.
    EXPECT_EQ(open_connection_log("/dev/null"), std::string("/dev/null: Not a regular file"));
    EXPECT_EQ(open_connection_log(dir), dir + ": Is a directory");
    EXPECT_FALSE(connection_log_on());
}

// A link in the file's place is refused in words that say so, not as a loop of links; a link among the
// folders above it is followed.
TEST_F(LogFile, ALinkInTheFilesPlaceIsNamedAsOne) {
    const std::string target = dir + "/target", link = dir + "/link", dangling = dir + "/dangling";
    { std::ofstream(target) << ""; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), dangling.c_str()), 0);
    // The target is an ordinary empty file of the user's own, so the link itself is the only
    // ground for refusing. The dangling link gets the same words: whether a target exists makes no
    // difference, and none is created.
    EXPECT_EQ(open_connection_log(link), link + ": is a symbolic link; give the file itself");
    EXPECT_EQ(open_connection_log(dangling), dangling + ": is a symbolic link; give the file itself");
    EXPECT_FALSE(connection_log_on());
    ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir + "/real").c_str(), (dir + "/folder").c_str()), 0);
    // Only the last part of the path must not be a link. Here it is the folder that is one, and
    // the log is created inside "real".
    EXPECT_EQ(open_connection_log(dir + "/folder/log"), std::nullopt);
    EXPECT_TRUE(connection_log_on());
    close_connection_log();
}

TEST_F(LogFile, AppendsTimestampedLinesToWhatIsThere) {
    const std::string path = dir + "/log";
    // The temporary stream is closed at the end of the statement, so the line is on disk before
    // the log opens. The mode is left to the umask, often giving 0644; without the chmod below,
    // the log would add a line about changing it that the pattern does not expect.
    std::ofstream(path) << "earlier line\n";
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);  // the user's own log, as the log leaves it
    ASSERT_FALSE(open_connection_log(path));
    EXPECT_TRUE(connection_log_on());
    log_attempt_start(Transport::Ws, 1, "ws://h/");
    log_attempt_end(Transport::Ws, 1, false, {FailureKind::Refused, "refused (Connection refused)"});
    log_reconnect(Transport::Ws, std::chrono::milliseconds(5000));
    close_connection_log();
    // Must leave no trace: the pattern below has to match the whole file, so one more line would
    // fail it.
    log_line("after closing");

    const std::string text = read_file(path);
    // The stamp before each line: date and time to the millisecond, a Z, and the space that
    // separates it from the text.
    const std::string ts = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ";
    EXPECT_TRUE(std::regex_match(text, std::regex("earlier line\n" + ts + "ws attempt 1: connecting to ws://h/\n" + ts +
                                                  "ws attempt 1: failed: refused \\(Connection refused\\)\n" + ts +
                                                  "ws: reconnecting in 5000 ms\n")))
        << text;
}

// A file at the path that belongs to someone else is not written to: its owner chose who reads it.
TEST_F(LogFile, FileOfAnotherUserIsRefused) {
    // Only root may give a file away with chown, so elsewhere the case cannot be set up.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string path = dir + "/theirs.log";
    std::ofstream(path) << "their line\n";
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // As root the test could write to the file whatever its mode says, so the refusal has to come
    // from comparing the owner and not from a failed open.
    EXPECT_EQ(open_connection_log(path), path + ": owned by another user");
    EXPECT_FALSE(connection_log_on());
    log_line("not written");
    EXPECT_EQ(read_file(path), "their line\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask leaves out the file type bits. The mode is still 0644, so the owner is checked
    // before the log makes a file private.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The user's own file that others may read is made the user's alone before anything is written to it,
// and the log says so.
TEST_F(LogFile, OwnFileIsMadePrivateBeforeTheFirstWrite) {
    const std::string path = dir + "/log";
    std::ofstream(path) << "earlier line\n";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_FALSE(open_connection_log(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Checked before the first log_line of the test, so it is opening the log that changes the
    // mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    log_line("next");
    close_connection_log();
    const std::string ts = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ";
    const std::string text = read_file(path);
    // The note about the mode comes after the user's earlier line and before "next", and names
    // both the old mode and the new one.
    EXPECT_TRUE(std::regex_match(text, std::regex("earlier line\n" + ts + "connection log " + path +
                                                  ": mode 0644 changed to 0600\n" + ts + "next\n")))
        << text;

    // Already 0600: nothing to say.
    ASSERT_FALSE(open_connection_log(path));
    close_connection_log();
    EXPECT_EQ(read_file(path), text);
}

// Drops still counted when the log closes (the program quits) are written first.
TEST_F(LogFile, DropsCountedAtTheEndAreWrittenWhenTheLogCloses) {
    const std::string path = dir + "/log";
    ASSERT_FALSE(open_connection_log(path));
    // Still in scope when the log is closed below, so it is the closing, not this object's
    // destructor, that writes the remaining count.
    DropReport drops(Transport::Ws);
    drops.dropped("first reason");
    drops.dropped("second reason");
    drops.dropped("third reason");
    close_connection_log();
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    // Cuts the time stamp, which is everything up to the first space.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    // The first drop has a line to itself; the second and third are counted together under the
    // reason of the earlier one, so "third reason" appears nowhere.
    EXPECT_EQ(lines, (std::vector<std::string>{"ws: dropped 1 invalid message, the first: first reason",
                                               "ws: dropped 2 invalid messages, the first: second reason"}));
}

TEST_F(LogFile, LinesFromManyThreadsNeverInterleave) {
    const std::string path = dir + "/log";
    ASSERT_FALSE(open_connection_log(path));
    constexpr int threads = 8;
    constexpr int lines = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            // Each writer has its own letter, 'a' + 0 to 'a' + 7, so a to h, repeated 200 times. A
            // line pieced together from two writers would hold two different letters.
            for (int i = 0; i < lines; ++i) log_line("writer " + std::to_string(t) + " " + std::string(200, 'a' + t));
        });
    }
    // All writers have to be done before the log closes, since lines logged after closing are
    // dropped and the count would fall short.
    for (auto& w : writers) w.join();
    close_connection_log();
    std::ifstream in(path);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        // One letter and then the same one 199 times more, 200 in all, with nothing before the
        // writer's name but the stamp.
        ASSERT_TRUE(std::regex_match(line, std::regex(R"(\S+ writer (\d) ([a-h])\2{199})"))) << line;
    }
    // 8 writers with 500 lines each make 4000: no line may be lost or split either.
    EXPECT_EQ(count, threads * lines);
    // A file the log creates is the user's alone.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace tw
