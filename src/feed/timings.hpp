#pragma once
// The timings both feeds share unless a test gives others.

#include <chrono>

namespace tw {

// The pause between the end of a connection attempt and the next one.
inline constexpr std::chrono::milliseconds RETRY_DELAY{5000};
// Nothing received for this long ends a connection, so that a dead peer shows as "Disconnected"
// within seconds.
inline constexpr std::chrono::milliseconds IDLE_LIMIT{9000};

}  // namespace tw
