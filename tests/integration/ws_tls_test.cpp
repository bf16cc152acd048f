// wss:// against the simulator with certificates from a test CA. The feed
// verifies against the system trust store as always; these tests run under
// with-test-ca, which puts the test CA in that store for this process only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <ostream>
#include <string>

#include "feed_harness.hpp"
#include "sim_process.hpp"

namespace tw::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Only the two fields that matter here are set and the rest keep their FeedTimings defaults. A 200
// ms retry delay fits several attempts into one test's wait; the refusal test needs three of them
// within 10 s.
FeedTimings tls_timings() {
    FeedTimings t;
    t.retry_delay = 200ms;
    t.connect_limit = 5s;
    return t;
}

class WsFeedTls : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("TW_TEST_CA_DIR");
        if (!dir) GTEST_SKIP() << "the TLS tests run under tests/integration/with-test-ca as root with unshare";
        ca_dir = dir;
    }

    // `cert` is a base name without extension: "server" yields ca_dir/server.pem and
    // ca_dir/server.key. The 20 symbols are the row count the connection tests wait for, so the
    // two numbers must change together.
    std::vector<std::string> sim_args(const std::string& cert) const {
        return {"--tls-cert", ca_dir + "/" + cert + ".pem",
                "--tls-key",  ca_dir + "/" + cert + ".key",
                "--symbols",  "20",
                "--seed",     "5"};
    }

    // The client's first bytes through a recording forwarder: the TLS ClientHello.
    static std::string client_hello(const TcpServer& proxy, std::size_t attempt = 0) { return proxy.received(attempt); }

    std::string ca_dir;
};

TEST_F(WsFeedTls, TrustedCertificateForTheHostNameConnectsAndSendsSni) {
    // The order matters: the proxy needs the simulator's port and the feed needs the proxy's.
    // Destruction runs in reverse, so the feed goes while its server is still there.
    SimProcess sim(sim_args("server"));
    TcpServer proxy(TcpServer::Mode::Forward, sim.port);
    FeedRun feed("wss://localhost:" + std::to_string(proxy.port) + "/api/ws/scanner", tls_timings());
    // Waiting for all 20 rows as well as the flag shows that data came through the connection, not
    // just that a handshake finished.
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.size() == 20; }));
    // The server name travels only in the SNI extension of the ClientHello.
    EXPECT_NE(client_hello(proxy).find("localhost"), std::string::npos);
}

TEST_F(WsFeedTls, TrustedCertificateForTheIpAddressConnectsWithoutSni) {
    SimProcess sim(sim_args("server"));
    TcpServer proxy(TcpServer::Mode::Forward, sim.port);
    FeedRun feed("wss://127.0.0.1:" + std::to_string(proxy.port) + "/api/ws/scanner", tls_timings());
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.size() == 20; }));
    const std::string hello = client_hello(proxy);
    // Checked first because a search in an empty string also gives npos, which would let the next
    // check pass with nothing recorded.
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello.find("127.0.0.1"), std::string::npos);
}

TEST_F(WsFeedTls, TrustedCertificateForTheIpv6AddressConnects) {
    auto args = sim_args("server");
    // Port 0 lets the system choose a free port; the URL below takes the chosen one from
    // sim->port.
    args.insert(args.end(), {"--ws-addr", "[::1]:0"});
    // An optional lets the simulator be built inside the try block, where a failed start becomes a
    // skip, and still live until the end of the test.
    std::optional<SimProcess> sim;
    try {
        sim.emplace(args);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    FeedRun feed("wss://[::1]:" + std::to_string(sim->port) + "/api/ws/scanner", tls_timings());
    EXPECT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected && a.rows.size() == 20; }));
}

// `cert` is the base name passed to sim_args, and `host` is what the feed puts in its URL and must
// find in the certificate.
struct RejectCase {
    const char* name;
    const char* cert;
    const char* host;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

// Deriving from WsFeedTls keeps its SetUp and its skip. WithParamInterface adds only GetParam;
// TestWithParam would bring in a second ::testing::Test base.
class WsFeedTlsReject : public WsFeedTls, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(WsFeedTlsReject, CertificateIsRefusedAndTheAttemptRetried) {
    const auto& c = GetParam();
    SimProcess sim(sim_args(c.cert));
    TcpServer proxy(TcpServer::Mode::Forward, sim.port);
    FeedRun feed(std::string("wss://") + c.host + ":" + std::to_string(proxy.port) + "/api/ws/scanner", tls_timings());
    // Several attempts reach the server; none of them gets through TLS.
    ASSERT_TRUE(wait_for([&] { return proxy.accepted() >= 3; }, 10s));
    // Checked after at least three accepted connections, so the feed has had real chances to
    // connect and to take rows.
    EXPECT_FALSE(is_connected(feed.app));
    EXPECT_EQ(row_count(feed.app), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WsFeedTlsReject,
                         ::testing::Values(RejectCase{"UntrustedIssuer", "untrusted", "localhost"},
                                           RejectCase{"WrongHostName", "wronghost", "localhost"},
                                           RejectCase{"WrongHostForIpAddress", "wronghost", "127.0.0.1"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WsFeedTls, PlainWebSocketServerFailsTheTlsHandshake) {
    SimProcess sim({"--symbols", "20"});
    TcpServer proxy(TcpServer::Mode::Forward, sim.port);
    auto t = tls_timings();
    t.connect_limit = 1s;  // the plain server may wait for the end of a request line that never comes
    FeedRun feed("wss://localhost:" + std::to_string(proxy.port) + "/api/ws/scanner", t);
    // The client tried twice, each time with a TLS ClientHello that the plain server had no TLS answer
    // for (it answers a bad HTTP request, or nothing), and was never connected.
    ASSERT_TRUE(wait_for([&] { return proxy.accepted() >= 3; }, 30s));
    for (std::size_t attempt : {0u, 1u}) {
        const std::string hello = client_hello(proxy, attempt);
        EXPECT_EQ(hello.substr(0, 2), "\x16\x03") << "a TLS handshake record";
        EXPECT_NE(hello.find("localhost"), std::string::npos);
        EXPECT_NE(proxy.answered(attempt).substr(0, 1), "\x16") << proxy.answered(attempt);
    }
    EXPECT_EQ(connections_made(feed.app), 0u);
    EXPECT_EQ(row_count(feed.app), 0u);
}

TEST_F(WsFeedTls, ServerCloseOverTlsClearsConnectedAtOnce) {
    // The first connection gets an empty snapshot and is closed about 200 ms later. The part after
    // the separator serves a following connection and just stays silent.
    TempFile script(std::string("text {\"type\":\"snapshot\",\"symbols\":[]}\n") +
                    "sleep 200\n"
                    "close 1000 bye\n"
                    "--- connection\n"
                    "sleep 60000\n");
    auto args = sim_args("server");
    args.insert(args.end(), {"--script", script.path});
    SimProcess sim(args);
    auto t = tls_timings();
    // With a 60 s delay the feed cannot reconnect during the test, so the cleared flag stays
    // visible to the polling below.
    t.retry_delay = 60s;
    FeedRun feed("wss://localhost:" + std::to_string(sim.port) + "/api/ws/scanner", t);
    ASSERT_TRUE(wait_for(feed.app, [](const App& a) { return a.connected; }));
    const auto seen = Clock::now();
    ASSERT_TRUE(wait_for(
        feed.app, [](const App& a) { return !a.connected; }, 10s));
    // The wait above allows 10 s, so a flag cleared late fails here on the time and not as a flag
    // never cleared.
    EXPECT_LT(Clock::now() - seen, 3s);
}

TEST_F(WsFeedTls, MessageOverTheLimitEndsTheConnection) {
    // Over TLS the oversized message fails with another error than over TCP.
    TempFile script(std::string("text-size 67108865\n") +
                    "text {\"type\":\"afterhours\",\"symbols\":[]}\n"
                    "--- connection\n"
                    "text {\"type\":\"afterhours\",\"symbols\":[{\"sym\":\"AGAIN\",\"last\":1,\"prev\":1,"
                    "\"chg\":0,\"vol\":1,\"dvol\":1}]}\n");
    auto args = sim_args("server");
    args.insert(args.end(), {"--script", script.path});
    SimProcess sim(args);
    FeedRun feed("wss://localhost:" + std::to_string(sim.port) + "/api/ws/scanner", tls_timings());
    EXPECT_TRUE(wait_for(
        feed.app, [](const App& a) { return a.connected && a.ah_rows.size() == 1 && a.ah_rows[0].sym == "AGAIN"; },
        60s));
}

}  // namespace
}  // namespace tw::testing
