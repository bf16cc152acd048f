// The QUIC URL, the authentication line and the reply's UTF-8 check.

#include <gtest/gtest.h>

#include "feed/quic_feed.hpp"

namespace tw {
namespace {

// Feeds tables of inputs to parse_quic_url, quic_auth_request and utf8_error and compares each
// result with the exact text or value expected. A table is a row struct, an empty fixture, one
// test body and one instantiation, so a new case needs only a new row. Messages are compared
// whole, so rewording one in the parser or the decoder breaks rows here. The failed lookup stands
// apart as a plain test, because the resolver's reason differs between systems and only the text
// before it can be compared.
struct UrlCase {
    const char* url;
    // Either the error message, or the address, port and server name.
    const char* error;
    // Null in the rows that expect an error. "loopback" is a marker for the test body, not an
    // address.
    const char* address;
    // Ports 0 and 65535 both parse, while 65536 is refused as too large.
    unsigned short port;
    // For an address literal this is its normalised text without brackets or scope; for a host
    // name, the text as written in the URL.
    const char* server_name;
};

// GoogleTest finds this by argument-dependent lookup and prints the URL for a failing row. Without
// it the row would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const UrlCase& c) { return out << c.url; }

class ParseQuicUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseQuicUrl, GivesTheAddressOrTheMessage) {
    const UrlCase& c = GetParam();
    auto result = parse_quic_url(c.url);
    // A row with an error ends inside this branch. Its address and server name are null, and
    // building a std::string from null below would be undefined.
    if (c.error != nullptr) {
        // ASSERT leaves the test here on a wrong alternative, before std::get would throw.
        ASSERT_TRUE(std::holds_alternative<QuicError>(result)) << "parsed " << c.url;
        EXPECT_EQ(std::get<QuicError>(result).message, c.error);
        return;
    }
    // The streamed std::get runs only when the assertion fails, so it does not throw for a parsed
    // target.
    ASSERT_TRUE(std::holds_alternative<QuicTarget>(result)) << std::get<QuicError>(result).message;
    const QuicTarget& target = std::get<QuicTarget>(result);
    // The conversion to std::string compares the characters; == on two const char pointers would
    // compare addresses.
    if (std::string(c.address) == "loopback") {  // "localhost" may name either loopback address
        EXPECT_TRUE(target.address.address().is_loopback()) << target.address.address().to_string();
    } else {
        // to_string gives the normal form, so the row for [2001:DB8::A] expects 2001:db8::a, and
        // the one with seven written zeros expects ::1.
        EXPECT_EQ(target.address.address().to_string(), c.address);
    }
    EXPECT_EQ(target.address.port(), c.port);
    EXPECT_EQ(target.server_name, c.server_name);
}

// The rows fix the order of the steps. The port is what follows the last colon, so "[::1]" without
// a port is reported as port "1]". Digits are read from the left: 99999x overflows at the fifth
// digit before the x is seen, while 6553 still fits, so 6553x fails on the x. A leading plus and
// leading zeros are accepted, so 0007 is port 7.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseQuicUrl,
    ::testing::Values(
        // Prefix: exact and lowercase.
        UrlCase{"", "QUIC URL must start with quic://", nullptr, 0, nullptr},
        UrlCase{"http://127.0.0.1:4433", "QUIC URL must start with quic://", nullptr, 0, nullptr},
        UrlCase{"QUIC://127.0.0.1:4433", "QUIC URL must start with quic://", nullptr, 0, nullptr},
        UrlCase{"quic:/127.0.0.1:4433", "QUIC URL must start with quic://", nullptr, 0, nullptr},
        // Socket-address literals: no lookup, the address's text is the name.
        UrlCase{"quic://127.0.0.1:4433", nullptr, "127.0.0.1", 4433, "127.0.0.1"},
        UrlCase{"quic://10.1.2.3:0", nullptr, "10.1.2.3", 0, "10.1.2.3"},
        UrlCase{"quic://[::1]:4433", nullptr, "::1", 4433, "::1"},
        UrlCase{"quic://[0:0:0:0:0:0:0:1]:65535", nullptr, "::1", 65535, "::1"},
        UrlCase{"quic://[2001:DB8::A]:443", nullptr, "2001:db8::a", 443, "2001:db8::a"},
        // A scope id goes with the address, not into the name.
        UrlCase{"quic://[fe80::1%7]:443", nullptr, "fe80::1%7", 443, "fe80::1"},
        UrlCase{"quic://[fe80::1%4294967295]:443", nullptr, "fe80::1%4294967295", 443, "fe80::1"},
        // No port.
        UrlCase{"quic://localhost", "QUIC URL must include port: localhost", nullptr, 0, nullptr},
        UrlCase{"quic://", "QUIC URL must include port: ", nullptr, 0, nullptr},
        UrlCase{"quic://scanner.example/feed", "QUIC URL must include port: scanner.example/feed", nullptr, 0, nullptr},
        // Bad ports, with the integer reader's reasons.
        UrlCase{"quic://localhost:", "Invalid port '': cannot parse integer from empty string", nullptr, 0, nullptr},
        UrlCase{"quic://localhost:4433/path", "Invalid port '4433/path': invalid digit found in string", nullptr, 0,
                nullptr},
        UrlCase{"quic://localhost:65536", "Invalid port '65536': number too large to fit in target type", nullptr, 0,
                nullptr},
        UrlCase{"quic://localhost:99999x", "Invalid port '99999x': number too large to fit in target type", nullptr, 0,
                nullptr},
        UrlCase{"quic://localhost:6553x", "Invalid port '6553x': invalid digit found in string", nullptr, 0, nullptr},
        UrlCase{"quic://localhost:+", "Invalid port '+': invalid digit found in string", nullptr, 0, nullptr},
        UrlCase{"quic://localhost:-1", "Invalid port '-1': invalid digit found in string", nullptr, 0, nullptr},
        UrlCase{"quic://localhost: 80", "Invalid port ' 80': invalid digit found in string", nullptr, 0, nullptr},
        UrlCase{"quic://127.0.0.1:70000", "Invalid port '70000': number too large to fit in target type", nullptr, 0,
                nullptr},
        UrlCase{"quic://[::1]", "Invalid port '1]': invalid digit found in string", nullptr, 0, nullptr},
        // Host names go through the resolver; the host text is the server name.
        UrlCase{"quic://localhost:4433", nullptr, "loopback", 4433, "localhost"},
        UrlCase{"quic://localhost:+4433", nullptr, "loopback", 4433, "localhost"},
        UrlCase{"quic://127.0.0.1:+80", nullptr, "127.0.0.1", 80, "127.0.0.1"},
        UrlCase{"quic://localhost:0007", nullptr, "loopback", 7, "localhost"}));

TEST(ParseQuicUrlLookup, FailureNamesTheHostAndTheResolversReason) {
    // The .invalid domain is reserved and does not resolve. The second host is given with its
    // length, 3 + 1 + 4 = 8 bytes, because a plain literal would end at the NUL and test only
    // "nul".
    for (const std::string& host : {std::string("no-such-host.invalid"), std::string("nul\0host", 8)}) {
        auto result = parse_quic_url("quic://" + host + ":4433");
        ASSERT_TRUE(std::holds_alternative<QuicError>(result)) << host;
        const std::string& message = std::get<QuicError>(result).message;
        const std::string prefix = "DNS resolution failed for '" + host + "': ";
        // substr stops at the end of a shorter message, so a wrong message fails the comparison
        // and does not throw.
        EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
        // The prefix check alone would pass with nothing after the colon.
        EXPECT_GT(message.size(), prefix.size()) << "no reason given";
    }
}

struct AuthCase {
    // A std::string, since one of the keys contains a NUL byte.
    std::string key;
    // Includes the line feed that ends the request.
    std::string line;
};

class AuthRequest : public ::testing::TestWithParam<AuthCase> {};

TEST_P(AuthRequest, PlacesTheKeyAsAJsonString) { EXPECT_EQ(quic_auth_request(GetParam().key), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Table, AuthRequest,
    ::testing::Values(AuthCase{"", "{\"action\":\"auth\",\"api_key\":\"\"}\n"},
                      AuthCase{"KEY", "{\"action\":\"auth\",\"api_key\":\"KEY\"}\n"},
                      AuthCase{"s3cr3t-_.~+/=", "{\"action\":\"auth\",\"api_key\":\"s3cr3t-_.~+/=\"}\n"},
                      AuthCase{"a\"b", "{\"action\":\"auth\",\"api_key\":\"a\\\"b\"}\n"},
                      AuthCase{"a\\b", "{\"action\":\"auth\",\"api_key\":\"a\\\\b\"}\n"},
                      // A key that tries to add a member stays one string.
                      AuthCase{"x\",\"action\":\"admin",
                               "{\"action\":\"auth\",\"api_key\":\"x\\\",\\\"action\\\":\\\"admin\"}\n"},
                      // A line feed in the key cannot end the request early.
                      AuthCase{std::string("a\nb\x01\x1f\t", 6),
                               "{\"action\":\"auth\",\"api_key\":\"a\\u000ab\\u0001\\u001f\\u0009\"}\n"},
                      AuthCase{std::string("a\0b", 3), "{\"action\":\"auth\",\"api_key\":\"a\\u0000b\"}\n"},
                      // DEL and the C1 controls are escaped as in every JSON text the client writes.
                      AuthCase{"\x7f", "{\"action\":\"auth\",\"api_key\":\"\\u007f\"}\n"},
                      AuthCase{"a\xc2\x9b", "{\"action\":\"auth\",\"api_key\":\"a\\u009b\"}\n"},
                      // Everything else is unchanged: non-ASCII UTF-8, even stray bytes.
                      AuthCase{"Straße ✓", "{\"action\":\"auth\",\"api_key\":\"Straße ✓\"}\n"},
                      AuthCase{"\xff", "{\"action\":\"auth\",\"api_key\":\"\xff\"}\n"}));

struct Utf8Case {
    std::string bytes;
    // Empty when the bytes are valid UTF-8.
    std::optional<std::string> error;
};

class Utf8Check : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Check, GivesTheDecodersMessage) { EXPECT_EQ(utf8_error(GetParam().bytes), GetParam().error); }

// The byte count in a message covers the part that was still a possible start. E2 82 28 breaks at
// its third byte, so two bytes are bad, and the x before them makes the index 1. When the input
// ends after E2 82 the sequence is incomplete instead. F4 8F BF BF is U+10FFFF, the last code
// point, so F4 90 already fails after one byte, as do the overlong C0 80 and E0 80 and the
// surrogate ED A0.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Check,
    ::testing::Values(Utf8Case{"", std::nullopt}, Utf8Case{"{\"status\":\"ok\"}", std::nullopt},
                      Utf8Case{"Straße ✓ 😀", std::nullopt}, Utf8Case{"\xf4\x8f\xbf\xbf", std::nullopt},
                      Utf8Case{"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Utf8Case{"\"ok\"\xff", "invalid utf-8 sequence of 1 bytes from index 4"},
                      Utf8Case{"ab\xc3", "incomplete utf-8 byte sequence from index 2"},
                      Utf8Case{"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
                      Utf8Case{"\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Utf8Case{"x\xe2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 1"},
                      Utf8Case{"\xf0\x90\x80\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
                      Utf8Case{"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Utf8Case{"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Utf8Case{"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Utf8Case{"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Utf8Case{"\x80", "invalid utf-8 sequence of 1 bytes from index 0"}));

}  // namespace
}  // namespace tw
