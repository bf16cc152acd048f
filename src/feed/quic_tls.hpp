#pragma once
// The TLS side of one QUIC connection: a GnuTLS client session wired to
// ngtcp2's crypto helper. Internal to the QUIC transport.

#include <optional>
#include <string>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "feed/quic_transport.hpp"

namespace tw {

struct QuicTlsSession {
    QuicTlsSession() = default;
    QuicTlsSession(const QuicTlsSession&) = delete;
    QuicTlsSession& operator=(const QuicTlsSession&) = delete;
    ~QuicTlsSession();

    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
};

// TLS 1.3 only, verified against the system trust store for server_name,
// SNI for host names only (not IP literals), ALPN "quorvalen-scanner" only.
// `ref` ties the session to its ngtcp2 connection and must outlive it.
std::optional<QuicError> start_tls_session(QuicTlsSession& tls, const std::string& server_name,
                                           ngtcp2_crypto_conn_ref* ref);

// The crypto helper completes a handshake in which the server chose no
// protocol at all: true only when it chose ours.
bool selected_our_protocol(const QuicTlsSession& tls);

}  // namespace tw
