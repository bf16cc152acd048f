// The watchlist between runs: what is saved is what the next run starts from; a damaged file gives
// what can be read and says the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../config/temp_dir.hpp"
#include "app/watchlist_store.hpp"

namespace tw {
namespace {

using Symbols = std::vector<std::string>;

// Follows one list through several loads. Each load gets the same seed, so whether the result
// comes from the file or from the config can be told from the symbols alone.
TEST(WatchlistStore, ASavedListIsTheNextRunsAndTheConfigOnlySeedsIt) {
    test::TempDir dir;
    XdgEnv env;
    env.state_home = dir / "state";
    // The seed shares no symbol with what is saved below, so a mix of the two lists would show as
    // a wrong result.
    const Symbols seed = {"FROM", "CONFIG"};
    // No file yet: the config's list.
    LoadedWatchlist first = load_watchlist(env, seed);
    // With the state folder not there yet, the seed comes back unchanged and without a note: a
    // first start is no fault to report.
    EXPECT_EQ(first.symbols, seed);
    EXPECT_TRUE(first.notes.empty());
    // The result is an optional error text, so nullopt means saved. The test makes neither state
    // nor state/tapewatcher, so the save has to create both.
    ASSERT_EQ(save_watchlist(env, {"AAPL", "BRK.B"}), std::nullopt);
    const std::string path = dir / "state/tapewatcher/watchlist";
    // The file holds one symbol a line, in list order, and the last line ends in a line feed too.
    EXPECT_EQ(test::read_file(path), "AAPL\nBRK.B\n");
    EXPECT_EQ(test::mode_of(path), 0600u);
    // The next run: the file's list, the config's no more; an emptied list stays empty.
    EXPECT_EQ(load_watchlist(env, seed).symbols, (Symbols{"AAPL", "BRK.B"}));
    // Saving an empty list has to leave a file behind. If it removed the file instead, the next
    // load would take the seed and bring back symbols the user had unpinned.
    ASSERT_EQ(save_watchlist(env, {}), std::nullopt);
    EXPECT_EQ(load_watchlist(env, seed).symbols, Symbols{});
    // Without a state folder to be found, the config's list and nothing to save into.
    EXPECT_EQ(load_watchlist(XdgEnv{}, seed).symbols, seed);
    // A save with no folder to write into has to report an error rather than pass as done; its
    // wording is left open here.
    EXPECT_NE(save_watchlist(XdgEnv{}, {"A"}), std::nullopt);
}

// Damage is judged line by line: a bad line costs that line and a note, while the good lines
// around it are kept in order.
TEST(WatchlistStore, ACorruptFileGivesWhatCanBeReadAndSaysWhatWasSkipped) {
    test::TempDir dir;
    XdgEnv env;
    env.state_home = dir.path();
    // This save is made for the folder it creates, since the stream below would not create a
    // missing one.
    ASSERT_EQ(save_watchlist(env, {"A"}), std::nullopt);
    const std::string path = dir / "tapewatcher/watchlist";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "GOOD\n\x1b]0;x\x07\nTWO WORDS\nALSO\xff\n\nLAST";
    const LoadedWatchlist loaded = load_watchlist(env, Symbols{"SEED"});
    EXPECT_EQ(loaded.symbols, (Symbols{"GOOD", "LAST"}));
    const std::string at = "watchlist " + path + ": ";
    // The notes come in line order, each with the file's path in front, and one closing note tells
    // when the skipped lines leave the file.
    EXPECT_EQ(loaded.notes, (Symbols{at + "line 2: a control character, skipped", at + "line 3: a blank, skipped",
                                     at + "line 4: not UTF-8, skipped",
                                     at + "the skipped lines are dropped from the file at the next pin or unpin"}));
    // Not a file: said, and the list starts empty rather than from the seed.
    std::filesystem::remove(path);
    // A folder at the file's path is something that exists but cannot be read as a list, which is
    // a different case from no file at all.
    std::filesystem::create_directory(path);
    const LoadedWatchlist folder = load_watchlist(env, Symbols{"SEED"});
    EXPECT_EQ(folder.symbols, Symbols{});
    EXPECT_EQ(folder.notes, Symbols{at + "not a regular file; starting without it, and pins are not kept"});
    // not_kept holds the reason why pins are not saved. It is set when the file was not read at
    // all, and stays nullopt after a partial read, as the check on the first load shows.
    EXPECT_EQ(folder.not_kept, at + "not read, so pins are not kept in it");
    EXPECT_EQ(loaded.not_kept, std::nullopt) << "a file read in part is saved, without the lines skipped";
}

// The link points to a readable file with a valid line, so following it would put SECRET in the
// list instead of failing in some other way.
TEST(WatchlistStore, ALinkIsNeverFollowed) {
    test::TempDir dir;
    XdgEnv env;
    env.state_home = dir.path();
    ASSERT_EQ(save_watchlist(env, {"A"}), std::nullopt);
    const std::string path = dir / "tapewatcher/watchlist";
    std::ofstream(dir / "elsewhere") << "SECRET\n";
    std::filesystem::remove(path);
    std::filesystem::create_symlink(dir / "elsewhere", path);
    const LoadedWatchlist loaded = load_watchlist(env, std::nullopt);
    EXPECT_EQ(loaded.symbols, Symbols{});
    // The text in brackets is the system's own for ELOOP, the error that opening a link gives when
    // links are refused.
    EXPECT_EQ(loaded.notes, Symbols{"watchlist " + path +
                                    ": cannot be read (Too many levels of symbolic links); starting without it, "
                                    "and pins are not kept"});
    // The client saves nothing over a list it did not read (the real binary's road is in the e2e tests).
    EXPECT_EQ(loaded.not_kept, "watchlist " + path + ": not read, so pins are not kept in it");
    // Giving a seed must not turn an unreadable file into a fresh start: the reason is the same
    // with and without one.
    EXPECT_EQ(load_watchlist(env, Symbols{"SEED"}).not_kept, loaded.not_kept) << "nor seeds it from the config";
}

// A change is applied to what the file holds at that moment, not to the client's own list, which
// may be out of date. The client's list counts only when there is no file.
TEST(WatchlistStore, APinOrUnpinChangesTheFileAsItIsNowByThatOneSymbol) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: no file
        Symbols mine;                     // this client's list before the change
        // The pair is a symbol and a flag: true pins it, false unpins it.
        PinChange change;
        std::string after;
    };
    // In the first case the file has A and OTHER while the client knows only A. Writing the
    // client's list plus B would lose OTHER; changing the file gives A, OTHER, B. In the SEED case
    // there is no file, so the client's list is the base and X is added to it.
    const Case cases[] = {
        {"a pin keeps what another client pinned", "A\nOTHER\n", {"A"}, {"B", true}, "A\nOTHER\nB\n"},
        {"a pin the file already has", "A\nB\n", {"A"}, {"B", true}, "A\nB\n"},
        {"an unpin of what another client pinned", "A\nOTHER\n", {"A", "OTHER"}, {"OTHER", false}, "A\n"},
        {"an unpin keeps another client's pin", "A\nOTHER\n", {"A"}, {"A", false}, "OTHER\n"},
        {"an unpin another client made already", "A\n", {"A", "GONE"}, {"GONE", false}, "A\n"},
        {"no file: the pin joins this client's list", std::nullopt, {"SEED"}, {"X", true}, "SEED\nX\n"},
        {"no file: the unpin leaves this client's list", std::nullopt, {"S", "X"}, {"X", false}, "S\n"},
        {"lines skipped in the file are dropped", "A\nTWO WORDS\n", {"A"}, {"B", true}, "A\nB\n"},
    };
    // Each case gets a folder of its own, so no file or lock is carried over from the case before.
    for (const Case& c : cases) {
        test::TempDir dir;
        XdgEnv env;
        env.state_home = dir.path();
        const std::string path = dir / "tapewatcher/watchlist";
        // Without a file the folder is not made either, so those cases also check that the change
        // creates it.
        if (c.file) {
            std::filesystem::create_directories(dir / "tapewatcher");
            std::ofstream(path, std::ios::binary) << *c.file;
        }
        EXPECT_EQ(apply_pin_change(env, c.change, c.mine), std::nullopt) << c.name;
        EXPECT_EQ(test::read_file(path), c.after) << c.name;
        // The lock is a separate file beside the list, is still there after the change, and is
        // readable by its owner alone.
        EXPECT_EQ(test::mode_of(dir / "tapewatcher/watchlist.lock"), 0600u) << c.name << ": the lock file";
    }
}

TEST(WatchlistStore, AChangeNeverWritesOverWhatWasNotRead) {
    test::TempDir dir;
    XdgEnv env;
    env.state_home = dir.path();
    std::filesystem::create_directories(dir / "tapewatcher");
    const std::string path = dir / "tapewatcher/watchlist";
    std::ofstream(dir / "elsewhere") << "SECRET\n";
    std::filesystem::create_symlink(dir / "elsewhere", path);
    // The error is the same text that a load gives as not_kept, so both ways tell the user the
    // same thing.
    EXPECT_EQ(apply_pin_change(env, {"A", true}, {}), "watchlist " + path + ": not read, so pins are not kept in it");
    // Two kinds of damage are ruled out: replacing the link by a new file, and writing through it
    // into the target.
    EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the link stays";
    EXPECT_EQ(test::read_file(dir / "elsewhere"), "SECRET\n") << "and its target";
    EXPECT_NE(apply_pin_change(XdgEnv{}, {"A", true}, {}), std::nullopt) << "no state folder";
}

// pin_change compares two lists and gives a change when they differ by exactly one symbol added or
// removed. From A to B is two changes, one out and one in, so it gives nullopt, as do equal lists
// and two pins at once.
TEST(WatchlistStore, TheChangeIsTheOneSymbolBetweenTwoLists) {
    struct Case {
        Symbols before, after;
        std::optional<std::string> symbol;
        bool pinned;
    };
    const Case cases[] = {
        {{}, {"A"}, "A", true},
        {{"A", "B"}, {"A", "B", "C"}, "C", true},
        {{"A", "B", "C"}, {"A", "C"}, "B", false},
        {{"A"}, {}, "A", false},
        {{"A"}, {"A"}, std::nullopt, false},
        {{"A"}, {"B"}, std::nullopt, false},
        {{}, {"A", "B"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto change = pin_change(c.before, c.after);
        ASSERT_EQ(change.has_value(), c.symbol.has_value()) << ::testing::PrintToString(c.after);
        // Both are nullopt here, so there is nothing more to compare, and the pinned value in the
        // table has no meaning.
        if (!change) continue;
        EXPECT_EQ(change->symbol, *c.symbol);
        EXPECT_EQ(change->pinned, c.pinned) << change->symbol;
    }
}

// Clients on one state folder, as separate processes, each pinning its own symbols and unpinning
// some of them while the others do the same: the file ends with every pin still pinned.
TEST(WatchlistStore, ClientsPinningAtOnceLoseNoPin) {
    test::TempDir dir;
    XdgEnv env;
    env.state_home = dir.path();
    constexpr int CLIENTS = 4;
    constexpr int PINS = 40;
    // The client's number is part of the name, as in C2S5, so no two clients ever touch the same
    // symbol and the expected end does not depend on timing.
    const auto symbol = [](int client, int i) { return "C" + std::to_string(client) + "S" + std::to_string(i); };
    EXPECT_TRUE(test::in_processes(CLIENTS, [&](int client) {
        Symbols mine;
        int status = 0;
        // Every third symbol, from 0 to 39, is unpinned right after its pin. That is 14 of 40, so
        // each client leaves 26 and the four together 104.
        for (int i = 0; i < PINS; ++i) {
            mine.push_back(symbol(client, i));
            // A returned text means the change failed. The status then stays 1 to the end, and is
            // how the process reports it to the test.
            if (apply_pin_change(env, {mine.back(), true}, mine)) status = 1;
            if (i % 3 != 0) continue;
            if (apply_pin_change(env, {mine.back(), false}, mine)) status = 1;
            mine.pop_back();
        }
        return status;
    })) << "a change failed";
    const LoadedWatchlist loaded = load_watchlist(env, std::nullopt);
    EXPECT_TRUE(loaded.notes.empty());
    Symbols expected;
    for (int client = 0; client < CLIENTS; ++client)
        for (int i = 0; i < PINS; ++i)
            if (i % 3 != 0) expected.push_back(symbol(client, i));
    Symbols got = loaded.symbols;
    // The order in the file depends on how the processes took turns, so both lists are sorted. A
    // lost, doubled or wrongly kept symbol still makes them differ.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace tw
