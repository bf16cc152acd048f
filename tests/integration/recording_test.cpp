// The recording beside a real feed: the WebSocket feed against the simulator
// records what it receives, and a full disk stops the recording while the
// feed goes on connected and applying messages.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../feed/recording_lines.hpp"
#include "feed/connection_log.hpp"
#include "feed/recorder.hpp"
#include "feed_harness.hpp"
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
    for (const auto& r : app->app.get_rows()) sum += r.tc;
    return sum;
}

TEST(Recording, RecordsWhatTheWebSocketFeedReceives) {
    TempDir dir;
    const auto path = dir.path + "/ws.twrec";
    SimProcess sim({"--symbols", "20", "--rate", "20", "--batch", "5"});
    ASSERT_EQ(open_recording(path), std::nullopt);
    {
        FeedRun run(sim.ws_url());
        ASSERT_TRUE(wait_for(run.app, [](const App& a) { return a.connected && a.total_rows() == 20; }));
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
    EXPECT_EQ(snapshot.text("msg").rfind(R"({"type":"snapshot","symbols":[{"sym":")", 0), 0u);
    EXPECT_EQ(ParsedLine(lines.back()).text("kind"), "disconnect");
    for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
        const ParsedLine line(lines[i]);
        EXPECT_EQ(line.text("kind"), "msg") << lines[i];
        EXPECT_EQ(line.text("feed"), "ws");
    }
}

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
