#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../support/row_map_access.hpp"
#include "../support/rows.hpp"
#include "model/app.hpp"

namespace tw {
namespace {

using testing::symbol_json;

// Joins the rows with commas and puts them in as they are, so each must already be a JSON object.
// An empty list gives "symbols":[], which is a valid message and not a missing field.
std::string message(const char* type, std::initializer_list<std::string> rows) {
    std::string out = std::string(R"({"type":")") + type + R"(","symbols":[)";
    bool first = true;
    for (const auto& r : rows) {
        if (!first) out += ",";
        first = false;
        out += r;
    }
    return out + "]}";
}

// Every field except the symbol is fixed. The symbol goes in unescaped, so it must not contain
// quotes or backslashes.
std::string ah(const std::string& sym) {
    return R"({"sym":")" + sym + R"(","last":1,"prev":1,"chg":0.5,"vol":1,"dvol":1})";
}

TEST(App, NewAppIsEmpty) {
    const App app = App::create(17);
    EXPECT_TRUE(app.rows.empty());
    EXPECT_TRUE(app.ah_rows.empty());
    EXPECT_EQ(app.max_rows, 17u);
    EXPECT_FALSE(app.connected);
    const View view;  // the UI's, beside it
    EXPECT_EQ(view.tab, 0u);
    EXPECT_EQ(view.scroll, 0u);
    EXPECT_TRUE(view.search_query.empty());
    EXPECT_FALSE(searching(view));
    EXPECT_FALSE(view.cursor);
}

// `app` refers into the object that `handle` owns, so `handle` must be declared first: members are
// initialised in order of declaration.
class ApplyTest : public ::testing::Test {
protected:
    AppHandle handle = make_shared_app(50);
    App& app = handle->app;
    void apply(const std::string& text) { apply_ws_message(handle, text); }
};

TEST_F(ApplyTest, SnapshotReplacesAllRowsAndLaterDuplicateWins) {
    apply(message("snapshot", {symbol_json("OLD")}));
    apply(message("afterhours", {ah("AH1")}));
    apply(message("snapshot", {symbol_json("A", R"(,"chg":1)"), symbol_json("B"), symbol_json("A", R"(,"chg":3)")}));
    ASSERT_EQ(app.rows.size(), 2u);
    EXPECT_FALSE(app.rows.contains("OLD"));
    EXPECT_EQ(testing::row_at(app.rows, "A").chg, std::optional<double>(3.0));
    EXPECT_EQ(app.ah_rows.size(), 1u) << "a snapshot leaves the after-hours list alone";
}

TEST_F(ApplyTest, EmptySnapshotEmptiesRowsAndKeepsCapacity) {
    // Built by hand because message() takes an initializer list, whose length is fixed when
    // compiling.
    std::string big = R"({"type":"snapshot","symbols":[)";
    for (int i = 0; i < 1000; ++i) big += (i ? "," : "") + symbol_json("S" + std::to_string(i));
    apply(big + "]}");
    // Read while the table holds 1000 rows. The same value after the empty snapshot shows that the
    // table was cleared and its storage kept.
    const auto buckets = app.rows.capacity();
    apply(message("snapshot", {}));
    EXPECT_TRUE(app.rows.empty());
    EXPECT_EQ(app.rows.capacity(), buckets);
}

TEST_F(ApplyTest, UpdateAddsAndReplacesWholeRows) {
    apply(message("snapshot", {symbol_json("A", R"(,"name":"Alpha","chg":2)"), symbol_json("B")}));
    apply(message("update", {symbol_json("A"), symbol_json("NEW")}));
    ASSERT_EQ(app.rows.size(), 3u);
    EXPECT_FALSE(testing::row_at(app.rows, "A").name.has_value()) << "no field is merged from the old row";
    EXPECT_FALSE(testing::row_at(app.rows, "A").chg.has_value());
    EXPECT_TRUE(app.rows.contains("B"));
    EXPECT_TRUE(app.rows.contains("NEW"));
}

TEST_F(ApplyTest, SymbolsDifferingInCaseAreDifferentRows) {
    // The third symbol ends in a space. Keys are compared byte for byte, with no trimming or case
    // folding, so three rows result.
    apply(message("update", {symbol_json("abc"), symbol_json("ABC"), symbol_json("ABC ")}));
    EXPECT_EQ(app.rows.size(), 3u);
}

TEST_F(ApplyTest, AfterHoursReplacesListInOrderAndLeavesRows) {
    apply(message("snapshot", {symbol_json("A")}));
    // X is listed twice and both entries stay: this is a list in message order, not a table keyed
    // by symbol.
    apply(message("afterhours", {ah("X"), ah("Y"), ah("X")}));
    ASSERT_EQ(app.ah_rows.size(), 3u);
    EXPECT_EQ(app.ah_rows[0].sym, "X");
    EXPECT_EQ(app.ah_rows[1].sym, "Y");
    EXPECT_EQ(app.ah_rows[2].sym, "X");
    apply(message("afterhours", {}));
    EXPECT_TRUE(app.ah_rows.empty());
    EXPECT_EQ(app.rows.size(), 1u);
}

TEST_F(ApplyTest, InvalidTextChangesNothingAndStreamGoesOn) {
    apply(message("snapshot", {symbol_json("A")}));
    app.connected = true;
    const App before = app;
    // Four ways to fail: empty text, text that is not JSON, a row without its required fields, and
    // an update without symbols.
    for (const char* bad : {"", "not json", R"({"type":"update","symbols":[{"sym":"B"}]})", R"({"type":"update"})"}) {
        apply(bad);
        EXPECT_EQ(app.rows.size(), before.rows.size()) << bad;
    }
    EXPECT_TRUE(app.connected);
    apply(message("update", {symbol_json("C")}));
    EXPECT_EQ(app.rows.size(), 2u);
}

// The view is the UI's and out of the feed's reach; a message changes only the rows it carries.
TEST_F(ApplyTest, MessagesTouchOnlyTheirRows) {
    apply(message("snapshot", {symbol_json("A")}));
    apply(message("update", {symbol_json("B")}));
    apply(message("afterhours", {ah("C")}));
    apply(R"({"type":"ping"})");
    EXPECT_EQ(app.rows.size(), 2u);
    EXPECT_EQ(app.ah_rows.size(), 1u);
    EXPECT_FALSE(app.connected);
    EXPECT_EQ(app.max_rows, 50u);
}

// Whether a thread sleeps waiting for `m`: glibc's word of a plain mutex is 2 while one does.
bool has_waiter(std::mutex& m) { return std::atomic_ref<int>(m.native_handle()->__data.__lock).load() == 2; }

TEST_F(ApplyTest, PingAndUnreadableTextDoNotWaitForTheLock) {
    std::unique_lock hold(handle->mutex);
    std::atomic<bool> done{false};
    std::thread feed([&] {
        apply(R"({"type":"ping"})");
        apply("garbage");
        done = true;
    });
    bool waited = false;
    while (!done && !waited) waited = has_waiter(handle->mutex);
    hold.unlock();
    feed.join();
    EXPECT_FALSE(waited) << "the feed waited for the lock the UI held";
}

TEST_F(ApplyTest, ConnectedIsSetUnderTheLock) {
    set_connected(handle, true);
    EXPECT_TRUE(app.connected);
    set_connected(handle, false);
    EXPECT_FALSE(app.connected);
}

// A reader never sees half a snapshot: every snapshot lists exactly 100 rows.
TEST_F(ApplyTest, ReadersSeeWholeMessagesOnly) {
    std::vector<std::string> snapshots;
    // The four snapshots share no symbol: K0_0 is only in the first, K1_0 only in the second. A
    // mixture of two would therefore show more than 100 rows, and a half-filled table fewer.
    for (int k = 0; k < 4; ++k) {
        std::string s = R"({"type":"snapshot","symbols":[)";
        for (int i = 0; i < 100; ++i)
            s += (i ? "," : "") + symbol_json("K" + std::to_string(k) + "_" + std::to_string(i));
        snapshots.push_back(s + "]}");
    }
    std::atomic<bool> stop{false};
    std::thread feed([&] {
        for (int n = 0; n < 200; ++n) apply(snapshots[n % snapshots.size()]);
        stop = true;
    });
    std::size_t observed = 0;
    // The body runs before `stop` is tested, so there is at least one observation even if the feed
    // thread has already finished. Size 0 is allowed for a look before the first snapshot.
    do {
        std::lock_guard lock(handle->mutex);
        const auto size = app.rows.size();
        ASSERT_TRUE(size == 0 || size == 100) << size;
        ++observed;
    } while (!stop);
    feed.join();
    EXPECT_GT(observed, 0u);
}

}  // namespace
}  // namespace tw
