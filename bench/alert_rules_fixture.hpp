#pragma once
// The six alert rules the alerts' benchmarks run (every kind, two sharing a move window's span), and
// the CPU time of the calling thread, which they measure with.

#include <ctime>

namespace tw::bench {

inline const char* const SIX_RULES = R"([[alert]]
kind = "new-high"
min_price = 1.0

[[alert]]
kind = "new-high"
sectors = ["Technology", "Energy"]
cooldown = "1m"

[[alert]]
kind = "rvol"
level = 5.0

[[alert]]
kind = "move"
percent = 5.0
within = "5m"
direction = "up"

[[alert]]
kind = "move"
percent = 3.0
within = "1m"
direction = "either"

[[alert]]
kind = "price"
symbols = ["A", "B", "C", "AB"]
level = 100.0
)";

inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace tw::bench
