#pragma once
// IP address literals as the system reads them (inet_pton): an IPv4 address in dotted decimal,
// an IPv6 address without brackets or zone. A text with a NUL byte is neither.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace tw {

namespace detail {
template <int Family, std::size_t Size>
std::optional<std::array<unsigned char, Size>> read_ip(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::array<unsigned char, Size> bytes{};
    if (inet_pton(Family, std::string(text).c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}
}  // namespace detail

// The four bytes of an IPv4 literal, in network order.
inline std::optional<std::array<unsigned char, 4>> read_ipv4(std::string_view text) {
    return detail::read_ip<AF_INET, 4>(text);
}
// The sixteen bytes of an IPv6 literal, in network order.
inline std::optional<std::array<unsigned char, 16>> read_ipv6(std::string_view text) {
    return detail::read_ip<AF_INET6, 16>(text);
}
inline bool is_ip_literal(std::string_view text) { return read_ipv4(text) || read_ipv6(text); }

}  // namespace tw
