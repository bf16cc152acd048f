/*
 * Reads a program's small text files from its state folder and replaces them whole, so that a
 * reader finds either the old content or the new. A read sorts the outcome into text, notes for
 * the user and a reason why nothing will be kept, and does not throw for a bad file. A write makes
 * the folder first, then goes through a temporary file and a rename; failures come back as text,
 * and nullopt means success. StateLock is separate: the write functions do not take it, so a
 * caller that reads, changes and writes back has to hold it across all three.
 */
#include "config/state_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.hpp"

namespace tw {

StateText read_state_text(const std::string& path, const std::string& named, std::size_t cap, std::string_view kept) {
    StateText out;
    // Never follows a link planted in the state folder.
    CappedRead file = read_capped_file(path, cap, Longer::Cut, Links::Refuse);
    const std::string not_kept = named + ": not read, so " + std::string(kept) + " are not kept in it";
    switch (file.fault) {
        case CappedRead::Fault::None: break;
        case CappedRead::Fault::Open:
            // A missing file is the normal first run: absent is set, with no note and no not_kept.
            if (file.error == ENOENT || file.error == ENOTDIR) {
                out.absent = true;
                return out;
            }
            out.notes.push_back(named + ": cannot be read (" + std::strerror(file.error) +
                                "); starting without it, and " + std::string(kept) + " are not kept");
            out.not_kept = not_kept;
            return out;
        case CappedRead::Fault::Stat:
        case CappedRead::Fault::NotRegular:
            out.notes.push_back(named + ": not a regular file; starting without it, and " + std::string(kept) +
                                " are not kept");
            out.not_kept = not_kept;
            return out;
        case CappedRead::Fault::Read:
            out.notes.push_back(named + ": read failed (" + std::strerror(file.error) + "); kept what came before");
            break;
    }
    // When the cap cut the text, its last line may be half a line, so everything after the last
    // newline goes: "ab\ncd" becomes "ab\n", and a cut text with no newline becomes empty.
    std::string& text = file.text;
    // Only whole lines.
    if (file.longer) text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    out.longer = file.longer;
    out.text = std::move(text);
    return out;
}

void note_skipped(std::vector<std::string>& notes, const std::string& named, const std::vector<std::string>& skipped,
                  bool longer, std::string_view longer_note, std::string_view dropped_when) {
    for (const std::string& line : skipped) {
        std::string note = named;
        note += ": ";
        note += line;
        note += ", skipped";
        notes.push_back(std::move(note));
    }
    if (longer) notes.push_back(named + ": " + std::string(longer_note));
    if (!notes.empty())
        notes.push_back(named + ": the skipped lines are dropped from the file " + std::string(dropped_when));
}

namespace {

std::string failure(const std::string& path, std::string_view what, int error) {
    return path + ": " + std::string(what) + ": " + std::strerror(error);
}

}  // namespace

// mkdir -p with mode 0700 for the folders it makes: state is nobody else's business.
std::optional<std::string> make_state_dirs(const std::string& dir) {
    // Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". The search starts at 1 so that
    // the leading slash does not yield an empty first part.
    for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string part = dir.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return failure(part, "cannot make the folder", errno);
        if (end == std::string::npos) break;
    }
    // EEXIST also comes back for a plain file of that name, so only this check proves that the
    // last part is a folder.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return failure(dir, "cannot make the folder", errno);
    if (!S_ISDIR(st.st_mode)) return failure(dir, "cannot make the folder", ENOTDIR);
    return std::nullopt;
}

std::optional<std::string> write_file_atomically(const std::string& dir, std::string_view name,
                                                 std::string_view content) {
    // The name is joined to dir, so a slash could lead out of the folder, and a NUL would cut the
    // path short in the system calls.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return "not a plain file name: " + std::string(name);
    const std::string target = dir + "/" + std::string(name);
    // A name that starts with a dot and ends in random letters: never the name of a state file.
    std::string temp = dir + "/." + std::string(name) + ".XXXXXX";
    // mkostemp writes the random letters over the X's in place, so it needs a writable buffer that
    // ends in NUL.
    std::vector<char> temp_buffer(temp.begin(), temp.end());
    temp_buffer.push_back('\0');
    const int fd = ::mkostemp(temp_buffer.data(), O_CLOEXEC);
    if (fd < 0) return failure(target, "cannot make a temporary file", errno);
    temp.assign(temp_buffer.data());
    // The error comes in as an argument, read from errno before close and unlink can change it.
    auto give_up = [&](std::string_view what, int error, bool close_fd) {
        if (close_fd) ::close(fd);
        ::unlink(temp.c_str());
        return failure(target, what, error);
    };
    // mkostemp makes it 0600 already; said again so that no other default can widen it.
    if (::fchmod(fd, 0600) != 0) return give_up("cannot set the mode", errno, true);
    if (const auto error = write_all(fd, content)) return give_up("cannot write", *error != 0 ? *error : EIO, true);
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // empty or partial file.
    if (::fsync(fd) != 0) return give_up("cannot flush to the disk", errno, true);
    if (::close(fd) != 0) return give_up("cannot write", errno, false);
    if (::rename(temp.c_str(), target.c_str()) != 0) return give_up("cannot replace", errno, false);
    // The rename itself lasts through a crash only once the folder is flushed. A failure from here
    // on is reported although the new content is already in place.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return failure(dir, "cannot open the folder to flush it", errno);
    const int synced = ::fsync(dir_fd);
    const int error = errno;
    ::close(dir_fd);
    if (synced != 0) return failure(dir, "cannot flush the folder to the disk", error);
    return std::nullopt;
}

std::optional<std::string> write_state_file(const XdgEnv& env, std::string_view name, std::string_view content) {
    const auto dir = state_dir(env);
    if (!dir) return std::string("no folder for the program's state: neither XDG_STATE_HOME nor HOME is set");
    if (auto error = make_state_dirs(*dir)) return error;
    return write_file_atomically(*dir, name, content);
}

StateLock::StateLock(const std::string& dir, std::string_view name) {
    const std::string path = dir + "/" + std::string(name);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        fault_ = path + ": cannot open the lock: " + std::strerror(errno);
        return;
    }
    // Waits until the other holder lets go; a signal can interrupt the wait, hence the retry.
    int locked = ::flock(fd_, LOCK_EX);
    while (locked != 0 && errno == EINTR) locked = ::flock(fd_, LOCK_EX);
    if (locked != 0) fault_ = path + ": cannot lock: " + std::strerror(errno);
}

StateLock::~StateLock() {
    // Closing the descriptor releases the lock; the lock file itself stays.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tw
