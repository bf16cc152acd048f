// Each list's sort between runs: what a change keeps is what the next run starts from, a damaged file
// gives what can be read and says the rest, a link is never followed, and clients sharing the folder
// keep each other's sorts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../config/temp_dir.hpp"
#include "app/sort_store.hpp"

namespace tw::sort_store_test {
namespace {

using Lines = std::vector<std::string>;

TEST(SortStore, AChangeIsTheNextRunsSortAndTheOwnOrderDropsTheLine) {
    test::TempDir dir;
    XdgEnv env;
    // The folder comes from this XdgEnv and not from the process's own environment, so the test
    // stays inside its temporary directory.
    env.state_home = dir / "state";
    EXPECT_EQ(load_sorts(env).sorts, ListSorts{}) << "no file yet";
    EXPECT_TRUE(load_sorts(env).notes.empty());
    // Nothing returned means the change was kept; otherwise the text says why it was not. Folders
    // that are missing are made on the way.
    ASSERT_EQ(apply_sort_change(env, "Gainers", ListSort{"rvol", false}), std::nullopt);
    ASSERT_EQ(apply_sort_change(env, "watchlist", ListSort{"sym", true}), std::nullopt);
    const std::string path = dir / "state/tapewatcher/sorts";
    EXPECT_EQ(test::read_file(path), "Gainers\trvol\tdesc\nwatchlist\tsym\tasc\n");
    EXPECT_EQ(test::mode_of(path), 0600u);
    EXPECT_EQ(test::mode_of(dir / "state/tapewatcher/sorts.lock"), 0600u) << "the lock file";
    EXPECT_EQ(load_sorts(env).sorts, (ListSorts{{"Gainers", {"rvol", false}}, {"watchlist", {"sym", true}}}));
    ASSERT_EQ(apply_sort_change(env, "Gainers", std::nullopt), std::nullopt);
    EXPECT_EQ(test::read_file(path), "watchlist\tsym\tasc\n") << "back in its own order, the list has no line";
    EXPECT_EQ(load_sorts(XdgEnv{}).sorts, ListSorts{}) << "no state folder to be found";
    // Without a folder loading just gives no sorts, but a change has to say that it was not kept.
    EXPECT_NE(apply_sort_change(XdgEnv{}, "Gainers", ListSort{"vol", false}), std::nullopt);
}

TEST(SortStore, ACorruptFileGivesWhatCanBeReadAndSaysWhatWasSkipped) {
    // A carriage return at a line's end, an empty line and a missing last newline are accepted
    // without a note. A bad line costs only itself: after the unknown column nope, the Gaps line
    // still loads. Two lines for one list give no note either, and the later one wins: Volume ends
    // as chg descending.
    const struct {
        const char* text;
        ListSorts sorts;
        Lines skipped;  // after "line N: ", before ", skipped"
    } cases[] = {
        {"Volume\tvol\tasc\r\n\nAH\tprev\tdesc\n", {{"Volume", {"vol", true}}, {"AH", {"prev", false}}}, {}},
        {"Volume\tvol\n", {}, {"line 1: not a list's name, a column and asc or desc apart by tabs"}},
        {"Volume\tvol\tasc\textra\n", {}, {"line 1: not a list's name, a column and asc or desc apart by tabs"}},
        {"Volume\tnope\tasc\nGaps\tgap\tdesc", {{"Gaps", {"gap", false}}}, {"line 1: no column sorts by that field"}},
        {"Volume\tvol\tup\n", {}, {"line 1: the direction must be asc or desc"}},
        {"\tvol\tasc\nA\x1b]0;x\x07\tvol\tasc\n",
         {},
         {"line 1: a list's name must be a text without control characters",
          "line 2: a list's name must be a text without control characters"}},
        {"Volume\tvol\tasc\nVolume\tchg\tdesc\n", {{"Volume", {"chg", false}}}, {}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        XdgEnv env;
        env.state_home = dir.path();
        std::filesystem::create_directories(dir / "tapewatcher");
        const std::string path = dir / "tapewatcher/sorts";
        // The temporary stream closes at the end of this statement, so the text is written out
        // before load_sorts reads the file.
        std::ofstream(path, std::ios::binary) << c.text;
        const LoadedSorts loaded = load_sorts(env);
        EXPECT_EQ(loaded.sorts, c.sorts) << c.text;
        Lines notes;
        for (const std::string& s : c.skipped) notes.push_back("sorts " + path + ": " + s + ", skipped");
        if (!notes.empty())
            notes.push_back("sorts " + path + ": the skipped lines are dropped from the file at the next sort");
        EXPECT_EQ(loaded.notes, notes) << c.text;
        // Skipped lines do not stop later sorts from being kept, unlike a path that is not a
        // regular file.
        EXPECT_EQ(loaded.not_kept, std::nullopt) << c.text;
    }
}

TEST(SortStore, WhatIsNotAFileIsNeverReadNorWrittenOver) {
    for (const bool link : {true, false}) {
        test::TempDir dir;
        XdgEnv env;
        env.state_home = dir.path();
        std::filesystem::create_directories(dir / "tapewatcher");
        const std::string path = dir / "tapewatcher/sorts";
        // A valid line, so that following the link would show up as a sort of Volume.
        std::ofstream(dir / "elsewhere") << "Volume\tvol\tasc\n";
        if (link)
            std::filesystem::create_symlink(dir / "elsewhere", path);
        else
            std::filesystem::create_directory(path);
        const LoadedSorts loaded = load_sorts(env);
        EXPECT_EQ(loaded.sorts, ListSorts{}) << link;
        const std::string at = "sorts " + path + ": ";
        // The text in brackets is the system's for ELOOP, the error that open() with O_NOFOLLOW
        // gives for a symbolic link.
        EXPECT_EQ(loaded.notes, Lines{link ? at + "cannot be read (Too many levels of symbolic links); starting "
                                                  "without it, and sorts are not kept"
                                           : at + "not a regular file; starting without it, and sorts are not kept"});
        EXPECT_EQ(loaded.not_kept, at + "not read, so sorts are not kept in it");
        // The change is refused in the same words the load gave.
        EXPECT_EQ(apply_sort_change(env, "Volume", ListSort{"chg", false}), loaded.not_kept);
        EXPECT_EQ(test::read_file(dir / "elsewhere"), "Volume\tvol\tasc\n") << "the link's target is left as it was";
        // The path must still be the link or the folder it was, not a fresh file put in its place.
        EXPECT_EQ(link ? std::filesystem::is_symlink(path) : std::filesystem::is_directory(path), true);
    }
}

// Clients on one state folder, as separate processes, each sorting lists of its own while the others do:
// the file ends with every client's last sort of every list.
TEST(SortStore, ClientsSortingAtOnceLoseNoSort) {
    test::TempDir dir;
    XdgEnv env;
    env.state_home = dir.path();
    constexpr int CLIENTS = 4;
    constexpr int CHANGES = 30;
    EXPECT_TRUE(test::in_processes(CLIENTS, [&](int client) {
        // Failure goes back as the process's status, since an EXPECT that fails in a child process
        // would not be counted in the parent.
        int status = 0;
        for (int i = 0; i < CHANGES; ++i) {
            const std::string list = "C" + std::to_string(client) + "L" + std::to_string(i % 5);
            if (apply_sort_change(env, list, ListSort{i % 2 ? "vol" : "chg", i % 3 == 0})) status = 1;
        }
        return status;
    })) << "a change failed";
    // Changes 25 to 29 are the last for a client's lists L0 to L4, one each: i = 27 leaves L2 on
    // vol ascending, i = 28 leaves L3 on chg descending. No two clients share a list, so the
    // result does not depend on which of them writes first.
    ListSorts expected;
    for (int client = 0; client < CLIENTS; ++client)
        for (int i = CHANGES - 5; i < CHANGES; ++i)
            expected["C" + std::to_string(client) + "L" + std::to_string(i % 5)] =
                ListSort{i % 2 ? "vol" : "chg", i % 3 == 0};
    const LoadedSorts loaded = load_sorts(env);
    EXPECT_TRUE(loaded.notes.empty());
    EXPECT_EQ(loaded.sorts, expected);
}

}  // namespace
}  // namespace tw::sort_store_test
