// The watchlist between runs: what is saved is what the next run starts from; a damaged file gives
// what can be read and says the rest.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../config/temp_dir.hpp"
#include "app/watchlist_store.hpp"

namespace tw {
namespace {

using Symbols = std::vector<std::string>;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WatchlistStore, ASavedListIsTheNextRunsAndTheConfigOnlySeedsIt) {
    test::TempDir dir;
    XdgEnv env;
    env.state_home = dir / "state";
    const Symbols seed = {"FROM", "CONFIG"};
    // No file yet: the config's list.
    LoadedWatchlist first = load_watchlist(env, seed);
    EXPECT_EQ(first.symbols, seed);
    EXPECT_TRUE(first.notes.empty());
    ASSERT_EQ(save_watchlist(env, {"AAPL", "BRK.B"}), std::nullopt);
    const std::string path = dir / "state/tapewatcher/watchlist";
    EXPECT_EQ(slurp(path), "AAPL\nBRK.B\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The next run: the file's list, the config's no more; an emptied list stays empty.
    EXPECT_EQ(load_watchlist(env, seed).symbols, (Symbols{"AAPL", "BRK.B"}));
    ASSERT_EQ(save_watchlist(env, {}), std::nullopt);
    EXPECT_EQ(load_watchlist(env, seed).symbols, Symbols{});
    // Without a state folder to be found, the config's list and nothing to save into.
    EXPECT_EQ(load_watchlist(XdgEnv{}, seed).symbols, seed);
    EXPECT_NE(save_watchlist(XdgEnv{}, {"A"}), std::nullopt);
}

TEST(WatchlistStore, ACorruptFileGivesWhatCanBeReadAndSaysWhatWasSkipped) {
    test::TempDir dir;
    XdgEnv env;
    env.state_home = dir.path();
    ASSERT_EQ(save_watchlist(env, {"A"}), std::nullopt);
    const std::string path = dir / "tapewatcher/watchlist";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "GOOD\n\x1b]0;x\x07\nTWO WORDS\nALSO\xff\n\nLAST";
    const LoadedWatchlist loaded = load_watchlist(env, Symbols{"SEED"});
    EXPECT_EQ(loaded.symbols, (Symbols{"GOOD", "LAST"}));
    const std::string at = "watchlist " + path + ": ";
    EXPECT_EQ(loaded.notes, (Symbols{at + "line 2: a control character, skipped", at + "line 3: a blank, skipped",
                                     at + "line 4: not UTF-8, skipped",
                                     at + "the skipped lines are dropped from the file at the next pin or unpin"}));
    // Not a file: said, and the list starts empty rather than from the seed.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    const LoadedWatchlist folder = load_watchlist(env, Symbols{"SEED"});
    EXPECT_EQ(folder.symbols, Symbols{});
    EXPECT_EQ(folder.notes, Symbols{at + "not a regular file; starting without it, and pins are not kept"});
    EXPECT_EQ(folder.not_kept, at + "not read, so pins are not kept in it");
    EXPECT_EQ(loaded.not_kept, std::nullopt) << "a file read in part is saved, without the lines skipped";
}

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
    EXPECT_EQ(loaded.notes, Symbols{"watchlist " + path +
                                    ": cannot be read (Too many levels of symbolic links); starting without it, "
                                    "and pins are not kept"});
    // The client saves nothing over a list it did not read (the real binary's road is in the e2e tests).
    EXPECT_EQ(loaded.not_kept, "watchlist " + path + ": not read, so pins are not kept in it");
    EXPECT_EQ(load_watchlist(env, Symbols{"SEED"}).not_kept, loaded.not_kept) << "nor seeds it from the config";
}

}  // namespace
}  // namespace tw
