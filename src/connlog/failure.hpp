#pragma once
// How a connection attempt ended, as a kind with its details: the connection
// log's line, the hint on the line written at quitting, and any status shown
// come from the kind, never from the words.

#include <string>

namespace tw {

enum class FailureKind {
    Refused,          // nothing listens at the address
    NameNotFound,     // the host name does not exist
    TlsVerification,  // the server's certificate is not trusted for the host
    TlsHandshake,     // the TLS handshake failed otherwise
    HttpStatus,       // the WebSocket upgrade was answered with an HTTP status
    AuthRefused,      // the server refused the API key (QUIC's auth reply)
    NoProgress,       // a step waited on the server longer than its limit
    Idle,             // an open connection received nothing for the idle limit
    BadUrl,           // the URL cannot be read
    ProtocolError,    // the server sent what the protocol does not allow
    ClosedByServer,   // the server closed an open connection
    Network,          // any other failure of the network or the system (connection lost, say)
};

struct Failure {
    FailureKind kind = FailureKind::Network;
    // The log's words for it; outside text in them already went through log_safe.
    std::string text;
    int http_status = 0;  // for HttpStatus
};

}  // namespace tw
