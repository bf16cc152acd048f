#pragma once
// How the WebSocket feed reads its request URL into the parts a connection
// attempt needs. Kept apart from the Beast code so it can be tested alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The query parameter that carries the API key in a WebSocket request URL.
inline constexpr std::string_view API_KEY_PARAMETER = "api_key";

struct WsEndpoint {
    bool tls = false;         // wss
    std::string host;         // for the resolver, SNI and the certificate check; IPv6 without brackets
    bool host_is_ip = false;  // an IP literal gets no SNI
    std::string port;         // decimal; 80 or 443 when the URL names none
    std::string host_header;  // host as written (brackets kept), with ":port" when the URL gives one
    std::string target;       // path (at least "/") and query, byte for byte; never the fragment
};

// Scheme ws or wss (any letter case), a host (a name, an IPv4 address or a
// bracketed IPv6 address), an optional port, then path, query and fragment.
// Anything else, or any byte outside printable ASCII, gives nothing: such a
// URL could not be sent as a request line without changing its meaning.
std::optional<WsEndpoint> parse_ws_url(std::string_view url);

// RFC 3986 percent-encoding for a query value: unreserved characters stay,
// every other byte becomes %XX with upper-case hex digits.
std::string percent_encode_query_value(std::string_view value);

// The value of every api_key query parameter replaced by "***".
std::string redact_api_key(std::string_view url);

// The api_key values a request URL carries, as written and percent-decoded:
// the texts a server could echo back and the filter must hide.
std::vector<std::string> api_key_values(std::string_view url);

}  // namespace tw
