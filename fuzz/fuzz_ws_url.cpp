// Feeds arbitrary text through the WebSocket URL reader and the request URL
// builder. Input: the URL, then optionally a line feed and the API key.
// Checks that the key is always encoded so that it reads back unchanged and
// cannot move the host, the port or the scheme of the request.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "feed/ws_feed.hpp"
#include "feed/ws_url.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower-case digits are not what the encoder writes
}

// Decodes what percent_encode_query_value writes, refusing anything else.
std::optional<std::string> decode(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const auto c = static_cast<unsigned char>(encoded[i]);
        if (c != '%') {
            if (!is_unreserved(c)) return std::nullopt;
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int hi = hex_value(encoded[i + 1]);
        const int lo = hex_value(encoded[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const auto byte = static_cast<unsigned char>(hi * 16 + lo);
        if (is_unreserved(byte)) return std::nullopt;  // never encoded needlessly
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    return out;
}

bool printable(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F) return false;
    }
    return true;
}

void check_endpoint(const tw::WsEndpoint& ep) {
    check(!ep.host.empty());
    check(!ep.port.empty() && ep.port.size() <= 5);
    unsigned value = 0;
    for (const char c : ep.port) {
        check(c >= '0' && c <= '9');
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    check(value <= 65535);
    check(printable(ep.host_header) && printable(ep.target));
    check(!ep.target.empty() && ep.target.front() == '/');
    check(ep.target.find('#') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view url = input.substr(0, newline);
    std::optional<std::string> key;
    if (newline != std::string_view::npos) key = std::string(input.substr(newline + 1));

    const std::string encoded = tw::percent_encode_query_value(key.value_or(std::string(url)));
    check(decode(encoded) == key.value_or(std::string(url)));

    check(tw::ws_request_url(url, std::nullopt) == url);
    const std::string request = tw::ws_request_url(url, key);
    // With a key the fragment is left out: it is never sent, and neither would the key be after it.
    const bool has_fragment = url.find('#') != std::string_view::npos;
    const std::string_view base = key ? url.substr(0, url.find('#')) : url;
    check(request.substr(0, base.size()) == base);
    const std::string_view added = std::string_view(request).substr(base.size());
    if (key) {
        check(added.size() >= 9 && (added[0] == '?' || added[0] == '&') && added.substr(1, 8) == "api_key=");
        check(added[0] == (base.find('?') == std::string_view::npos ? '?' : '&'));
        check(decode(added.substr(9)) == *key);
    } else {
        check(added.empty());
    }

    const auto plain = tw::parse_ws_url(url);
    if (plain) check_endpoint(*plain);
    const auto sent = tw::parse_ws_url(request);
    if (sent) check_endpoint(*sent);
    // The key cannot turn a URL the reader refuses into one it takes (only a dropped fragment can), nor
    // change where a URL leads.
    check(plain.has_value() == sent.has_value() || (key && has_fragment));
    if (plain && sent) {
        check(sent->tls == plain->tls && sent->host == plain->host && sent->port == plain->port &&
              sent->host_header == plain->host_header && sent->host_is_ip == plain->host_is_ip);
        check(sent->target == plain->target + std::string(added));
    }
    return 0;
}
