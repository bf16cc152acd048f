// The [table] columns and the [[scan]] tables of the config file: good files and the lists they give,
// bad files and the exact line that refuses each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"

namespace tw {
namespace {

// Feeds config text to parse_config and compares what comes back: the scans and columns of good
// text, or the exact message of the ConfigError that bad text throws. Both kinds are tables of
// named rows run by parameterised tests, so a new case is a new row. Two more tests take a parsed
// Config further, to the row filter of an alert rule and to the list of tabs. Line numbers matter
// throughout, because scans carry the line they start on and errors carry line and column.
const std::string SCAN_PATH = "/home/u/.config/tapewatcher/config.toml";
// Rows append line and column, both counted from 1. In "min = { gap = 4, gapp = 1 }" as the third
// line, gapp starts at the 18th character, hence 3:18.
const std::string SCAN_AT = SCAN_PATH + ":";

// The same path, mode and home go with every text, so results can differ only by the text.
Config parse(const std::string& text) { return parse_config(text, ConfigSource{SCAN_PATH, 0600, "/home/u"}); }

// The name becomes part of the GoogleTest name, so it must be unique in the table and hold only
// letters, digits and underscores. Columns set to std::nullopt means the text has no [table]
// columns, which is not the same as an empty list.
struct GoodScans {
    std::string name;
    std::string text;
    std::vector<ScanConfig> scans;
    std::optional<std::vector<FieldId>> columns;
};

// Everything but name and line keeps the defaults of ScanConfig, so an expected scan spells out
// only what its text sets. The line is that of the [[scan]] header.
ScanConfig scan(std::string name, unsigned line) {
    ScanConfig s;
    s.name = std::move(name);
    s.line = line;
    return s;
}

const std::string GAPPERS = R"([table]
columns = ["sym", "last", "chg", "vol", "rvol", "gap", "float", "sector"]

[[scan]]
name = "Small-cap gappers"
min = { gap = 4, rvol = 2, last = 1 }
max = { last = 20, float = 20000000 }
sectors = ["Technology", "Healthcare"]
exclude_sectors = ["Utilities"]
symbols = ["ABCD", "EFGH"]
sort = "gap"
order = "desc"
columns = ["sym", "last", "chg", "gap", "rvol", "float", "vol"]
max_rows = 30
)";

std::vector<GoodScans> good_scans() {
    ScanConfig gappers = scan("Small-cap gappers", 4);
    // One entry for each field, in the order the fields first appear, min before max. The max of
    // 20 for last joins the entry its min of 1 made, while float, found only in max, gets a new
    // entry at the end with no lower bound.
    gappers.filter.limits = {{FieldId::Gap, 4.0, std::nullopt},
                             {FieldId::Rvol, 2.0, std::nullopt},
                             {FieldId::Last, 1.0, 20.0},
                             {FieldId::Float, std::nullopt, 2e7}};
    gappers.filter.sectors = {"Technology", "Healthcare"};
    gappers.filter.exclude_sectors = {"Utilities"};
    gappers.filter.symbols = {"ABCD", "EFGH"};
    gappers.sort = FieldId::Gap;
    gappers.columns = {FieldId::Sym,  FieldId::Last,  FieldId::Chg, FieldId::Gap,
                       FieldId::Rvol, FieldId::Float, FieldId::Vol};
    gappers.max_rows = 30;
    ScanConfig by_symbol = scan("A to Z", 1);
    by_symbol.sort = FieldId::Sym;
    // The text gives no order here: sorting by sym alone is what makes it ascending.
    by_symbol.ascending = true;
    ScanConfig z_to_a = by_symbol;
    z_to_a.name = "Z to A";
    z_to_a.ascending = false;
    z_to_a.line = 4;
    ScanConfig cheap = scan("Cheap", 1);
    // A max of 0 is a real limit and must not be read as "no limit"; the integer 0 arrives as 0.0.
    cheap.filter.limits = {{FieldId::Chg, -3.5, 0.0}};
    cheap.sort = FieldId::Rvol;
    cheap.ascending = true;
    return {
        {"the_whole_example",
         GAPPERS,
         {gappers},
         std::vector<FieldId>{FieldId::Sym, FieldId::Last, FieldId::Chg, FieldId::Vol, FieldId::Rvol, FieldId::Gap,
                              FieldId::Float, FieldId::Sector}},
        {"a_name_alone", "[[scan]]\nname = \"Everything\"\n", {scan("Everything", 1)}, std::nullopt},
        {"sym_sorts_ascending_unless_told",
         "[[scan]]\nname = \"A to Z\"\nsort = \"sym\"\n[[scan]]\nname = \"Z to A\"\nsort = \"sym\"\norder = \"desc\"\n",
         {by_symbol, z_to_a},
         std::nullopt},
        {"negative_and_equal_limits_ascending",
         "[[scan]]\nname = \"Cheap\"\nmin = { chg = -3.5 }\nmax = { chg = 0 }\nsort = \"rvol\"\norder = \"asc\"\n",
         {cheap},
         std::nullopt},
    };
}

class GoodScanFiles : public ::testing::TestWithParam<GoodScans> {};

TEST_P(GoodScanFiles, GiveTheseScans) {
    // A refusal throws out of parse, and GoogleTest reports the escaped exception as a failure of
    // that row.
    const Config config = parse(GetParam().text);
    EXPECT_EQ(config.scans, GetParam().scans);
    EXPECT_EQ(config.columns, GetParam().columns);
}

INSTANTIATE_TEST_SUITE_P(Table, GoodScanFiles, ::testing::ValuesIn(good_scans()),
                         [](const auto& param_info) { return param_info.param.name; });

struct BadScans {
    std::string name;
    std::string text;
    std::string error;
};

// Written out by hand, in the order the messages print them. Adding, renaming or moving a field in
// the config code means changing these lists too.
const std::string NUMBER_FIELDS = "last, chg, gap, vol, rvol, dvol, tc, vpm, hod, hodc, float, mcap";
const std::string ALL_FIELDS = "sym, name, sector, " + NUMBER_FIELDS;

std::string scans_named(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "[[scan]]\nname = \"s" + std::to_string(i) + "\"\n";
    return out;
}

class BadScanFiles : public ::testing::TestWithParam<BadScans> {};

TEST_P(BadScanFiles, AreRefusedWithThisLine) {
    try {
        parse(GetParam().text);
        // Reached only when parse returned; without it, a bad file that is accepted would pass the
        // test.
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        // The expected side is a std::string, so the whole text is compared, position included.
        EXPECT_EQ(e.what(), GetParam().error);
    }
}

// The position tells what is blamed. An unknown key or field is marked at the key, a wrong value
// at the value, a missing name at the [[scan]] header. When min and max cross, the table written
// later is blamed: max in the scan row, min in the alert row, where max comes first. Indexes in
// messages count from 0, so the second "sym" of three columns is columns[2]. Names are compared
// without regard to case, and the message shows the spelling already taken: "GAPPERS" is refused
// for "Gappers".
INSTANTIATE_TEST_SUITE_P(
    Table, BadScanFiles,
    ::testing::Values(
        BadScans{"unknown_field_in_min", "[[scan]]\nname = \"x\"\nmin = { gap = 4, gapp = 1 }\n",
                 SCAN_AT + "3:18: scan.min.gapp: not a number field; the number fields are: " + NUMBER_FIELDS},
        BadScans{"text_field_in_max", "[[scan]]\nname = \"x\"\nmax = { sector = 1 }\n",
                 SCAN_AT + "3:9: scan.max.sector: not a number field; the number fields are: " + NUMBER_FIELDS},
        BadScans{"min_above_max", "[[scan]]\nname = \"x\"\nmin = { last = 20 }\nmax = { last = 1 }\n",
                 SCAN_AT + "4:16: scan.max.last (1) leaves no value between scan.min.last (20) and scan.max.last (1)"},
        BadScans{"non_number_limit", "[[scan]]\nname = \"x\"\nmin = { rvol = \"2\" }\n",
                 SCAN_AT + "3:16: scan.min.rvol must be a number, not a string"},
        BadScans{"limits_not_a_table", "[[scan]]\nname = \"x\"\nmin = 4\n",
                 SCAN_AT + "3:7: scan.min must be a table of fields and numbers, such as { gap = 4 }, not an integer"},
        BadScans{"unknown_column", "[[scan]]\nname = \"x\"\ncolumns = [\"sym\", \"volume\"]\n",
                 SCAN_AT + "3:19: scan.columns[1] is not a field: \"volume\"; the fields are: " + ALL_FIELDS},
        BadScans{"unknown_table_column", "[table]\ncolumns = [\"sym\", \"lst\"]\n",
                 SCAN_AT + "2:19: table.columns[1] is not a field: \"lst\"; the fields are: " + ALL_FIELDS},
        BadScans{"column_twice", "[table]\ncolumns = [\"sym\", \"vol\", \"sym\"]\n",
                 SCAN_AT + "2:26: table.columns[2] is given twice: \"sym\""},
        BadScans{"empty_name", "[[scan]]\nname = \"\"\n", SCAN_AT + "2:8: scan.name must not be empty"},
        BadScans{"no_name", "[[scan]]\nsort = \"gap\"\n", SCAN_AT + "1:1: scan needs a name"},
        BadScans{"long_name", "[[scan]]\nname = \"abcdefghijklmnopqrstuvwxy\"\n",
                 SCAN_AT + "2:8: scan.name must be at most 24 characters, not 25"},
        BadScans{"control_character", "[[scan]]\nname = \"a\\u001bb\"\n",
                 SCAN_AT + "2:8: scan.name must not hold control characters"},
        BadScans{"more_than_32", scans_named(33), SCAN_AT + "65:1: scan: at most 32 scans"},
        BadScans{"another_scans_name", "[[scan]]\nname = \"Gappers\"\n[[scan]]\nname = \"GAPPERS\"\n",
                 SCAN_AT + "4:8: scan.name must not be another scan's name: \"Gappers\" (line 1)"},
        BadScans{"a_tabs_name", "[[scan]]\nname = \"vol/min\"\n",
                 SCAN_AT + "2:8: scan.name must not be a tab's name: \"Vol/Min\""},
        BadScans{"the_after_hours_tab", "[[scan]]\nname = \"ah\"\n",
                 SCAN_AT + "2:8: scan.name must not be a tab's name: \"AH\""},
        BadScans{"a_digit", "[[scan]]\nname = \"7\"\n",
                 SCAN_AT + "2:8: scan.name must not be a digit, which names a tab"},
        BadScans{"the_watchlist", "[[scan]]\nname = \"WatchList\"\n",
                 SCAN_AT + "2:8: scan.name must not be \"watchlist\", which names the watchlist"},
        BadScans{"sort_by_text", "[[scan]]\nname = \"x\"\nsort = \"name\"\n",
                 SCAN_AT + "3:8: scan.sort must be a number field or \"sym\", not \"name\"; the number fields are: " +
                     NUMBER_FIELDS},
        BadScans{"bad_order", "[[scan]]\nname = \"x\"\norder = \"up\"\n",
                 SCAN_AT + "3:9: scan.order must be \"desc\" or \"asc\", not \"up\""},
        BadScans{"negative_max_rows", "[[scan]]\nname = \"x\"\nmax_rows = -1\n",
                 SCAN_AT + "3:12: scan.max_rows must be 0 or more, not -1"},
        BadScans{"unknown_scan_key", "[[scan]]\nname = \"x\"\nminimum = 1\n",
                 SCAN_AT + "3:1: unknown key 'scan.minimum'; a similar key exists: 'scan.min'"},
        BadScans{"scan_not_an_array_of_tables", "scan = \"x\"\n",
                 SCAN_AT + "1:8: scan must be written as [[scan]] tables, one for each scan, not a string"},
        BadScans{
            "alert_min_above_max", "[[alert]]\nkind = \"new-high\"\nmax = { rvol = 1 }\nmin = { rvol = 2 }\n",
            SCAN_AT + "4:16: alert.min.rvol (2) leaves no value between alert.min.rvol (2) and alert.max.rvol (1)"},
        BadScans{"alert_unknown_field", "[[alert]]\nkind = \"rvol\"\nlevel = 2\nmin = { price = 1 }\n",
                 SCAN_AT + "4:9: alert.min.price: not a number field; the number fields are: " + NUMBER_FIELDS}),
    [](const auto& param_info) { return param_info.param.name; });

// A rule's min and max tables join its filter beside min_price, so that "a new high with relative volume
// at least 2" is one rule.
TEST(AlertLimits, JoinTheRulesFilter) {
    const Config config =
        parse("[[alert]]\nkind = \"new-high\"\nmin_price = 1\nmin = { rvol = 2 }\nmax = { last = 20 }\n");
    // ASSERT stops the test here, before rules[0] could be read from an empty list.
    ASSERT_EQ(config.alerts.rules.size(), 1u);
    const RowFilter filter = rule_filter(config.alerts.rules[0]);
    // The order is min_price, then min, then max. Unlike in a scan, the two bounds on last are not
    // merged: min_price gives one entry with 1 below, max gives another with 20 above.
    EXPECT_EQ(filter.limits, (std::vector<FieldLimit>{{FieldId::Last, 1.0, std::nullopt},
                                                      {FieldId::Rvol, 2.0, std::nullopt},
                                                      {FieldId::Last, std::nullopt, 20.0}}));
}

// The lists of a run: the nine tabs, then each scan with its own columns or else the [table] ones.
TEST(ScanTabs, FollowTheNineTabsInTheFilesOrder) {
    // The second scan sets neither columns nor max_rows, so its tab shows what is used in their
    // absence.
    const Config config = parse(GAPPERS + "[[scan]]\nname = \"Second\"\n");
    const auto tabs = tabs_of(config);
    // The built-in tabs come first, so scan i is at BUILTIN_TABS + i. ASSERT keeps the lines below
    // from indexing past the end.
    ASSERT_EQ(tabs->size(), BUILTIN_TABS + 2);
    EXPECT_EQ((*tabs)[BUILTIN_TABS].label, "Small-cap gappers");
    EXPECT_EQ((*tabs)[BUILTIN_TABS].columns, config.scans[0].columns);
    EXPECT_EQ((*tabs)[BUILTIN_TABS].max_rows, 30u);
    EXPECT_EQ((*tabs)[BUILTIN_TABS + 1].label, "Second");
    // Taken from [table], whose column order differs from that of the first scan, so a mix-up
    // between the two would show.
    EXPECT_EQ((*tabs)[BUILTIN_TABS + 1].columns, config.columns);
    EXPECT_EQ((*tabs)[BUILTIN_TABS + 1].max_rows, std::nullopt);
    EXPECT_TRUE((*tabs)[BUILTIN_TABS + 1].ties_by_symbol);
}

}  // namespace
}  // namespace tw
