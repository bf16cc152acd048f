/*
 * Writes files into temporary folders and checks what lands there: the text, the modes and the
 * names left behind. Both functions under test return std::nullopt on success and a message on
 * failure, so each call is compared with one or the other. write_state_file chooses the folder
 * from an XdgEnv and makes it if needed, while write_file_atomically takes a folder that must
 * already exist.
 */
#include "config/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace tw {
namespace {

using test::mode_of;

// Sorted because directory_iterator gives no fixed order. It also lists names that start with a
// dot, so a hidden leftover would show up.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StateFile, IsWrittenUnderTheStateFolderPrivately) {
    test::TempDir dir;
    XdgEnv env;
    env.state_home = dir / "state";  // missing: made with the folder below it
    env.home = "/nonexistent";
    ASSERT_EQ(write_state_file(env, "watchlist", "ABCD\nEFGH\n"), std::nullopt);
    const std::string folder = dir / "state/tapewatcher";
    EXPECT_EQ(test::read_file(folder + "/watchlist"), "ABCD\nEFGH\n");
    EXPECT_EQ(mode_of(folder + "/watchlist"), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(dir / "state"), 0700u);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"watchlist"}) << "no temporary file is left";
}

TEST(StateFile, DefaultsToLocalStateUnderHome) {
    test::TempDir dir;
    XdgEnv env;
    env.home = dir.path();
    // XDG paths must be absolute, so this one is passed over and HOME is used, although state_home
    // is set.
    env.state_home = "relative/ignored";
    ASSERT_EQ(write_state_file(env, "w", "x"), std::nullopt);
    EXPECT_EQ(test::read_file(dir / ".local/state/tapewatcher/w"), "x");
    EXPECT_EQ(write_state_file(XdgEnv{}, "w", "x"),
              "no folder for the program's state: neither XDG_STATE_HOME nor HOME is set");
}

// The new file takes the name's place whole: an old file, or a link planted at the name, is replaced
// and what the link pointed to is left alone; a file opened before keeps the old text.
TEST(StateFile, ReplacesWhatWasThereWhole) {
    test::TempDir dir;
    const std::string target = dir / "watchlist";
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next step.
    std::ofstream(target) << "OLD\n";
    ::chmod(target.c_str(), 0644);
    // Opened before the write, so it stays on the old file after the rename; a rewrite in place
    // would let it read NEW.
    std::ifstream reader(target);
    ASSERT_EQ(write_file_atomically(dir.path(), "watchlist", "NEW\n"), std::nullopt);
    EXPECT_EQ(test::read_file(target), "NEW\n");
    EXPECT_EQ(mode_of(target), 0600u);
    std::string old_line;
    std::getline(reader, old_line);
    EXPECT_EQ(old_line, "OLD") << "renamed over, not rewritten in place";

    const std::string elsewhere = dir / "elsewhere";
    std::ofstream(elsewhere) << "KEEP\n";
    ::unlink(target.c_str());
    ASSERT_EQ(::symlink(elsewhere.c_str(), target.c_str()), 0);
    ASSERT_EQ(write_file_atomically(dir.path(), "watchlist", ""), std::nullopt);
    // The content written was empty, so writing through the link would have emptied this file.
    EXPECT_EQ(test::read_file(elsewhere), "KEEP\n");
    EXPECT_EQ(test::read_file(target), "");
    EXPECT_EQ(mode_of(target), 0600u) << "a file now, not the link";
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "watchlist"}));
}

TEST(StateFile, LargeContentArrivesWhole) {
    test::TempDir dir;
    std::string content;
    // About 1.9 MB, more than one write call is sure to take. Every line differs, so a lost or
    // repeated piece cannot go unnoticed.
    for (int i = 0; i < 200000; ++i) content += "SYM" + std::to_string(i) + "\n";
    ASSERT_EQ(write_file_atomically(dir.path(), "big", content), std::nullopt);
    EXPECT_EQ(test::read_file(dir / "big"), content);
}

TEST(StateFile, FailuresSayWhyAndLeaveNothingBehind) {
    test::TempDir dir;
    std::ofstream(dir / "file") << "x";
    // A file where the folder would be: refused even for root, which no mode stops.
    EXPECT_EQ(write_file_atomically(dir / "file", "w", "x"),
              dir / "file/w: cannot make a temporary file: Not a directory");
    EXPECT_EQ(write_file_atomically(dir / "missing", "w", "x"),
              dir / "missing/w: cannot make a temporary file: No such file or directory");
    // A folder at the name: the rename fails after the temporary file was written, and it is removed.
    ASSERT_EQ(::mkdir((dir / "taken").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "taken/sub").c_str(), 0700), 0);
    EXPECT_EQ(write_file_atomically(dir.path(), "taken", "x"), dir / "taken: cannot replace: Is a directory");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "taken"}));

    XdgEnv env;
    // The parent is a regular file, so the folder cannot be made, and the message names state_home
    // itself, not the tapewatcher folder below it.
    env.state_home = dir / "file/state";
    EXPECT_EQ(write_state_file(env, "w", "x"), dir / "file/state: cannot make the folder: Not a directory");
    // An empty name, the two dot names and any name with a slash are refused, so the write cannot
    // land outside the given folder.
    for (const char* name : {"", ".", "..", "a/b", "../w"}) {
        EXPECT_EQ(write_file_atomically(dir.path(), name, "x"), "not a plain file name: " + std::string(name));
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "taken"}));
}

}  // namespace
}  // namespace tw
