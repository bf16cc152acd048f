// The attempt lifecycle every transport runs, with a transport of three scripted attempts: one that
// opens and is closed, one that throws, one that is refused with the key in the server's words.

#include "feed/attempt.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tw {
namespace {

namespace asio = boost::asio;

// Reads the flag under the app's own mutex, which guards the state the feed changes.
bool connected(const AppHandle& app) {
    std::lock_guard lock(app->mutex);
    return app->app.connected;
}

// The log's lines without their time stamps.
std::vector<std::string> log_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

// What the attempts leave for the test to look at once the loop has been stopped.
struct Script {
    std::atomic<int> attempts{0};
    std::atomic<bool> connected_while_open{false};
};

// The feed and the script are held by reference across the coroutine's life, so both must outlive
// it; n is copied into its frame.
asio::awaitable<Failure> scripted(FeedAttempts& feed, Script& script, int n) {
    if (n == 1) {
        // Having opened is what makes the log say "ended" for this attempt and "failed" for the
        // others.
        feed.opened();
        script.connected_while_open = connected(feed.app());
        co_return Failure{FailureKind::ClosedByServer, "closed by the server with code 1000 \"\""};
    }
    // The log gives this as "internal failure"; the words of the exception do not appear there.
    if (n == 2) throw std::runtime_error("out of something");
    co_return Failure{FailureKind::Refused, "refused (" + feed.safe("no key s3cr3t-key-1234 here") + ")"};
}

TEST(FeedAttempts, EachAttemptEndsByItsKindAndAThrowEndsOnlyItsAttempt) {
    std::string dir_pattern = (std::filesystem::temp_directory_path() / "tw-attempt-XXXXXX").string();
    const std::string dir = mkdtemp(dir_pattern.data());
    const std::string path = dir + "/log";
    ASSERT_FALSE(open_connection_log(path));
    // The last end is kept outside the feed, so one left by an earlier test would otherwise still
    // be there.
    clear_last_attempt_end();

    FeedTimings timings;
    timings.retry_delay = std::chrono::milliseconds(10);
    const AppHandle app = make_shared_app(0);
    FeedAttempts feed(Transport::Ws, app, timings, {"s3cr3t-key-1234"});
    Script script;
    {
        // The loop goes on after each failure, so it is stopped by leaving this block: io is
        // destroyed with the coroutine waiting in it, while feed and script, declared before it,
        // still exist.
        asio::io_context io;
        const auto make_attempt = [&] { return scripted(feed, script, ++script.attempts); };
        asio::co_spawn(io, run_attempts(feed, feed.shown("ws://h/?api_key=s3cr3t-key-1234"), make_attempt),
                       asio::detached);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // When the fourth attempt starts, the first three have written all their lines. The
        // deadline turns a loop that stopped into a failure instead of an endless wait.
        while (script.attempts < 4 && std::chrono::steady_clock::now() < deadline)
            io.run_one_for(std::chrono::milliseconds(100));
    }
    close_connection_log();

    EXPECT_EQ(script.attempts, 4) << "the loop stopped";
    EXPECT_TRUE(script.connected_while_open);
    EXPECT_FALSE(connected(app));
    const std::vector<std::string> lines = log_lines(path);
    ASSERT_GE(lines.size(), 10u);
    // Four lines for the attempt that connected and three for each of the next two make ten. What
    // follows depends on how far the fourth got.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10),
              (std::vector<std::string>{
                  "ws attempt 1: connecting to ws://h/?api_key=***",
                  "ws attempt 1: connected",
                  "ws attempt 1: ended: closed by the server with code 1000 \"\"",
                  "ws: reconnecting in 10 ms",
                  "ws attempt 2: connecting to ws://h/?api_key=***",
                  "ws attempt 2: failed: internal failure",
                  "ws: reconnecting in 10 ms",
                  "ws attempt 3: connecting to ws://h/?api_key=***",
                  "ws attempt 3: failed: refused (no key *** here)",
                  "ws: reconnecting in 10 ms",
              }));
    const auto last = last_attempt_end();
    ASSERT_TRUE(last);
    // The fourth attempt may have ended too; it is refused like the third, so the kind is the same
    // either way.
    EXPECT_GE(last->attempt, 3u);
    EXPECT_EQ(last->failure.kind, FailureKind::Refused);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tw
