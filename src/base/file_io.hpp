#pragma once
// The two loops around read(2) and write(2) that the program's own files need: a whole write to a
// blocking descriptor (the logs, the recording, the state files), and the read of a small regular file
// that is never trusted to be small (the config file, the watchlist).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

// Writes every byte of `bytes` to a blocking descriptor, again after a signal and after a short write.
// Nothing when all went out; otherwise the errno of the write that failed, or 0 when a write took no byte.
inline std::optional<int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// What a file longer than the cap gives: nothing (it is refused, unread when its size says so already), or
// its first `cap` bytes.
enum class Longer : std::uint8_t { Refuse, Cut };

// Whether a link in the file's place is followed, or refused (the open fails with ELOOP).
enum class Links : std::uint8_t { Follow, Refuse };

struct CappedRead {
    enum class Fault : std::uint8_t { None, Open, Stat, NotRegular, Read };
    Fault fault = Fault::None;
    int error = 0;        // the errno of the open, fstat or read that failed
    std::string text;     // what was read; after a failed read, what came before it
    bool longer = false;  // the file holds more than the cap (Cut: `text` is its first `cap` bytes)
    unsigned mode = 0;    // the file's permission bits, once fstat told them
};

// Reads the regular file at `path`, at most `cap` bytes of it. Never blocks: a FIFO opens at once and is
// refused as not a regular file. The descriptor is closed before it returns, whichever way.
inline CappedRead read_capped_file(const std::string& path, std::size_t cap, Longer longer, Links links) {
    CappedRead out;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    const auto fail = [&](CappedRead::Fault fault, int error) {
        out.fault = fault;
        out.error = error;
        if (fd >= 0) ::close(fd);
        return std::move(out);
    };
    if (fd < 0) return fail(CappedRead::Fault::Open, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(CappedRead::Fault::Stat, errno);
    out.mode = static_cast<unsigned>(st.st_mode & 07777);
    if (!S_ISREG(st.st_mode)) return fail(CappedRead::Fault::NotRegular, 0);
    if (longer == Longer::Refuse && static_cast<std::uint64_t>(st.st_size) > cap) {
        out.longer = true;
        ::close(fd);
        return out;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(CappedRead::Fault::Read, errno);
        if (n == 0) break;
        out.text.append(buffer, static_cast<std::size_t>(n));
        if (out.text.size() > cap) {
            out.longer = true;
            if (longer == Longer::Refuse)
                out.text.clear();
            else
                out.text.resize(cap);
            break;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace tw
