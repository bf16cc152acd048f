#include "feed/ws_url.hpp"

#include <algorithm>
#include <cstdint>

#include "base/decimal.hpp"
#include "base/hex.hpp"
#include "base/ip_literal.hpp"
#include "feed/ws_feed.hpp"

namespace tw {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return out;
}

// Letters, digits, '-', '.', '_' and '~': enough for every DNS name and IPv4
// address, and nothing that could end the Host header or the name early.
bool is_plain_host(std::string_view host) {
    return !host.empty() && std::all_of(
                                host.begin(), host.end(), [](unsigned char c) { return is_unreserved(c); });
}

// A WebSocket URL's port: digits only (no sign), at most five of them, so that leading zeros beyond
// five digits are refused; the port as the request names it, without leading zeros.
std::optional<std::string> read_ws_port(std::string_view text) {
    if (text.size() > 5) return std::nullopt;
    const auto port = parse_decimal<std::uint16_t>(text, false);
    if (!port) return std::nullopt;
    return std::to_string(port.value);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Calls `visit(start, length)` for the value of each api_key parameter of the query.
template <class Visit>
void for_each_api_key(std::string_view url, Visit visit) {
    const auto query = url.find('?');
    if (query == std::string_view::npos) return;
    const auto end = std::min(url.find('#', query), url.size());
    std::size_t pos = query + 1;
    while (pos < end) {
        const auto next = std::min(url.find('&', pos), end);
        const std::string_view param = url.substr(pos, next - pos);
        const std::size_t name = API_KEY_PARAMETER.size() + 1;  // with its "="
        if (param.starts_with(API_KEY_PARAMETER) && param.size() >= name && param[name - 1] == '=')
            visit(pos + name, next - pos - name);
        pos = next + 1;
    }
}

}  // namespace

std::string percent_encode_query_value(std::string_view value) {
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if (is_unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX_DIGITS_UPPER[c >> 4]);
            out.push_back(HEX_DIGITS_UPPER[c & 0x0F]);
        }
    }
    return out;
}

// The key is percent-encoded so that no key can add a parameter, start a
// fragment or otherwise change the URL; a key of unreserved characters is
// sent exactly as given.
std::string ws_request_url(std::string_view url, const std::optional<std::string>& api_key) {
    if (!api_key) return std::string(url);
    // A WebSocket URI has no fragment, and a key after a "#" would never be sent.
    url = url.substr(0, std::min(url.find('#'), url.size()));
    std::string out(url);
    out += url.find('?') != std::string_view::npos ? '&' : '?';
    out += API_KEY_PARAMETER;
    out += '=';
    out += percent_encode_query_value(*api_key);
    return out;
}

std::optional<WsEndpoint> parse_ws_url(std::string_view url) {
    if (!std::all_of(url.begin(), url.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; })) return std::nullopt;
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    WsEndpoint ep;
    const std::string scheme = lower_ascii(url.substr(0, scheme_end));
    if (scheme == "ws")
        ep.tls = false;
    else if (scheme == "wss")
        ep.tls = true;
    else
        return std::nullopt;

    std::string_view rest = url.substr(scheme_end + 3);
    const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = rest.substr(authority_end);

    // User information is not ours to send anywhere; only the host after it counts.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host_text;  // as written, brackets kept
    std::string_view port_text;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host_text = authority.substr(0, close + 1);
        ep.host = std::string(authority.substr(1, close - 1));
        if (!read_ipv6(ep.host)) return std::nullopt;
        ep.host_is_ip = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            has_port = true;
            port_text = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        host_text = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            has_port = true;
            port_text = authority.substr(colon + 1);
        }
        if (!is_plain_host(host_text)) return std::nullopt;
        ep.host = std::string(host_text);
        ep.host_is_ip = read_ipv4(ep.host).has_value();
    }

    // "host:" with nothing after the colon means the default port, as in any URL.
    if (has_port && !port_text.empty()) {
        auto port = read_ws_port(port_text);
        if (!port) return std::nullopt;
        ep.port = *port;
        ep.host_header = std::string(host_text) + ":" + *port;
    } else {
        ep.port = ep.tls ? "443" : "80";
        ep.host_header = std::string(host_text);
    }

    tail = tail.substr(0, tail.find('#'));
    ep.target = (tail.empty() || tail.front() != '/') ? "/" + std::string(tail) : std::string(tail);
    return ep;
}

std::string redact_api_key(std::string_view url) {
    std::string out;
    std::size_t copied = 0;
    for_each_api_key(url, [&](std::size_t start, std::size_t length) {
        out.append(url.substr(copied, start - copied));
        out += "***";
        copied = start + length;
    });
    out.append(url.substr(copied));
    return out;
}

std::vector<std::string> api_key_values(std::string_view url) {
    std::vector<std::string> out;
    for_each_api_key(url, [&](std::size_t start, std::size_t length) {
        const std::string_view value = url.substr(start, length);
        if (value.empty()) return;
        out.emplace_back(value);
        if (auto decoded = percent_decode(value); decoded != value) out.push_back(std::move(decoded));
    });
    return out;
}

}  // namespace tw
