/*
 * Checks the row table and the keyed hash used with it. Random writes and clears are mirrored in a
 * std::map and compared at the end, and keys that differ only by case, a space or a NUL must stay
 * apart. The hash is held against fixed SipHash results, then against the output of a probe
 * program run twice, to show that the key differs from process to process. The last test joins the
 * two: keys that share one std::hash value are stored, by message or directly, and their probe
 * lengths have to stay short.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "../support/build_tree.hpp"
#include "../support/row_map_access.hpp"
#include "../support/rows.hpp"
#include "colliding_keys.hpp"
#include "model/app.hpp"
#include "model/keyed_hash.hpp"
#include "model/row_map.hpp"

namespace tw {
namespace {

// Random inserts, replacements and clears checked against std::map.
TEST(RowMap, BehavesLikeAMapThroughGrowthAndClear) {
    RowMap rows;
    std::map<std::string, double> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; ++step) {
        const int op = static_cast<int>(rng() % 100);
        if (op == 0) {
            const auto cap = rows.capacity();
            rows.clear();
            model.clear();
            EXPECT_EQ(rows.capacity(), cap);
            continue;
        }
        const std::string key = "K" + std::to_string(rng() % 3000);
        const double last = static_cast<double>(step);
        if (op < 60) {
            rows.insert_or_assign(key, testing::row(key, last));
        } else {
            // The model creates a missing key in both branches, so change_row has to create the
            // row too for the two to agree.
            testing::change_row(rows, key, [&](SymbolRow& r) { r.last = last; });
        }
        model[key] = last;
    }
    ASSERT_EQ(rows.size(), model.size());
    for (const auto& [key, last] : model) {
        ASSERT_TRUE(rows.contains(key)) << key;
        EXPECT_EQ(testing::row_at(rows, key).last, last);
    }
    // The loop above finds rows that are missing; this one finds rows too many, since at() throws
    // for a key the model lacks and the count shows one visited twice.
    std::size_t seen = 0;
    for (const auto& [key, row] : rows) {
        EXPECT_EQ(model.at(key), row.last);
        ++seen;
    }
    EXPECT_EQ(seen, model.size());
    EXPECT_FALSE(rows.contains("absent"));
    EXPECT_EQ(rows.find("absent"), nullptr);
}

TEST(RowMap, KeysAreExactBytes) {
    RowMap rows;
    using namespace std::string_literals;
    // The s suffix keeps the NUL inside the text: as a plain C string it would end after AB and be
    // the same key as the last one.
    for (const std::string& k : {"abc"s, "ABC"s, "ABC "s, ""s, "AB\0C"s, "AB"s})
        rows.insert_or_assign(k, testing::row(k));
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows.contains(""));
    EXPECT_TRUE(rows.contains("AB\0C"s));
    EXPECT_FALSE(rows.contains("abc "));
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

std::uint64_t sip13(const HashKey& key, std::string_view m) { return siphash<1, 3>(key, m); }
std::uint64_t sip24(const HashKey& key, std::string_view m) { return siphash<2, 4>(key, m); }

TEST(KeyedHash, SipHashMatchesPublishedVectors) {
    // SipHash-2-4, key 00..0f, messages 00 01 02 .. of length 0 to 15.
    const std::uint64_t vectors24[16] = {
        0x726fdb47dd0e0e31ull, 0x74f839c593dc67fdull, 0x0d6c8009d9a94f5aull, 0x85676696d7fb7e2dull,
        0xcf2794e0277187b7ull, 0x18765564cd99a68dull, 0xcbc9466e58fee3ceull, 0xab0200f58b01d137ull,
        0x93f5f5799a932462ull, 0x9e0082df0ba9e4b0ull, 0x7a5dbbc594ddb9f3ull, 0xf4b32f46226bada7ull,
        0x751e8fbc860ee5fbull, 0x14ea5627c0843d90ull, 0xf723ca908e7af2eeull, 0xa129ca6149be45e5ull};
    // SipHash reads its key as two little-endian words, so bytes 00 to 07 become
    // 0x0706050403020100.
    const HashKey counting{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    std::string message;
    for (int len = 0; len < 16; ++len) {
        EXPECT_EQ(sip24(counting, message), vectors24[len]) << len;
        message.push_back(static_cast<char>(len));
    }
    // SipHash-1-3.
    const HashKey zero{};
    EXPECT_EQ(sip13(zero, ""), 0xd1fba762150c532cull);
    EXPECT_EQ(sip13(counting, ""), 0xabac0158050fc4dcull);
    EXPECT_EQ(sip13(zero, "digest-sip_hash"), 0xce31007e34130c0aull);
    EXPECT_EQ(sip13(zero, std::string(1000, 'x')), 0x1b47c0cc4dd21f05ull);
    EXPECT_EQ(sip13(zero, "This is a test"), 0x55496fb20caba205ull);
    // Bytes 7*i+3 of lengths that end on and around the 8-byte words.
    const std::pair<std::size_t, std::uint64_t> tails[] = {
        {1, 0x486b06067755d7c9ull},  {7, 0x8a715eaaf55549aaull},  {8, 0x36c186f0aa4cdbebull},
        {9, 0x5176191e3d24cbffull},  {15, 0x19ed3f1b38f7e4e2ull}, {16, 0xd1c94d62751d7b7bull},
        {63, 0x42ed5c087e0bfe5dull}, {64, 0x65134a36595a21fbull}, {65, 0xbbb33b0725b183ddull}};
    std::string bytes;
    // At i = 18 the byte is 7 * 18 + 3 = 129, which a signed char holds as a negative number, so a
    // sign carried into the 64-bit word would change the hash and show.
    for (int i = 0; i < 65; ++i) bytes.push_back(static_cast<char>((7 * i + 3) % 256));
    for (auto [len, expected] : tails) EXPECT_EQ(sip13(zero, std::string_view(bytes).substr(0, len)), expected) << len;
}

// The keyed hash of "ABC" in a process of its own, as the probe program writes it.
std::string hash_in_another_process() {
    FILE* probe = popen(testing::in_build_tree(KEYED_HASH_PROBE).c_str(), "r");
    if (probe == nullptr) return "";
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, probe) != nullptr;
    // pclose runs whether or not a line was read, as it closes the pipe and waits for the probe;
    // an exit status other than 0 discards the text.
    const int status = pclose(probe);
    return read && status == 0 ? std::string(text) : "";
}

// Has to match the probe's own format to the byte, newline included, because the lines are
// compared as text.
std::string hex_line(std::uint64_t h) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx\n", static_cast<unsigned long long>(h));
    return text;
}

TEST(KeyedHash, EachProcessDrawsItsOwnKey) {
    EXPECT_EQ(KeyedHash{}("ABC"), sip13(process_hash_key(), "ABC")) << "SipHash-1-3 under the process's key";
    const std::string here = hex_line(KeyedHash{}("ABC"));
    const std::string one = hash_in_another_process();
    const std::string two = hash_in_another_process();
    // An empty text from a failed probe would also differ from this process's line, so the length,
    // 16 digits and a newline, is checked first.
    ASSERT_EQ(one.size(), here.size()) << one;
    ASSERT_EQ(two.size(), here.size()) << two;
    EXPECT_NE(one, two);
    EXPECT_NE(one, here);
    EXPECT_NE(two, here);
}

// Keys that all collide under the unkeyed std::hash spread out under the keyed one: with the old hash
// every insert walked one cluster of them all. The printable ones come as a server would send them, in
// a snapshot through the applier.
TEST(RowMap, KeysCollidingUnderStdHashKeepProbesShort) {
    for (const bool printable : {false, true}) {
        SCOPED_TRACE(printable ? "printable keys in a snapshot" : "keys of any bytes");
        const auto keys = testing::colliding_keys(printable ? 6000 : 60000, printable);
        const std::size_t common = std::hash<std::string_view>{}(keys.front());
        // Without this the test would prove nothing: keys that did not collide would give short
        // probes under std::hash as well.
        for (const auto& k : keys) ASSERT_EQ(std::hash<std::string_view>{}(k), common);

        const AppHandle app = make_shared_app(50);
        if (printable) {
            std::string snapshot = R"({"type":"snapshot","symbols":[)";
            for (const auto& k : keys) snapshot += (k == keys.front() ? "" : ",") + testing::symbol_json(k);
            ASSERT_TRUE(apply_ws_message(app, snapshot + "]}"));
        } else {
            for (const auto& k : keys) app->app.rows.insert_or_assign(k, testing::row(k));
        }
        const RowMap& rows = app->app.rows;
        ASSERT_EQ(rows.size(), keys.size());
        std::size_t longest = 0, total = 0;
        for (const auto& k : keys) {
            const std::size_t n = RowMapProbe::probe_length(rows, k);
            longest = std::max(longest, n);
            total += n;
        }
        EXPECT_LE(longest, 100u);
        // Walking one cluster of 60000 keys would take about 30000 steps on average, so a limit of
        // 3 tells the two hashes clearly apart.
        EXPECT_LE(static_cast<double>(total) / static_cast<double>(keys.size()), 3.0);
        EXPECT_EQ(testing::row_at(rows, keys[4321]).sym, keys[4321]);
    }
}

}  // namespace
}  // namespace tw
