/*
 * Checks, with tables of cases, how a feed's URL is handled: adding the API key to it, splitting
 * it into what a connection needs, and hiding the key before the URL is shown. Each table is a
 * struct for one row, a parameterised test that makes the calls, and the rows with their exact
 * results. The cases share no state, so their order does not matter. Between them the tables fix
 * how a key is encoded into the query and how it is found there again, as written and decoded.
 */
#include "feed/ws_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "feed/ws_feed.hpp"

namespace tw {
namespace {

struct RequestUrlCase {
    const char* name;
    std::string url;
    // No key and an empty key differ: without one the URL is left alone, while an empty one still
    // adds "api_key=".
    std::optional<std::string> key;
    std::string expected;
};

// gtest finds this by argument lookup and uses it when it prints a row; without it a failure would
// show the struct's raw bytes.
void PrintTo(const RequestUrlCase& c, std::ostream* os) { *os << c.name; }

class RequestUrl : public ::testing::TestWithParam<RequestUrlCase> {};

TEST_P(RequestUrl, AppendsTheKeyAsOneQueryParameter) {
    const auto& c = GetParam();
    EXPECT_EQ(ws_request_url(c.url, c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestUrl,
    ::testing::Values(
        RequestUrlCase{"NoKeyKeepsUrlByteForByte", "wss://host/api/ws/scanner?x=1#frag", std::nullopt,
                       "wss://host/api/ws/scanner?x=1#frag"},
        RequestUrlCase{"NoKeyOddUrlUnchanged", "not a url %zz", std::nullopt, "not a url %zz"},
        RequestUrlCase{"PlainKeyQuestionMark", "wss://host/api/ws/scanner", "abc123",
                       "wss://host/api/ws/scanner?api_key=abc123"},
        RequestUrlCase{"PlainKeyAmpersandAfterQuery", "ws://h:1/p?a=b", "abc", "ws://h:1/p?a=b&api_key=abc"},
        RequestUrlCase{"FragmentIsDroppedAndTheKeyGoesInTheQuery", "wss://h/api/ws/scanner#live", "k",
                       "wss://h/api/ws/scanner?api_key=k"},
        RequestUrlCase{"FragmentAfterAQueryIsDropped", "ws://h/p?a=b#live", "k", "ws://h/p?a=b&api_key=k"},
        RequestUrlCase{"QuestionMarkInTheFragmentIsNotAQuery", "ws://h/p#x?y", "k", "ws://h/p?api_key=k"},
        RequestUrlCase{"TrailingQuestionMark", "ws://h/p?", "k", "ws://h/p?&api_key=k"},
        RequestUrlCase{"EmptyKeyStillAddsParameter", "ws://h/p", "", "ws://h/p?api_key="},
        RequestUrlCase{"EmptyKeyAfterQuery", "ws://h/p?a", "", "ws://h/p?a&api_key="},
        RequestUrlCase{"UnreservedCharactersStay", "ws://h/", "AZaz09-._~", "ws://h/?api_key=AZaz09-._~"},
        RequestUrlCase{"KeyCannotAddParameters", "ws://h/", "a&admin=1", "ws://h/?api_key=a%26admin%3D1"},
        RequestUrlCase{"KeyCannotStartFragment", "ws://h/", "a#b", "ws://h/?api_key=a%23b"},
        RequestUrlCase{"SpacePlusPercentSlash", "ws://h/", "a b+c%d/e?", "ws://h/?api_key=a%20b%2Bc%25d%2Fe%3F"},
        RequestUrlCase{"ControlBytesEncoded", "ws://h/", std::string("\r\n\x00\x7f", 4),
                       "ws://h/?api_key=%0D%0A%00%7F"},
        RequestUrlCase{"Utf8EncodedBytewiseUpperHex", "ws://h/",
                       "Stra\xC3\x9F"
                       "e\xE2\x82\xAC",
                       "ws://h/?api_key=Stra%C3%9Fe%E2%82%AC"},
        RequestUrlCase{"InvalidUtf8StillEncoded", "ws://h/", "\xFF\xC0", "ws://h/?api_key=%FF%C0"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct ParseCase {
    const char* name;
    std::string url;
    std::optional<WsEndpoint> expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseUrl : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrl, SplitsIntoConnectionParts) {
    const auto& c = GetParam();
    const auto got = parse_ws_url(c.url);
    // Both must have a value or both must lack one, so after this line the check of got alone is
    // enough before either is read.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.url;
    if (!got) return;
    // Compared part by part, so that a failure names the part that differs.
    EXPECT_EQ(got->tls, c.expected->tls);
    EXPECT_EQ(got->host, c.expected->host);
    EXPECT_EQ(got->host_is_ip, c.expected->host_is_ip);
    EXPECT_EQ(got->port, c.expected->port);
    EXPECT_EQ(got->host_header, c.expected->host_header);
    EXPECT_EQ(got->target, c.expected->target);
}

// Keeps the rows short. Host and header are both strings and easily swapped: the host is what is
// connected to, the header is what the server is told.
WsEndpoint ep(bool tls, std::string host, bool is_ip, std::string port, std::string header, std::string target) {
    return WsEndpoint{tls, std::move(host), is_ip, std::move(port), std::move(header), std::move(target)};
}

// The port is always filled in, 443 for wss and 80 for ws, but the header shows it only if the URL
// gave one: "h:" has none, while "h:0080" gives port 80 and "h:80". IPv6 brackets stay in the
// header and are taken off the host. A path is kept as written, with no ".." resolved. 65536 is
// one more than the largest port. A space or line break in the target is refused, since it would
// end the request line early and let the URL add header lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrl,
    ::testing::Values(
        ParseCase{"DefaultWss", "wss://scanner.example.com/api/ws/scanner",
                  ep(true, "scanner.example.com", false, "443", "scanner.example.com", "/api/ws/scanner")},
        ParseCase{"PlainWithPortAndQuery", "ws://localhost:8080/api/ws/scanner?api_key=a%26b",
                  ep(false, "localhost", false, "8080", "localhost:8080", "/api/ws/scanner?api_key=a%26b")},
        ParseCase{"SchemeAnyCase", "WsS://h/", ep(true, "h", false, "443", "h", "/")},
        ParseCase{"NoPathGivesSlash", "ws://h", ep(false, "h", false, "80", "h", "/")},
        ParseCase{"QueryWithoutPath", "ws://h?x=1", ep(false, "h", false, "80", "h", "/?x=1")},
        ParseCase{"FragmentNotSent", "ws://h/p?q=1#frag?api_key=k", ep(false, "h", false, "80", "h", "/p?q=1")},
        ParseCase{"FragmentWithoutPath", "ws://h#f", ep(false, "h", false, "80", "h", "/")},
        ParseCase{"PathKeptByteForByte",
                  "ws://h/a/../b/%7e;x?&&=", ep(false, "h", false, "80", "h", "/a/../b/%7e;x?&&=")},
        ParseCase{"Ipv4Literal", "wss://127.0.0.1:9443/x", ep(true, "127.0.0.1", true, "9443", "127.0.0.1:9443", "/x")},
        ParseCase{"Ipv6Literal", "wss://[::1]:9443/x", ep(true, "::1", true, "9443", "[::1]:9443", "/x")},
        ParseCase{"Ipv6DefaultPort", "ws://[2001:db8::7]/", ep(false, "2001:db8::7", true, "80", "[2001:db8::7]", "/")},
        ParseCase{"EmptyPortMeansDefault", "ws://h:/p", ep(false, "h", false, "80", "h", "/p")},
        ParseCase{"LeadingZerosInPort", "ws://h:0080/", ep(false, "h", false, "80", "h:80", "/")},
        ParseCase{"UserInfoIgnored", "ws://user:pw@h:81/", ep(false, "h", false, "81", "h:81", "/")},
        ParseCase{"NumericLookingName", "ws://1.2.3/", ep(false, "1.2.3", false, "80", "1.2.3", "/")},
        ParseCase{"HttpScheme", "http://h/", std::nullopt}, ParseCase{"NoScheme", "h:80/p", std::nullopt},
        ParseCase{"Empty", "", std::nullopt}, ParseCase{"NoHost", "ws:///p", std::nullopt},
        ParseCase{"NoHostBeforePort", "ws://:80/p", std::nullopt},
        ParseCase{"PortTooBig", "ws://h:65536/", std::nullopt}, ParseCase{"PortNotNumber", "ws://h:8o/", std::nullopt},
        ParseCase{"SpaceInPath", "ws://h/a b", std::nullopt},
        ParseCase{"CrLfInQuery", "ws://h/?a\r\nX-Evil: 1", std::nullopt},
        ParseCase{"NonAsciiInPath", "ws://h/caf\xC3\xA9", std::nullopt},
        ParseCase{"BadHostCharacter", "ws://ho$t/", std::nullopt},
        ParseCase{"UnclosedBracket", "ws://[::1/", std::nullopt},
        ParseCase{"BracketedNotIpv6", "ws://[localhost]/", std::nullopt},
        ParseCase{"JunkAfterBracket", "ws://[::1]x/", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct UrlCase {
    const char* name;
    std::string url;
    std::string redacted;
    // The values found in the query, in order; where percent-decoding changes one, the decoded
    // form follows the form as written.
    std::vector<std::string> keys;
};

class LogApiKey : public ::testing::TestWithParam<UrlCase> {};

TEST_P(LogApiKey, KeyValueIsRedactedAndFoundInBothForms) {
    const auto& c = GetParam();
    EXPECT_EQ(redact_api_key(c.url), c.redacted);
    EXPECT_EQ(api_key_values(c.url), c.keys);
}

// "a%20b%2Fc" is listed again as "a b/c", while "abc" is the same decoded and stands once. An
// empty value is still shown as stars but gives no key, so no empty secret is passed on. The
// parameter's name has to match in full, which leaves my_api_key and api_keys alone, and text
// after '#' is not part of the query.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogApiKey,
    ::testing::Values(
        UrlCase{"NoQuery", "wss://h/api/ws/scanner", "wss://h/api/ws/scanner", {}},
        UrlCase{"OnlyParameter", "wss://h/p?api_key=abc123", "wss://h/p?api_key=***", {"abc123"}},
        UrlCase{"AfterAnotherParameter", "ws://h/p?v=2&api_key=abc", "ws://h/p?v=2&api_key=***", {"abc"}},
        UrlCase{
            "BeforeAnotherParameterAndFragment", "ws://h/p?api_key=abc&v=2#f", "ws://h/p?api_key=***&v=2#f", {"abc"}},
        UrlCase{"PercentEncoded", "ws://h/p?api_key=a%20b%2Fc", "ws://h/p?api_key=***", {"a%20b%2Fc", "a b/c"}},
        UrlCase{"EmptyKey", "ws://h/p?api_key=", "ws://h/p?api_key=***", {}},
        UrlCase{"TwoKeys", "ws://h/p?api_key=one&api_key=two", "ws://h/p?api_key=***&api_key=***", {"one", "two"}},
        UrlCase{"SimilarNamesAreNotTheKey", "ws://h/p?my_api_key=x&api_keys=y", "ws://h/p?my_api_key=x&api_keys=y", {}},
        UrlCase{"InTheFragmentIsNotSent", "ws://h/p?q#api_key=x", "ws://h/p?q#api_key=x", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tw
