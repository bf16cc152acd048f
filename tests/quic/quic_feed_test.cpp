// The QUIC feed against the simulator over real UDP on the loopback
// interface, with certificates from a test CA that the client reaches through
// the system trust store (tests/integration/with-test-ca).

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "quic_support.hpp"

namespace tw {
namespace {

using namespace quic_test;

const std::string closed_by_server = "QUIC uni stream error: closed by peer: application error 0";

class QuicFeed : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_ca_dir()) {
            GTEST_SKIP() << "needs the test CA: run through tests/integration/with-test-ca as root";
        }
    }

    // Plays `script` (one section per connection) and runs one attempt to its end.
    std::optional<QuicError> play(const std::string& script, const std::string& key = "",
                                  std::vector<std::string> sim_args = {}, FeedTimings timings = {}) {
        ScriptFile file(script);
        sim_args.insert(sim_args.end(), {"--script", file.path});
        QuicSim sim("server", sim_args);
        return run_attempt(runtime, sim.url("127.0.0.1"), key, app, timings);
    }

    AppHandle app = make_shared_app(1000);
    Runtime runtime;
};

TEST_F(QuicFeed, AppliesRecordsInStreamOrderEvenWhenALaterStreamArrivesFirst) {
    auto error = play("record " + update("FIRST", 1) + "\n" +  //
                      "reorder " + update("X", 1) + " ||| " + update("X", 2) + "\n" + "reorder " + update("Y", 1) +
                      " ||| " + update("Y", 2) + "\n" +  //
                      "record " + update("LAST", 1) + "\n" + "close\n");
    ASSERT_TRUE(error) << "the attempt did not end";
    EXPECT_EQ(error->message, closed_by_server);
    EXPECT_EQ(last_of(app, "X"), 2.0) << "the later stream's record was applied before the earlier one";
    EXPECT_EQ(last_of(app, "Y"), 2.0);
    EXPECT_EQ(symbols(app), (std::vector<std::string>{"FIRST", "LAST", "X", "Y"}));
    EXPECT_TRUE(is_connected(app)) << "an accepted authentication sets connected";
}

TEST_F(QuicFeed, RecordAtTheLengthLimitIsAppliedAndOneByteMoreIsDroppedUnread) {
    auto at_limit = padded_update("ATLIMIT", QUIC_RECORD_LIMIT);
    auto over_limit = padded_update("OVER", QUIC_RECORD_LIMIT + 1);
    ASSERT_EQ(at_limit.size(), 2000000u);
    ASSERT_EQ(over_limit.size(), 2000001u);
    auto error = play("record " + at_limit + "\n" +                                           //
                      "record " + over_limit + "\n" + "record " + update("NEXT", 1) + "\n" +  //
                      "close\n");
    ASSERT_TRUE(error) << "the attempt did not end";
    EXPECT_EQ(error->message, closed_by_server);
    EXPECT_EQ(symbols(app), (std::vector<std::string>{"ATLIMIT", "NEXT"}));
}

// A stream that goes wrong costs that stream only: the next record is applied
// and the connection lasts until the server closes it.
struct BadStream {
    const char* name;
    std::string steps;
    std::vector<std::string> kept;  // symbols applied besides AFTER
};

std::ostream& operator<<(std::ostream& out, const BadStream& c) { return out << c.name; }

class QuicBadStream : public QuicFeed, public ::testing::WithParamInterface<BadStream> {};

TEST_P(QuicBadStream, IsDroppedAndTheConnectionKept) {
    auto error = play(GetParam().steps + "\nrecord " + update("AFTER", 1) + "\nclose\n");
    ASSERT_TRUE(error) << "the attempt did not end";
    EXPECT_EQ(error->message, closed_by_server) << "the connection ended before the server closed it";
    auto expected = GetParam().kept;
    expected.push_back("AFTER");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(symbols(app), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuicBadStream,
    ::testing::Values(BadStream{"ends_after_two_length_bytes", "record-raw-hex 0000", {}},
                      BadStream{"ends_inside_the_payload", "record-len 100 " + update("CUT", 1), {}},
                      BadStream{"reset_before_any_byte", "record-reset 0", {}},
                      BadStream{"reset_after_two_bytes", "record-reset 2", {}},
                      BadStream{"reset_inside_the_payload", "record-reset 600", {}},
                      BadStream{"empty_record", "record " + update("BEFORE", 1) + "\nrecord-len 0", {"BEFORE"}},
                      BadStream{"not_utf8", "record-raw-hex 00000005 227878ff22", {}},
                      BadStream{"not_a_message", "record {\"type\":\"update\"}", {}},
                      BadStream{"two_records_on_one_stream",
                                "two-records " + update("FIRST", 1) + " ||| " + update("SECOND", 1),
                                {"FIRST"}},
                      BadStream{"oversized_announcement", "record-len 2000001 " + update("BIG", 1), {}},
                      // More than the 100 streams the server may have open: every reset
                      // stream's slot must come back, including those whose first frame
                      // is the reset.
                      BadStream{"many_resets_in_a_row",
                                [] {
                                    std::string s;
                                    for (int i = 0; i < 170; ++i) {
                                        s += "record-reset " + std::to_string(i % 8 == 0 ? 7 : 0) + "\n";
                                    }
                                    return s;
                                }(),
                                {}},
                      // Streams dropped unread must give their slots back as well.
                      BadStream{"many_oversized_in_a_row",
                                [] {
                                    std::string s;
                                    for (int i = 0; i < 150; ++i) {
                                        s += "record-len 2000001 " + update("BIG", i) + "\n";
                                    }
                                    return s;
                                }(),
                                {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(QuicFeed, KeepsReadingPastThePeersStreamLimitAndTheConnectionWindow) {
    std::string script;
    for (int i = 0; i < 300; ++i) {  // three times the 100 streams the server may open at once
        script += "record " + update("S" + std::to_string(i), i) + "\n";
    }
    for (int i = 0; i < 12; ++i) {  // 18 MB through an 8 MB connection window
        script += "record " + padded_update("L" + std::to_string(i), 1500000) + "\n";
    }
    for (int i = 0; i < 6; ++i) {  // and data dropped unread
        script += "record-len 2000001 " + padded_update("D" + std::to_string(i), 1900000) + "\n";
    }
    script += "record " + update("END", 1) + "\nclose\n";
    auto error = play(script);
    ASSERT_TRUE(error) << "the attempt did not end";
    EXPECT_EQ(error->message, closed_by_server);
    auto got = symbols(app);
    EXPECT_EQ(got.size(), 300u + 12u + 1u);
    EXPECT_TRUE(last_of(app, "S299")) << "stopped before the 300th record";
    EXPECT_TRUE(last_of(app, "L11"));
    EXPECT_FALSE(last_of(app, "D0"));
    EXPECT_TRUE(last_of(app, "END"));
}

// A server that stops sending what the client waits for, while keeping the
// connection alive, ends the connection once the progress limit passes: the
// auth reply, a record whose stream has not shown up although later ones have
// (the client reads in stream order), and a record cut off at any point.
struct StallCase {
    const char* name;
    std::string steps;
    std::string message;
    std::vector<std::string> applied;
};

std::ostream& operator<<(std::ostream& out, const StallCase& c) { return out << c.name; }

class QuicStall : public QuicFeed, public ::testing::WithParamInterface<StallCase> {};

TEST_P(QuicStall, EndsTheConnectionAtTheProgressLimit) {
    FeedTimings timings;
    timings.idle_limit = 1s;  // far below the 10 s idle timeout, which must not be what fires
    auto error = play(GetParam().steps, "", {}, timings);
    ASSERT_TRUE(error) << "the attempt did not end";
    EXPECT_EQ(error->message, GetParam().message);
    // The records queued behind the stalled one were never applied.
    EXPECT_EQ(symbols(app), GetParam().applied);
}

const std::string before = "record " + update("BEFORE", 1) + "\n";
const std::string stalled_record = "QUIC uni stream error: no progress for 1000 ms";

INSTANTIATE_TEST_SUITE_P(Table, QuicStall,
                         ::testing::Values(StallCase{"auth_reply_never_comes",
                                                     "auth-none\n",
                                                     "read_line failed: no progress for 1000 ms",
                                                     {}},
                                           // The stalled stream carries nothing at all: the client learns of it
                                           // only from the 99 full streams behind it.
                                           StallCase{"awaited_stream_never_starts",
                                                     before + "stall-stream\nfill-streams 99 2000000\n",
                                                     stalled_record,
                                                     {"BEFORE"}},
                                           StallCase{"record_stops_inside_its_length",
                                                     before + "stall-stream 0000\nfill-streams 99 2000000\n",
                                                     stalled_record,
                                                     {"BEFORE"}},
                                           StallCase{"record_stops_inside_its_payload",
                                                     before + "stall-stream 00000010 7b22\nfill-streams 20 1000\n",
                                                     stalled_record,
                                                     {"BEFORE"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Every other wait of an attempt has the same limit: a server that answers keep-alives but grants no
// stream to authenticate on, or no credit for the authentication line, does not hold the attempt.
struct WaitCase {
    const char* name;
    std::vector<std::string> sim_args;
};

std::ostream& operator<<(std::ostream& out, const WaitCase& c) { return out << c.name; }

class QuicAttemptWaits : public QuicFeed, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(QuicAttemptWaits, EndAtTheProgressLimit) {
    FeedTimings timings;
    timings.idle_limit = 1s;
    auto error =
        play("record " + update("NEVER", 1) + "\n", "a-key-longer-than-the-credit", GetParam().sim_args, timings);
    ASSERT_TRUE(error) << "the attempt did not end";
    EXPECT_EQ(error->message, "no progress for 1000 ms");
    EXPECT_TRUE(symbols(app).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, QuicAttemptWaits,
                         ::testing::Values(WaitCase{"no_stream_granted", {"--quic-no-bidi"}},
                                           WaitCase{"no_credit_for_the_auth_line", {"--quic-auth-credit", "8"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// With the default limits a blacked-out path shows as "Disconnected" within ten seconds, while an
// outage of five seconds is ridden out. The live market sends records several times a second through
// a relay that can drop every datagram.
class QuicFeedThroughRelay : public QuicFeed {
protected:
    void SetUp() override {
        QuicFeed::SetUp();
        if (IsSkipped()) return;
        sim.emplace("server", std::vector<std::string>{"--symbols", "5", "--rate", "20", "--batch", "2"});
        relay.emplace(sim->port);
        FeedTimings defaults;
        defaults.retry_delay = 60s;  // the default limits, and no second attempt within the test
        boost::asio::co_spawn(runtime.io, quic_consumer_loop(relay->url(), "", app, defaults), boost::asio::detached);
        ASSERT_TRUE(wait_for([&] { return is_connected(app) && symbols(app).size() == 5; }));
    }
    std::optional<QuicSim> sim;
    std::optional<UdpRelay> relay;
};

TEST_F(QuicFeedThroughRelay, BlackedOutPathEndsTheConnectionWithinTheDefaultLimit) {
    relay->blackout = true;
    const auto dark = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for([&] { return !is_connected(app); }, 30s));
    const auto seen_after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dark);
    ::testing::Test::RecordProperty("disconnected_after_ms", static_cast<int>(seen_after.count()));
    std::printf("blacked-out path seen as disconnected after %lld ms\n", static_cast<long long>(seen_after.count()));
    const auto limit = FeedTimings{}.idle_limit;
    EXPECT_GE(seen_after, limit - 1s) << "ended by something else than the limit";
    EXPECT_LE(seen_after, limit + 1s);
}

TEST_F(QuicFeedThroughRelay, OutageOfFiveSecondsIsRiddenOut) {
    relay->blackout = true;
    EXPECT_FALSE(wait_for([&] { return !is_connected(app); }, 5s));
    relay->blackout = false;
    EXPECT_FALSE(wait_for([&] { return !is_connected(app); }, 8s)) << "the connection did not survive the outage";
    EXPECT_EQ(relay->clients(), 1u);
}

// Waiting for the next record is not a stall: a quiet server keeps its
// connection for as long as the idle timeout allows.
TEST_F(QuicFeed, QuietServerIsNotCutByTheProgressLimit) {
    FeedTimings timings;
    timings.idle_limit = 500ms;
    auto error =
        play("record " + update("A", 1) + "\nquiet 2000\nrecord " + update("B", 1) + "\nclose\n", "", {}, timings);
    ASSERT_TRUE(error) << "the attempt did not end";
    EXPECT_EQ(error->message, closed_by_server);
    EXPECT_EQ(symbols(app), (std::vector<std::string>{"A", "B"}));
}

// Bytes of dropped streams give their connection credit back: far more of
// them than the connection window go through, and the next record still
// arrives. In each round the 99 oversized records fill their windows while
// the stream before them waits, so each is dropped with its window full.
TEST_F(QuicFeed, DroppedStreamsGiveTheirCreditBack) {
    std::string script;
    for (int i = 0; i < 4; ++i) {  // 4 x 99 x 128 KiB: twice the connection window
        script += "late-record 300 " + update("R" + std::to_string(i), i) + "\nfill-streams 99 2000001\n";
    }
    for (int i = 0; i < 40; ++i) {  // 40 MB read through, well past the connection window
        script += "record-size 1000000\n";
    }
    script += "record " + update("AFTER", 1) + "\nclose\n";
    FeedTimings timings;
    timings.idle_limit = 5s;  // a window that ran dry shows up as a stall
    auto error = play(script, "", {}, timings);
    ASSERT_TRUE(error) << "the attempt did not end";
    EXPECT_EQ(error->message, closed_by_server);
    EXPECT_EQ(symbols(app), (std::vector<std::string>{"AFTER", "R0", "R1", "R2", "R3"}));
}

// Authentication: the reply decides, and each failure has its message.
struct AuthCase {
    const char* name;
    std::string first_step;  // replaces the server's own reply when not empty
    std::vector<std::string> sim_args;
    std::string key;
    std::optional<std::string> error;  // none: accepted
};

std::ostream& operator<<(std::ostream& out, const AuthCase& c) { return out << c.name; }

class QuicAuth : public QuicFeed, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(QuicAuth, AcceptsOrFailsWithItsMessage) {
    const AuthCase& c = GetParam();
    std::string script = c.first_step.empty() ? "" : c.first_step + "\n";
    script += "record " + update("OK", 1) + "\nclose\n";
    auto error = play(script, c.key, c.sim_args);
    ASSERT_TRUE(error) << "the attempt did not end";
    if (c.error) {
        EXPECT_EQ(error->message, *c.error);
        EXPECT_FALSE(is_connected(app));
        EXPECT_TRUE(symbols(app).empty());
    } else {
        EXPECT_EQ(error->message, closed_by_server);
        EXPECT_TRUE(is_connected(app));
        EXPECT_EQ(symbols(app), std::vector<std::string>{"OK"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuicAuth,
    ::testing::Values(
        AuthCase{"ok_reply", "", {}, "", std::nullopt},
        AuthCase{"no_key_sent_as_empty_string", "", {"--api-key", ""}, "", std::nullopt},
        AuthCase{"matching_key", "", {"--api-key", "K-123"}, "K-123", std::nullopt},
        // The key travels as a JSON string: quotes, backslashes and control
        // characters arrive as they were typed.
        AuthCase{"key_with_json_specials", "", {"--api-key", "a\"b\\c\x01\x1f"}, "a\"b\\c\x01\x1f", std::nullopt},
        AuthCase{"key_with_utf8", "", {"--api-key", "Café✓"}, "Café✓", std::nullopt},
        AuthCase{"wrong_key",
                 "",
                 {"--api-key", "right"},
                 "wrong",
                 "QUIC auth failed: {\"status\":\"error\",\"message\":\"invalid api key\"}"},
        AuthCase{"reply_without_ok",
                 "auth-reply {\"status\":\"error\",\"message\":\"nope\"}",
                 {},
                 "",
                 "QUIC auth failed: {\"status\":\"error\",\"message\":\"nope\"}"},
        AuthCase{"bare_ok_is_not_quoted", "auth-reply status ok", {}, "", "QUIC auth failed: status ok"},
        AuthCase{"empty_reply", "auth-reply", {}, "", "QUIC auth failed: "},
        // "ok" anywhere accepts a reply, unless the reply is a JSON object that refuses in its own words:
        // a member "ok" that is false, or a member "status" whose text is not "ok".
        AuthCase{"ok_true", "auth-reply {\"ok\":true}", {}, "", std::nullopt},
        AuthCase{"ok_as_a_bare_word_and_quoted", "auth-reply ok \"ok\"", {}, "", std::nullopt},
        AuthCase{"status_ok_and_ok_true", "auth-reply {\"status\":\"ok\",\"ok\":true}", {}, "", std::nullopt},
        AuthCase{"ok_false", "auth-reply {\"ok\":false}", {}, "", "QUIC auth failed: {\"ok\":false}"},
        AuthCase{"ok_false_with_a_reason",
                 "auth-reply {\"ok\":false,\"error\":\"invalid api key\"}",
                 {},
                 "",
                 "QUIC auth failed: {\"ok\":false,\"error\":\"invalid api key\"}"},
        AuthCase{"status_other_than_ok",
                 "auth-reply {\"status\":\"denied\",\"message\":\"ok\"}",
                 {},
                 "",
                 "QUIC auth failed: {\"status\":\"denied\",\"message\":\"ok\"}"},
        AuthCase{"status_ok_but_ok_false",
                 "auth-reply {\"status\":\"ok\",\"ok\":false}",
                 {},
                 "",
                 "QUIC auth failed: {\"status\":\"ok\",\"ok\":false}"},
        AuthCase{"carriage_return_kept", "auth-reply-hex 2278220d0a", {}, "", "QUIC auth failed: \"x\"\r"},
        AuthCase{"reply_of_4096_bytes", "auth-reply-size 4096", {}, "", std::nullopt},
        AuthCase{"reply_of_4097_bytes", "auth-reply-size 4097", {}, "", "Response too large"},
        AuthCase{"reply_of_64k", "auth-reply-size 65536", {}, "", "Response too large"},
        AuthCase{"stream_finished_before_line_feed",
                 "auth-no-newline {\"status\":\"ok\"}",
                 {},
                 "",
                 "read_line failed: stream finished early"},
        AuthCase{
            "reply_not_utf8", "auth-reply-hex 226f6b22ff0a", {}, "", "invalid utf-8 sequence of 1 bytes from index 4"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The names the client may be given for the server: the certificate is
// checked for each, over IPv4 and IPv6.
struct NameCase {
    const char* name;
    const char* listen;
    const char* host;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.name; }

class QuicServerName : public QuicFeed, public ::testing::WithParamInterface<NameCase> {};

TEST_P(QuicServerName, ConnectsAndVerifies) {
    const NameCase& c = GetParam();
    std::string listen = c.listen;
    if (std::string(c.host) == "localhost") {
        // Serve on whatever address the resolver gives first for localhost.
        auto target = parse_quic_url("quic://localhost:1");
        ASSERT_TRUE(std::holds_alternative<QuicTarget>(target));
        auto address = std::get<QuicTarget>(target).address.address();
        listen = address.is_v6() ? "[" + address.to_string() + "]:0" : address.to_string() + ":0";
    }
    ScriptFile file("record " + update("NAMED", 1) + "\nclose\n");
    QuicSim sim("server", {"--script", file.path}, listen);
    auto error = run_attempt(runtime, sim.url(c.host), "", app);
    ASSERT_TRUE(error) << "the attempt did not end";
    EXPECT_EQ(error->message, closed_by_server);
    EXPECT_TRUE(last_of(app, "NAMED"));
}

INSTANTIATE_TEST_SUITE_P(Table, QuicServerName,
                         ::testing::Values(NameCase{"ipv4_literal", "127.0.0.1:0", "127.0.0.1"},
                                           NameCase{"ipv6_literal", "[::1]:0", "[::1]"},
                                           NameCase{"host_name", "", "localhost"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Handshakes that must fail: nothing is sent, and the loop keeps trying.
struct TlsCase {
    const char* name;
    const char* cert;
    std::vector<std::string> sim_args;
    const char* host;
    std::vector<std::string> message_parts;
};

std::ostream& operator<<(std::ostream& out, const TlsCase& c) { return out << c.name; }

class QuicHandshake : public QuicFeed, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(QuicHandshake, FailsAndIsRetried) {
    const TlsCase& c = GetParam();
    // The server would accept anything and send a record, were it reached.
    ScriptFile file("record " + update("LEAK", 1) + "\nclose\n");
    std::vector<std::string> args = c.sim_args;
    args.insert(args.end(), {"--script", file.path});
    QuicSim sim(c.cert, args);

    auto error = run_attempt(runtime, sim.url(c.host), "", app, {}, 20s);
    ASSERT_TRUE(error) << "the attempt did not end";
    RecordProperty("message", error->message);
    for (const auto& part : c.message_parts) {
        EXPECT_NE(error->message.find(part), std::string::npos) << error->message;
    }
    EXPECT_FALSE(is_connected(app));

    UdpRelay relay(sim.port);
    FeedTimings quick;
    quick.retry_delay = 200ms;
    boost::asio::co_spawn(runtime.io, quic_consumer_loop(relay.url(), "", app, quick), boost::asio::detached);
    bool ever_connected = false;
    EXPECT_TRUE(wait_for([&] {
        ever_connected = ever_connected || is_connected(app);
        return relay.clients() >= 3;
    })) << "attempts seen: "
        << relay.clients();
    EXPECT_FALSE(ever_connected);
    EXPECT_FALSE(last_of(app, "LEAK"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuicHandshake,
    ::testing::Values(TlsCase{"unknown_ca",
                              "untrusted",
                              {},
                              "127.0.0.1",
                              {"TLS handshake failed: certificate verification failed", "issuer is unknown"}},
                      TlsCase{"wrong_host_name",
                              "wronghost",
                              {},
                              "127.0.0.1",
                              {"TLS handshake failed: certificate verification failed", "does not match"}},
                      TlsCase{"wrong_application_protocol",
                              "server",
                              {"--quic-alpn", "other-protocol"},
                              "127.0.0.1",
                              {"application protocol"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(QuicFeed, SilentServerEndsTheAttemptAtTheIdleTimeout) {
    FeedTimings timings;
    timings.quic_idle_timeout = 1s;
    auto error = play("record " + update("BEFORE", 1) + "\nblackhole\n", "", {}, timings);
    ASSERT_TRUE(error) << "the attempt did not end";
    EXPECT_EQ(error->message, "QUIC uni stream error: timed out");
    EXPECT_TRUE(last_of(app, "BEFORE"));
}

TEST_F(QuicFeed, UnreachableServerIsRetriedWithAFreshEndpoint) {
    UdpRelay relay(1);  // forwards into a closed port: nothing ever answers
    FeedTimings timings;
    timings.retry_delay = 100ms;
    timings.quic_idle_timeout = 300ms;
    boost::asio::co_spawn(runtime.io, quic_consumer_loop(relay.url(), "", app, timings), boost::asio::detached);
    EXPECT_TRUE(wait_for([&] { return relay.clients() >= 3; })) << "attempts seen: " << relay.clients();
    EXPECT_FALSE(is_connected(app));
}

// The server closing shows "Disconnected" at once; the next attempt comes
// after the fixed 5-second pause, on a fresh endpoint, and its records apply.
TEST_F(QuicFeed, ServerCloseDisconnectsAtOnceAndReconnectsFiveSecondsLater) {
    ScriptFile file("record " + update("FIRST", 1) + "\nsleep 300\nclose\n" +  //
                    "--- connection\n" + "record " + update("SECOND", 1) + "\nidle\n");
    QuicSim sim("server", {"--script", file.path});
    UdpRelay relay(sim.port);
    boost::asio::co_spawn(runtime.io, quic_consumer_loop(relay.url(), "", app), boost::asio::detached);

    ASSERT_TRUE(wait_for([&] { return last_of(app, "FIRST").has_value() && is_connected(app); }));
    ASSERT_TRUE(wait_for([&] { return !is_connected(app); }, 3s)) << "still connected after the server closed";
    const auto disconnected = std::chrono::steady_clock::now();

    ASSERT_TRUE(wait_for([&] { return last_of(app, "SECOND").has_value(); }, 15s));
    EXPECT_TRUE(is_connected(app));
    auto seen = relay.first_seen();
    ASSERT_EQ(seen.size(), 2u) << "one endpoint per attempt";
    auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(seen[1] - disconnected);
    EXPECT_GE(pause.count(), 4800) << "reconnected too early";
    EXPECT_LE(pause.count(), 7000) << "reconnected too late";
}

}  // namespace
}  // namespace tw
