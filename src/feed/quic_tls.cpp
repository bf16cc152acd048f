// The TLS client session of a QUIC connection.

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>
#include <string_view>

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "base/ip_literal.hpp"
#include "feed/quic_tls.hpp"

namespace tw {
namespace {

// TLS 1.3 only, as QUIC requires; QUIC forbids the middlebox compatibility mode.
constexpr const char* TLS_PRIORITY = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

QuicError tls_failed(std::string_view what, int rv) {
    return QuicError{"TLS setup failed: " + std::string(what) + ": " + gnutls_strerror(rv)};
}

}  // namespace

// The session goes first because it holds a pointer to the credentials, not a copy. The null
// checks cover a setup that stopped partway.
QuicTlsSession::~QuicTlsSession() {
    if (session != nullptr) gnutls_deinit(session);
    if (credentials != nullptr) gnutls_certificate_free_credentials(credentials);
}

// Builds the session in place and returns nullopt on success. An early return frees nothing
// itself: whatever was already allocated stays in `tls` for its destructor.
std::optional<QuicError> start_tls_session(QuicTlsSession& tls, const std::string& server_name,
                                           ngtcp2_crypto_conn_ref* ref) {
    if (int rv = gnutls_certificate_allocate_credentials(&tls.credentials); rv < 0) {
        tls.credentials = nullptr;
        return tls_failed("credentials", rv);
    }
    // On success this returns the number of certificates loaded, so only a negative value is an
    // error.
    if (int rv = gnutls_certificate_set_x509_system_trust(tls.credentials); rv < 0)
        return tls_failed("system trust store", rv);
    if (int rv = gnutls_init(&tls.session, GNUTLS_CLIENT); rv < 0) {
        tls.session = nullptr;
        return tls_failed("session", rv);
    }
    if (ngtcp2_crypto_gnutls_configure_client_session(tls.session) != 0)
        return QuicError{"TLS setup failed: QUIC session hooks"};
    if (int rv = gnutls_priority_set_direct(tls.session, TLS_PRIORITY, nullptr); rv < 0)
        return tls_failed("priorities", rv);
    if (int rv = gnutls_credentials_set(tls.session, GNUTLS_CRD_CERTIFICATE, tls.credentials); rv < 0)
        return tls_failed("credentials", rv);
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(QUIC_ALPN.data())),
                        static_cast<unsigned>(QUIC_ALPN.size())};
    // Mandatory makes the handshake fail when the server shares no protocol with us, instead of
    // going on without one.
    if (int rv = gnutls_alpn_set_protocols(tls.session, &alpn, 1, GNUTLS_ALPN_MANDATORY); rv < 0)
        return tls_failed("application protocol", rv);
    if (!is_ip_literal(server_name)) {
        if (int rv = gnutls_server_name_set(tls.session, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
            rv < 0)
            return tls_failed("server name", rv);
    }
    // GnuTLS keeps this pointer and checks the certificate during the handshake, so the caller's
    // `server_name` must outlive the session unchanged.
    gnutls_session_set_verify_cert(tls.session, server_name.c_str(), 0);
    // The ngtcp2 hooks find the connection through this pointer, so `ref` must also stay valid.
    gnutls_session_set_ptr(tls.session, ref);
    return std::nullopt;
}

// False as well when no protocol has been negotiated.
bool selected_our_protocol(const QuicTlsSession& tls) {
    gnutls_datum_t selected{};
    return gnutls_alpn_get_selected_protocol(tls.session, &selected) == 0 &&
           std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) == QUIC_ALPN;
}

}  // namespace tw
