// The engine, fed through the real applier: each rule as a table of feed sequences (snapshots,
// updates, a lost and a new connection, at given times) and the alerts they must give, in order.

#include "alerts/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "alerts/delivery.hpp"
#include "base/number_text.hpp"
#include "config/config.hpp"
#include "model/app.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// A feed row as the cases write it. The cases fill it by position, so {"ABCD", 10, 10.5, 3} is
// sym, last, hod and hodc, and the rest take their defaults. Reordering the fields would silently
// change what the cases feed; a new field belongs at the end with a default.
struct R {
    std::string sym;
    double last;
    double hod;
    unsigned hodc = 0;
    // An empty value means the row carries no rvol at all, which the rules treat differently from
    // a low one.
    std::optional<double> rvol = std::nullopt;
    // High enough to pass the one case with a min_dvol of 1e6; the rows meant to fail that limit
    // give 1e5 instead.
    double dvol = 5e6;
    std::string sector = "Technology";
};

// Writes the row as a JSON object by joining text. std::to_string gives six decimals, so 10.5 goes
// out as 10.500000 and a price like 1e-7 would go out as zero; the test of exact numbers builds
// its own rows for that reason. Nothing is escaped, so sym and sector must not hold quotes or
// backslashes.
std::string row_json(const R& r) {
    std::string out = "{\"sym\":\"" + r.sym + "\",\"last\":" + std::to_string(r.last) +
                      ",\"vol\":1000,\"hod\":" + std::to_string(r.hod) + ",\"hodc\":" + std::to_string(r.hodc) +
                      ",\"dvol\":" + std::to_string(r.dvol) + ",\"tc\":1,\"vpm\":1,\"sector\":\"" + r.sector + "\"";
    // The key is left out, not written as null, so the applier meets a row with the field missing.
    if (r.rvol) out += ",\"rvol\":" + std::to_string(*r.rvol);
    return out + "}";
}

// Wraps the rows in a feed message. With no rows the symbols array is empty, and the comma goes
// before each row but the first, so the result stays valid JSON.
std::string message(const char* type, const std::vector<R>& rows) {
    std::string out = std::string("{\"type\":\"") + type + "\",\"symbols\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + row_json(rows[i]);
    return out + "]}";
}

// One step of a feed: a message at a time (seconds after the start), or the connection's change.
struct Step {
    // Fractions count: run() keeps them to the millisecond. It passes the times on as they stand,
    // so the steps of a case must be listed in time order.
    double at = 0;
    std::string text;  // a message, or "connect" / "drop"
};
// These four helpers keep a case's steps on one line each. The two for rows build the JSON at
// once; the two for the connection put a plain word in text, which run() recognises before it
// tries the text as a message.
Step snap(double at, const std::vector<R>& rows) { return {at, message("snapshot", rows)}; }
Step upd(double at, const std::vector<R>& rows) { return {at, message("update", rows)}; }
Step connect(double at) { return {at, "connect"}; }
Step drop(double at) { return {at, "drop"}; }

// One row of a rule's table, filled by position. Its name also becomes the name of the test, so
// GoogleTest needs it to be letters, digits and underscores, and different from the other names in
// the same suite.
struct Case {
    std::string name;
    std::string rules;  // [[alert]] tables, as in the config file
    std::vector<Step> steps;
    // The whole list is compared, so an extra alert, a missing one or a changed order fails the
    // case. An empty list states that the feed must stay quiet.
    std::vector<std::string> alerts;  // "SECONDS TEXT"
};

// Plays one case: parses its rules, hooks an engine to a fresh app, applies the steps one after
// another and renders the collected alerts as text. The alerts are read straight after the loop
// with no waiting, so this relies on the follower having run by the time a message is applied.
std::vector<std::string> run(const Case& c) {
    // The rules pass through the real config parser, so a case also depends on the parser's
    // defaults, such as the cooldown when the table gives none.
    const Config config = parse_config(c.rules, ConfigSource{"rules.toml", 0600, "/home/u"});
    // The steady clock starts 1000 hours from its zero while the system clock below starts at its
    // epoch. The engine thus gets two clocks that differ widely but advance together, and an
    // alert's system time reads back as the case's own seconds.
    const auto start = std::chrono::steady_clock::time_point{} + 1000h;
    AlertEngine engine(config.alerts.rules, start);
    const AppHandle app = make_shared_app(50);
    std::vector<Alert> found;
    // Read by the follower through its reference capture, so it has to be set before a step is
    // applied.
    double now = 0;
    // The lambda refers to locals of this function, engine, found, now and start, so it is only
    // usable while run() is active.
    add_follower(*app, [&](const RowsApplied& applied) {
        // The cast cuts to whole milliseconds: a step at 1.5 becomes 1500 ms after the start.
        const auto ms = std::chrono::milliseconds(static_cast<long long>(now * 1000));
        engine.follow(applied, AlertClock{start + ms, std::chrono::system_clock::time_point{} + ms}, found);
    });
    // The feed is connected before the first step, so a case mentions the connection only when it
    // loses it and gets it back.
    set_connected(app, true);
    for (const Step& step : c.steps) {
        // Must come before the message is applied; otherwise the engine would judge the step at
        // the time of the previous one, and windows and cooldowns would be off by a step.
        now = step.at;
        if (step.text == "connect")
            set_connected(app, true);
        else if (step.text == "drop")
            set_connected(app, false);
        else
            EXPECT_TRUE(apply_ws_message(app, step.text)) << step.text;
    }
    std::vector<std::string> out;
    for (const Alert& a : found) {
        // time holds the system clock's value, whose epoch is second zero of the case, so the
        // count since the epoch is the step's time.
        const double at = std::chrono::duration<double>(a.time.time_since_epoch()).count();
        char seconds[32];
        // %g drops trailing zeros, so 310.0 prints as 310 and 5.2 as 5.2, matching how the cases
        // write their times. It keeps six significant digits, enough for the times used here.
        std::snprintf(seconds, sizeof seconds, "%g", at);
        out.push_back(std::string(seconds) + " " + a.text);
    }
    return out;
}

// Holds no state of its own; the suites below share it and the single test body that follows, and
// differ only in their tables.
class Rules : public ::testing::TestWithParam<Case> {};

TEST_P(Rules, GiveTheseAlerts) { EXPECT_EQ(run(GetParam()), GetParam().alerts); }

// Gives no cooldown, so the default applies. The case once_per_cooldown pins that to 300 seconds:
// after the alert at 10, the high at 309 is quiet and the one at 310 alerts.
const std::string HIGH = "[[alert]]\nkind = \"new-high\"\n";
// Text added to a rule string lands in its last TOML table, so it works as long as that table is
// the [[alert]] meant. The strings are built in the order they are defined, so HIGH has to stay
// above this line.
const std::string HIGH_NO_COOLDOWN = HIGH + "cooldown = \"0\"\n";

// The rule compares a row with the last priced state kept for its symbol, and a rise in either hod
// or hodc is enough. A symbol's first priced row only sets that state. State and cooldown belong
// to the symbol, not to its place in the table: EFGH alerts at 1, moves from second to second of
// three or leaves the table at 2, and its high at 3 is still held back. A high first seen in the
// snapshot after a lost connection is marked "found on reconnect"; one in a snapshot without a
// drop is not.
INSTANTIATE_TEST_SUITE_P(
    NewHigh, Rules,
    ::testing::Values(
        Case{"the_first_snapshot_alerts_nothing",
             HIGH,
             {snap(0, {{"ABCD", 10, 10.5, 3}, {"EFGH", 5, 5, 9}}), upd(1, {{"ABCD", 10.2, 10.5, 3}})},
             {}},
        Case{"hod_up_alerts",
             HIGH,
             {snap(0, {{"ABCD", 10, 10.5, 3}}), upd(1, {{"ABCD", 10.6, 10.6, 4}})},
             {"1 ABCD new high 10.60 (HOD# 4)"}},
        Case{"hodc_up_alone_alerts",
             HIGH,
             {snap(0, {{"ABCD", 10, 10.5, 3}}), upd(2, {{"ABCD", 10.5, 10.5, 4}})},
             {"2 ABCD new high 10.50 (HOD# 4)"}},
        Case{"hod_down_or_same_alerts_nothing",
             HIGH,
             {snap(0, {{"ABCD", 10, 10.5, 3}}), upd(1, {{"ABCD", 10, 10.5, 3}}), upd(2, {{"ABCD", 9, 9.5, 0}})},
             {}},
        Case{"once_per_cooldown",
             HIGH,
             {snap(0, {{"ABCD", 10, 10, 1}}), upd(10, {{"ABCD", 11, 11, 2}}), upd(20, {{"ABCD", 12, 12, 3}}),
              upd(309, {{"ABCD", 13, 13, 4}}), upd(310, {{"ABCD", 14, 14, 5}})},
             {"10 ABCD new high 11.00 (HOD# 2)", "310 ABCD new high 14.00 (HOD# 5)"}},
        Case{"the_cooldown_is_per_symbol",
             HIGH,
             {snap(0, {{"ABCD", 10, 10, 1}, {"EFGH", 5, 5, 1}}), upd(1, {{"ABCD", 11, 11, 2}}),
              upd(2, {{"EFGH", 6, 6, 2}, {"ABCD", 12, 12, 3}})},
             {"1 ABCD new high 11.00 (HOD# 2)", "2 EFGH new high 6.00 (HOD# 2)"}},
        Case{"no_cooldown_every_high",
             HIGH_NO_COOLDOWN,
             {snap(0, {{"ABCD", 10, 10, 1}}), upd(1, {{"ABCD", 11, 11, 2}}), upd(1.5, {{"ABCD", 12, 12, 3}})},
             {"1 ABCD new high 11.00 (HOD# 2)", "1.5 ABCD new high 12.00 (HOD# 3)"}},
        // What a message leaves stored is compared: the earlier row of a symbol listed twice is replaced.
        Case{"a_symbol_twice_in_one_message_counts_once",
             HIGH_NO_COOLDOWN,
             {snap(0, {{"ABCD", 10, 10, 1}}), upd(1, {{"ABCD", 11, 11, 2}, {"ABCD", 12, 12, 3}})},
             {"1 ABCD new high 12.00 (HOD# 3)"}},
        Case{"min_price_and_min_dvol",
             HIGH + "min_price = 5\nmin_dvol = 1e6\n",
             {snap(0, {{"ABCD", 4, 4, 1}, {"EFGH", 9, 9, 1, std::nullopt, 1e5}, {"IJKL", 9, 9, 1}}),
              upd(1, {{"ABCD", 4.5, 4.5, 2}, {"EFGH", 9.5, 9.5, 2, std::nullopt, 1e5}, {"IJKL", 9.5, 9.5, 2}})},
             {"1 IJKL new high 9.50 (HOD# 2)"}},
        Case{"sectors_and_symbols",
             HIGH + "sectors = [\"Energy\"]\n" + HIGH + "symbols = [\"ABCD\"]\n",
             {snap(0, {{"ABCD", 4, 4, 1}, {"EFGH", 9, 9, 1, std::nullopt, 5e6, "Energy"}}),
              upd(1, {{"ABCD", 4.5, 4.5, 2}, {"EFGH", 9.5, 9.5, 2, std::nullopt, 5e6, "Energy"}})},
             {"1 ABCD new high 4.50 (HOD# 2)", "1 EFGH new high 9.50 (HOD# 2)"}},
        Case{"a_row_without_a_price_never_alerts",
             HIGH,
             {snap(0, {{"ABCD", 0, 10, 1}}), upd(1, {{"ABCD", 0, 11, 2}})},
             {}},
        // A row without a price keeps what was before it: its zero high is no value to rise from.
        Case{"a_row_without_a_price_keeps_the_high_before_it",
             HIGH_NO_COOLDOWN,
             {snap(0, {{"ABCD", 10, 10, 1}}), upd(1, {{"ABCD", 0, 0, 0}}), upd(2, {{"ABCD", 10, 10, 1}}),
              upd(3, {{"ABCD", 10.5, 10.5, 2}})},
             {"3 ABCD new high 10.50 (HOD# 2)"}},
        Case{"a_row_first_seen_without_a_price_sets_no_baseline",
             HIGH_NO_COOLDOWN,
             {snap(0, {{"ABCD", 0, 0, 0}}), upd(1, {{"ABCD", 10, 10, 1}}), upd(2, {{"ABCD", 11, 11, 2}})},
             {"2 ABCD new high 11.00 (HOD# 2)"}},
        // A reconnect's snapshot that gives a row without a price: its next price is judged as the
        // snapshot's would be.
        Case{"after_a_reconnect_without_a_price_the_next_high_is_found_on_reconnect",
             HIGH_NO_COOLDOWN,
             {snap(0, {{"ABCD", 10, 10, 1}}), drop(1), connect(2), snap(2, {{"ABCD", 0, 0, 0}}),
              upd(3, {{"ABCD", 12, 12, 2}}), upd(4, {{"ABCD", 13, 13, 3}})},
             {"3 ABCD new high 12.00 (HOD# 2), found on reconnect", "4 ABCD new high 13.00 (HOD# 3)"}},
        Case{"a_new_row_sets_its_baseline",
             HIGH,
             {snap(0, {{"ABCD", 10, 10, 1}}), upd(1, {{"NEWW", 20, 20, 7}}), upd(2, {{"NEWW", 21, 21, 8}})},
             {"2 NEWW new high 21.00 (HOD# 8)"}},
        Case{"a_high_made_while_away_alerts_once_on_reconnect",
             HIGH_NO_COOLDOWN,
             {snap(0, {{"ABCD", 10, 10, 1}, {"EFGH", 5, 5, 1}, {"IJKL", 7, 7, 1}}), drop(5), connect(10),
              snap(10, {{"ABCD", 12, 12, 2}, {"EFGH", 5, 5, 1}, {"IJKL", 6, 7, 1}}), upd(11, {{"ABCD", 12, 12, 2}})},
             {"10 ABCD new high 12.00 (HOD# 2), found on reconnect"}},
        Case{"a_snapshot_without_a_drop_compares_too",
             HIGH,
             {snap(0, {{"ABCD", 10, 10, 1}}), snap(3, {{"ABCD", 11, 11, 2}}), snap(4, {{"ABCD", 11, 11, 2}})},
             {"3 ABCD new high 11.00 (HOD# 2)"}},
        Case{"a_row_removed_and_back_is_not_new",
             HIGH_NO_COOLDOWN,
             {snap(0, {{"ABCD", 10, 10, 1}, {"EFGH", 5, 5, 3}}), snap(1, {{"ABCD", 10, 10, 1}}),
              upd(2, {{"EFGH", 5, 5, 3}}), snap(3, {{"ABCD", 10, 10, 1}}),
              snap(4, {{"EFGH", 5, 5, 3}, {"ABCD", 10, 10, 1}}), upd(5, {{"EFGH", 5.5, 5.5, 4}})},
             {"5 EFGH new high 5.50 (HOD# 4)"}},
        Case{"a_row_moved_by_a_snapshot_keeps_its_cooldown",
             HIGH,
             {snap(0, {{"ABCD", 10, 10, 1}, {"EFGH", 5, 5, 3}}), upd(1, {{"EFGH", 6, 6, 4}}),
              snap(2, {{"IJKL", 7, 7, 1}, {"EFGH", 6, 6, 4}, {"ABCD", 10, 10, 1}}), upd(3, {{"EFGH", 7, 7, 5}})},
             {"1 EFGH new high 6.00 (HOD# 4)"}},
        Case{"a_row_removed_keeps_its_cooldown",
             HIGH,
             {snap(0, {{"ABCD", 10, 10, 1}, {"EFGH", 5, 5, 3}}), upd(1, {{"EFGH", 6, 6, 4}}),
              snap(2, {{"ABCD", 10, 10, 1}}), upd(3, {{"EFGH", 7, 7, 5}})},
             {"1 EFGH new high 6.00 (HOD# 4)"}}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return param_info.param.name; });

// Also without a cooldown line, so cases that need repeated alerts add a zero cooldown themselves.
const std::string RVOL = "[[alert]]\nkind = \"rvol\"\nlevel = 5\n";

// The alert is for the step from below the level to the level or over it. In the first case 4.0 to
// 6.0 fires, 7.0 is quiet because 6.0 was already over, 4.5 goes back below, and 5.0 fires because
// reaching the level counts. A snapshot never fires this rule but does move the baseline: EFGH
// goes from 1.0 to 7.0 in the reconnect's snapshot, so 7.5 afterwards is no crossing.
INSTANTIATE_TEST_SUITE_P(
    Rvol, Rules,
    ::testing::Values(
        Case{"crossing_upward_alerts_once",
             RVOL + "cooldown = \"0\"\n",
             {snap(0, {{"ABCD", 10, 10, 1, 4.0}}), upd(1, {{"ABCD", 10, 10, 1, 6.0}}),
              upd(2, {{"ABCD", 10, 10, 1, 7.0}}), upd(3, {{"ABCD", 10, 10, 1, 4.5}}),
              upd(4, {{"ABCD", 10, 10, 1, 5.0}})},
             {"1 ABCD relative volume 6.0x, over 5x", "4 ABCD relative volume 5.0x, over 5x"}},
        Case{"within_the_cooldown_a_second_crossing_is_quiet",
             RVOL,
             {snap(0, {{"ABCD", 10, 10, 1, 4.0}}), upd(1, {{"ABCD", 10, 10, 1, 6.0}}),
              upd(2, {{"ABCD", 10, 10, 1, 4.0}}), upd(3, {{"ABCD", 10, 10, 1, 6.0}})},
             {"1 ABCD relative volume 6.0x, over 5x"}},
        Case{"from_none_counts_as_below",
             RVOL,
             {snap(0, {{"ABCD", 10, 10, 1}}), upd(1, {{"ABCD", 10, 10, 1, 9.0}})},
             {"1 ABCD relative volume 9.0x, over 5x"}},
        // An rvol left out (null), or a row without a price, is no value to cross from.
        Case{"an_absent_rvol_keeps_the_one_before_it",
             RVOL + "cooldown = \"0\"\n",
             {snap(0, {{"ABCD", 10, 10, 1, 4.0}}), upd(1, {{"ABCD", 10, 10, 1, 6.0}}), upd(2, {{"ABCD", 10, 10, 1}}),
              upd(3, {{"ABCD", 10, 10, 1, 6.1}}), upd(4, {{"ABCD", 0, 0, 0, 3.0}}), upd(5, {{"ABCD", 10, 10, 1, 6.2}}),
              upd(6, {{"ABCD", 10, 10, 1, 4.0}}), upd(7, {{"ABCD", 10, 10, 1}}), upd(8, {{"ABCD", 10, 10, 1, 5.5}})},
             {"1 ABCD relative volume 6.0x, over 5x", "8 ABCD relative volume 5.5x, over 5x"}},
        Case{"a_snapshot_only_sets_the_baseline",
             RVOL,
             {snap(0, {{"ABCD", 10, 10, 1, 8.0}, {"EFGH", 5, 5, 1, 1.0}}), drop(1), connect(2),
              snap(2, {{"ABCD", 10, 10, 1, 9.0}, {"EFGH", 5, 5, 1, 7.0}}), upd(3, {{"EFGH", 5, 5, 1, 7.5}})},
             {}}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return param_info.param.name; });

// A five-minute window and the default cooldown; the direction line leaves falls out.
const std::string MOVE_UP = "[[alert]]\nkind = \"move\"\npercent = 5\nwithin = \"5m\"\ndirection = \"up\"\n";
// The same limits the other way, so a rise of any size has to stay quiet.
const std::string MOVE_DOWN = "[[alert]]\nkind = \"move\"\npercent = 5\nwithin = \"5m\"\ndirection = \"down\"\n";
// Has no direction line, which means both ways count. The window is a minute, not five, and the
// zero cooldown lets a rise and a fall seconds apart both alert.
const std::string MOVE_EITHER = "[[alert]]\nkind = \"move\"\npercent = 5\nwithin = \"1m\"\ncooldown = \"0\"\n";

// The change is measured from the lowest price in the window for a rise and from the highest for a
// fall. So 10.2 is compared with the 9.5 of 70 seconds earlier, 0.7 / 9.5 = 7.4%, not with the
// 10.00 at the start; and 9.9 is compared with 10.5, 0.6 / 10.5 = 5.7%. Exactly 5% is enough, as
// 10 to 10.5 shows. A reconnect's snapshot empties the window: 10 to 11 across the gap is not
// reported, and 11.1 is then only 0.9% over 11.
INSTANTIATE_TEST_SUITE_P(
    Move, Rules,
    ::testing::Values(
        Case{"up_within_the_window",
             MOVE_UP,
             {snap(0, {{"ABCD", 10, 10}}), upd(60, {{"ABCD", 10.3, 10.3}}), upd(120, {{"ABCD", 10.6, 10.6}})},
             {"120 ABCD up 6.0% from 10.00 to 10.60"}},
        Case{"from_the_lowest_in_the_window",
             MOVE_UP,
             {snap(0, {{"ABCD", 10, 10}}), upd(30, {{"ABCD", 9.5, 10}}), upd(60, {{"ABCD", 9.9, 10}}),
              upd(90, {{"ABCD", 9.95, 10}}), upd(100, {{"ABCD", 10.2, 10.2}})},
             {"100 ABCD up 7.4% from 9.50 to 10.20"}},
        Case{"too_slow_is_no_move",
             MOVE_UP,
             {snap(0, {{"ABCD", 10, 10}}), upd(200, {{"ABCD", 10.3, 10.3}}), upd(400, {{"ABCD", 10.6, 10.6}})},
             {}},
        Case{"down_and_not_up",
             MOVE_DOWN,
             {snap(0, {{"ABCD", 10, 10}, {"EFGH", 10, 10}}), upd(10, {{"ABCD", 9.4, 10}, {"EFGH", 10.8, 10.8}})},
             {"10 ABCD down 6.0% from 10.00 to 9.40"}},
        Case{"either_way",
             MOVE_EITHER,
             {snap(0, {{"ABCD", 10, 10}}), upd(10, {{"ABCD", 10.5, 10.5}}), upd(20, {{"ABCD", 9.9, 10.5}})},
             {"10 ABCD up 5.0% from 10.00 to 10.50", "20 ABCD down 5.7% from 10.50 to 9.90"}},
        Case{"after_the_window_the_old_prices_are_gone",
             MOVE_EITHER,
             {snap(0, {{"ABCD", 10, 10}}), upd(61, {{"ABCD", 10.4, 10.4}}), upd(62, {{"ABCD", 10.6, 10.6}})},
             {}},
        Case{"a_move_over_a_gap_is_not_seen",
             MOVE_UP,
             {snap(0, {{"ABCD", 10, 10}}), drop(1), connect(20), snap(20, {{"ABCD", 11, 11}}),
              upd(21, {{"ABCD", 11.1, 11.1}})},
             {}},
        Case{"a_row_without_a_price_is_no_low",
             MOVE_UP,
             {snap(0, {{"ABCD", 10, 10}}), upd(10, {{"ABCD", 0, 0}}), upd(20, {{"ABCD", 10.2, 10.2}}),
              upd(30, {{"ABCD", 10.6, 10.6}})},
             {"30 ABCD up 6.0% from 10.00 to 10.60"}},
        // After a reconnect's snapshot without a price, the windows start again from the next price.
        Case{"after_a_reconnect_without_a_price_the_windows_start_from_the_next",
             MOVE_UP,
             {snap(0, {{"ABCD", 10, 10}}), drop(1), connect(20), snap(20, {{"ABCD", 0, 0}}),
              upd(21, {{"ABCD", 11, 11}}), upd(22, {{"ABCD", 11.6, 11.6}})},
             {"22 ABCD up 5.5% from 11.00 to 11.60"}},
        Case{"with_a_filter",
             MOVE_UP + "min_price = 20\n",
             {snap(0, {{"ABCD", 10, 10}, {"EFGH", 30, 30}}), upd(10, {{"ABCD", 11, 11}, {"EFGH", 33, 33}})},
             {"10 EFGH up 10.0% from 30.00 to 33.00"}}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return param_info.param.name; });

// Names one symbol, so an identical EFGH row must stay quiet. No direction is given, so both ways
// count, and the zero cooldown shows each crossing.
const std::string PRICE = "[[alert]]\nkind = \"price\"\nsymbols = [\"ABCD\"]\nlevel = 42.5\ncooldown = \"0\"\n";

// In the first case 42 to 43 crosses up, and 43 to 42.5 counts as a crossing down because it
// arrives at the level. Going on from 42.5 to 42 only leaves the level, and 42.1 is still under
// it, so the next alert is the rise to 42.9. As with rvol, a snapshot sets the price to cross from
// and gives no alert, and after a reconnect's snapshot without a price the next priced row takes
// that part.
INSTANTIATE_TEST_SUITE_P(
    Price, Rules,
    ::testing::Values(
        // Reaching the level counts as crossing it; leaving it again does not.
        Case{"either_way_for_the_named_symbol",
             PRICE,
             {snap(0, {{"ABCD", 42, 43}, {"EFGH", 42, 43}}), upd(1, {{"ABCD", 43, 43}, {"EFGH", 43, 43}}),
              upd(2, {{"ABCD", 42.5, 43}}), upd(3, {{"ABCD", 42, 43}}), upd(4, {{"ABCD", 42.1, 43}}),
              upd(5, {{"ABCD", 42.9, 43}})},
             {"1 ABCD crossed 42.50 up at 43.00", "2 ABCD crossed 42.50 down at 42.50",
              "5 ABCD crossed 42.50 up at 42.90"}},
        // A row without a price is no value to cross from: the price before it is kept.
        Case{"a_row_without_a_price_is_not_crossed_from",
             PRICE,
             {snap(0, {{"ABCD", 45, 45}}), upd(1, {{"ABCD", 0, 0}}), upd(2, {{"ABCD", 45, 45}}),
              upd(3, {{"ABCD", 0, 0}}), upd(4, {{"ABCD", 42, 45}})},
             {"4 ABCD crossed 42.50 down at 42.00"}},
        Case{"a_first_row_without_a_price_is_not_crossed_from",
             PRICE,
             {snap(0, {{"ABCD", 0, 0}}), upd(1, {{"ABCD", 45, 45}}), upd(2, {{"ABCD", 42, 45}})},
             {"2 ABCD crossed 42.50 down at 42.00"}},
        Case{"after_a_reconnect_without_a_price_the_next_price_is_the_snapshots",
             PRICE,
             {snap(0, {{"ABCD", 42, 43}}), drop(1), connect(2), snap(2, {{"ABCD", 0, 0}}), upd(3, {{"ABCD", 44, 44}}),
              upd(4, {{"ABCD", 42, 44}})},
             {"4 ABCD crossed 42.50 down at 42.00"}},
        Case{"up_only",
             PRICE + "direction = \"up\"\n",
             {snap(0, {{"ABCD", 43, 43}}), upd(1, {{"ABCD", 42, 43}}), upd(2, {{"ABCD", 42.6, 43}})},
             {"2 ABCD crossed 42.50 up at 42.60"}},
        Case{"a_snapshot_across_the_level_is_quiet",
             PRICE,
             {snap(0, {{"ABCD", 42, 43}}), drop(1), connect(2), snap(2, {{"ABCD", 44, 44}}),
              upd(3, {{"ABCD", 44.5, 44.5}})},
             {}}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return param_info.param.name; });

// A scan rule: a symbol alerts when it newly passes the scan's filter (last 5 to 20, rvol at least 2, not
// Utilities), whatever the scan's row cap. The rvol is the field that moves rows in and out.
const std::string GAPPERS_SCAN =
    "[[scan]]\nname = \"Gappers\"\nmin = { last = 5, rvol = 2 }\nmax = { last = 20 }\n"
    "exclude_sectors = [\"Utilities\"]\nmax_rows = 1\n";
// The rule writes the scan's name in lower case while the scan table says Gappers. The rule has to
// find it all the same, and the alert shows the name as the scan spells it.
const std::string SCAN = GAPPERS_SCAN + "[[alert]]\nkind = \"scan\"\nscan = \"gappers\"\ncooldown = \"0\"\n";
// Passes each limit of the scan: the price 10 lies within 5 to 20, the rvol 3.0 is at least 2 and
// the default sector is not excluded.
const R IN{"ABCD", 10, 10, 1, 3.0};
// Differs from IN in rvol alone, 1.0 against a minimum of 2, so going from one to the other is an
// entry or an exit with no new price or high.
const R OUT{"ABCD", 10, 10, 1, 1.0};

// Entries are judged on the filter before and after. In the case on limits, each row fails one of
// them at 1: a price of 25, a price of 4, the Utilities sector, no rvol. At 2 three of them pass,
// with 5 and 2.0 showing that the limits include their own value, and all three alert although
// max_rows is 1. Unlike the rvol and price rules, a snapshot does alert here, for a symbol known
// to have been outside before it. With the one-minute cooldown the entry at 3 is held back and the
// one at 71 is not.
INSTANTIATE_TEST_SUITE_P(
    Scan, Rules,
    ::testing::Values(
        Case{"the_first_snapshot_sets_the_baseline",
             SCAN,
             {snap(0, {IN, {"EFGH", 12, 12, 1, 2.5}, {"IJKL", 30, 30, 1, 5.0}}), upd(1, {IN})},
             {}},
        Case{"an_entry_alerts_with_the_scans_name_and_a_symbol_already_in_does_not",
             SCAN,
             {snap(0, {OUT, {"EFGH", 12, 12, 1, 2.5}}), upd(1, {{"EFGH", 12.5, 12.5, 2, 2.6}}), upd(2, {IN}),
              upd(3, {{"ABCD", 11, 11, 2, 3.5}})},
             {"2 ABCD entered scan Gappers at 10.00"}},
        Case{"each_limit_keeps_a_row_out_and_the_row_cap_does_not",
             SCAN,
             {snap(0, {OUT, {"EFGH", 4, 4, 1, 1.0}, {"IJKL", 10, 10, 1, 1.0, 5e6, "Utilities"}, {"MNOP", 9, 9, 1}}),
              upd(1, {{"ABCD", 25, 25, 1, 3.0},
                      {"EFGH", 4, 4, 1, 3.0},
                      {"IJKL", 10, 10, 1, 3.0, 5e6, "Utilities"},
                      {"MNOP", 9, 9, 1}}),
              upd(2, {{"ABCD", 19, 25, 1, 3.0}, {"EFGH", 5, 5, 1, 3.0}, {"MNOP", 9, 9, 1, 2.0}})},
             {"2 ABCD entered scan Gappers at 19.00", "2 EFGH entered scan Gappers at 5.00",
              "2 MNOP entered scan Gappers at 9.00"}},
        Case{"leaving_and_coming_back_alerts_again",
             SCAN,
             {snap(0, {OUT}), upd(1, {IN}), upd(2, {OUT}), upd(3, {OUT}), upd(4, {IN})},
             {"1 ABCD entered scan Gappers at 10.00", "4 ABCD entered scan Gappers at 10.00"}},
        // An rvol the feed leaves out is no value: a row without it does not pass the scan's min.
        Case{"a_row_without_the_field_is_not_in",
             SCAN,
             {snap(0, {IN}), upd(1, {{"ABCD", 10, 10, 1}}), upd(2, {IN})},
             {"2 ABCD entered scan Gappers at 10.00"}},
        Case{"the_cooldown_holds_a_second_entry_back",
             GAPPERS_SCAN + "[[alert]]\nkind = \"scan\"\nscan = \"Gappers\"\ncooldown = \"1m\"\n",
             {snap(0, {OUT}), upd(1, {IN}), upd(2, {OUT}), upd(3, {IN}), upd(70, {OUT}), upd(71, {IN})},
             {"1 ABCD entered scan Gappers at 10.00", "71 ABCD entered scan Gappers at 10.00"}},
        Case{"a_reconnect_alerts_once_for_what_entered_while_away",
             SCAN,
             {snap(0, {OUT, {"EFGH", 12, 12, 1, 2.5}}), drop(1), connect(5), snap(5, {IN, {"EFGH", 12, 12, 1, 2.5}}),
              upd(6, {{"ABCD", 11, 11, 1, 3.0}})},
             {"5 ABCD entered scan Gappers at 10.00, found on reconnect"}},
        Case{"a_snapshot_without_a_drop_is_no_reconnect",
             SCAN,
             {snap(0, {OUT}), snap(3, {IN})},
             {"3 ABCD entered scan Gappers at 10.00"}},
        // A row a snapshot leaves out keeps what it passed: back inside, it is not new to the scan.
        Case{"a_row_a_snapshot_left_out_comes_back_as_it_was",
             SCAN,
             {snap(0, {IN, {"EFGH", 12, 12, 1, 1.0}}), snap(2, {{"WXYZ", 3, 3}}), upd(3, {IN}),
              upd(4, {{"EFGH", 12, 12, 1, 2.5}})},
             {"4 EFGH entered scan Gappers at 12.00"}},
        // The rows a reconnect's later parts bring are judged as the snapshot's.
        Case{"a_reconnects_later_part_is_the_snapshots",
             SCAN,
             {snap(0, {OUT, {"EFGH", 12, 12, 1, 1.0}}), drop(1), connect(5), snap(5, {{"WXYZ", 3, 3}}), upd(5.2, {IN}),
              upd(5.4, {{"EFGH", 12, 12, 1, 2.5}})},
             {"5.2 ABCD entered scan Gappers at 10.00, found on reconnect",
              "5.4 EFGH entered scan Gappers at 12.00, found on reconnect"}},
        Case{"the_rules_own_min_narrows_the_scan",
             SCAN + "min = { rvol = 4 }\n",
             {snap(0, {OUT, {"EFGH", 12, 12, 1, 1.0}}), upd(1, {IN, {"EFGH", 12, 12, 1, 4.5}})},
             {"1 EFGH entered scan Gappers at 12.00"}}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return param_info.param.name; });

// min and max on another kind: a new high with relative volume at least 2 is one rule.
INSTANTIATE_TEST_SUITE_P(
    Limits, Rules,
    ::testing::Values(Case{"a_new_high_with_rvol_at_least_2",
                           HIGH_NO_COOLDOWN + "min = { rvol = 2 }\n",
                           {snap(0, {{"ABCD", 10, 10, 1, 1.5}, {"EFGH", 10, 10, 1, 2.0}, {"IJKL", 10, 10, 1}}),
                            upd(1, {{"ABCD", 11, 11, 2, 1.5}, {"EFGH", 11, 11, 2, 2.0}, {"IJKL", 11, 11, 2}}),
                            upd(2, {{"ABCD", 12, 12, 3, 2.5}})},
                           {"1 EFGH new high 11.00 (HOD# 2)", "2 ABCD new high 12.00 (HOD# 3)"}},
                      Case{"a_move_within_a_price_band",
                           MOVE_UP + "max = { last = 20 }\nmin = { last = 5 }\n",
                           {snap(0, {{"ABCD", 10, 10}, {"EFGH", 30, 30}, {"IJKL", 4, 4}}),
                            upd(10, {{"ABCD", 11, 11}, {"EFGH", 33, 33}, {"IJKL", 4.4, 4.4}})},
                           {"10 ABCD up 10.0% from 10.00 to 11.00"}}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return param_info.param.name; });

// A snapshot too large for one message comes as a snapshot and then updates that add the rest; the feed
// marks no end, so they count as its parts until half a second passes with no new symbol (10 s at most).
// The rows they bring are compared as the snapshot's own; the rows they only change are live.
const std::string HIGH_AND_MOVE = HIGH_NO_COOLDOWN + MOVE_UP;
// The baseline rows of the cases below, both at 10, leaving the rvol and the count's later rise to
// the rows that follow.
const R ABCD{"ABCD", 10, 10, 1};
const R EFGH{"EFGH", 10, 10, 1};
// From EFGH this is both a new high and a rise of 10%, so it tells how a row was judged. Taken as
// part of a snapshot it gives the high alone, since a snapshot's prices are no move; taken as live
// it gives both alerts.
const R EFGH_UP{"EFGH", 11, 11, 2};

// Time is what decides these cases. In the first, IJKL is new at 6.2, so EFGH at 6.6 comes 0.4 s
// later and is still a part. In the fourth, the message at 6.3 brings only ABCD, which is already
// there and prolongs nothing, so 6.7 is 0.7 s after the snapshot and live. In the long one, P1 to
// P25 arrive at most 0.4 s apart and keep the parts open, yet 16.2 is live because it is 10.2 s
// after the snapshot at 6.
INSTANTIATE_TEST_SUITE_P(
    SnapshotInParts, Rules,
    ::testing::Values(Case{"a_row_a_reconnects_later_part_brings_back_moves_nothing_and_its_high_is_found_on_reconnect",
                           HIGH_AND_MOVE,
                           {snap(0, {ABCD, EFGH}), drop(5), connect(6), snap(6, {ABCD}), upd(6.2, {{"IJKL", 3, 3}}),
                            upd(6.6, {EFGH_UP}), upd(7, {{"EFGH", 11.1, 11.1, 3}})},
                           {"6.6 EFGH new high 11.00 (HOD# 2), found on reconnect", "7 EFGH new high 11.10 (HOD# 3)"}},
                      Case{"a_part_brings_back_a_row_a_snapshot_without_a_drop_left_out",
                           HIGH_AND_MOVE,
                           {snap(0, {ABCD, EFGH}), snap(3, {ABCD}), upd(3.4, {EFGH_UP})},
                           {"3.4 EFGH new high 11.00 (HOD# 2)"}},
                      Case{"a_row_the_snapshot_gave_is_live_in_the_parts",
                           HIGH_AND_MOVE,
                           {snap(0, {ABCD, EFGH}), drop(5), connect(6), snap(6, {ABCD, EFGH}),
                            upd(6.1, {{"IJKL", 3, 3}, EFGH_UP})},
                           {"6.1 EFGH new high 11.00 (HOD# 2)", "6.1 EFGH up 10.0% from 10.00 to 11.00"}},
                      Case{"half_a_second_without_a_new_symbol_ends_the_parts",
                           HIGH_AND_MOVE,
                           {snap(0, {ABCD, EFGH}), drop(5), connect(6), snap(6, {ABCD}),
                            upd(6.3, {{"ABCD", 10, 10, 1}}), upd(6.7, {EFGH_UP})},
                           {"6.7 EFGH new high 11.00 (HOD# 2)", "6.7 EFGH up 10.0% from 10.00 to 11.00"}},
                      Case{"the_parts_end_ten_seconds_after_the_snapshot",
                           HIGH_AND_MOVE,
                           {snap(0, {ABCD, EFGH}),
                            drop(5),
                            connect(6),
                            snap(6, {ABCD}),
                            upd(6.4, {{"P1", 3, 3}}),
                            upd(6.8, {{"P2", 3, 3}}),
                            upd(7.2, {{"P3", 3, 3}}),
                            upd(7.6, {{"P4", 3, 3}}),
                            upd(8, {{"P5", 3, 3}}),
                            upd(8.4, {{"P6", 3, 3}}),
                            upd(8.8, {{"P7", 3, 3}}),
                            upd(9.2, {{"P8", 3, 3}}),
                            upd(9.6, {{"P9", 3, 3}}),
                            upd(10, {{"P10", 3, 3}}),
                            upd(10.4, {{"P11", 3, 3}}),
                            upd(10.8, {{"P12", 3, 3}}),
                            upd(11.2, {{"P13", 3, 3}}),
                            upd(11.6, {{"P14", 3, 3}}),
                            upd(12, {{"P15", 3, 3}}),
                            upd(12.4, {{"P16", 3, 3}}),
                            upd(12.8, {{"P17", 3, 3}}),
                            upd(13.2, {{"P18", 3, 3}}),
                            upd(13.6, {{"P19", 3, 3}}),
                            upd(14, {{"P20", 3, 3}}),
                            upd(14.4, {{"P21", 3, 3}}),
                            upd(14.8, {{"P22", 3, 3}}),
                            upd(15.2, {{"P23", 3, 3}}),
                            upd(15.6, {{"P24", 3, 3}}),
                            upd(15.9, {{"P25", 3, 3}}),
                            upd(16.2, {EFGH_UP})},
                           {"16.2 EFGH new high 11.00 (HOD# 2)", "16.2 EFGH up 10.0% from 10.00 to 11.00"}},
                      Case{"the_first_snapshots_parts_set_baselines_alone",
                           HIGH_AND_MOVE,
                           {snap(0, {ABCD}), upd(0.2, {EFGH}), upd(1, {EFGH_UP})},
                           {"1 EFGH new high 11.00 (HOD# 2)", "1 EFGH up 10.0% from 10.00 to 11.00"}}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return param_info.param.name; });

// Checks that the memory kept for move rules depends on rows and windows, not on how many updates
// arrive.
TEST(AlertEngine, TheWindowsAreBoundedWhateverTheFeedDoes) {
    // Two move rules with different spans, five minutes and one minute, so each row needs two
    // windows.
    const Config config = parse_config(MOVE_UP + MOVE_EITHER, ConfigSource{"r.toml", 0600, "/home/u"});
    AlertEngine engine(config.alerts.rules);
    const AppHandle app = make_shared_app(50);
    std::vector<Alert> found;
    auto t = std::chrono::steady_clock::time_point{};
    // t is captured by reference, so advancing it below moves the engine's clock. The system time
    // is left at its zero value, as the test looks only at sizes.
    add_follower(*app, [&](const RowsApplied& applied) { engine.follow(applied, AlertClock{t, {}}, found); });
    apply_ws_message(app, message("snapshot", {{"ABCD", 10, 10}, {"EFGH", 10, 10}}));
    // Taken once both rows exist; from here on no symbol is added, so the figure has no reason to
    // change.
    const std::size_t bytes = engine.window_bytes();
    EXPECT_LE(bytes, 2U * 2U * 136U);  // two rows, two windows, each kept in 136 bytes of its row's block
    // 2000 steps of 997 ms come to about 33 minutes, several times the longer window, so old
    // prices have to be dropped or merged many times over.
    for (int i = 0; i < 2000; ++i) {
        t += 997ms;
        // The price cycles through seven values from 10.00 to 10.06. That keeps new lows and highs
        // coming into the windows while staying far from the 5% that would alert.
        apply_ws_message(app, message("update", {{"ABCD", 10 + (i % 7) * 0.01, 11}}));
    }
    // Equality, not just a limit: the updates may neither grow nor shrink what is kept.
    EXPECT_EQ(engine.window_bytes(), bytes);
}

// One App and its engine, fed the same messages as the others, at the same time.
struct Followed {
    // The follower keeps this object's address and a reference to the caller's clock. So a
    // Followed must not be copied or moved once built, and the clock must outlive it; the caller
    // sets the time by changing that clock before it applies a message.
    Followed(const std::vector<AlertRule>& rules, const AlertClock& clock) : engine(rules) {
        add_follower(*app, [this, &clock](const RowsApplied& applied) { engine.follow(applied, clock, found); });
        // Done after the follower is added, so the engine's app starts connected just as in run().
        set_connected(app, true);
    }
    // Initialised here, and so ready before the constructor's body adds the follower to it.
    AppHandle app = make_shared_app(50);
    AlertEngine engine;
    // Grows with each message until the caller clears it.
    std::vector<Alert> found;
};

// Picks one symbol's alerts, in order. The rule's number goes in front of the text because two
// new-high rules can give the very same words, and a mix-up between them would otherwise pass
// unnoticed.
std::vector<std::string> told(const std::vector<Alert>& alerts, const std::string& sym) {
    std::vector<std::string> out;
    for (const Alert& a : alerts)
        if (a.sym == sym) out.push_back(std::to_string(a.rule) + " " + a.text);
    return out;
}

// Random feeds through the real applier: snapshots that add, drop and reorder rows (after a lost
// connection now and then), and updates of rows old and new. What the engine keeps of a row is the
// row's own, so the alerts of the whole feed, symbol by symbol, are those of an engine fed that
// symbol's rows alone: its one row never moves, so its state never follows a reorder.
TEST(AlertEngine, FollowsSnapshotsThatAddDropAndReorderRows) {
    // Six rules that cover each kind, with two new-high rules that differ in cooldown and minimum
    // price. The levels sit where the random rows roam: prices start from 45 to 54.99 around the
    // price level and scan maximum of 50, and the rvol values fall on both sides of 5 and 4. The
    // scan rule comes before the table that defines its scan.
    const Config config = parse_config(HIGH_NO_COOLDOWN + HIGH + "cooldown = \"45s\"\nmin_price = 48\n" + RVOL +
                                           "cooldown = \"0\"\n" + MOVE_EITHER +
                                           "[[alert]]\nkind = \"price\"\nsymbols = [\"S1\", \"S2\", "
                                           "\"S3\"]\nlevel = 50\ncooldown = \"0\"\n"
                                           "[[alert]]\nkind = \"scan\"\nscan = \"Hot\"\ncooldown = \"30s\"\n"
                                           "[[scan]]\nname = \"Hot\"\nmin = { rvol = 4 }\nmax = { last = 50 }\n",
                                       ConfigSource{"r.toml", 0600, "/home/u"});
    // Stops here if the joined text parses into other rules than meant, since the comparisons
    // below would then prove less than they seem to.
    ASSERT_EQ(config.alerts.rules.size(), 6U);
    constexpr std::size_t SYMBOLS = 16;
    // One counter for each alternative of the variant, indexed by kind.index(); a kind added to
    // the variant gets its own counter and must then fire too.
    std::size_t fired[std::variant_size_v<AlertFound>] = {};  // by kind, over every seed
    std::size_t on_snapshots = 0;
    // Fixed seeds repeat the same feeds from run to run. The standard fixes the numbers mt19937
    // gives but not how std::shuffle uses them, so another standard library may see other feeds.
    for (unsigned seed = 1; seed <= 25; ++seed) {
        std::mt19937 rng(seed);
        // Declared before the engines that hold a reference to it, so it is destroyed after them.
        AlertClock clock{std::chrono::steady_clock::time_point{} + 1000h, {}};
        Followed whole(config.alerts.rules, clock);
        // Held by pointer because each one's follower has captured its address; a vector of plain
        // objects would move them as it grows.
        std::vector<std::unique_ptr<Followed>> alone;
        // The whole-feed engine and the one-symbol engines together, for the connection changes
        // that must reach all of them alike.
        std::vector<Followed*> all{&whole};
        // The latest state of each symbol, whether or not the table currently shows it. A symbol
        // left out of a snapshot therefore comes back with the same high and count it had, as a
        // real feed would give it.
        std::vector<SymbolRow> market;
        for (std::size_t k = 0; k < SYMBOLS; ++k) {
            alone.push_back(std::make_unique<Followed>(config.alerts.rules, clock));
            all.push_back(alone.back().get());
            SymbolRow r;
            r.sym = "S" + std::to_string(k);
            // From 45.00 to 54.99 in steps of a cent, with the high starting at the price.
            r.last = r.hod = 45.0 + static_cast<double>(rng() % 1000) / 100.0;
            r.dvol = 5e6;
            market.push_back(r);
        }
        // The next rows of symbol k: a random step of its price, its high and their count kept by it.
        const auto next = [&](std::size_t k) {
            // A reference, so each draw builds on the last one; the return hands out a copy, which
            // later draws leave alone.
            SymbolRow& r = market[k];
            // The factor runs from 0.95 to 1.05: a draw of 750 gives 1 + 250 / 10000 = 1.025.
            // Single steps thus stay near the move rule's 5%, and larger moves build up over
            // several.
            r.last = std::max(0.0, r.last * (1.0 + (static_cast<double>(rng() % 1001) - 500.0) / 10'000.0));
            if (rng() % 20 == 0) r.last = 0.0;  // no trade yet
            // The high only rises, and the count goes up with it, so the two never contradict each
            // other.
            if (r.last > r.hod) {
                r.hod = r.last;
                ++r.hodc;
            }
            // One row in three has no rvol; the others get 0.0 to 7.9 in tenths.
            r.rvol = rng() % 3 == 0 ? std::nullopt : std::optional<double>(static_cast<double>(rng() % 80) / 10.0);
            return r;
        };
        for (int step = 0; step < 120; ++step) {
            // Up to 40 seconds pass per step, so consecutive rows can fall inside or outside the
            // one-minute window and the 30 and 45 second cooldowns.
            clock.steady += std::chrono::milliseconds(rng() % 40'000);
            // Set along with the steady time, before any message of the step, since the followers
            // read both through the shared reference. Taking off the 1000 hours makes it start at
            // the epoch.
            clock.system = std::chrono::system_clock::time_point{} + (clock.steady.time_since_epoch() - 1000h);
            // The first step has to be a snapshot to give the engines a table; after that about
            // one step in five is.
            const bool snapshot = step == 0 || rng() % 5 == 0;
            // About a quarter of the later snapshots follow a lost connection. Each engine gets
            // the same drop and return, or the "found on reconnect" texts would differ between
            // them.
            if (snapshot && step > 0 && rng() % 4 == 0) {
                for (Followed* f : all) {
                    set_connected(f->app, false);
                    set_connected(f->app, true);
                }
            }
            std::vector<SymbolRow> rows;
            if (snapshot) {
                // A share of 40 to 100 percent, drawn per snapshot, so some snapshots keep nearly
                // the whole table and others drop more than half of it.
                const unsigned kept = 40 + rng() % 61;
                for (std::size_t k = 0; k < SYMBOLS; ++k)
                    if (rng() % 100 < kept) rows.push_back(next(k));
                // Gives the rows new places in the whole engine's table. An engine that tied its
                // state to a row's index would now mix up symbols, while the one-symbol engines
                // cannot.
                std::shuffle(rows.begin(), rows.end(), rng);
            } else {
                // One to five rows, drawn with repetition, so a symbol can come twice in one
                // update and the later row has to win.
                for (std::size_t n = 1 + rng() % 5; n > 0; --n) rows.push_back(next(rng() % SYMBOLS));
            }
            // Hides the JSON helper of the same name. Here the messages are built as values and go
            // to apply_message, so the prices skip the rounding that text with six decimals would
            // bring.
            const auto message = [&](std::vector<SymbolRow> of) -> WsMessage {
                if (snapshot) return Snapshot{std::move(of)};
                return Update{std::move(of)};
            };
            // Takes a copy, because the same rows are split up by symbol just below.
            apply_message(whole.app, message(rows));
            std::size_t departed = 0;
            for (std::size_t k = 0; k < SYMBOLS; ++k) {
                // The symbol's rows in the order the whole feed gave them, which matters when it
                // appears twice.
                std::vector<SymbolRow> own;
                for (const SymbolRow& r : rows)
                    if (r.sym == market[k].sym) own.push_back(r);
                Followed& f = *alone[k];
                // A snapshot is sent even when it holds nothing for this symbol, because its
                // absence removes the row. An update without the symbol says nothing about it and
                // is skipped.
                if (snapshot || !own.empty()) apply_message(f.app, message(std::move(own)));
                // Asserts, so the run ends at the first difference and names the seed, step and
                // symbol; later steps would only repeat the fault of state that has already
                // parted.
                ASSERT_EQ(told(whole.found, market[k].sym), told(f.found, market[k].sym))
                    << "seed " << seed << " step " << step << " " << market[k].sym;
                // Cleared after the comparison, so each step is judged by its own alerts and a
                // difference shows at the step that caused it.
                f.found.clear();
                // Summed over the one-symbol engines, for comparison with the single count of the
                // whole engine.
                departed += f.engine.departed();
            }
            // Also checks the count behind the scenes: alerts could agree for a while even if the
            // whole engine kept track of other departed rows than the separate ones do.
            EXPECT_EQ(whole.engine.departed(), departed) << "seed " << seed << " step " << step;
            // Counted from the whole engine only, before its list is cleared below; the separate
            // engines gave the same alerts.
            for (const Alert& a : whole.found) ++fired[a.kind.index()];
            // The first step is left out because a first snapshot sets baselines and has nothing
            // earlier to compare with.
            if (snapshot && step > 0) on_snapshots += whole.found.size();
            whole.found.clear();
        }
    }
    // The feeds make every kind of alert, and alerts on a snapshot, from state carried across it.
    for (std::size_t n : fired) EXPECT_GT(n, 0U);
    EXPECT_GT(on_snapshots, 0U);
}

// The numbers of an alert's log line and of its command's environment are the feed's own: each literal
// the feed sent reads back from them as the same double, and the percent is reckoned from those.
struct Literals {
    std::string rule;  // [[alert]] tables
    std::string from;  // the price before, as the feed writes it
    std::string to;    // the price that fires
    // Kept as text like the prices, because the test is about what a literal turns into, and it is
    // pasted into the JSON as it stands.
    std::string rvol;  // the rvol with it ("null": none)
};

// The number that follows `"key":` in a JSON line, as its text.
std::string json_field(const std::string& line, const std::string& key) {
    // Searching for the key with both its quotes keeps "last" from matching inside a longer key.
    const std::size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    // Skips the key, its two quotes and the colon: in {"last":10.7} the match is at 1, so the
    // value starts at 1 + 4 + 3 = 8.
    const std::size_t start = at + key.size() + 3;
    // Ends at the next comma or brace, which fits numbers; a string value holding either would be
    // cut short.
    return line.substr(start, line.find_first_of(",}", start) - start);
}

// Returns the value of one NAME=value entry. The equals sign is part of the prefix, so a name that
// merely begins the same does not match, and a missing entry gives an empty string that fails the
// comparison with a number's text.
std::string env_field(const std::vector<std::string>& env, const std::string& name) {
    const std::string prefix = "TAPEWATCHER_ALERT_" + name + "=";
    for (const std::string& e : env)
        if (e.starts_with(prefix)) return e.substr(prefix.size());
    return "";
}

TEST(AlertEngine, AnAlertsNumbersAreTheFeeds) {
    // Low enough at 1% that each move pair fires: 10.1 to 10.7 is about 5.9%. The comparisons
    // further down use these three strings to tell which kind a case is.
    const std::string move = "[[alert]]\nkind = \"move\"\npercent = 1\nwithin = \"1m\"\n";
    const std::string price = "[[alert]]\nkind = \"price\"\nsymbols = [\"ABCD\"]\nlevel = 42.5\n";
    const std::string rvol = "[[alert]]\nkind = \"rvol\"\nlevel = 5\n";
    // The literals are ones that a detour through fixed decimals or a float would change: 1e-7
    // vanishes at six decimals, 0.30000000000000004 is a different double from 0.3, and
    // 1.7976931348623157e308 is the largest double. 42.50000000000001 and 5.000000000000001 lie
    // barely over their levels and must still cross.
    const std::vector<Literals> cases = {
        {move, "10.1", "10.7", "null"},
        {move, "0.1", "0.2", "1.1"},
        {move, "45.3", "48.9", "null"},
        {move, "1e-7", "2e-7", "null"},
        {move, "0.30000000000000004", "0.4", "null"},
        {move, "123456.789", "99999.99", "null"},
        {move, "3.4028234663852886e+38", "1.7976931348623157e308", "null"},
        {price, "45.3", "42.1", "null"},
        {price, "42.49", "42.50000000000001", "null"},
        {rvol + "cooldown = \"0\"\n", "10.1", "10.1", "6.1"},
        {rvol, "10.1", "10.1", "5.000000000000001"},
    };
    // Reads a literal back as the nearest double, so both sides of a comparison start from the
    // same text.
    const auto num = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
    for (const Literals& c : cases) {
        SCOPED_TRACE(c.rule + " " + c.from + " -> " + c.to + " rvol " + c.rvol);
        const Config config = parse_config(c.rule, ConfigSource{"r.toml", 0600, "/home/u"});
        AlertEngine engine(config.alerts.rules);
        const AppHandle app = make_shared_app(50);
        std::vector<Alert> found;
        auto t = std::chrono::steady_clock::time_point{} + 1h;
        add_follower(*app, [&](const RowsApplied& applied) { engine.follow(applied, AlertClock{t, {}}, found); });
        // Pastes the literals in untouched, where row_json would round them to six decimals. The
        // high is set to the price so that the row is consistent.
        const auto row = [](const std::string& last, const std::string& rv) {
            return "{\"sym\":\"ABCD\",\"last\":" + last + ",\"vol\":1000,\"hod\":" + last +
                   ",\"hodc\":1,\"dvol\":5e6,\"tc\":1,\"vpm\":1,\"rvol\":" + rv + "}";
        };
        // The rvol before is 1.0, under the level of 5, so the second message is what crosses it.
        ASSERT_TRUE(apply_ws_message(app, "{\"type\":\"snapshot\",\"symbols\":[" + row(c.from, "1.0") + "]}"));
        // A second later, well within the one-minute window, so the first price is still there to
        // measure from.
        t += 1s;
        ASSERT_TRUE(apply_ws_message(app, "{\"type\":\"update\",\"symbols\":[" + row(c.to, c.rvol) + "]}"));
        // Asserts because found[0] is read next, and because a second alert would leave it unclear
        // which one the fields belong to.
        ASSERT_EQ(found.size(), 1U);
        const std::string line = alert_json_line(found[0]);
        const std::vector<std::string> env = command_environment(found[0], {});
        SCOPED_TRACE(line);
        // Exact equality is meant: the number has to survive the trip to text and back without
        // losing a bit.
        EXPECT_EQ(num(json_field(line, "last")), num(c.to));
        // Beyond the value, the text itself must be the shortest form that shortest_text gives, so
        // the log line and the environment agree letter for letter.
        EXPECT_EQ(json_field(line, "last"), shortest_text(num(c.to)));
        EXPECT_EQ(env_field(env, "LAST"), shortest_text(num(c.to)));
        // The environment carries the row's rvol whatever the rule's kind; the move from 0.1 to
        // 0.2 with 1.1 covers that.
        if (c.rvol != "null") {
            EXPECT_EQ(env_field(env, "RVOL"), shortest_text(num(c.rvol)));
        }
        // A prefix test, as one of the rvol cases adds a cooldown line to the rule. The log line's
        // rvol is checked for this kind alone.
        if (c.rule.starts_with(rvol)) {
            EXPECT_EQ(json_field(line, "rvol"), shortest_text(num(c.rvol)));
        }
        if (c.rule == move) {
            const double from = num(c.from);
            // The order of the operations matters: multiplying by 100 before dividing can change
            // the last bit, and the shortest text would then differ.
            const double percent = (num(c.to) - from) / from * 100.0;
            EXPECT_EQ(json_field(line, "from"), shortest_text(from));
            EXPECT_EQ(json_field(line, "percent"), shortest_text(percent));
            EXPECT_EQ(env_field(env, "PERCENT"), shortest_text(percent));
        }
        // For a price rule, from is the price before the crossing, not the level that was crossed.
        if (c.rule == price) {
            EXPECT_EQ(json_field(line, "from"), shortest_text(num(c.from)));
        }
    }
}

// Levels come back in the order of the rules, not sorted: ABCD is named by the rule at 42.5 and
// then by the one at 40. The new-high rule names ABCD as well but has no price level, so it adds
// nothing.
TEST(AlertEngine, LevelsForASymbol) {
    const Config config =
        parse_config(PRICE + "[[alert]]\nkind = \"price\"\nsymbols = [\"ABCD\", \"EFGH\"]\nlevel = 40\n" + HIGH +
                         "symbols = [\"ABCD\"]\n",
                     ConfigSource{"r.toml", 0600, "/home/u"});
    EXPECT_EQ(alert_levels_for(config.alerts, "ABCD"), (std::vector<double>{42.5, 40}));
    EXPECT_EQ(alert_levels_for(config.alerts, "EFGH"), (std::vector<double>{40}));
    // A symbol that no price rule names gives an empty list, not an error.
    EXPECT_TRUE(alert_levels_for(config.alerts, "IJKL").empty());
}

}  // namespace
}  // namespace tw
