// Reading the QUIC URL, building the authentication line, checking UTF-8.

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/decimal.hpp"
#include "base/ip_literal.hpp"
#include "base/json_string.hpp"
#include "base/utf8.hpp"
#include "feed/quic_feed.hpp"

namespace tw {
namespace {

namespace ip = boost::asio::ip;

// A QUIC URL's port goes through the shared decimal reader: an optional "+", then
// decimal digits, the first fault winning ("99999x" is too large, not invalid).
std::variant<std::uint16_t, std::string> read_quic_port(std::string_view text) {
    const auto port = parse_decimal<std::uint16_t>(text, true);
    if (!port) return std::string(describe(port.fault));
    return port.value;
}

// A socket-address port: digits only, no sign.
std::optional<std::uint16_t> literal_port(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    auto port = read_quic_port(text);
    if (auto* value = std::get_if<std::uint16_t>(&port)) return *value;
    return std::nullopt;
}

// "A.B.C.D:PORT" or "[V6]:PORT" (optionally "[V6%SCOPE]:PORT"), taken without a lookup.
std::optional<QuicTarget> socket_address_literal(std::string_view rest) {
    if (!rest.empty() && rest.front() == '[') {
        // For "[::1]:443" the match is at 4: the address is the 3 characters from index 1, and the
        // port text starts at 6.
        auto close = rest.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        std::string inside(rest.substr(1, close - 1));
        auto port = literal_port(rest.substr(close + 2));
        if (!port) return std::nullopt;
        std::optional<std::uint32_t> scope;
        if (auto percent = inside.find('%'); percent != std::string::npos) {
            // Only a numeric scope counts: "fe80::1%2" gives scope 2 and leaves "fe80::1" for
            // read_ipv6, while "%eth0" makes the whole text no literal.
            const auto value = parse_decimal<std::uint32_t>(std::string_view(inside).substr(percent + 1), false);
            if (!value) return std::nullopt;
            scope = value.value;
            inside.resize(percent);
        }
        const auto bytes = read_ipv6(inside);
        if (!bytes) return std::nullopt;
        ip::address_v6 address(*bytes, scope.value_or(0));
        // The endpoint keeps the scope, but Asio would print it as "%2" after the address, and the
        // name to match against the certificate must not carry it.
        ip::address_v6 unscoped(*bytes);
        return QuicTarget{ip::udp::endpoint(address, *port), unscoped.to_string()};
    }
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string host(rest.substr(0, colon));
    auto port = literal_port(rest.substr(colon + 1));
    if (!port) return std::nullopt;
    const auto bytes = read_ipv4(host);
    if (!bytes) return std::nullopt;
    ip::address_v4 address(*bytes);
    return QuicTarget{ip::udp::endpoint(address, *port), address.to_string()};
}

// Lets unique_ptr free the whole getaddrinfo list on every return path of resolve; it is not
// called for a null list.
struct AddrinfoFree {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

// Blocks the calling thread while the system resolver runs. The first IPv4 or IPv6 entry in the
// resolver's order is the only one returned, so later addresses are never tried.
QuicResult<QuicTarget> resolve(const std::string& host, std::uint16_t port) {
    auto failed = [&](std::string_view reason) {
        return QuicError{"DNS resolution failed for '" + host + "': " + std::string(reason), FailureKind::NameNotFound};
    };
    // c_str() would end at the NUL, and a shorter name than the one given would be looked up.
    if (host.find('\0') != std::string::npos) return failed("host contains a NUL byte");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, so that an address is not listed once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
    std::unique_ptr<addrinfo, AddrinfoFree> list(raw);
    // For EAI_SYSTEM the cause is in errno, so it must be read before another call can change it.
    if (rc == EAI_SYSTEM) return failed(std::strerror(errno));
    if (rc != 0) return failed(gai_strerror(rc));
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            std::memcpy(&in, entry->ai_addr, sizeof in);
            ip::address_v4::bytes_type bytes{};
            // Both sides hold the address in network byte order, so the bytes are copied without a
            // swap.
            std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
            // The name stays as the URL wrote it, since the certificate is checked against that
            // and not the address found.
            return QuicTarget{ip::udp::endpoint(ip::address_v4(bytes), port), host};
        }
        if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, entry->ai_addr, sizeof in6);
            ip::address_v6::bytes_type bytes{};
            std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
            // A link-local address is reachable only with its scope, so the resolver's scope id is
            // kept.
            return QuicTarget{ip::udp::endpoint(ip::address_v6(bytes, in6.sin6_scope_id), port), host};
        }
    }
    return QuicError{"No addresses found for '" + host + "'", FailureKind::NameNotFound};
}

}  // namespace

QuicResult<QuicTarget> parse_quic_url(std::string_view url) {
    constexpr std::string_view PREFIX = "quic://";
    if (url.substr(0, PREFIX.size()) != PREFIX)
        return QuicError{"QUIC URL must start with quic://", FailureKind::BadUrl};
    std::string_view rest = url.substr(PREFIX.size());
    if (auto literal = socket_address_literal(rest)) return *std::move(literal);
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        return QuicError{"QUIC URL must include port: " + std::string(rest), FailureKind::BadUrl};
    std::string host(rest.substr(0, colon));
    std::string_view port_text = rest.substr(colon + 1);
    auto port = read_quic_port(port_text);
    if (auto* reason = std::get_if<std::string>(&port))
        return QuicError{"Invalid port '" + std::string(port_text) + "': " + *reason, FailureKind::BadUrl};
    // Reached only with a valid port, so a malformed URL costs no lookup.
    return resolve(host, std::get<std::uint16_t>(port));
}

std::string quic_auth_request(std::string_view api_key) {
    std::string line = R"({"action":"auth","api_key":)";
    // The text before it ends at the colon, so this call has to supply the quotes as well as the
    // escaping.
    append_json_string(line, api_key);
    line += "}\n";
    return line;
}

// Nothing means the bytes are valid; otherwise the text describes the first fault only, with its
// index counted from 0.
std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto error = utf8::first_error(bytes);
    if (!error) return std::nullopt;
    const std::string index = std::to_string(error->index);
    if (error->fault == utf8::Fault::Incomplete) return "incomplete utf-8 byte sequence from index " + index;
    return "invalid utf-8 sequence of " + std::to_string(error->length) + " bytes from index " + index;
}

}  // namespace tw
