#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/records.hpp"
#include "../support/rows.hpp"

namespace tw {
namespace {

using testing::symbol_json;

std::string snapshot_of(const std::string& row) { return R"({"type":"snapshot","symbols":[)" + row + "]}"; }

// A full AhRow object with one key replaced or removed.
std::string ah_json(const std::string& without = "", const std::string& extra = "") {
    std::string out = "{";
    const std::pair<const char*, const char*> fields[] = {{"sym", R"("AHX")"}, {"name", R"("After Co")"},
                                                          {"last", "3.5"},     {"prev", "3"},
                                                          {"chg", "16.7"},     {"vol", "1200"},
                                                          {"dvol", "4200.0"}};
    bool first = true;
    for (auto [k, v] : fields) {
        if (without == k) continue;
        if (!first) out += ",";
        first = false;
        out += std::string("\"") + k + "\":" + v;
    }
    return out + extra + "}";
}

std::string ah_message(const std::string& row) { return R"({"type":"afterhours","symbols":[)" + row + "]}"; }

struct AcceptCase {
    const char* name;
    std::string text;
    bool valid;
};

class ReaderAccepts : public ::testing::TestWithParam<AcceptCase> {};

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
        AcceptCase{"type_missing", R"({"symbols":[]})", false},
        AcceptCase{"type_not_string", R"({"type":1})", false},
        AcceptCase{"type_twice", R"({"type":"ping","type":"ping"})", false},
        AcceptCase{"type_twice_escaped", R"({"type":"ping","typ\u0065":"ping"})", false},
        AcceptCase{"type_after_payload", R"({"symbols":[],"type":"update"})", true},
        AcceptCase{"not_object", R"(["ping"])", false},
        AcceptCase{"scalar", R"("ping")", false},
        AcceptCase{"empty_text", "", false},
        AcceptCase{"second_value", R"({"type":"ping"} {"type":"ping"})", false},
        AcceptCase{"trailing_garbage", R"({"type":"ping"}x)", false},
        AcceptCase{"truncated", R"({"type":"ping")", false},
        AcceptCase{"invalid_utf8_in_ignored_key", "{\"type\":\"ping\",\"x\":\"\xff\"}", false},
        AcceptCase{"symbols_empty", R"({"type":"snapshot","symbols":[]})", true},
        AcceptCase{"symbols_null", R"({"type":"snapshot","symbols":null})", false},
        AcceptCase{"symbols_missing", R"({"type":"update"})", false},
        AcceptCase{"symbols_object", R"({"type":"update","symbols":{}})", false},
        AcceptCase{"symbols_twice", R"({"type":"update","symbols":[],"symbols":[]})", false},
        AcceptCase{"element_not_object", R"({"type":"update","symbols":[1]})", false},
        AcceptCase{"one_bad_row_rejects_all", R"({"type":"update","symbols":[)" + S + "," + symbol_json("B", R"(,"last":null)") + "]}", false},
        // SymbolRow fields
        AcceptCase{"minimal_row", snapshot_of(S), true},
        AcceptCase{"all_optionals_null", snapshot_of(symbol_json("A", R"(,"name":null,"chg":null,"rvol":null,"float":null,"gap":null,"mcap":null,"sector":null)")), true},
        AcceptCase{"extra_keys_ignored", snapshot_of(symbol_json("A", R"(,"ts":[1,{"x":2}],"exch":"NYSE","Sym":5)")), true},
        AcceptCase{"sym_twice", snapshot_of(symbol_json("A", R"(,"sym":"B")")), false},
        AcceptCase{"optional_twice", snapshot_of(symbol_json("A", R"(,"chg":1,"chg":null)")), false},
        AcceptCase{"sym_missing", R"({"type":"snapshot","symbols":[{"last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1}]})", false},
        AcceptCase{"sym_null", snapshot_of(R"({"sym":null,"last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{"last_missing", snapshot_of(R"({"sym":"A","vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{"vpm_missing", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1})"), false},
        AcceptCase{"last_string", snapshot_of(R"({"sym":"A","last":"1","vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{"name_number", snapshot_of(symbol_json("A", R"(,"name":5)")), false},
        AcceptCase{"sector_bool", snapshot_of(symbol_json("A", R"(,"sector":true)")), false},
        AcceptCase{"chg_string", snapshot_of(symbol_json("A", R"(,"chg":"1.0")")), false},
        // Integer fields take integer literals only
        AcceptCase{"vol_fraction", snapshot_of(R"({"sym":"A","last":1,"vol":1500000.0,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{"vol_exponent", snapshot_of(R"({"sym":"A","last":1,"vol":1.5e6,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{"vol_int64_max", snapshot_of(R"({"sym":"A","last":1,"vol":9223372036854775807,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), true},
        AcceptCase{"vol_int64_min", snapshot_of(R"({"sym":"A","last":1,"vol":-9223372036854775808,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), true},
        AcceptCase{"vol_above_int64", snapshot_of(R"({"sym":"A","last":1,"vol":9223372036854775808,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{"vol_below_int64", snapshot_of(R"({"sym":"A","last":1,"vol":-9223372036854775809,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{"vol_beyond_u64", snapshot_of(R"({"sym":"A","last":1,"vol":123456789012345678901234,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{"float_fraction", snapshot_of(symbol_json("A", R"(,"float":1.0)")), false},
        AcceptCase{"tc_exponent", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1e2,"vpm":1})"), false},
        AcceptCase{"vpm_fraction", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":2.0})"), false},
        AcceptCase{"hodc_zero", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})"), true},
        AcceptCase{"hodc_u32_max", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":4294967295,"dvol":1,"tc":1,"vpm":1})"), true},
        AcceptCase{"hodc_above_u32", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":4294967296,"dvol":1,"tc":1,"vpm":1})"), false},
        AcceptCase{"hodc_negative", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":-1,"dvol":1,"tc":1,"vpm":1})"), false},
        // Number fields take any JSON number, even integer literals beyond 64 bits
        AcceptCase{"number_beyond_u64", snapshot_of(R"({"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":123456789012345678901234567890,"tc":1,"vpm":1})"), true},
        AcceptCase{"number_below_i64", snapshot_of(symbol_json("A", R"(,"mcap":-99999999999999999999)")), true},
        AcceptCase{"number_overflows_double", snapshot_of(symbol_json("A", R"(,"mcap":1e400)")), false},
        AcceptCase{"big_literal_in_string_untouched", snapshot_of(symbol_json("A", R"(,"name":"99999999999999999999","vol2":1e400)")), false},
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
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, ConvertsValuesToTheirFields) {
    const auto msg = read_ws_message(
        R"({"symbols":[{"sym":"ABC","name":"Straße AG","last":12,"chg":-1.25,"vol":1500000,"rvol":2.5,)"
        R"("float":-7,"gap":null,"hod":13.5,"hodc":4294967295,"dvol":18446744073709551615,)"
        R"("mcap":123456789012345678901234,"sector":"Tech","tc":-3,"vpm":9223372036854775807}],"type":"update"})");
    ASSERT_TRUE(msg.has_value());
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
    EXPECT_EQ(r.float_shares, std::optional<std::int64_t>(-7));
    EXPECT_FALSE(r.gap.has_value());
    EXPECT_EQ(r.hod, 13.5);
    EXPECT_EQ(r.hodc, 4294967295u);
    EXPECT_EQ(r.dvol, 18446744073709551615.0);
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
    EXPECT_EQ(ra, rb);
    EXPECT_FALSE(ra.chg.has_value());
    EXPECT_FALSE(ra.name.has_value());
}

TEST(Reader, KeepsRowOrderAndKinds) {
    const auto snap = read_ws_message(R"({"type":"snapshot","symbols":[)" + symbol_json("B") + "," + symbol_json("A") + "," +
                                      symbol_json("B") + "]}");
    ASSERT_TRUE(snap);
    const auto& rows = std::get<Snapshot>(*snap).symbols;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].sym, "B");
    EXPECT_EQ(rows[1].sym, "A");
    EXPECT_EQ(rows[2].sym, "B");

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
    EXPECT_TRUE(std::signbit(*r.chg));
}

TEST(Reader, ReadsAHugeMessageAndRecovers) {
    std::string text = R"({"type":"snapshot","symbols":[)";
    for (int i = 0; i < 120000; ++i) {
        if (i) text += ",";
        text += symbol_json("S" + std::to_string(i), R"(,"name":"A fairly long company name for padding, Inc.","sector":"Technology")");
    }
    text += "]}";
    ASSERT_GT(text.size(), 16u << 20);
    const auto big = read_ws_message(text);
    ASSERT_TRUE(big);
    EXPECT_EQ(std::get<Snapshot>(*big).symbols.size(), 120000u);
    EXPECT_TRUE(read_ws_message(R"({"type":"ping"})"));
}

}  // namespace
}  // namespace tw
