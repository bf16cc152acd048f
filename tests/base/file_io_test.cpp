// The whole write and the capped read of the program's own files, on real descriptors: a pipe that takes
// a write in parts, a full disk, a FIFO, a link, a file past the cap.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../config/temp_dir.hpp"
#include "base/file_io.hpp"

namespace {

using tw::CappedRead;
using tw::Links;
using tw::Longer;

using Folder = tw::test::TempDir;

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A pipe takes at most its buffer at a time: a write larger than that goes out in parts, all of them.
TEST(WriteAll, WritesEveryByteThroughShortWrites) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string bytes(1 << 20, 'x');
    for (std::size_t i = 0; i < bytes.size(); i += 4093) bytes[i] = static_cast<char>('a' + i % 26);
    std::string received;
    std::thread reader([&] {
        char buffer[8192];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    });
    EXPECT_EQ(tw::write_all(fds[1], bytes), std::nullopt);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, bytes);
}

TEST(WriteAll, NamesTheErrorOfTheWriteThatFailed) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(tw::write_all(full, "line\n"), ENOSPC);
    ::close(full);
    EXPECT_EQ(tw::write_all(full, "line\n"), EBADF);
    EXPECT_EQ(tw::write_all(full, ""), std::nullopt);
}

TEST(CappedRead, ReadsARegularFileWholeWithItsMode) {
    const Folder dir;
    put(dir / "f", "a\nb\n");
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0640), 0);
    const CappedRead read = tw::read_capped_file(dir / "f", 16, Longer::Refuse, Links::Follow);
    EXPECT_EQ(read.fault, CappedRead::Fault::None);
    EXPECT_EQ(read.text, "a\nb\n");
    EXPECT_FALSE(read.longer);
    EXPECT_EQ(read.mode, 0640U);
}

// A file of the cap is whole; one byte more is refused unread, or cut to the cap.
TEST(CappedRead, AFileLongerThanTheCapIsRefusedOrCut) {
    const Folder dir;
    put(dir / "exact", std::string(16, 'e'));
    put(dir / "longer", std::string(16, 'l') + "X");
    const CappedRead exact = tw::read_capped_file(dir / "exact", 16, Longer::Refuse, Links::Follow);
    EXPECT_FALSE(exact.longer);
    EXPECT_EQ(exact.text, std::string(16, 'e'));
    const CappedRead refused = tw::read_capped_file(dir / "longer", 16, Longer::Refuse, Links::Follow);
    EXPECT_EQ(refused.fault, CappedRead::Fault::None);
    EXPECT_TRUE(refused.longer);
    EXPECT_EQ(refused.text, "");
    const CappedRead cut = tw::read_capped_file(dir / "longer", 16, Longer::Cut, Links::Follow);
    EXPECT_TRUE(cut.longer);
    EXPECT_EQ(cut.text, std::string(16, 'l'));
}

// A file that grows past the cap after its size was taken (here: one the size does not tell, /proc's)
// is caught while it is read.
TEST(CappedRead, TheCapHoldsWhereTheSizeSaysNothing) {
    const CappedRead refused = tw::read_capped_file("/proc/self/maps", 8, Longer::Refuse, Links::Follow);
    if (refused.fault != CappedRead::Fault::None) GTEST_SKIP() << "no /proc";
    EXPECT_TRUE(refused.longer);
    EXPECT_EQ(refused.text, "");
    const CappedRead cut = tw::read_capped_file("/proc/self/maps", 8, Longer::Cut, Links::Follow);
    EXPECT_TRUE(cut.longer);
    EXPECT_EQ(cut.text.size(), 8U);
}

TEST(CappedRead, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
    const Folder dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    for (const std::string name : {"fifo", "folder"}) {
        const CappedRead read = tw::read_capped_file(dir / name, 16, Longer::Refuse, Links::Follow);
        EXPECT_EQ(read.fault, CappedRead::Fault::NotRegular) << name;
    }
    const CappedRead missing = tw::read_capped_file(dir / "missing", 16, Longer::Refuse, Links::Follow);
    EXPECT_EQ(missing.fault, CappedRead::Fault::Open);
    EXPECT_EQ(missing.error, ENOENT);
}

TEST(CappedRead, ALinkIsFollowedOnlyWhenAllowed) {
    const Folder dir;
    put(dir / "target", "t");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(tw::read_capped_file(dir / "link", 16, Longer::Cut, Links::Follow).text, "t");
    const CappedRead refused = tw::read_capped_file(dir / "link", 16, Longer::Cut, Links::Refuse);
    EXPECT_EQ(refused.fault, CappedRead::Fault::Open);
    EXPECT_EQ(refused.error, ELOOP);
}

}  // namespace
