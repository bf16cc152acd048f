// The recording beside a real feed: the WebSocket feed against the simulator
// records what it receives, and a full disk stops the recording while the
// feed goes on connected and applying messages.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "../quic/quic_support.hpp"
#include "../support/recording_lines.hpp"
#include "connlog/connection_log.hpp"
#include "connlog/secret_filter.hpp"
#include "feed/quic_feed.hpp"
#include "feed/ws_url.hpp"
#include "feed_harness.hpp"
#include "recording/recorder.hpp"
#include "sim_process.hpp"

namespace tw::testing {
namespace {

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/tw-recording-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        close_recording();
        close_connection_log();
        std::filesystem::remove_all(path);
    }
    std::string path;
};

// The sum of the trade counts of the rows shown: it grows with every update.
std::int64_t trades(const AppHandle& app) {
    std::lock_guard lock(app->mutex);
    std::int64_t sum = 0;
    for (const auto& r : app->app.get_rows(View{})) sum += r.tc;
    return sum;
}

TEST(Recording, RecordsWhatTheWebSocketFeedReceives) {
    TempDir dir;
    const auto path = dir.path + "/ws.twrec";
    SimProcess sim({"--symbols", "20", "--rate", "20", "--batch", "5"});
    ASSERT_EQ(open_recording(path), std::nullopt);
    {
        FeedRun run(sim.ws_url());
        ASSERT_TRUE(wait_for(run.app, [](const App& a) { return a.connected && a.total_rows(View{}) == 20; }));
        const auto start = trades(run.app);
        ASSERT_TRUE(wait_for([&] { return trades(run.app) > start; }));
        sim.stop();
        ASSERT_TRUE(wait_for(run.app, [](const App& a) { return !a.connected; }));
    }
    close_recording();
    const auto lines = recording_lines(path);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(ParsedLine(lines[1]).text("kind"), "connect");
    const ParsedLine snapshot(lines[2]);
    EXPECT_EQ(snapshot.text("kind"), "msg");
    // Read by the client, so it stands as it came.
    EXPECT_EQ(snapshot.raw("json").rfind(R"({"type":"snapshot","symbols":[{"sym":")", 0), 0u) << lines[2];
    EXPECT_EQ(ParsedLine(lines.back()).text("kind"), "disconnect");
    for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
        const ParsedLine line(lines[i]);
        EXPECT_EQ(line.text("kind"), "msg") << lines[i];
        EXPECT_EQ(line.text("feed"), "ws");
    }
}

// Over QUIC: each whole record is recorded as it came (the one that is not
// UTF-8 in hex); a stream that ends inside its record is not a message.
TEST(Recording, RecordsWhatTheQuicFeedReceives) {
    if (!quic_test::test_ca_dir()) GTEST_SKIP() << "needs the test CA (run under with-test-ca)";
    TempDir dir;
    const auto path = dir.path + "/quic.twrec";
    TempFile script("record {\"type\":\"update\",\"symbols\":[" + quic_test::row("AAA", 1.5) +
                    "]}\n"
                    "record-len 100 short\n"
                    "binary-hex c3 28\n"
                    "record {\"type\":\"ping\"}\n"
                    "sleep 300\n"
                    "close 0 bye\n");
    quic_test::QuicSim sim("server", {"--script", script.path});
    ASSERT_EQ(open_recording(path), std::nullopt);
    {
        quic_test::Runtime runtime;
        auto app = make_shared_app(100);
        FeedTimings timings;
        timings.retry_delay = 60s;  // one connection only
        boost::asio::co_spawn(runtime.io, quic_consumer_loop(sim.url("127.0.0.1"), "k3y", app, timings),
                              boost::asio::detached);
        ASSERT_TRUE(quic_test::wait_for([&] { return quic_test::last_of(app, "AAA").has_value(); }));
        ASSERT_TRUE(quic_test::wait_for([&] {
            const auto lines = recording_lines(path);
            return !lines.empty() && ParsedLine(lines.back()).text("kind") == "disconnect";
        }));
    }
    close_recording();
    const auto lines = recording_lines(path);
    struct Expected {
        const char* kind;
        const char* field;
        std::string value;
    };
    const std::vector<Expected> expected{
        {"connect", nullptr, ""},
        {"msg", "json", "{\"type\":\"update\",\"symbols\":[" + quic_test::row("AAA", 1.5) + "]}"},
        {"msg", "hex", "c328"},
        {"msg", "json", "{\"type\":\"ping\"}"},
        {"disconnect", nullptr, ""},
    };
    ASSERT_EQ(lines.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ParsedLine line(lines[i + 1]);
        EXPECT_EQ(line.text("kind"), expected[i].kind) << lines[i + 1];
        EXPECT_EQ(line.text("feed"), "quic") << lines[i + 1];
        if (expected[i].field) {
            const std::string field = expected[i].field;
            EXPECT_EQ(field == "json" ? line.raw("json") : line.text(field.c_str()), expected[i].value) << lines[i + 1];
        }
    }
    // The key went to the server in the authentication line, never to the file.
    EXPECT_EQ(testing::decompressed(path).find("k3y"), std::string::npos);
}

// The simulator echoes the key in a message and in a close reason, in each form a server could write it
// back: none of them reaches the file, where the message holds "***" in its place.
struct EchoCase {
    const char* name;
    std::string echo;  // the key "Sk/9 zq-Tk" as the server writes it back
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class RecordingHidesEchoedKey : public ::testing::TestWithParam<EchoCase> {};

TEST_P(RecordingHidesEchoedKey, InAMessageAndACloseReason) {
    const std::string key = "Sk/9 zq-Tk";
    const std::string& echo = GetParam().echo;
    TempDir dir;
    const auto path = dir.path + "/echo.twrec";
    TempFile script("text {\"type\":\"ping\",\"note\":\"bad key " + echo + "\"}\nsleep 100\nclose 4003 bad key " +
                    echo + "\n");
    SimProcess sim({"--script", script.path});
    const std::string url = ws_request_url(sim.ws_url(), key);
    // The texts the program gives the recorder: the key as given and as the URL carries it.
    RecordingOptions options;
    options.secrets = api_key_values(url);
    options.secrets.push_back(key);
    ASSERT_EQ(open_recording(path, options), std::nullopt);
    {
        FeedRun run(url);
        ASSERT_TRUE(wait_for([&] {
            const auto lines = recording_lines(path);
            return lines.size() >= 4 && ParsedLine(lines[3]).text("kind") == "disconnect";
        }));
    }
    close_recording();
    const std::string text = testing::decompressed(path);
    for (const char* part : {"zq", "ZQ", "Zq", "zQ", "9%20", "9+z"})
        EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
    const auto lines = recording_lines(path);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(ParsedLine(lines[2]).text("msg"), R"({"type":"ping","note":"bad key ***"})") << lines[2];
}

INSTANTIATE_TEST_SUITE_P(Forms, RecordingHidesEchoedKey,
                         ::testing::Values(EchoCase{"Exact", "Sk/9 zq-Tk"}, EchoCase{"PercentUpper", "Sk%2F9%20zq-Tk"},
                                           EchoCase{"PercentLower", "sk%2f9%20zq-tk"},
                                           EchoCase{"FormSpace", "Sk%2F9+zq-Tk"}, EchoCase{"JsonSlash", "Sk\\/9 zq-Tk"},
                                           EchoCase{"JsonUnicode", "\\u0053k\\u002f9\\u0020zq\\u002DTk"},
                                           // Inside a message, a part cut short counts from eight characters.
                                           EchoCase{"UpperCase", "SK/9 ZQ-TK"}, EchoCase{"CutShort", "Sk/9 zq-T"},
                                           EchoCase{"CutShortEncoded", "SK%2F9%20ZQ-"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Recording, AFullDiskStopsTheRecordingNotTheFeed) {
    TempDir dir;
    const auto mount_point = dir.path + "/small";
    std::filesystem::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    const auto log = dir.path + "/log.txt";
    ASSERT_EQ(open_connection_log(log), std::nullopt);
    const auto path = mount_point + "/full.twrec";
    ASSERT_EQ(open_recording(path), std::nullopt);

    SimProcess sim({"--symbols", "50", "--rate", "50", "--batch", "50"});
    FeedRun run(sim.ws_url());
    ASSERT_TRUE(wait_for([] { return !recording_on(); }, 30s)) << "the recording never filled the disk";
    ASSERT_TRUE(recording_stopped_reason().has_value());
    EXPECT_EQ(*recording_stopped_reason(), "write failed (No space left on device)");
    // The feed is still connected and still applies what arrives.
    const auto at_stop = trades(run.app);
    EXPECT_TRUE(wait_for([&] { return trades(run.app) > at_stop; }));
    EXPECT_TRUE(is_connected(run.app));
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("recording to " + path + " stopped: write failed (No space left on device); the feed goes on"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("ended"), std::string::npos) << "the connection went on: " << text;
    // What made it to the disk reads back.
    const auto lines = recording_lines(path);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(ParsedLine(lines[0]).text("magic"), "tapewatcher-recording");
}

}  // namespace
}  // namespace tw::testing
