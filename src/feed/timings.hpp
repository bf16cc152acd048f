#pragma once
// The feed's time limits, one set for every transport: the same name is the same promise.

#include <chrono>

namespace tw {

struct FeedTimings {
    // The pause between the end of a connection attempt and the next one.
    std::chrono::milliseconds retry_delay{5000};
    // Nothing received for this long ends a connection, so that a dead peer shows as "Disconnected"
    // within seconds: the WebSocket feed pings, and QUIC sends keep-alives, after a third of it
    // without a frame. QUIC holds every wait of an attempt to it too (the handshake, a stream to open,
    // the auth line to hand over, the auth reply, a started or awaited record): a wait with no
    // progress for this long ends the connection. The WebSocket feed also bounds a closing handshake
    // by it.
    std::chrono::milliseconds idle_limit{9000};
    // WebSocket: the lookup, the TCP connect, TLS and the upgrade, under one deadline.
    std::chrono::milliseconds connect_limit{30000};
    // QUIC: the idle timeout advertised to the server and enforced by the library.
    std::chrono::milliseconds quic_idle_timeout{10000};
};

}  // namespace tw
