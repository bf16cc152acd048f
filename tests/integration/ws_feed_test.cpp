// The WebSocket feed against the scanner simulator and small TCP servers, over
// real sockets on 127.0.0.1, observed through App as the UI would see it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../support/rows.hpp"
#include "feed/ws_feed.hpp"
#include "feed_harness.hpp"
#include "sim_process.hpp"

namespace tw::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An empty out marks the first row, which gets no comma in front. An empty list gives an empty
// string, so the messages built from it hold "[]".
std::string rows_json(const std::vector<std::string>& syms) {
    std::string out;
    for (const auto& s : syms) out += (out.empty() ? "" : ",") + symbol_json(s);
    return out;
}

// A snapshot replaces the rows held so far, which the tests use to tell one connection from the
// next: after it, only its own symbols are left.
std::string snapshot_msg(const std::vector<std::string>& syms) {
    return R"({"type":"snapshot","symbols":[)" + rows_json(syms) + "]}";
}

// An update adds its rows to those already held, or replaces the ones with the same symbol.
std::string update_msg(const std::vector<std::string>& syms) {
    return R"({"type":"update","symbols":[)" + rows_json(syms) + "]}";
}

// Two lowercase digits for each byte, for the script's binary-hex step, which can carry bytes that
// are not UTF-8. The loop takes unsigned char because a byte such as 0xff in a signed char would
// make a negative index; here it gives "ff".
std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Copies the symbols while holding the lock, so that a test can compare the whole set afterwards.
// Comparing the set, and not single rows, also shows a row that should not be there.
std::set<std::string> row_syms(const AppHandle& app) {
    std::lock_guard lock(app->mutex);
    std::set<std::string> out;
    for (const auto& [sym, row] : app->app.rows) out.insert(sym);
    return out;
}

// The simulator playing `script`, kept together with the file it reads.
struct ScriptedSim {
    // The order of the members matters: file is built before sim, whose arguments hold its path,
    // and is destroyed after it, so the script exists for as long as the simulator runs. The
    // script option goes in front of the extra arguments.
    explicit ScriptedSim(const std::string& script, std::vector<std::string> extra = {})
        : file(script), sim([&] {
              extra.insert(extra.begin(), {"--script", file.path});
              return extra;
          }()) {}
    TempFile file;
    SimProcess sim;
};

// Tests shorten only the limit they are about; the other defaults are long enough to stay out of
// the way. A retry of 60 s means no second attempt within the test, while one of 200 ms makes a
// wrongly dropped connection show up quickly as a reconnect.
FeedTimings timings(std::chrono::milliseconds retry, std::chrono::milliseconds idle_limit = 30s,
                    std::chrono::milliseconds connect_limit = 5s) {
    FeedTimings t;
    t.retry_delay = retry;
    t.idle_limit = idle_limit;
    t.connect_limit = connect_limit;
    return t;
}

// ---------------------------------------------------------------------------
// The live market

TEST(WsFeedLive, AppliesSnapshotUpdatesAndAfterHoursOfTheLiveMarket) {
    // The short after-hours and ping intervals make both kinds of traffic arrive early in the
    // test, mixed with the updates.
    SimProcess sim({"--symbols", "300", "--rate", "40", "--batch", "20", "--ah-interval", "200ms", "--ping-interval",
                    "100ms", "--seed", "7"});
    FeedRun feed(sim.ws_url());
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.size() == 300; }));
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return !a.ah_rows.empty(); }));

    // Updates replace whole rows: wait until some row differs from what the snapshot gave.
    std::vector<SymbolRow> before;
    {
        std::lock_guard lock(feed.app->mutex);
        for (const auto& [sym, row] : feed.app->app.rows) before.push_back(row);
    }
    // Compares by symbol with the copy taken above. A row that has gone missing does not count as
    // a change, so only an applied update can end this wait; the row count below then shows that
    // none was lost.
    EXPECT_TRUE(wait_for(feed.app, [&](const App& a) {
        return std::any_of(before.begin(), before.end(), [&](const SymbolRow& r) {
            const SymbolRow* it = a.rows.find(r.sym);
            return it != nullptr && !(*it == r);
        });
    }));
    EXPECT_TRUE(is_connected(feed.app));
    EXPECT_EQ(row_count(feed.app), 300u);
}

// The brackets have to be taken off for the connection but are needed in the URL, where they keep
// the colons of the address apart from the one before the port.
TEST(WsFeedLive, ConnectsToABracketedIpv6Literal) {
    std::optional<SimProcess> sim;
    try {
        sim.emplace(std::vector<std::string>{"--ws-addr", "[::1]:0", "--symbols", "10"});
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    FeedRun feed(sim->ws_url("/api/ws/scanner", false, "[::1]"));
    EXPECT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.size() == 10; }));
}

// ---------------------------------------------------------------------------
// Message kinds

TEST(WsFeedMessages, EveryKindOfMessageIsTurnedIntoText) {
    // Each step leaves a trace in rows when and only when it should be applied.
    const std::string script =
        "text " + snapshot_msg({"SNAP"}) + "\n" + "text \n" +                   // empty text: nothing
        "binary " + update_msg({"BIN"}) + "\n" +                                // binary UTF-8: applied
        "binary-hex " + hex(update_msg({"BADUTF\xff"})) + "\n" +                // not UTF-8: skipped
        "text {\"type\":\"update\",\"symbols\":[{\"sym\":\"BROKEN\"}]}\n" +     // invalid message: dropped
        "text " + update_msg({"AFTER"}) + "\n" +                                // ... and the next one applied
        "text {\"type\":\"ping\"}\n" + "ping " + update_msg({"PING"}) + "\n" +  // ping payload as text
        "pong " + update_msg({"PONG"}) + "\n" +                                 // pong payload as text
        "text "
        "{\"type\":\"afterhours\",\"symbols\":[{\"sym\":\"AH\",\"last\":1,\"prev\":1,\"chg\":0,\"vol\":1,\"dvol\":1}]}"
        "\n" +
        "close 1000 " + update_msg({"CLOSE"}) + "\n" +  // close reason as text
        "--- connection\n"
        "text " +
        snapshot_msg({"SECOND"}) + "\n";
    // A control frame holds at most 125 bytes of payload, and a close frame spends two of them on
    // the status code, which leaves 123 for the reason. A longer row from symbol_json would make
    // the script impossible to send, so this fails first with a clear cause.
    ASSERT_LE(update_msg({"CLOSE"}).size(), 123u);
    ASSERT_LE(update_msg({"PING"}).size(), 125u);
    ScriptedSim s(script);
    // With a minute before the next attempt, the rows checked below can come only from the first
    // connection.
    FeedRun feed(s.sim.ws_url(), timings(60s));

    // Messages are applied in the order they are sent and CLOSE is the last, so once it is there
    // all earlier steps have been dealt with. The exact set then proves both halves: BADUTF and
    // BROKEN were left out, and neither of them stopped what followed.
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.rows.contains("CLOSE"); }));
    EXPECT_EQ(row_syms(feed.app), (std::set<std::string>{"SNAP", "BIN", "AFTER", "PING", "PONG", "CLOSE"}));
    {
        // The block gives the mutex back before the next wait.
        std::lock_guard lock(feed.app->mutex);
        ASSERT_EQ(feed.app->app.ah_rows.size(), 1u);
        EXPECT_EQ(feed.app->app.ah_rows[0].sym, "AH");
    }
    // The close ends the connection; the next attempt is a minute away.
    EXPECT_TRUE(wait_for(
        feed.app, [](const App& a) { return !a.connected; }, 5s));
    EXPECT_FALSE(has_row(feed.app, "SECOND"));
}

// The byte 0xc3 opens a two-byte character, but the closing quote of the symbol follows it, so the
// ping payload is not UTF-8. It must be skipped without ending the connection, although a ping's
// payload is otherwise read as a message.
TEST(WsFeedMessages, InvalidUtf8ControlPayloadIsSkippedAndTheConnectionStays) {
    const std::string script = "text " + snapshot_msg({"FIRST"}) + "\n" + "ping " + update_msg({"P\xc3"}) +
                               "\n" +  // cut in the middle of a character
                               "text " + update_msg({"NEXT"}) + "\n" +
                               "--- connection\n"
                               "text " +
                               snapshot_msg({"RECONNECTED"}) + "\n";
    ScriptedSim s(script);
    FeedRun feed(s.sim.ws_url(), timings(200ms));
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.rows.contains("NEXT"); }));
    // If the bad payload had ended the connection, the retry after 200 ms would bring the second
    // part of the script well within this second.
    EXPECT_FALSE(wait_for(
        feed.app, [](const App& a) { return a.rows.contains("RECONNECTED"); }, 1s));
    EXPECT_EQ(row_syms(feed.app), (std::set<std::string>{"FIRST", "NEXT"}));
    EXPECT_TRUE(is_connected(feed.app));
}

// ---------------------------------------------------------------------------
// The message size limit: 64 MiB is allowed, one byte more ends the connection.

struct SizeCase {
    const char* name;
    // Size in bytes of the message the simulator sends between two small snapshots.
    std::size_t size;
    // True when the connection must survive the message, false when it must end and be made again.
    bool kept;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class WsFeedSizeLimit : public ::testing::TestWithParam<SizeCase> {};

// The rows come as updates, so they add up: SAME is there only if the first connection lived past the
// big message, and NEW shows that the client went on to the second connection either way.
TEST_P(WsFeedSizeLimit, MessageSizeDecidesWhetherTheConnectionLives) {
    const auto& c = GetParam();
    const std::string script = "text " + snapshot_msg({"BEFORE"}) + "\n" + "text-size " + std::to_string(c.size) +
                               "\n" + "text " + update_msg({"SAME"}) + "\n" +
                               "close 1000 bye\n"
                               "--- connection\n"
                               "text " +
                               update_msg({"NEW"}) + "\n";
    ScriptedSim s(script);
    // A sanitizer build takes about 30 s to read a message this large on a loaded machine: the kept case
    // gets an idle limit far above that, so that only the size can end its connection (the ended cases keep
    // 30 s, which also bounds the closing handshake after the size ends them). The wait is a bound, not a figure.
    FeedRun feed(s.sim.ws_url(), timings(200ms, c.kept ? 300s : 30s));
    ASSERT_TRUE(wait_for(
        feed.app, [&](const App& a) { return a.rows.contains("NEW"); }, 180s));
    const std::set<std::string> kept{"BEFORE", "SAME", "NEW"};
    const std::set<std::string> ended{"BEFORE", "NEW"};
    EXPECT_EQ(row_syms(feed.app), c.kept ? kept : ended);
    EXPECT_EQ(connections_made(feed.app), 2u);
}

// The limit is 64 * 1024 * 1024 = 67108864 bytes. The first two cases sit on each side of it, and
// 70000000 is well past it, so the check is not tied to the single byte over.
INSTANTIATE_TEST_SUITE_P(Sizes, WsFeedSizeLimit,
                         ::testing::Values(SizeCase{"Exactly64MiB", 64u * 1024 * 1024, true},
                                           SizeCase{"OneByteOver", 64u * 1024 * 1024 + 1, false},
                                           SizeCase{"Over70MB", 70000000, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Connection state and reconnecting

TEST(WsFeedReconnect, ServerCloseClearsConnectedAtOnceAndRetriesAfterFiveSeconds) {
    const std::string script = "text " + snapshot_msg({"FIRST"}) + "\n" +
                               "sleep 300\n"
                               "close 1000 bye\n"
                               "--- connection\n"
                               "text " +
                               snapshot_msg({"SECOND"}) + "\n";
    ScriptedSim s(script);
    FeedRun feed(s.sim.ws_url(), FeedTimings{});  // the real 5 s delay
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.contains("FIRST"); }));
    const auto seen = Clock::now();
    ASSERT_TRUE(wait_for(
        feed.app, [](const App& a) { return !a.connected; }, 5s));
    const auto dropped = Clock::now();
    EXPECT_LT(dropped - seen, 3s) << "connected must clear when the server closes, not later";
    ASSERT_TRUE(wait_for(
        feed.app, [](const App& a) { return a.connected && a.rows.contains("SECOND"); }, 15s));
    const auto again = Clock::now();
    // The test sees the drop after the client has it, later still on a loaded machine (a Debian 13 suite
    // beside a sanitizer build saw it 0.6 s late): the bound below catches a retry that does not wait.
    EXPECT_GE(again - dropped, 4s);
    EXPECT_LT(again - dropped, 9s);
    // Rows of the previous connection stay until the new snapshot replaced them.
    EXPECT_EQ(row_syms(feed.app), (std::set<std::string>{"SECOND"}));
}

// Unlike the test above, the script has no close step, so the feed has to notice the end of the
// connection itself. The second connection sends an update in place of a snapshot, which shows
// that losing a connection does not clear the rows.
TEST(WsFeedReconnect, DroppedTcpConnectionClearsConnectedAtOnce) {
    const std::string script = "text " + snapshot_msg({"FIRST"}) + "\n" +
                               "sleep 300\n"
                               "drop\n"
                               "--- connection\n"
                               "text " +
                               update_msg({"SECOND"}) + "\n";
    ScriptedSim s(script);
    // The retry delay is also how long the feed stays disconnected, so 1.5 s gives the wait below
    // ample time to see that state.
    FeedRun feed(s.sim.ws_url(), timings(1500ms));
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.contains("FIRST"); }));
    const auto seen = Clock::now();
    ASSERT_TRUE(wait_for(
        feed.app, [](const App& a) { return !a.connected; }, 5s));
    EXPECT_LT(Clock::now() - seen, 3s);
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.contains("SECOND"); }));
    // An update adds to the rows kept from the earlier connection.
    EXPECT_EQ(row_syms(feed.app), (std::set<std::string>{"FIRST", "SECOND"}));
}

// The server hangs up on each connection before the upgrade is answered, so every attempt fails
// and accepted() counts the attempts.
TEST(WsFeedReconnect, RefusedUpgradesAreRetriedAtTheRetryDelay) {
    TcpServer server(TcpServer::Mode::CloseAtOnce);
    FeedRun feed("ws://127.0.0.1:" + std::to_string(server.port) + "/", timings(300ms));
    ASSERT_TRUE(wait_for([&] { return server.accepted() >= 1; }));
    const auto first = Clock::now();
    ASSERT_TRUE(wait_for([&] { return server.accepted() >= 4; }));
    // Three pauses lie between the first and the fourth attempt.
    EXPECT_GE(Clock::now() - first, 850ms);
    EXPECT_FALSE(is_connected(feed.app));
}

// The script refuses the first upgrade, so LATER can come only from a second attempt.
TEST(WsFeedReconnect, HttpRefusalOfTheUpgradeIsRetried) {
    const std::string script =
        "refuse\n"
        "--- connection\n"
        "text " +
        snapshot_msg({"LATER"}) + "\n";
    ScriptedSim s(script);
    FeedRun feed(s.sim.ws_url(), timings(200ms));
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.contains("LATER"); }));
}

class WsFeedBadUrl : public ::testing::TestWithParam<std::string> {};

// The server listens on the very port named in the URL. A URL that was repaired or read loosely
// would therefore reach it and be counted, while a correct feed never opens a connection.
TEST_P(WsFeedBadUrl, UnreadableUrlNeverConnects) {
    TcpServer server(TcpServer::Mode::CloseAtOnce);
    std::string url = GetParam();
    // The port is known only once the server runs, so the cases carry PORT as a placeholder. In
    // the last case a digit follows it: port 40000 becomes 400000, which is above 65535.
    url.replace(url.find("PORT"), 4, std::to_string(server.port));
    FeedRun feed(url, timings(50ms));
    // Many attempt periods pass; none of them may reach the server.
    EXPECT_FALSE(wait_for([&] { return server.accepted() > 0; }, 1s));
    EXPECT_FALSE(is_connected(feed.app));
}

INSTANTIATE_TEST_SUITE_P(Urls, WsFeedBadUrl,
                         ::testing::Values("http://127.0.0.1:PORT/", "ws:/127.0.0.1:PORT/", "ws://127.0.0.1:PORT/a b",
                                           "wss//127.0.0.1:PORT/", "ws://127.0.0.1:PORT0/"));

TEST(WsFeedReconnect, ReadableUrlReachesTheSameServer) {
    // The counterpart of the bad URLs above: the server is reachable.
    TcpServer server(TcpServer::Mode::CloseAtOnce);
    // The scheme in capitals and the fragment are both valid, so this also shows that the feed is
    // not stricter than it should be.
    FeedRun feed("WS://127.0.0.1:" + std::to_string(server.port) + "/x#frag", timings(50ms));
    EXPECT_TRUE(wait_for([&] { return server.accepted() > 0; }));
}

// ---------------------------------------------------------------------------
// Time limits

TEST(WsFeedTimeouts, ConnectLimitEndsAnUnansweredUpgrade) {
    TcpServer server(TcpServer::Mode::Hold);
    // The idle limit of 30 s is longer than the whole wait, so only the connect limit can end an
    // attempt. Each round takes about 400 ms of limit and 100 ms of pause, which puts the third
    // connection near one second.
    FeedRun feed("ws://127.0.0.1:" + std::to_string(server.port) + "/", timings(100ms, 30s, 400ms));
    ASSERT_TRUE(wait_for([&] { return server.accepted() >= 3; }, 10s));
    EXPECT_FALSE(is_connected(feed.app));
}

TEST(WsFeedTimeouts, StalledServerIsDroppedByTheIdleLimit) {
    const std::string script = "text " + snapshot_msg({"FIRST"}) + "\n" +
                               "stall\n"
                               "--- connection\n"
                               "text " +
                               snapshot_msg({"SECOND"}) + "\n";
    ScriptedSim s(script);
    FeedRun feed(s.sim.ws_url(), timings(200ms, 1500ms));
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.contains("FIRST"); }));
    const auto seen = Clock::now();
    ASSERT_TRUE(wait_for(
        feed.app, [](const App& a) { return !a.connected; }, 10s));
    // The limit runs from the last frame the client read, which the test sees only later (under
    // ThreadSanitizer, 170 ms later once): well past a second shows it was the limit, not the stall itself.
    EXPECT_GE(Clock::now() - seen, 1000ms);
    EXPECT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.contains("SECOND"); }));
}

TEST(WsFeedTimeouts, SlowButAliveServerIsKept) {
    // Quiet for four idle limits, answering our pings all the while.
    const std::string script = "text " + snapshot_msg({"FIRST"}) + "\n" +
                               "quiet 4000\n"
                               "text " +
                               update_msg({"STILL"}) + "\n" +
                               "--- connection\n"
                               "text " +
                               snapshot_msg({"RECONNECTED"}) + "\n";
    ScriptedSim s(script);
    // Were the feed to drop the quiet server, it would reconnect after 200 ms and play the second
    // part of the script, where STILL does not occur, and the wait below would fail.
    FeedRun feed(s.sim.ws_url(), timings(200ms, 1000ms));
    ASSERT_TRUE(wait_for(
        feed.app, [](const App& a) { return a.rows.contains("STILL"); }, 15s));
    EXPECT_TRUE(is_connected(feed.app));
    EXPECT_FALSE(has_row(feed.app, "RECONNECTED"));
}

// A peer that freezes (a dead path: nothing arrives, nothing is answered) shows as "Disconnected"
// within the default idle limit, while an outage of 5 seconds costs nothing. The live market sends
// several messages a second through a relay that can hold every byte, so any gap is the relay's.
struct LiveMarketThroughRelay {
    // Each member needs the port of the one before: the relay forwards to the simulator and the
    // feed connects to the relay. The order of declaration gives that order, and on destruction
    // the feed goes first, before the servers it talks to.
    LiveMarketThroughRelay()
        : sim({"--symbols", "5", "--rate", "20", "--batch", "2"}),
          relay(TcpServer::Mode::Forward, sim.port),
          feed("ws://127.0.0.1:" + std::to_string(relay.port) + "/api/ws/scanner", defaults()) {}
    static FeedTimings defaults() {
        FeedTimings t;
        t.retry_delay = 60s;  // the default limits, and no second attempt within the test
        return t;
    }
    SimProcess sim;
    TcpServer relay;
    FeedRun feed;
};

TEST(WsFeedTimeouts, FrozenPeerIsDroppedWithinTheDefaultIdleLimit) {
    LiveMarketThroughRelay live;
    ASSERT_TRUE(wait_for(live.feed.app, [](const App& a) { return a.connected && a.rows.size() == 5; }));
    // The relay keeps its connections open while paused, so the feed gets no sign of an end and
    // has to judge by the silence alone.
    live.relay.paused = true;
    const auto frozen = Clock::now();
    ASSERT_TRUE(wait_for(
        live.feed.app, [](const App& a) { return !a.connected; }, 30s));
    const auto seen_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - frozen);
    ::testing::Test::RecordProperty("disconnected_after_ms", static_cast<int>(seen_after.count()));
    std::printf("frozen peer seen as disconnected after %lld ms\n", static_cast<long long>(seen_after.count()));
    // Taken from the defaults, so the bounds follow when the default limit changes. The last
    // message may have come just before the pause, and the wait notices the drop a little late; a
    // second on each side covers both.
    const auto limit = FeedTimings{}.idle_limit;
    EXPECT_GE(seen_after, limit - 1s) << "ended by something else than the idle limit";
    EXPECT_LE(seen_after, limit + 1s);
}

// The outage has to stay shorter than the default idle limit for this test to hold.
TEST(WsFeedTimeouts, OutageOfFiveSecondsIsRiddenOut) {
    LiveMarketThroughRelay live;
    ASSERT_TRUE(wait_for(live.feed.app, [](const App& a) { return a.connected && a.rows.size() == 5; }));
    // This wait is also the outage itself: it runs its full five seconds unless the feed
    // disconnects.
    live.relay.paused = true;
    // Connected all through the outage and after it, which the held bytes end.
    EXPECT_FALSE(wait_for(
        live.feed.app, [](const App& a) { return !a.connected; }, 5s));
    live.relay.paused = false;
    // Watching on for three seconds catches a feed that gives up only when the held bytes arrive.
    EXPECT_FALSE(wait_for(
        live.feed.app, [](const App& a) { return !a.connected; }, 3s));
    // Still the first connection, so no drop and quick return slipped between two looks at the
    // flag.
    EXPECT_EQ(live.relay.accepted(), 1);
}

// ---------------------------------------------------------------------------
// The request

struct RequestCase {
    const char* name;
    std::string path;  // after ws://127.0.0.1:PORT
    // Without a value no api_key parameter is added; an empty string still adds one, as
    // "api_key=".
    std::optional<std::string> key;
    std::string target;  // the request target the server must see
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class WsFeedRequest : public ::testing::TestWithParam<RequestCase> {};

// The server keeps what it receives and does not answer, and the retry of a minute leaves a single
// connection, so received(0) is the whole request and nothing else.
TEST_P(WsFeedRequest, SendsOnlyTheRfc6455UpgradeForPathAndQuery) {
    const auto& c = GetParam();
    TcpServer server(TcpServer::Mode::Hold);
    const std::string authority = "127.0.0.1:" + std::to_string(server.port);
    FeedRun feed(ws_request_url("ws://" + authority + c.path, c.key), timings(60s));
    // The request may arrive in pieces; the empty line marks the end of the headers.
    ASSERT_TRUE(wait_for([&] { return server.received(0).find("\r\n\r\n") != std::string::npos; }));
    const std::string request = server.received(0);

    const auto line_end = request.find("\r\n");
    EXPECT_EQ(request.substr(0, line_end), "GET " + c.target + " HTTP/1.1");
    std::set<std::string> names;
    std::string host;
    std::string version;
    // Walks the header lines, each ending in CRLF. It starts two characters past the end of the
    // request line, and a CRLF right at pos is the empty line that ends the headers.
    for (auto pos = line_end + 2; pos < request.size();) {
        const auto end = request.find("\r\n", pos);
        if (end == pos) break;
        const std::string line = request.substr(pos, end - pos);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        // Header names do not depend on case, so they are compared in lowercase. The unsigned char
        // is needed because tolower is undefined for negative values.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
        if (name == "host") host = value;
        if (name == "sec-websocket-version") version = value;
        // A set would hide a repeated header, so the result of the insertion is checked.
        EXPECT_TRUE(names.insert(name).second) << "header twice: " << name;
        pos = end + 2;
    }
    // The exact set also fails on extra headers, such as one that names the client program.
    EXPECT_EQ(names,
              (std::set<std::string>{"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version"}));
    EXPECT_EQ(host, authority);
    EXPECT_EQ(version, "13");
}

// The key is encoded byte by byte: in "a b&c=d#e/\xc3\xa9" the space becomes %20, the slash %2F,
// and the two bytes of the last character %C3%A9. A URL that has a query already gets the key
// after "&" and not after "?".
INSTANTIATE_TEST_SUITE_P(
    Cases, WsFeedRequest,
    ::testing::Values(RequestCase{"NoKey", "/api/ws/scanner", std::nullopt, "/api/ws/scanner"},
                      RequestCase{"PlainKey", "/api/ws/scanner", "abc123", "/api/ws/scanner?api_key=abc123"},
                      RequestCase{"QueryAlready", "/api/ws/scanner?v=2", "abc", "/api/ws/scanner?v=2&api_key=abc"},
                      RequestCase{"EmptyKey", "/p", "", "/p?api_key="},
                      RequestCase{"KeyNeedingEncoding", "/p", "a b&c=d#e/\xc3\xa9",
                                  "/p?api_key=a%20b%26c%3Dd%23e%2F%C3%A9"},
                      RequestCase{"NoPath", "", std::nullopt, "/"},
                      RequestCase{"FragmentNotSent", "/p?q=1#frag", std::nullopt, "/p?q=1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct KeyCase {
    const char* name;
    // The key the simulator demands; client_key is the one the feed sends, or none.
    std::string server_key;
    std::string path;
    std::optional<std::string> client_key;
    bool accepted;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class WsFeedApiKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WsFeedApiKey, ServerChecksTheKeyItReceives) {
    const auto& c = GetParam();
    SimProcess sim({"--api-key", c.server_key, "--symbols", "5", "--seed", "3"});
    TcpServer relay(TcpServer::Mode::Forward, sim.port);
    FeedRun feed(ws_request_url("ws://127.0.0.1:" + std::to_string(relay.port) + c.path, c.client_key), timings(200ms));
    if (c.accepted) {
        EXPECT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.size() == 5; }));
        EXPECT_EQ(relay.answered(0).rfind("HTTP/1.1 101 ", 0), 0u) << relay.answered(0);
    } else {
        // The client tried and tried again (a third attempt began, so the first two are over), and the
        // server refused each for its key.
        ASSERT_TRUE(wait_for([&] { return relay.accepted() >= 3; }));
        for (std::size_t attempt : {0u, 1u})
            EXPECT_EQ(relay.answered(attempt).rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << relay.answered(attempt);
        EXPECT_EQ(connections_made(feed.app), 0u);
        EXPECT_EQ(row_count(feed.app), 0u);
    }
}

// The fragment cases pass only if the key is put before the "#", since what follows it is not
// sent. "secrets" begins with the right key, so comparing just the beginning would let it in. In
// the injection case "&" and "=" are sent as %26 and %3D, so the server sees one wrong key and no
// second parameter.
INSTANTIATE_TEST_SUITE_P(
    Cases, WsFeedApiKey,
    ::testing::Values(
        KeyCase{"PlainKey", "k3y-Value_1.~", "/api/ws/scanner", "k3y-Value_1.~", true},
        KeyCase{"QueryAlreadyInUrl", "secret", "/api/ws/scanner?client=tw", "secret", true},
        KeyCase{"FragmentInTheUrl", "secret", "/api/ws/scanner#live", "secret", true},
        KeyCase{"FragmentAfterAQuery", "secret", "/api/ws/scanner?client=tw#live", "secret", true},
        KeyCase{"CharactersNeedingEncoding", "a b&c=d#e/?%+\xc3\xa9", "/api/ws/scanner", "a b&c=d#e/?%+\xc3\xa9", true},
        KeyCase{"WrongKey", "secret", "/api/ws/scanner", "secrets", false},
        KeyCase{"MissingKey", "secret", "/api/ws/scanner", std::nullopt, false},
        KeyCase{"KeyCannotInjectASecondParameter", "secret", "/api/ws/scanner", "wrong&api_key=secret", false},
        // Unencoded, the '#' would end the query and the server would see just "secret".
        KeyCase{"KeyCannotCutTheUrlShort", "secret", "/api/ws/scanner", "secret#tail", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tw::testing
