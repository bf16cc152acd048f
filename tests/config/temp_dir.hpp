#pragma once
// A private folder for one test, removed with everything in it at the end.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tw::test {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tw-config-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole of a file, as bytes; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file's mode bits (permissions, setuid, setgid, sticky), not following a link; 0 when it is not there.
inline unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Runs `body(k)` for k = 0 .. count - 1, each in a child process of its own, all at once; a child exits with
// what its body returns. True when every child ended with 0.
template <class Body>
bool in_processes(int count, Body body) {
    std::vector<pid_t> children;
    bool all = true;
    for (int k = 0; k < count; ++k) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(body(k));
        if (pid < 0)
            all = false;
        else
            children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = -1;
        all = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all;
    }
    return all;
}

}  // namespace tw::test
