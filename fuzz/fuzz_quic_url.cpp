// Feeds arbitrary text through the QUIC URL reader. The system resolver is
// replaced by a small table so that runs are fast, repeatable and offline:
// "localhost" has 127.0.0.1 and ::1, "six" only ::1, "empty" resolves to no
// address, "broken" fails with a system error; every other name is unknown.
// Checks that each outcome is one of the reader's own messages and that a
// target carries the port the URL names.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/decimal.hpp"
#include "feed/quic_feed.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

addrinfo* entry(int family, std::uint16_t port) {
    auto* ai = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo)));
    if (family == AF_INET) {
        auto* in = static_cast<sockaddr_in*>(std::calloc(1, sizeof(sockaddr_in)));
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ai->ai_addr = reinterpret_cast<sockaddr*>(in);
        ai->ai_addrlen = sizeof(sockaddr_in);
    } else {
        auto* in6 = static_cast<sockaddr_in6*>(std::calloc(1, sizeof(sockaddr_in6)));
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_loopback;
        ai->ai_addr = reinterpret_cast<sockaddr*>(in6);
        ai->ai_addrlen = sizeof(sockaddr_in6);
    }
    ai->ai_family = family;
    ai->ai_socktype = SOCK_DGRAM;
    return ai;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// The resolver the reader calls, replaced for this program.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo*, addrinfo** res) {
    *res = nullptr;
    const std::string_view host(node != nullptr ? node : "");
    const auto port = static_cast<std::uint16_t>(std::strtoul(service != nullptr ? service : "0", nullptr, 10));
    if (host == "localhost") {
        *res = entry(AF_INET, port);
        (*res)->ai_next = entry(AF_INET6, port);
        return 0;
    }
    if (host == "six") {
        *res = entry(AF_INET6, port);
        return 0;
    }
    if (host == "empty") return 0;
    if (host == "broken") {
        errno = ECONNREFUSED;
        return EAI_SYSTEM;
    }
    return EAI_NONAME;
}

extern "C" void freeaddrinfo(addrinfo* list) {
    while (list != nullptr) {
        addrinfo* next = list->ai_next;
        std::free(list->ai_addr);
        std::free(list);
        list = next;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto result = tw::parse_quic_url(url);
    if (!starts_with(url, "quic://")) {
        check(std::get<tw::QuicError>(result).message == "QUIC URL must start with quic://");
        return 0;
    }
    const std::string_view rest = url.substr(7);
    if (const auto* target = std::get_if<tw::QuicTarget>(&result)) {
        // Whatever form it took, the URL ends in ":PORT" and that is the port.
        const auto colon = rest.rfind(':');
        check(colon != std::string_view::npos);
        const std::string_view port_text = rest.substr(colon + 1);
        const auto port = tw::parse_decimal<std::uint16_t>(port_text, true);
        check(static_cast<bool>(port) && port.value == target->address.port());
        check(!target->server_name.empty());
        const std::string_view host = rest.substr(0, colon);
        // A looked-up name is kept as written; a literal becomes its standard text.
        check(target->server_name == host || target->server_name == target->address.address().to_string() ||
              target->address.address().is_v6());
        return 0;
    }
    const std::string& message = std::get<tw::QuicError>(result).message;
    check(message == "QUIC URL must include port: " + std::string(rest) || starts_with(message, "Invalid port '") ||
          starts_with(message, "DNS resolution failed for '") || starts_with(message, "No addresses found for '"));
    if (starts_with(message, "Invalid port '")) {
        const std::string_view port_text = rest.substr(rest.rfind(':') + 1);
        const auto port = tw::parse_decimal<std::uint16_t>(port_text, true);
        check(!port &&
              message == "Invalid port '" + std::string(port_text) + "': " + std::string(tw::describe(port.fault)));
    }
    return 0;
}
