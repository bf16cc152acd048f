#pragma once
// The feed's transports, as the log's lines and the recording's records name them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw {

enum class Transport : std::uint8_t { Ws, Quic };

inline constexpr std::size_t TRANSPORT_COUNT = 2;

// "ws" or "quic": the first word of the log's lines and a record's "feed".
constexpr std::string_view transport_name(Transport transport) {
    switch (transport) {
        case Transport::Ws: return "ws";
        case Transport::Quic: return "quic";
    }
    return "";
}

}  // namespace tw
