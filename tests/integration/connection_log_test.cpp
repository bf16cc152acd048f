// The connection log written by both feeds against the simulator and small
// TCP servers: the reason of each failed or ended attempt, the reconnects, the
// count of dropped messages, and never the API key. The TLS and QUIC cases
// need the test CA (run under with-test-ca) and skip without it.

#include <gtest/gtest.h>

#include <netdb.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "../quic/quic_support.hpp"
#include "../support/rows.hpp"
#include "connlog/connection_log.hpp"
#include "feed/quic_feed.hpp"
#include "feed/ws_feed.hpp"
#include "feed_harness.hpp"
#include "sim_process.hpp"

namespace tw::testing {
namespace {

// The log of one test, in a file of its own.
struct LogCapture {
    // The log is opened by path alone, with no handle to hold, so it is shared by the whole
    // process and one LogCapture should live at a time. A returned error becomes an exception,
    // which fails the test before it can wait on a log that was never opened.
    LogCapture() {
        if (auto error = open_connection_log(file.path)) throw std::runtime_error(*error);
    }
    // Runs before the member `file` is destroyed, so the log is closed while its file object still
    // exists. Tests declare the capture ahead of their feed, so on the way out the feed goes first
    // and the log closes last.
    ~LogCapture() { close_connection_log(); }
    // A copy would close the process-wide log a second time, possibly while another test is
    // writing to it.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Reads the whole file again on each call, so a caller sees what has been written up to now.
    // Binary mode keeps the bytes as they are.
    std::string text() const {
        std::ifstream in(file.path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Lines without their timestamps.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(text());
        // Cuts up to and including the first space. In a line without a space, find gives npos,
        // npos + 1 wraps to 0 and the line is kept whole.
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }

    // Waits until each of `expected` starts a line, in this order.
    bool wait_for_lines(const std::vector<std::string>& expected, std::chrono::milliseconds limit = 15s) const {
        // Polls: each check rereads the file through lines(), so lines written by the feed's
        // threads in the meantime are seen. The default of 15 s is only an upper limit, since the
        // wait ends at the first match.
        return wait_for([&] { return holds_in_order(expected); }, limit);
    }

    // Looks for the expected texts as a subsequence, each compared with the start of a line. With
    // the lines "a1", "x", "b2", the list {"a", "b"} holds and {"b", "a"} does not: "b" uses up
    // the third line and nothing is left for "a". An empty list always holds.
    bool holds_in_order(const std::vector<std::string>& expected) const {
        const auto all = lines();
        std::size_t at = 0;
        for (const auto& want : expected) {
            while (at < all.size() && all[at].rfind(want, 0) != 0) ++at;
            if (at == all.size()) return false;
            // Steps past the matched line, so one line cannot satisfy two expectations; the same
            // text listed twice needs two lines.
            ++at;
        }
        return true;
    }

    TempFile file{"", ".log"};
};

std::string dump(const LogCapture& log) { return "the log:\n" + log.text(); }

// Binding to port 0 makes the system pick a free port, whose number is read while the acceptor is
// still open.
unsigned short unused_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();  // closed again on return: nothing listens there
}

// Builds on fast_timings() for its retry delay of 200 ms, which the "reconnecting in 200 ms" lines
// below depend on. Changing the delay there means changing those texts too.
FeedTimings log_timings(std::chrono::milliseconds connect_limit = 5s, std::chrono::milliseconds idle_limit = 30s) {
    FeedTimings t = fast_timings();
    t.connect_limit = connect_limit;
    t.idle_limit = idle_limit;
    return t;
}

// Wraps one symbol in a complete snapshot message, the smallest valid input that the scripts here
// give a feed.
std::string snapshot_of(const std::string& sym) {
    return R"({"type":"snapshot","symbols":[)" + symbol_json(sym) + "]}";
}

// Gives two lower-case digits, high half first: 27 is 1 * 16 + 11, so it becomes "1b". Bits above
// the lowest eight are dropped, so a value over 255 loses its upper part.
std::string hex_byte(std::size_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

// ---------------------------------------------------------------------------
// WebSocket: the reason of each failed or ended attempt

struct WsLogCase {
    const char* name;
    // What the feed meets: a port with no listener, a TCP server that accepts and reads but never
    // answers, or the simulator playing `script`.
    enum class Server { NothingListening, Silent, Script } server;
    std::string script;  // for Server::Script
    // Also fixes numbers in the expected texts: a connect limit of 300 ms has to show up as
    // "connect limit 300 ms".
    FeedTimings timings;
    // Each starts a line, in this order; "URL" stands for the request URL.
    std::vector<std::string> expected;
};

// GoogleTest finds this overload by argument lookup and prints the case name in its output instead
// of the raw bytes of the struct.
void PrintTo(const WsLogCase& c, std::ostream* os) { *os << c.name; }

class WsConnectionLog : public ::testing::TestWithParam<WsLogCase> {};

TEST_P(WsConnectionLog, WritesEachAttemptWithItsOutcomeAndTheReconnect) {
    const auto& c = GetParam();
    // Declared first and so destroyed last: the feed stops, then the servers go, and only then is
    // the log closed.
    LogCapture log;
    std::optional<TempFile> script;
    // Only the server that the case needs is constructed. The optionals stand outside the switch
    // because the server must outlive it and run until the test ends.
    std::optional<SimProcess> sim;
    std::optional<TcpServer> silent;
    std::string url;
    switch (c.server) {
        case WsLogCase::Server::NothingListening:
            url = "ws://127.0.0.1:" + std::to_string(unused_port()) + "/api/ws/scanner";
            break;
        case WsLogCase::Server::Silent:
            silent.emplace(TcpServer::Mode::Hold);
            url = "ws://127.0.0.1:" + std::to_string(silent->port) + "/api/ws/scanner";
            break;
        case WsLogCase::Server::Script:
            script.emplace(c.script);
            sim.emplace(std::vector<std::string>{"--script", script->path});
            url = sim->ws_url();
            break;
    }
    std::vector<std::string> expected = c.expected;
    for (auto& line : expected) {
        // The port is known only once the server is up, so the table holds a placeholder that is
        // filled in here. The first "URL" in a line is replaced, its three characters giving way
        // to the whole address; a line without it stays as it is.
        if (const auto at = line.find("URL"); at != std::string::npos) line.replace(at, 3, url);
    }
    // The feed starts connecting as soon as it is constructed, so the log and the server have to
    // be ready before this point.
    FeedRun feed(url, c.timings);
    EXPECT_TRUE(log.wait_for_lines(expected)) << dump(log);
}

// Common start of the scripts that end a connection: one valid snapshot and a pause of 100 ms,
// with the way of ending appended by each case.
const std::string closing = "text " + snapshot_of("A") + "\nsleep 100\n";

// Since the expected texts are prefixes, a case can stop where the rest does not matter: "ws
// attempt 2: failed: refused" also matches the line that goes on with "(Connection refused)".
// Cases that list a line of attempt 2 show that the feed really tries again, beyond announcing it.
// In the close case the quotes inside the reason are expected unescaped between the outer ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, WsConnectionLog,
    ::testing::Values(
        WsLogCase{"RefusedConnection",
                  WsLogCase::Server::NothingListening,
                  "",
                  log_timings(),
                  {"ws attempt 1: connecting to URL", "ws attempt 1: failed: refused (Connection refused)",
                   "ws: reconnecting in 200 ms", "ws attempt 2: connecting to URL", "ws attempt 2: failed: refused"}},
        WsLogCase{"UnansweredUpgradeTimesOut",
                  WsLogCase::Server::Silent,
                  "",
                  log_timings(300ms),
                  {"ws attempt 1: connecting to URL",
                   "ws attempt 1: failed: timed out during the upgrade (connect limit 300 ms)",
                   "ws: reconnecting in 200 ms"}},
        WsLogCase{"UpgradeRefusedWithItsHttpStatus",
                  WsLogCase::Server::Script,
                  "refuse 503\n",
                  log_timings(),
                  {"ws attempt 1: failed: upgrade refused with HTTP 503 Service Unavailable",
                   "ws: reconnecting in 200 ms", "ws attempt 2: connecting to URL"}},
        WsLogCase{"IdleDrop",
                  WsLogCase::Server::Script,
                  "text " + snapshot_of("A") + "\nstall\n",
                  log_timings(5s, 600ms),
                  {"ws attempt 1: connected", "ws attempt 1: ended: idle limit (nothing received for 600 ms)",
                   "ws: reconnecting in 200 ms", "ws attempt 2: connecting to URL"}},
        WsLogCase{
            "ClosedByTheServerWithCodeAndReason",
            WsLogCase::Server::Script,
            closing + "close 4001 going \"away\"\n",
            log_timings(),
            {"ws attempt 1: connected", "ws attempt 1: ended: closed by the server with code 4001 \"going \"away\"\"",
             "ws: reconnecting in 200 ms"}},
        WsLogCase{"TcpReset",
                  WsLogCase::Server::Script,
                  closing + "drop\n",
                  log_timings(),
                  {"ws attempt 1: connected", "ws attempt 1: ended: connection lost (Connection reset by peer)",
                   "ws: reconnecting in 200 ms"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A line feed in the server's text must come out as the four characters \x0a, so that whatever
// follows it stays on the same log line.
TEST(WsConnectionLogForgery, CloseReasonCannotStartALineOfItsOwn) {
    LogCapture log;
    // A close frame written by hand: code 1000, reason "x" LF "ws attempt 9: connected".
    const std::string reason = "x\nws attempt 9: connected";
    // 88 marks a final close frame, and the next byte is the payload length: 2 for the code plus
    // 25 for the reason makes 27, or 1b. Then comes the code, 03e8 for 1000. One length byte is
    // enough only up to 125, so a much longer reason would need another frame layout.
    std::string frame_hex = "88" + hex_byte(2 + reason.size()) + "03e8";
    for (const unsigned char ch : reason) frame_hex += hex_byte(ch);
    TempFile script(closing + "raw-hex " + frame_hex + "\n");
    SimProcess sim({"--script", script.path});
    FeedRun feed(sim.ws_url(), log_timings(5s, 2s));
    EXPECT_TRUE(log.wait_for_lines(
        {"ws attempt 1: ended: closed by the server with code 1000 \"x\\x0aws attempt 9: connected\""}))
        << dump(log);
    // Checked after the wait above, when the close reason is already in the log; asked earlier, it
    // would pass on an empty file.
    EXPECT_FALSE(log.holds_in_order({"ws attempt 9"})) << dump(log);
}

TEST(WsConnectionLogLookup, NameThatDoesNotExist) {
    // Only where the resolver answers "no such name" quickly (a test must not wait on a DNS time-out).
    addrinfo* found = nullptr;
    const int rc = getaddrinfo("no-such-host.invalid", "80", nullptr, &found);
    // The list is set only when the lookup succeeds, which can happen where a resolver answers
    // unknown names with an address of its own. Such a system then skips the test, because rc is 0
    // and not EAI_NONAME.
    if (found) freeaddrinfo(found);
    if (rc != EAI_NONAME) GTEST_SKIP() << "this resolver does not answer for .invalid names: " << gai_strerror(rc);
    LogCapture log;
    FeedRun feed("ws://no-such-host.invalid/api/ws/scanner", log_timings());
    // The second text stops at the opening bracket, which leaves the resolver's own wording out of
    // the comparison.
    EXPECT_TRUE(log.wait_for_lines({"ws attempt 1: connecting to ws://no-such-host.invalid/api/ws/scanner",
                                    "ws attempt 1: failed: name not found: no-such-host.invalid (",
                                    "ws: reconnecting in 200 ms"}))
        << dump(log);
}

// Uses two kinds of bad text and a bad binary message, so the count has to cover them all together
// and not by kind.
TEST(WsConnectionLogDrops, InvalidMessagesAreCountedAndWrittenAtMostOnceASecond) {
    LogCapture log;
    const std::string bad_json = "text {\"type\":\n";
    const std::string not_feed = "text {\"type\":\"bogus\"}\n";
    // Five bad messages come in one burst, a valid one follows, and after 1300 ms, more than the
    // one second between drop lines, comes the sixth. The close then makes the feed write whatever
    // it still has counted.
    TempFile script(bad_json + not_feed + not_feed + not_feed + "binary-hex 7b ff 7d\n" + "text " +
                    snapshot_of("VALID") + "\n" + "sleep 1300\n" + not_feed + "sleep 100\nclose 1000 done\n");
    SimProcess sim({"--script", script.path});
    FeedRun feed(sim.ws_url(), log_timings());
    // The counts are complete only once the connection has ended, so reading the lines earlier
    // could find fewer than six.
    ASSERT_TRUE(log.wait_for_lines({"ws attempt 1: ended: closed by the server"})) << dump(log);

    // The optional "s" accepts both "1 invalid message" and "2 invalid messages". The first group
    // is the count and the second the reason.
    const std::regex drop_line(R"(ws: dropped (\d+) invalid messages?, the first: (.*))");
    std::vector<std::pair<int, std::string>> drops;
    for (const auto& line : log.lines()) {
        std::smatch m;
        // regex_match needs the whole line to fit, so the connect and end lines fall through
        // without being counted.
        if (std::regex_match(line, m, drop_line)) drops.emplace_back(std::stoi(m[1]), m[2]);
    }
    ASSERT_FALSE(drops.empty()) << dump(log);
    // The first drop is written at once, with its reason.
    EXPECT_EQ(drops[0].first, 1) << dump(log);
    // Fits the script's order: its first message is the broken JSON, while the three after it
    // parse but have an unknown type.
    EXPECT_EQ(drops[0].second.rfind("not JSON", 0), 0u) << dump(log);
    // The rest come together: six in all, in at most two more lines (the next
    // second, then the end of the connection), never one line per message.
    int total = 0;
    for (const auto& d : drops) total += d.first;
    EXPECT_EQ(total, 6) << dump(log);
    EXPECT_LE(drops.size(), 3u) << dump(log);
    // The valid message came after five bad ones on the same connection, so its row shows that a
    // dropped message neither ends the connection nor stops later ones from being applied.
    EXPECT_TRUE(has_row(feed.app, "VALID"));
}

// Drops that no valid message follows are written all the same, within a second: over WebSocket, and
// over QUIC, where each bad record comes on a stream of its own.
TEST(WsConnectionLogDrops, DropsAreWrittenWithinASecondWhenNothingFollows) {
    LogCapture log;
    const std::string not_feed = "text {\"type\":\"bogus\"}\n";
    // The script stays in its sleep for 30 s, far beyond the 4 s allowed below, so the second drop
    // line cannot come from the connection ending.
    TempFile script("text " + snapshot_of("VALID") + "\n" + not_feed + not_feed + not_feed + "sleep 30000\n");
    SimProcess sim({"--script", script.path});
    FeedRun feed(sim.ws_url(), log_timings());
    // The first at once, the other two once its second is over; the connection stays open.
    EXPECT_TRUE(log.wait_for_lines({"ws attempt 1: connected", "ws: dropped 1 invalid message, the first: unknown type",
                                    "ws: dropped 2 invalid messages, the first: unknown type"},
                                   4s))
        << dump(log);
    // Confirms that the count was written because time passed: the end of a connection also writes
    // it, and would hide a missing timer.
    EXPECT_FALSE(log.holds_in_order({"ws attempt 1: ended"})) << dump(log);
}

// ---------------------------------------------------------------------------
// TLS: the certificate problem

class WsConnectionLogTls : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body. A body can
    // therefore rely on ca_dir being set. The QUIC fixtures derive from this one and skip under
    // the same condition.
    void SetUp() override {
        const char* dir = std::getenv("TW_TEST_CA_DIR");
        if (!dir) GTEST_SKIP() << "the TLS cases run under tests/integration/with-test-ca as root with unshare";
        ca_dir = dir;
    }
    std::string ca_dir;
};

struct TlsLogCase {
    const char* name;
    // Base name of a certificate and key pair in ca_dir: "wronghost" stands for wronghost.pem and
    // wronghost.key.
    const char* cert;  // none: a plain WebSocket server
    // The host part of the URL, and so what the certificate is checked against. The same
    // certificate gives "hostname mismatch" for localhost and "IP address mismatch" for 127.0.0.1.
    const char* host;
    // The text that follows "failed: ", again only as a prefix.
    std::string expected;
};

void PrintTo(const TlsLogCase& c, std::ostream* os) { *os << c.name; }

class WsConnectionLogTlsCases : public WsConnectionLogTls, public ::testing::WithParamInterface<TlsLogCase> {};

TEST_P(WsConnectionLogTlsCases, TlsFailureSaysWhatIsWrong) {
    const auto& c = GetParam();
    LogCapture log;
    std::vector<std::string> args{"--symbols", "5"};
    if (c.cert) {
        const std::string cert = c.cert;
        args.insert(args.end(),
                    {"--tls-cert", ca_dir + "/" + cert + ".pem", "--tls-key", ca_dir + "/" + cert + ".key"});
    }
    SimProcess sim(args);
    FeedRun feed(std::string("wss://") + c.host + ":" + std::to_string(sim.port) + "/api/ws/scanner", log_timings());
    // The second attempt has to fail with the same reason, which shows that the cause is worked
    // out again for each attempt.
    EXPECT_TRUE(log.wait_for_lines(
        {"ws attempt 1: failed: " + c.expected, "ws: reconnecting in 200 ms", "ws attempt 2: failed: " + c.expected}))
        << dump(log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WsConnectionLogTlsCases,
    ::testing::Values(
        TlsLogCase{"UntrustedIssuer", "untrusted", "localhost",
                   "TLS verification failed: unable to get local issuer certificate"},
        TlsLogCase{"WrongHostName", "wronghost", "localhost", "TLS verification failed: hostname mismatch"},
        TlsLogCase{"WrongHostForAnIpAddress", "wronghost", "127.0.0.1", "TLS verification failed: IP address mismatch"},
        TlsLogCase{"NotTlsAtAll", nullptr, "localhost", "the TLS handshake failed ("}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The counterpart of the failing cases: with a certificate that fits, the same setup has to
// connect, so those failures come from the certificates and not from the harness.
TEST_F(WsConnectionLogTls, TrustedServerConnects) {
    LogCapture log;
    SimProcess sim({"--symbols", "5", "--tls-cert", ca_dir + "/server.pem", "--tls-key", ca_dir + "/server.key"});
    FeedRun feed("wss://localhost:" + std::to_string(sim.port) + "/api/ws/scanner", log_timings());
    EXPECT_TRUE(log.wait_for_lines({"ws attempt 1: connecting to wss://localhost:", "ws attempt 1: connected"}))
        << dump(log);
}

// ---------------------------------------------------------------------------
// QUIC: the outcome of each attempt

class QuicConnectionLog : public WsConnectionLogTls {};

struct QuicLogCase {
    const char* name;
    std::string script;
    // Further simulator arguments, placed before the --script pair that the test adds itself.
    std::vector<std::string> sim_args;
    std::string key;
    std::vector<std::string> expected;
};

void PrintTo(const QuicLogCase& c, std::ostream* os) { *os << c.name; }

class QuicConnectionLogCases : public WsConnectionLogTls, public ::testing::WithParamInterface<QuicLogCase> {};

TEST_P(QuicConnectionLogCases, WritesEachAttemptWithItsOutcome) {
    const auto& c = GetParam();
    LogCapture log;
    TempFile script(c.script);
    // Copied because the parameter is const and shared, while the script path exists only in this
    // run.
    auto args = c.sim_args;
    args.insert(args.end(), {"--script", script.path});
    quic_test::QuicSim sim("server", args);
    // Comes after the log and the simulator, so it is destroyed before them and the feed does not
    // outlive what it talks to and writes to.
    quic_test::Runtime runtime;
    auto app = make_shared_app(100);
    FeedTimings timings;
    // FeedTimings is filled by hand here and does not come from fast_timings(), so this line is
    // what makes "quic: reconnecting in 200 ms" true.
    timings.retry_delay = 200ms;
    timings.quic_idle_timeout = 1s;
    const std::string url = sim.url("127.0.0.1");
    boost::asio::co_spawn(runtime.io, quic_consumer_loop(url, c.key, app, timings), boost::asio::detached);
    std::vector<std::string> expected = c.expected;
    for (auto& line : expected) {
        if (const auto at = line.find("URL"); at != std::string::npos) line.replace(at, 3, url);
    }
    EXPECT_TRUE(log.wait_for_lines(expected)) << dump(log);
}

// The key is refused in two ways: by a scripted reply, and by the simulator comparing it with its
// own --api-key. In the counting case the last two bad records are followed by a pause of only 200
// ms, less than a second, so they are still unwritten when the connection closes and share one
// line, which names the reason of the earlier of the two.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuicConnectionLogCases,
    ::testing::Values(
        QuicLogCase{"AuthRejectedWithTheServersReply",
                    "auth-reply {\"status\":\"error\",\"message\":\"invalid api key\"}\n",
                    {},
                    "client-key",
                    {"quic attempt 1: connecting to URL",
                     "quic attempt 1: failed: QUIC auth failed: {\"status\":\"error\",\"message\":\"invalid api key\"}",
                     "quic: reconnecting in 200 ms", "quic attempt 2: connecting to URL"}},
        QuicLogCase{
            "WrongKeyAtTheRealServer",
            "record " + snapshot_of("A") + "\n",
            {"--api-key", "right"},
            "wrong",
            {"quic attempt 1: failed: QUIC auth failed: {\"status\":\"error\",\"message\":\"invalid api key\"}"}},
        QuicLogCase{"ClosedAfterConnecting",
                    "record " + snapshot_of("A") + "\nsleep 200\nclose 7 bye\n",
                    {},
                    "",
                    {"quic attempt 1: connecting to URL", "quic attempt 1: connected",
                     "quic attempt 1: ended: QUIC uni stream error:", "quic: reconnecting in 200 ms"}},
        // The first drop is written at once, the next two are counted into the line written as the
        // connection ends.
        QuicLogCase{"InvalidRecordsAreCounted",
                    "record " + snapshot_of("A") + "\nrecord {\"type\":\"nope\"}\nrecord-len 100 short\n" +
                        "record-raw-hex 7b 22 ff 22 7d\nsleep 200\nclose 7 bye\n",
                    {},
                    "",
                    {"quic: dropped 1 invalid message, the first: unknown type",
                     "quic: dropped 2 invalid messages, the first: record stream ended inside its payload",
                     "quic attempt 1: ended: QUIC uni stream error:"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A long reply is the server's text: the log keeps a few hundred bytes of it, cut after a whole character.
TEST_F(QuicConnectionLog, LongAuthReplyIsCutAfterAWholeCharacter) {
    LogCapture log;
    std::string reply = "denied ";
    // Each round adds one character of two bytes, so the reply is 7 + 2000 = 2007 bytes long, and
    // a cut at an arbitrary byte could fall inside a character.
    for (int i = 0; i < 1000; ++i) reply += "\xc3\xa9";
    TempFile script("auth-reply " + reply + "\n");
    quic_test::QuicSim sim("server", {"--script", script.path});
    quic_test::Runtime runtime;
    auto app = make_shared_app(100);
    FeedTimings timings;
    timings.retry_delay = 200ms;
    boost::asio::co_spawn(runtime.io, quic_consumer_loop(sim.url("127.0.0.1"), "", app, timings),
                          boost::asio::detached);
    ASSERT_TRUE(log.wait_for_lines({"quic attempt 1: failed: "})) << dump(log);
    std::string kept = "quic attempt 1: failed: QUIC auth failed: denied ";
    // Each of the two bytes is logged as four characters, so one character takes 8. "QUIC auth
    // failed: " is 18 and "denied " is 7, which with 34 * 8 = 272 makes 297; the ellipsis adds
    // three bytes in UTF-8, 300 in all. Another whole character would not fit in that length.
    for (int i = 0; i < 34; ++i) kept += "\\xc3\\xa9";
    kept += "\u2026";
    const auto lines = log.lines();
    const auto failed = std::find_if(
        lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("quic attempt 1: failed"); });
    // Stops the test if the line is missing, since the next check dereferences the iterator.
    ASSERT_NE(failed, lines.end());
    // Compares the whole line, because a prefix match would also accept a line that was cut later
    // or not at all.
    EXPECT_EQ(*failed, kept);
}

TEST_F(QuicConnectionLog, DropsAreWrittenWithinASecondWhenNothingFollows) {
    LogCapture log;
    // Three bad records followed by a long sleep. The last is bad in another way than the two
    // before it, but a line gives only the first reason of its group, so both lines say "unknown
    // type".
    TempFile script("record " + snapshot_of("A") + "\nrecord {\"type\":\"nope\"}\nrecord {\"type\":\"nope\"}\n" +
                    "record-raw-hex 7b 22 ff 22 7d\nsleep 30000\n");
    quic_test::QuicSim sim("server", {"--script", script.path});
    quic_test::Runtime runtime;
    auto app = make_shared_app(100);
    FeedTimings timings;
    timings.retry_delay = 200ms;
    boost::asio::co_spawn(runtime.io, quic_consumer_loop(sim.url("127.0.0.1"), "", app, timings),
                          boost::asio::detached);
    EXPECT_TRUE(log.wait_for_lines({"quic: dropped 1 invalid message, the first: unknown type",
                                    "quic: dropped 2 invalid messages, the first: unknown type"},
                                   4s))
        << dump(log);
    EXPECT_FALSE(log.holds_in_order({"quic attempt 1: ended"})) << dump(log);
}

// ---------------------------------------------------------------------------
// The key never reaches the log, whatever path it could take there.

// Runs the QUIC feed with `key` against the simulator playing `script` until a log line starts with
// `line`.
bool quic_feed_until(const std::string& script, const std::string& key, const LogCapture& log,
                     const std::string& line) {
    // The script, simulator and runtime live only for this call. Only the log belongs to the
    // caller, so several runs can write to one log and be checked together afterwards.
    TempFile file(script);
    quic_test::QuicSim sim("server", {"--script", file.path});
    quic_test::Runtime runtime;
    auto app = make_shared_app(100);
    FeedTimings timings;
    timings.retry_delay = 200ms;
    // The key travels as an argument beside the URL, whereas the WebSocket tests put it into the
    // URL with ws_request_url().
    boost::asio::co_spawn(runtime.io, quic_consumer_loop(sim.url("127.0.0.1"), key, app, timings),
                          boost::asio::detached);
    return log.wait_for_lines({line});
}

TEST_F(QuicConnectionLog, TheKeyNeverAppearsInTheLog) {
    // Characters that the request URL percent-encodes, and a part to grep for.
    const std::string key = "TW-k3y 5ecretPart/9";
    // Letters and digits only, which percent-encoding leaves alone, so one search finds the key
    // both as typed and as it stands in a URL.
    const std::string marker = "5ecretPart";
    LogCapture log;
    {
        // Accepted, then closed with a reason that echoes the key.
        TempFile script("text " + snapshot_of("A") + "\nsleep 100\nclose 4003 stop using " + key + " now\n");
        SimProcess sim({"--api-key", key, "--script", script.path});
        FeedRun feed(ws_request_url(sim.ws_url(), key), log_timings());
        ASSERT_TRUE(log.wait_for_lines({"ws attempt 1: connected", "ws attempt 1: ended: closed by the server"}))
            << dump(log);
    }
    {
        // Refused by a server that wants another key: the URL with the key is logged.
        SimProcess sim({"--api-key", "another", "--symbols", "5"});
        // This URL already has a query, so the key has to be joined to an existing one and still
        // be hidden.
        FeedRun feed(ws_request_url(sim.ws_url("/api/ws/scanner?v=1"), key), log_timings());
        // The log runs on across the blocks and each new feed counts from attempt 1 again. Naming
        // the end line of the first block first makes the search start behind it, so the failed
        // line belongs to this feed.
        ASSERT_TRUE(log.wait_for_lines({"ws attempt 1: ended: closed by the server",
                                        "ws attempt 1: failed: upgrade refused with HTTP 401 Unauthorized"}))
            << dump(log);
    }
    // The QUIC reply echoes the key.
    ASSERT_TRUE(quic_feed_until("auth-reply {\"status\":\"error\",\"message\":\"unknown key " + key + "\"}\n", key, log,
                                "quic attempt 2: failed: QUIC auth failed:"))
        << dump(log);
    // Read once, after all three runs, so one search covers the URL, the close reason and the QUIC
    // reply.
    const std::string text = log.text();
    EXPECT_EQ(text.find(marker), std::string::npos) << dump(log);
    // What stands in the key's place instead.
    EXPECT_NE(text.find("api_key=***"), std::string::npos) << dump(log);
    // The words on both sides must survive: only the key is replaced, not the whole reason.
    EXPECT_NE(text.find("stop using *** now"), std::string::npos) << dump(log);
    EXPECT_NE(text.find("unknown key ***"), std::string::npos) << dump(log);
}

// A server that cuts its echo of the key short inside its JSON text: the part it kept is the key, in the
// log and on the line written at quitting.
TEST_F(WsConnectionLogTls, KeyCutShortInsideTheTextIsHidden) {
    const std::string key = "Sk3yABCdef123456";
    // Pieces from the start, the middle and near the end of the key, so that a replacement which
    // hides only part of the echo is noticed as well.
    const std::vector<const char*> parts{"Sk3y", "ABCdef", "def123"};
    LogCapture log;
    {
        TempFile script("text " + snapshot_of("A") +
                        "\nsleep 100\nclose 4003 {\"error\":\"bad key Sk3yABCdef12345\"}\n");
        // The echo has 15 of the key's 16 characters and is followed at once by a quote and a
        // brace, so neither a search for the full key nor one at the end of the text would find
        // it.
        SimProcess sim({"--script", script.path});
        FeedRun feed(ws_request_url(sim.ws_url(), key), log_timings());
        ASSERT_TRUE(log.wait_for_lines({"ws attempt 1: ended: closed by the server"})) << dump(log);
    }
    // Must be taken before the QUIC run below: last_attempt_end() takes no argument that names a
    // feed, and the attempts of that run would take the place of this one.
    const std::string ws_quit = not_connected_line(last_attempt_end());
    EXPECT_NE(ws_quit.find("{\"error\":\"bad key ***\"}"), std::string::npos) << ws_quit;
    ASSERT_TRUE(quic_feed_until("auth-reply {\"status\":\"error\",\"message\":\"invalid api key Sk3yABCdef12345\"}\n",
                                key, log, "quic attempt 1: failed: QUIC auth failed:"))
        << dump(log);
    const std::string quic_quit = not_connected_line(last_attempt_end());
    EXPECT_NE(quic_quit.find("\"invalid api key ***\""), std::string::npos) << quic_quit;
    const std::string text = log.text();
    for (const char* part : parts) {
        EXPECT_EQ(text.find(part), std::string::npos) << part << " " << dump(log);
        // The line shown at quitting is built separately from the log file, so each is searched on
        // its own.
        EXPECT_EQ(ws_quit.find(part), std::string::npos) << ws_quit;
        EXPECT_EQ(quic_quit.find(part), std::string::npos) << quic_quit;
    }
}

// Every form in which a server could echo the key, in a WebSocket close reason and in a QUIC
// authentication reply: the log shows "***" in its place.
struct EchoFormCase {
    const char* name;
    std::string echo;  // what the server writes back, in place of the key "Sk/9 zq-Tk"
};

void PrintTo(const EchoFormCase& c, std::ostream* os) { *os << c.name; }

class LogHidesEchoedKey : public WsConnectionLogTls, public ::testing::WithParamInterface<EchoFormCase> {};

TEST_P(LogHidesEchoedKey, OverBothFeeds) {
    // The slash, the space and the hyphen are there because the encodings in the table below write
    // them differently, while the letters show changes of case.
    const std::string key = "Sk/9 zq-Tk";
    const std::string& echo = GetParam().echo;
    LogCapture log;
    {
        TempFile script("text " + snapshot_of("A") + "\nsleep 100\nclose 4003 bad key " + echo + "\n");
        SimProcess sim({"--script", script.path});
        FeedRun feed(ws_request_url(sim.ws_url(), key), log_timings());
        ASSERT_TRUE(log.wait_for_lines({"ws attempt 1: ended: closed by the server"})) << dump(log);
    }
    ASSERT_TRUE(
        quic_feed_until("auth-reply bad key " + echo + "\n", key, log, "quic attempt 1: failed: QUIC auth failed:"))
        << dump(log);
    // One check for both feeds: the WebSocket run came first, so its line has to stand before the
    // QUIC one.
    EXPECT_TRUE(log.holds_in_order({"ws attempt 1: ended: closed by the server with code 4003 \"bad key ***\"",
                                    "quic attempt 1: failed: QUIC auth failed: bad key ***"}))
        << dump(log);
    const std::string text = log.text();
    // Traces of a half-done replacement: the letters behind the space in each mix of case, and the
    // space itself in its encoded forms together with its neighbours.
    for (const char* part : {"zq", "ZQ", "Zq", "zQ", "9%20", "9+z"})
        EXPECT_EQ(text.find(part), std::string::npos) << part << " " << dump(log);
}

// The forms combine: "PercentLower" changes the case of the key as well as encoding it, and
// "CutShortEncodedAtTheEnd" is upper-case, encoded and stops after the first letter behind the
// space. Each has to become "***" as a whole, since the test expects exactly "bad key ***".
INSTANTIATE_TEST_SUITE_P(
    Forms, LogHidesEchoedKey,
    ::testing::Values(EchoFormCase{"Exact", "Sk/9 zq-Tk"}, EchoFormCase{"PercentUpper", "Sk%2F9%20zq-Tk"},
                      EchoFormCase{"PercentLower", "sk%2f9%20zq-tk"}, EchoFormCase{"FormSpace", "Sk%2F9+zq-Tk"},
                      EchoFormCase{"JsonSlash", "Sk\\/9 zq-Tk"},
                      EchoFormCase{"JsonUnicode", "\\u0053k\\u002f9\\u0020zq\\u002DTk"},
                      EchoFormCase{"UpperCase", "SK/9 ZQ-TK"}, EchoFormCase{"CutShortAtTheEnd", "Sk/9 zq"},
                      EchoFormCase{"CutShortEncodedAtTheEnd", "SK%2F9%20Z"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tw::testing
