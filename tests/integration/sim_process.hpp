#pragma once
// Runs the scanner simulator as a child process for one test and stops it
// again; the listening address is read from the simulator's own stdout line.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tw::testing {

// Writes `text` to a fresh file under the system temp directory; removed by
// the destructor.
struct TempFile {
    explicit TempFile(const std::string& text, const std::string& suffix = ".txt");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path;
};

struct SimProcess {
    // Starts the simulator with WebSocket on 127.0.0.1:0 and QUIC off, plus
    // `extra_args`, and waits for its "ws listening on HOST:PORT" line.
    // Throws std::runtime_error when it does not come up.
    explicit SimProcess(const std::vector<std::string>& extra_args,
                        std::chrono::milliseconds startup_limit = std::chrono::seconds(20));
    // Starts the simulator with exactly `args` and waits for its
    // "<listener> listening on HOST:PORT" line ("ws" or "quic").
    SimProcess(const std::vector<std::string>& args, const std::string& listener,
               std::chrono::milliseconds startup_limit = std::chrono::seconds(20));
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    void stop();

    std::string ws_url(const std::string& path_and_query = "/api/ws/scanner", bool tls = false,
                       const std::string& host = "127.0.0.1") const;

    pid_t pid = -1;
    int stdout_fd = -1;
    unsigned short port = 0;
};

// Where the build put the simulator.
std::string sim_path();

}  // namespace tw::testing
