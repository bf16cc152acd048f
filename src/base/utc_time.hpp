#pragma once
// A time as the program's files write it: RFC 3339 in UTC, "2026-12-30T01:02:03.456Z" (the connection
// log, the alert log and command) or with microseconds (the recording's header).

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace tw {

// `decimals` digits of the second, 3 or 6. A time before 1970 counts back from the second before it.
inline std::string rfc3339(std::chrono::system_clock::time_point time, int decimals = 3) {
    const long long per_second = decimals == 6 ? 1'000'000 : 1000;
    const auto since = time.time_since_epoch();
    const long long count = decimals == 6 ? std::chrono::duration_cast<std::chrono::microseconds>(since).count()
                                          : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    const long long seconds = count >= 0 ? count / per_second : (count - (per_second - 1)) / per_second;
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%0*lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, decimals == 6 ? 6 : 3,
                  count - seconds * per_second);
    return text;
}

}  // namespace tw
