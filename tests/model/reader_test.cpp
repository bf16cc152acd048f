/*
 * Checks read_ws_message, which turns one JSON text into a Ping, Snapshot, Update or
 * AfterHoursGainers, or into nothing plus a reason. Small helpers build messages that differ from
 * a valid one in a single place, and the tables pair them with the expected outcome, value or
 * exact reason. Number literals are also compared bit for bit with a reference made from
 * std::from_chars and strtod. The last test reads 8 MiB messages in child processes with limited
 * address space, so that running out of memory shows as a failed child and does not end the test
 * program.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/rows.hpp"
#include "model/records.hpp"

namespace tw {
namespace {

using testing::symbol_json;

// The row goes in exactly as given, so callers can pass malformed text as well as a valid object.
std::string snapshot_of(const std::string& row) { return R"({"type":"snapshot","symbols":[)" + row + "]}"; }

// A full AhRow object with one key replaced or removed.
std::string ah_json(const std::string& without = "", const std::string& extra = "") {
    std::string out = "{";
    // These are all the keys of an after-hours row, with values already in JSON form: the quotes
    // around AHX belong to the value.
    const std::pair<const char*, const char*> fields[] = {
        {"sym", R"("AHX")"}, {"name", R"("After Co")"}, {"last", "3.5"},   {"prev", "3"},
        {"chg", "16.7"},     {"vol", "1200"},           {"dvol", "4200.0"}};
    bool first = true;
    for (auto [k, v] : fields) {
        // The default empty `without` matches no key, so all seven fields are written.
        if (without == k) continue;
        if (!first) out += ",";
        first = false;
        out += std::string("\"") + k + "\":" + v;
    }
    // `extra` must start with its own comma. To replace a value, drop the key and add it again:
    // ah_json("chg", R"(,"chg":null)") has one chg, which is null. Adding a key without dropping
    // it gives a duplicate, as ah_prev_twice does.
    return out + extra + "}";
}

std::string ah_message(const std::string& row) { return R"({"type":"afterhours","symbols":[)" + row + "]}"; }

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores and
// must be unique in its table. `valid` says whether the text as a whole must read.
struct AcceptCase {
    const char* name;
    std::string text;
    bool valid;
};

class ReaderAccepts : public ::testing::TestWithParam<AcceptCase> {};

// Only acceptance is checked here; the values and the reasons for a drop have their own tests
// below.
TEST_P(ReaderAccepts, ReadsOrRejectsWhole) {
    const auto& c = GetParam();
    EXPECT_EQ(read_ws_message(c.text).has_value(), c.valid) << c.text;
}

const std::string S = symbol_json("ABC");

INSTANTIATE_TEST_SUITE_P(
    Messages, ReaderAccepts,
    ::testing::Values(
        // Message shape
        AcceptCase{"ping", R"({"type":"ping"})", true},
        AcceptCase{"ping_with_other_keys", R"({"ts":1,"type":"ping","symbols":"x","symbols ":null})", true},
        AcceptCase{"ping_with_whitespace", " \n\t{\"type\" : \"ping\"}\r\n ", true},
        AcceptCase{"type_case_differs", R"({"type":"Ping"})", false},
        AcceptCase{"type_upper_snapshot", R"({"type":"SNAPSHOT","symbols":[]})", false},
        AcceptCase{"type_unknown", R"({"type":"quote","symbols":[]})", false},
        AcceptCase{"type_missing", R"({"symbols":[]})", false}, AcceptCase{"type_not_string", R"({"type":1})", false},
        AcceptCase{"type_twice", R"({"type":"ping","type":"ping"})", false},
        AcceptCase{"type_twice_escaped", R"({"type":"ping","typ\u0065":"ping"})", false},
        AcceptCase{"type_after_payload", R"({"symbols":[],"type":"update"})", true},
        AcceptCase{"not_object", R"(["ping"])", false}, AcceptCase{"scalar", R"("ping")", false},
        AcceptCase{"empty_text", "", false}, AcceptCase{"second_value", R"({"type":"ping"} {"type":"ping"})", false},
        AcceptCase{"trailing_garbage", R"({"type":"ping"}x)", false},
        AcceptCase{"truncated", R"({"type":"ping")", false},
        AcceptCase{"invalid_utf8_in_ignored_key", "{\"type\":\"ping\",\"x\":\"\xff\"}", false},
        AcceptCase{"symbols_empty", R"({"type":"snapshot","symbols":[]})", true},
        AcceptCase{"symbols_null", R"({"type":"snapshot","symbols":null})", false},
        AcceptCase{"symbols_missing", R"({"type":"update"})", false},
        AcceptCase{"symbols_object", R"({"type":"update","symbols":{}})", false},
        AcceptCase{"symbols_twice", R"({"type":"update","symbols":[],"symbols":[]})", false},
        AcceptCase{"element_not_object", R"({"type":"update","symbols":[1]})", false},
        AcceptCase{"one_bad_row_rejects_all",
                   R"({"type":"update","symbols":[)" + S + "," + symbol_json("B", R"(,"last":null)") + "]}", false},
        // SymbolRow fields
        AcceptCase{"minimal_row", snapshot_of(S), true},
        AcceptCase{
            "all_optionals_null",
            snapshot_of(symbol_json(
                "A", R"(,"name":null,"chg":null,"rvol":null,"float":null,"gap":null,"mcap":null,"sector":null)")),
            true},
        AcceptCase{"extra_keys_ignored", snapshot_of(symbol_json("A", R"(,"ts":[1,{"x":2}],"exch":"NYSE","Sym":5)")),
                   true},
        AcceptCase{"sym_twice", snapshot_of(symbol_json("A", R"(,"sym":"B")")), false},
        AcceptCase{"optional_twice", snapshot_of(symbol_json("A", R"(,"chg":1,"chg":null)")), false},
        AcceptCase{"sym_missing",
                   R"({"type":"snapshot","symbols":[{"last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1}]})",
                   false},
        AcceptCase{"sym_null", snapshot_of(R"({"sym":null,"last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"),
                   false},
        AcceptCase{"last_missing", snapshot_of(R"({"sym":"A","vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"),
                   false},
        AcceptCase{"vpm_missing", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1})"),
                   false},
        AcceptCase{"last_string",
                   snapshot_of(R"({"sym":"A","last":"1","vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{"name_number", snapshot_of(symbol_json("A", R"(,"name":5)")), false},
        AcceptCase{"sector_bool", snapshot_of(symbol_json("A", R"(,"sector":true)")), false},
        AcceptCase{"chg_string", snapshot_of(symbol_json("A", R"(,"chg":"1.0")")), false},
        // Integer fields take integer literals only
        AcceptCase{"vol_fraction",
                   snapshot_of(R"({"sym":"A","last":1,"vol":1500000.0,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"),
                   false},
        AcceptCase{"vol_exponent",
                   snapshot_of(R"({"sym":"A","last":1,"vol":1.5e6,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{
            "vol_int64_max",
            snapshot_of(R"({"sym":"A","last":1,"vol":9223372036854775807,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"),
            true},
        AcceptCase{
            "vol_int64_min",
            snapshot_of(R"({"sym":"A","last":1,"vol":-9223372036854775808,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"),
            true},
        AcceptCase{
            "vol_above_int64",
            snapshot_of(R"({"sym":"A","last":1,"vol":9223372036854775808,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"),
            false},
        AcceptCase{
            "vol_below_int64",
            snapshot_of(R"({"sym":"A","last":1,"vol":-9223372036854775809,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"),
            false},
        AcceptCase{
            "vol_beyond_u64",
            snapshot_of(
                R"({"sym":"A","last":1,"vol":123456789012345678901234,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"),
            false},
        AcceptCase{"float_fraction", snapshot_of(symbol_json("A", R"(,"float":1.0)")), false},
        AcceptCase{"tc_exponent",
                   snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1e2,"vpm":1})"), false},
        AcceptCase{"vpm_fraction",
                   snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":2.0})"), false},
        AcceptCase{"hodc_zero", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"),
                   true},
        AcceptCase{"hodc_u32_max",
                   snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":4294967295,"dvol":1,"tc":1,"vpm":1})"),
                   true},
        AcceptCase{"hodc_above_u32",
                   snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":4294967296,"dvol":1,"tc":1,"vpm":1})"),
                   false},
        AcceptCase{"hodc_negative",
                   snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":-1,"dvol":1,"tc":1,"vpm":1})"), false},
        // Number fields take any JSON number, even integer literals beyond 64 bits
        AcceptCase{
            "number_beyond_u64",
            snapshot_of(
                R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":123456789012345678901234567890,"tc":1,"vpm":1})"),
            true},
        AcceptCase{"number_below_i64", snapshot_of(symbol_json("A", R"(,"mcap":-99999999999999999999)")), true},
        AcceptCase{"number_overflows_double", snapshot_of(symbol_json("A", R"(,"mcap":1e400)")), false},
        AcceptCase{"big_literal_in_string_untouched",
                   snapshot_of(symbol_json("A", R"(,"name":"99999999999999999999","vol2":1e400)")), true},
        // AhRow
        AcceptCase{"ah_full", ah_message(ah_json()), true},
        AcceptCase{"ah_without_name", ah_message(ah_json("name")), true},
        AcceptCase{"ah_without_chg", ah_message(ah_json("chg")), false},
        AcceptCase{"ah_without_prev", ah_message(ah_json("prev")), false},
        AcceptCase{"ah_chg_null", ah_message(ah_json("chg", R"(,"chg":null)")), false},
        AcceptCase{"ah_vol_fraction", ah_message(ah_json("vol", R"(,"vol":5.5)")), false},
        AcceptCase{"ah_prev_twice", ah_message(ah_json("", R"(,"prev":1)")), false},
        AcceptCase{"ah_symbol_row_fields_ignored", ah_message(ah_json("", R"(,"hodc":-5,"sector":1)")), true},
        AcceptCase{"snapshot_with_ah_row", snapshot_of(ah_json()), false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Reader, ConvertsValuesToTheirFields) {
    // The type comes after the rows here, so the rows must be read correctly before or without
    // knowing their kind. The literals sit at the edges of their fields: hodc is the largest
    // 32-bit unsigned value and vpm the largest 64-bit signed one.
    const auto msg = read_ws_message(
        R"({"symbols":[{"sym":"ABC","name":"Straße AG","last":12,"chg":-1.25,"vol":1500000,"rvol":2.5,)"
        R"("float":-7,"gap":null,"hod":13.5,"hodc":4294967295,"dvol":18446744073709551615,)"
        R"("mcap":123456789012345678901234,"sector":"Tech","tc":-3,"vpm":9223372036854775807}],"type":"update"})");
    ASSERT_TRUE(msg.has_value());
    // get_if gives null for another kind of message, which the next line reports as a failure;
    // std::get would throw.
    const auto* update = std::get_if<Update>(&*msg);
    ASSERT_NE(update, nullptr);
    ASSERT_EQ(update->symbols.size(), 1u);
    const SymbolRow& r = update->symbols[0];
    EXPECT_EQ(r.sym, "ABC");
    EXPECT_EQ(r.name, std::optional<std::string>("Straße AG"));
    EXPECT_EQ(r.last, 12.0);
    EXPECT_EQ(r.chg, std::optional<double>(-1.25));
    EXPECT_EQ(r.vol, 1500000);
    EXPECT_EQ(r.rvol, std::optional<double>(2.5));
    // The JSON key is "float", a reserved word in C++, so the member has another name. A negative
    // count is read as it stands.
    EXPECT_EQ(r.float_shares, std::optional<std::int64_t>(-7));
    EXPECT_FALSE(r.gap.has_value());
    EXPECT_EQ(r.hod, 13.5);
    EXPECT_EQ(r.hodc, 4294967295u);
    // 18446744073709551615 is 2^64 - 1, which a double cannot hold. Both the JSON literal and the
    // C++ one round to 2^64, so exact equality is right.
    EXPECT_EQ(r.dvol, 18446744073709551615.0);
    // The 24-digit integer does not fit in 64 bits, but a number field takes the nearest double.
    EXPECT_EQ(r.mcap, std::optional<double>(1.2345678901234568e23));
    EXPECT_EQ(r.sector, std::optional<std::string>("Tech"));
    EXPECT_EQ(r.tc, -3);
    EXPECT_EQ(r.vpm, INT64_MAX);
}

TEST(Reader, AbsentAndNullOptionalsAreBothNone) {
    const auto a = read_ws_message(snapshot_of(symbol_json("A", R"(,"chg":null,"name":null)")));
    const auto b = read_ws_message(snapshot_of(symbol_json("A")));
    ASSERT_TRUE(a && b);
    const auto& ra = std::get<Snapshot>(*a).symbols.at(0);
    const auto& rb = std::get<Snapshot>(*b).symbols.at(0);
    // Compares whole rows, so a null must leave no trace in any field. The two checks after it
    // rule out that both rows are equal but wrong.
    EXPECT_EQ(ra, rb);
    EXPECT_FALSE(ra.chg.has_value());
    EXPECT_FALSE(ra.name.has_value());
}

TEST(Reader, KeepsRowOrderAndKinds) {
    // B comes twice and both rows are kept in order. The reader does not merge duplicates; that
    // happens when the message is applied to the App's table.
    const auto snap = read_ws_message(R"({"type":"snapshot","symbols":[)" + symbol_json("B") + "," + symbol_json("A") +
                                      "," + symbol_json("B") + "]}");
    ASSERT_TRUE(snap);
    const auto& rows = std::get<Snapshot>(*snap).symbols;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].sym, "B");
    EXPECT_EQ(rows[1].sym, "A");
    EXPECT_EQ(rows[2].sym, "B");

    // The second row lacks its name, the one optional field of an after-hours row. The checks on
    // prev and chg show that the gap does not shift or disturb its other fields.
    const auto ah = read_ws_message(ah_message(ah_json() + "," + ah_json("name")));
    ASSERT_TRUE(ah);
    const auto& ah_rows = std::get<AfterHoursGainers>(*ah).symbols;
    ASSERT_EQ(ah_rows.size(), 2u);
    EXPECT_EQ(ah_rows[0].name, std::optional<std::string>("After Co"));
    EXPECT_FALSE(ah_rows[1].name.has_value());
    EXPECT_EQ(ah_rows[1].prev, 3.0);
    EXPECT_EQ(ah_rows[1].chg, 16.7);

    EXPECT_TRUE(std::holds_alternative<Ping>(*read_ws_message(R"({"type":"ping"})")));
}

TEST(Reader, NegativeZeroIntegerIsZero) {
    const auto msg = read_ws_message(
        snapshot_of(R"({"sym":"A","last":1,"vol":-0,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1,"chg":-0.0})"));
    ASSERT_TRUE(msg);
    const auto& r = std::get<Snapshot>(*msg).symbols.at(0);
    EXPECT_EQ(r.vol, 0);
    ASSERT_TRUE(r.chg);
    // -0.0 == 0.0 is true, so an ordinary comparison could not tell whether the sign was kept. For
    // the integer field vol there is no such difference and -0 is simply 0.
    EXPECT_TRUE(std::signbit(*r.chg));
}

TEST(Reader, ReadsAHugeMessageAndRecovers) {
    std::string text = R"({"type":"snapshot","symbols":[)";
    for (int i = 0; i < 120000; ++i) {
        if (i) text += ",";
        // The long name is there for its size: 120000 rows must exceed 16 MiB in total, which
        // takes about 140 bytes a row.
        text += symbol_json("S" + std::to_string(i),
                            R"(,"name":"A fairly long company name for padding, Inc.","sector":"Technology")");
    }
    text += "]}";
    // Guards the test itself: if symbol_json or the padding became shorter, the message might no
    // longer be large enough to mean anything.
    ASSERT_GT(text.size(), 16u << 20);
    const auto big = read_ws_message(text);
    ASSERT_TRUE(big);
    EXPECT_EQ(std::get<Snapshot>(*big).symbols.size(), 120000u);
    // A small message right after the huge one shows that the reader is still usable and that
    // nothing of the large text is left over.
    EXPECT_TRUE(read_ws_message(R"({"type":"ping"})"));
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// A minimal valid SymbolRow object whose field `key` holds the JSON literal
// `value` (added when the row has no such field), with `extra` keys spliced in.
std::string row_where(const std::string& key, const std::string& value, const std::string& extra = "") {
    std::string out = "{";
    bool replaced = false;
    // The required fields only, each with a value that tells it from most others. Cases that put a
    // number under an ignored key rely on last being 1.5 afterwards.
    const std::pair<const char*, const char*> fields[] = {{"sym", R"("A")"}, {"last", "1.5"}, {"vol", "100"},
                                                          {"hod", "2"},      {"hodc", "0"},   {"dvol", "150"},
                                                          {"tc", "3"},       {"vpm", "4"}};
    for (auto [k, v] : fields) {
        // `out` holds just the opening brace before the first field, so a size above 1 means that
        // a comma is needed.
        out += out.size() > 1 ? "," : "";
        // The value is written without quotes or checks. That lets a case pass a bad literal such
        // as 012, and a text value must bring its own quotes.
        out += std::string("\"") + k + "\":" + (key == k ? value : v);
        replaced |= key == k;
    }
    // A key the row does not have is appended: row_where("x", "01") ends in ,"x":01, while
    // row_where("last", "012") replaces 1.5. An empty key changes nothing, for callers that need
    // only the plain row or `extra`.
    if (!replaced && !key.empty()) out += ",\"" + key + "\":" + value;
    return out + extra + "}";
}

// A case expects either a drop with exactly `drop_reason`, or a message whose given values match.
// For a message that reads, fields left as nullopt are not compared.
struct NumberCase {
    const char* name;
    std::string text;
    const char* drop_reason;                 // nullptr: the message reads
    std::optional<double> last, dvol, mcap;  // checked where given
};

class ReaderNumbers : public ::testing::TestWithParam<NumberCase> {};

// A message is judged by its own fields, whatever other numbers it holds.
TEST_P(ReaderNumbers, JudgedByTheFieldThatHoldsThem) {
    const auto& c = GetParam();
    std::string why;
    const auto msg = read_ws_message(c.text, &why);
    // A dropped message has no values to look at, so the case ends after the reason. The whole
    // text of the reason is compared, including the row number and field name.
    if (c.drop_reason) {
        EXPECT_FALSE(msg.has_value()) << c.text;
        EXPECT_EQ(why, c.drop_reason) << c.text;
        return;
    }
    ASSERT_TRUE(msg.has_value()) << why << "\n" << c.text;
    // A ping carries no rows. For such a case it is enough that the numbers under its ignored keys
    // did not stop it from being read.
    if (std::holds_alternative<Ping>(*msg)) return;
    const auto* snap = std::get_if<Snapshot>(&*msg);
    // Exactly one row is required, since the checks below look only at the first.
    ASSERT_TRUE(snap && snap->symbols.size() == 1);
    const SymbolRow& r = snap->symbols[0];
    if (c.last) {
        EXPECT_EQ(r.last, *c.last);
    }
    if (c.dvol) {
        EXPECT_EQ(r.dvol, *c.dvol);
    }
    if (c.mcap) {
        // Compares optional with optional, so a row without mcap fails here and is not
        // dereferenced.
        EXPECT_EQ(r.mcap, c.mcap);
    }
}

// ---- every number literal reads as a correctly rounding parser reads it ----

// What the reader must make of a literal: std::from_chars's double, bit for bit; where that is out of
// range, zero with the literal's sign for a value too small for any double, and a dropped message for
// one too large (strtod, correctly rounding in the C locale, tells the two apart).
struct Expected {
    std::optional<double> value;  // nothing: the message is dropped
};

Expected reference_reading(const std::string& literal) {
    double value = 0.0;
    // from_chars ignores the locale and rounds correctly. When the value is out of range it leaves
    // `value` alone and gives the same error for too large and too small, so the error alone
    // cannot decide the outcome.
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // The whole literal must be used up; a number read from just its first part would be a wrong
    // reference.
    if (ec == std::errc{} && ptr == literal.data() + literal.size()) return {value};
    const double rough = std::strtod(literal.c_str(), nullptr);
    // For 1e400 strtod gives infinity, so the message must be dropped. For -1e-400 it gives no
    // infinity, and the line below returns -0.0.
    if (std::isinf(rough)) return {std::nullopt};
    return {literal.front() == '-' ? -0.0 : 0.0};
}

// Comparing bits tells -0.0 from 0.0, which == does not. memcpy is the defined way to look at a
// double's bytes as an integer.
std::uint64_t bits_of(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Reads `literal` in a number field of each record kind and compares with the reference.
void expect_read_exactly(const std::string& literal) {
    const Expected want = reference_reading(literal);
    // The same literal goes through a required field, an optional one and a field of the other
    // record kind. In the third message ah_json drops its own last before the new one is added,
    // since two would be refused as a duplicate.
    const std::string messages[] = {snapshot_of(row_where("last", literal)), snapshot_of(row_where("mcap", literal)),
                                    ah_message(ah_json("last", ",\"last\":" + literal))};
    for (const std::string& text : messages) {
        std::string why;
        const auto msg = read_ws_message(text, &why);
        if (!want.value) {
            EXPECT_FALSE(msg.has_value()) << literal;
            // Only the common part of the reason is looked for, because the three messages name
            // different fields.
            EXPECT_NE(why.find("is out of range"), std::string::npos) << literal << ": " << why;
            continue;
        }
        // A failed ASSERT leaves this function only, not the test that called it; the random test
        // therefore asks for failures itself.
        ASSERT_TRUE(msg.has_value()) << literal << ": " << why;
        double got = 0.0;
        if (const auto* snap = std::get_if<Snapshot>(&*msg)) {
            const SymbolRow& r = snap->symbols.at(0);
            // Only the second message has an mcap, and there last is the default 1.5, so mcap must
            // be preferred. In the first message mcap is absent and last holds the literal.
            got = r.mcap ? *r.mcap : r.last;
        } else {
            got = std::get<AfterHoursGainers>(*msg).symbols.at(0).last;
        }
        EXPECT_EQ(bits_of(got), bits_of(*want.value))
            << literal << " read as " << std::hexfloat << got << ", a correctly rounding parser gives " << *want.value;
    }
}

TEST(ReaderExactNumbers, HandPickedLiterals) {
    // Several literals sit right at a rounding edge. 9007199254740993 lies halfway between two
    // doubles and goes to the even one, 9007199254740992, while the tiny fraction on the next line
    // lifts it to 9007199254740994. The long literal starting 0.1000 and ending in 5625 is the
    // exact value of the double 0.1, and the one ending in 5626 must still round to it. An
    // exponent's length says nothing of its size: the one with many zeros is just 1, giving 10,
    // and zero stays zero with any exponent.
    const char* literals[] = {
        "0.95000000000000000000",   // simdjson 3.0 read this as 0.0277
        "0.123456789012345678901",  // and this as 0.0128
        "-0.95000000000000000000",
        "0.00000000000000000000000000000000000000012345678901234567890123",
        "0.1000000000000000055511151231257827021181583404541015625",
        "0.1000000000000000055511151231257827021181583404541015626",
        "123.45678901234567890123456789",
        "9007199254740993",  // 2^53 + 1: a tie, to even
        "9007199254740993.0000000000000000000001",
        "1.7976931348623157e308",
        "1.7976931348623158079e308",  // still rounds to the largest double
        "1.7976931348623159e308",     // rounds to infinity: out of range
        "4.9406564584124654e-324",    // the smallest subnormal
        "2.4703282292062327e-324",    // half of it: a tie, to zero
        "2.4703282292062328e-324",
        "2.2250738585072011e-308",
        "1e-400",
        "-1e-400",
        "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
        "1e400",
        "-1e400",
        "1e0000000000000000000000000000000000000000000000001",
        "12345678901234567890123456789012345678901234567890e-30",
        "0e999999999999999999999",
        "-0.0000000000000000000000000",
        "1.5",
        "0",
        "-0",
    };
    for (const char* literal : literals) expect_read_exactly(literal);
}

// Random long literals: many digits, leading zeros in the fraction and the exponent, both signs.
TEST(ReaderExactNumbers, RandomLongLiteralsAgreeWithFromChars) {
    // A fixed seed makes the run repeatable, so a failing literal turns up again with the same
    // standard library.
    std::mt19937_64 random(20261216);
    // Both ends are included: pick(0, 2) == 0 is true about one time in three.
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // `nonzero_first` is for the integer part, because JSON allows no leading zero there: 0123
    // would be refused as bad syntax and test nothing about rounding.
    const auto digits = [&](int n, bool nonzero_first) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<char>('0' + (i == 0 && nonzero_first ? pick(1, 9) : pick(0, 9))));
        return out;
    };
    constexpr int COUNT = 4000;
    for (int i = 0; i < COUNT; ++i) {
        std::string literal = pick(0, 2) == 0 ? "-" : "";
        // Either a single 0 or 1 to 30 digits, so many integer parts are longer than a 64-bit
        // integer can hold.
        literal += pick(0, 2) == 0 ? "0" : digits(pick(1, 30), true);
        // About three in four get a fraction: up to 25 zeros and then 1 to 40 digits. At least one
        // digit follows the point, as JSON requires.
        if (pick(0, 3) != 0)
            literal += "." + std::string(static_cast<std::size_t>(pick(0, 25)), '0') + digits(pick(1, 40), false);
        if (pick(0, 2) == 0) {
            literal += pick(0, 1) ? "e" : "E";
            const int sign = pick(0, 2);
            literal += sign == 0 ? "-" : sign == 1 ? "+" : "";
            // The exponent goes up to 400 with as many as three zeros in front, as in e-00400.
            // Doubles end near 1e308 and 5e-324, so values beyond both ends come up and all three
            // results of the reference are used.
            literal += std::string(static_cast<std::size_t>(pick(0, 3)), '0') + std::to_string(pick(0, 400));
        }
        expect_read_exactly(literal);
        if (::testing::Test::HasFailure()) break;  // one literal is enough to show the fault
    }
}

// Fills the place of a value that a case does not check when a later argument is given.
constexpr auto NONE = std::nullopt;
// Thirty digits, where the largest 64-bit integer has at most twenty. It fits no integer field,
// and a number field reads it as 1.2345678901234568e29.
const std::string BIG = "123456789012345678901234567890";
// The final 1 stands in the 52nd decimal place, far below the spacing of doubles near 1, so the
// nearest double is exactly 1.0.
const std::string LONG_FRACTION = "1.0000000000000000000000000000000000000000000000000001";

// The values come in the order last, dvol, mcap. A case gives just those it needs and stops, so
// most are short.
NumberCase num(const char* name, std::string text, const char* drop_reason, std::optional<double> last = std::nullopt,
               std::optional<double> dvol = std::nullopt, std::optional<double> mcap = std::nullopt) {
    return NumberCase{name, std::move(text), drop_reason, last, dvol, mcap};
}

// In cases with the key x the odd number is ignored and last must still be 1.5. Syntax counts
// everywhere: 01 under x drops the message, while 1e400 there is valid JSON and does no harm. In
// integer fields the way a number is written is judged before its size: BIG in vol is out of
// range, but 1e400 in vol is not an integer, because of its exponent. 12.5e0000000003 is 12.5 *
// 1000 = 12500.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderNumbers,
    ::testing::Values(
        num("long_fraction_in_number_field", snapshot_of(row_where("last", LONG_FRACTION)), nullptr, 1.0),
        num("long_fraction_in_ignored_key", snapshot_of(row_where("x", LONG_FRACTION)), nullptr, 1.5),
        num("long_fraction_beside_big_integer",
            snapshot_of(row_where("dvol", BIG, ",\"x\":" + LONG_FRACTION + ",\"y\":1e-5")), nullptr, 1.5,
            1.2345678901234568e29),
        num("long_exponent_fraction_in_number_field", snapshot_of(row_where("mcap", "12.5e0000000003")), nullptr, NONE,
            NONE, 12500.0),
        num("big_integer_in_ignored_key", snapshot_of(row_where("x", BIG)), nullptr, 1.5),
        num("negative_big_integer_in_ignored_key", snapshot_of(row_where("x", "-" + BIG)), nullptr, 1.5),
        num("big_integer_in_ignored_root_key",
            R"({"type":"snapshot","seq":)" + BIG + R"(,"symbols":[)" + row_where("", "") + "]}", nullptr, 1.5),
        num("big_integer_nested_in_ignored_key", snapshot_of(row_where("x", "[{\"y\":[" + BIG + ",1e400]}]")), nullptr,
            1.5),
        num("exponent_overflow_in_ignored_key", snapshot_of(row_where("x", "1e400")), nullptr, 1.5),
        num("negative_exponent_overflow_in_ignored_key", snapshot_of(row_where("x", "-1E+400")), nullptr, 1.5),
        num("exponent_overflow_in_ignored_key_of_ping", R"({"type":"ping","x":1e400,"y":)" + BIG + "}", nullptr),
        num("big_integer_in_number_field_is_nearest_double", snapshot_of(row_where("last", BIG)), nullptr,
            1.2345678901234568e29),
        num("negative_big_integer_in_optional_number", snapshot_of(row_where("mcap", "-" + BIG)), nullptr, NONE, NONE,
            -1.2345678901234568e29),
        num("u64_max_plus_one_in_number_field", snapshot_of(row_where("dvol", "18446744073709551616")), nullptr, NONE,
            18446744073709551616.0),
        num("big_integer_in_integer_field", snapshot_of(row_where("vol", BIG)), "row 0: field 'vol' is out of range"),
        num("big_integer_in_optional_integer", snapshot_of(row_where("float", "-" + BIG)),
            "row 0: field 'float' is out of range"),
        num("big_integer_in_unsigned_field", snapshot_of(row_where("hodc", BIG)),
            "row 0: field 'hodc' is out of range"),
        num("fraction_in_integer_field", snapshot_of(row_where("tc", "3.0")), "row 0: field 'tc' is not an integer"),
        num("long_fraction_in_integer_field", snapshot_of(row_where("vpm", LONG_FRACTION)),
            "row 0: field 'vpm' is not an integer"),
        num("exponent_overflow_in_read_field", snapshot_of(row_where("dvol", "1e400")),
            "row 0: field 'dvol' is out of range"),
        num("exponent_overflow_in_optional_field", snapshot_of(row_where("chg", "-1e400")),
            "row 0: field 'chg' is out of range"),
        num("exponent_overflow_in_integer_field", snapshot_of(row_where("vol", "1e400")),
            "row 0: field 'vol' is not an integer"),
        num("big_integer_as_text_in_integer_field", snapshot_of(row_where("vol", "\"" + BIG + "\"")),
            "row 0: field 'vol' is not an integer"),
        num("leading_zero_in_ignored_key", snapshot_of(row_where("x", "01")), "not JSON: bad number"),
        num("bare_point_in_ignored_key", snapshot_of(row_where("x", "1.")), "not JSON: bad number"),
        num("bare_exponent_in_ignored_key", snapshot_of(row_where("x", "1e")), "not JSON: bad number"),
        num("lone_minus_in_ignored_key", snapshot_of(row_where("x", "-")), "not JSON: bad number"),
        num("leading_zero_in_number_field", snapshot_of(row_where("last", "012")), "not JSON: bad number")),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// `reason` is the complete text expected, not a part of it, so rewording a message in the reader
// means changing it here too.
struct ReasonCase {
    const char* name;
    std::string text;
    const char* reason;
};

class ReaderDropReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReaderDropReasons, SayWhatIsWrong) {
    const auto& c = GetParam();
    // Starts empty, so a match below means that the reader wrote the reason during this call.
    std::string why;
    EXPECT_FALSE(read_ws_message(c.text, &why).has_value());
    EXPECT_EQ(why, c.reason);
}

// Rows are counted from 0: in element_not_object the valid row A is row 0 and the 7 after it is
// reported as row 1. Reasons that begin with "not JSON" are about the text itself, the others
// about a well-formed message with the wrong content. The 2000 nested arrays are closed properly,
// so their depth is the only thing wrong with them.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderDropReasons,
    ::testing::Values(
        ReasonCase{"empty", "", "not JSON: empty"}, ReasonCase{"not_object", "[1]", "not an object"},
        ReasonCase{"unknown_type", R"({"type":"quote"})", "unknown type"},
        ReasonCase{"type_not_text", R"({"type":5})", "'type' is not text"},
        ReasonCase{"no_type", R"({"symbols":[]})", "no 'type'"},
        ReasonCase{"type_twice", R"({"type":"ping","typ\u0065":"update"})", "'type' twice"},
        ReasonCase{"no_symbols", R"({"type":"update"})", "no 'symbols'"},
        ReasonCase{"symbols_twice", R"({"type":"update","symbols":[],"symbols":[]})", "'symbols' twice"},
        ReasonCase{"symbols_not_array", R"({"type":"update","symbols":{}})", "'symbols' is not an array"},
        ReasonCase{"element_not_object", R"({"type":"update","symbols":[)" + symbol_json("A") + ",7]}",
                   "row 1: not an object"},
        ReasonCase{"last_not_number", snapshot_of(row_where("last", R"("1")")), "row 0: field 'last' is not a number"},
        ReasonCase{"sym_not_text", snapshot_of(row_where("sym", "1")), "row 0: field 'sym' is not text"},
        ReasonCase{"field_twice", snapshot_of(row_where("", "", R"(,"hod":3)")), "row 0: field 'hod' twice"},
        ReasonCase{"field_missing", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1})"),
                   "row 0: field 'vpm' is missing"},
        ReasonCase{"ah_field_missing", ah_message(ah_json("prev")), "row 0: field 'prev' is missing"},
        ReasonCase{"second_value", R"({"type":"ping"} {"type":"ping"})", "not JSON: text after the message"},
        ReasonCase{"bad_literal_in_ignored_key", R"({"type":"ping","x":nul})", "not JSON: bad literal"},
        ReasonCase{"missing_comma_in_ignored_array", R"({"type":"ping","x":[1 2]})",
                   "not JSON: a comma, brace, bracket or key is missing or out of place"},
        ReasonCase{"deep_nesting_in_ignored_key",
                   R"({"type":"ping","x":)" + std::string(2000, '[') + std::string(2000, ']') + "}",
                   "not JSON: nested too deep"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Malformed JSON anywhere in the text drops it, read or ignored.
TEST(Reader, RejectsMalformedJsonInIgnoredValues) {
    // Most texts are raw literals, in which \q stays a backslash and a q for the reader to refuse.
    // The ones with \x01 and \xff are ordinary literals, because there the compiler must put the
    // actual byte into the text.
    for (const std::string bad :
         {R"({"type":"ping","x":[1,]})", R"({"type":"ping","x":{"a":1,}})", R"({"type":"ping","x":{"a"}})",
          R"({"type":"ping","x":{"a":}})", R"({"type":"ping","x":tru})", R"({"type":"ping","x":"\q"})",
          R"({"type":"ping","x":[}})", R"({"type":"ping",})", R"({"type":"ping" "x":1})",
          "{\"type\":\"ping\",\"x\":\"a\x01\"}", R"({"type":"ping","x":[1]]})",
          R"({"type":"snapshot","symbols":[{"sym":"A","x":[1,,2]}]})", R"({"type":"ping","x":"abc)",
          "{\"type\":\"ping\",\"x\":\"\xff\"}", R"({"type":"ping","x":[1)", R"({"type":"ping","x":-})"}) {
        // A new string for each text, so a reason left from the one before cannot satisfy the
        // check.
        std::string why;
        EXPECT_FALSE(read_ws_message(bad, &why).has_value()) << bad;
        // The reason is in the reader's own words, the same with every simdjson release.
        static const std::set<std::string> OWN_WORDS = {
            "not JSON: empty",
            "not JSON: a comma, brace, bracket or key is missing or out of place",
            "not JSON: bad literal",
            "not JSON: bad number",
            "not JSON: bad escape in a string",
            "not JSON: control character in a string",
            "not JSON: unclosed string",
            "not JSON: not UTF-8",
            "not JSON: nested too deep",
            "not JSON: too large",
            "not JSON: unclosed array or object",
            "not JSON: malformed"};
        // Any of the reader's own reasons will do here. Which one a given mistake gets is fixed
        // only for the cases in the ReaderDropReasons table.
        EXPECT_TRUE(OWN_WORDS.contains(why)) << bad << " -> " << why;
    }
}

// `valid` is false unless a case says otherwise, since nearly all of these messages must be
// dropped.
struct HostileCase {
    const char* name;
    std::string text;
    bool valid = false;
};

// Repeats `element` after `head` until the text reaches 8 MiB, then adds `tail`. The size is
// tested before each addition, so the text may run over by less than one element.
HostileCase hostile(const char* name, const std::string& head, const std::string& element, const std::string& tail,
                    bool valid = false) {
    constexpr std::size_t size = 8u << 20;
    std::string text = head;
    // Reserved once, so the text does not have to be moved again and again while it grows in small
    // steps.
    text.reserve(size + tail.size() + element.size() + 1);
    while (text.size() < size) text += element;
    // Where the element is a single "[", as in deep_nesting, this removes one bracket out of
    // millions, which changes nothing for that case.
    text.pop_back();  // the last element's comma
    return {name, text + tail, valid};
}

// Each 8 MB message is read in a child process whose address space is
// limited to what it has plus a budget: reading must drop the message (read
// the one valid one) without aborting and without memory out of proportion
// to the text.
TEST(Reader, HostileMessagesAreDroppedWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
#endif
    // Ends in a comma so that it can be repeated as an element or stand in a head with more
    // elements after it.
    const std::string valid = symbol_json("A") + ",";
    const std::string ah_valid = R"({"sym":"X","last":1,"prev":1,"chg":0.5,"vol":1,"dvol":1},)";
    // hostile() removes the last comma, so most tails begin with the closing bracket;
    // valid_rows_then_one_bad puts a comma back before its 0. That case makes the reader go
    // through 8 MiB of good rows before it finds the bad one. The ping is the one valid message:
    // its zeros sit under an ignored key and must not count against it.
    const HostileCase cases[] = {
        hostile("zeros", R"({"type":"snapshot","symbols":[)", "0,", "]}"),
        hostile("empty_objects", R"({"type":"snapshot","symbols":[)", "{},", "]}"),
        hostile("empty_arrays", R"({"type":"update","symbols":[)", "[],", "]}"),
        hostile("nested_arrays", R"({"type":"update","symbols":[)", "[[[[[[[[0]]]]]]]],", "]}"),
        hostile("zeros_after_a_valid_row", R"({"type":"snapshot","symbols":[)" + valid, "0,", "]}"),
        hostile("ah_zeros_after_a_valid_row", R"({"type":"afterhours","symbols":[)" + ah_valid, "0,", "]}"),
        hostile("valid_rows_then_one_bad", R"({"type":"snapshot","symbols":[)", valid, ",0]}"),
        hostile("deep_nesting", R"({"type":"ping","x":)", "[", "}"),
        hostile("zeros_in_ignored_key_of_a_ping", R"({"type":"ping","x":[)", "0,", "]}", true),
    };
    // 160 MiB is 20 times the 8 MiB text; that is all the reader may add to the address space the
    // child starts with.
    constexpr rlim_t budget = 160u << 20;
    for (const auto& c : cases) {
        // Each case gets its own child, because a lowered limit would stay in force for the rest
        // of the process and an abort would end the whole test program. The text is built before
        // the fork, so its memory does not count against the budget.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            long pages = 0;
            // The first number in statm is the total size of the process in pages, the same
            // quantity that RLIMIT_AS limits. `pages` stays 0 if it cannot be read.
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            // With 50000 pages of 4096 bytes, for example, the limit is 204800000 + 167772160 =
            // 372572160 bytes.
            const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + budget;
            const rlimit lim{limit, limit};
            // Without a working limit the result would mean nothing, so the child reports 3 and
            // does not read the message at all.
            if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
            // _exit ends the child at once. A return would carry on with the test loop in a second
            // process, and exit would run handlers and flush output buffers copied from the
            // parent.
            _exit(read_ws_message(c.text).has_value() == c.valid ? 0 : 2);
        }
        int status = 0;
        // Waits for this child before the next case starts, so only one is running at a time and
        // none is left behind.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // An allocation failure that nobody catches ends in abort, which arrives here as a signal
        // and not as an exit status.
        EXPECT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        // The exit status has a meaning only for a child that exited by itself; one ended by a
        // signal has already been reported above.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0)
                << c.name << " (2: read when it should drop, or the other way; 3: no limit set)";
        }
    }
#endif
}

}  // namespace
}  // namespace tw
