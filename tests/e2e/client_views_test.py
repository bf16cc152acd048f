"""The views over the list from the real binary in tmux against the simulator, at 80x24: the watchlist view
that Esc leaves and that says how to pin when empty, the alerts view's own footer, its row cursor and the
detail pane that Enter opens over it, and the alerts view without any rule."""

import json
import re
import unittest

from tmux_harness import CLIENT, ClientTest, wait_for, write_file

# The table box of each screen, from its top border on.
EMPTY_WATCHLIST = """\
┌──────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9]  [w:Watchlist] │
│                                                                              │
│ Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol    │
│No pinned symbols: p pins the symbol under the row cursor (Enter shows it)    │
""" + "│                                                                              │\n" * 11 + """\
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  0/0       │
└──────────────────────────────────────────────────────────────────────────────┘"""

NO_ALERT_RULES = """\
┌──────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9]  [a:Alerts]    │
│                                                                              │
│Time     Sym      Rule               Alert                                    │
│No alert rules: add [[alert]] tables to the config file (see man tapewatcher) │
""" + "│                                                                              │\n" * 11 + """\
│↑↓jk:scroll  PgUp/PgDn:page  Enter:detail  a/Esc:back  q:quit  0/0            │
└──────────────────────────────────────────────────────────────────────────────┘"""

# Two alerts, newest first, the clock masked.
ALERTS = """\
┌──────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9]  [a:Alerts]    │
│                                                                              │
│Time     Sym      Rule               Alert                                    │
│HH:MM:SS BBB      new high           new high 21.50 (HOD# 2)                  │
│HH:MM:SS AAA      new high           new high 10.50 (HOD# 2)                  │
""" + "│                                                                              │\n" * 10 + """\
│↑↓jk:scroll  PgUp/PgDn:page  Enter:detail  a/Esc:back  q:quit  1/2            │
└──────────────────────────────────────────────────────────────────────────────┘"""


def row(sym, last, hodc=1):
    return json.dumps({"sym": sym, "name": f"{sym} Corp", "last": last, "chg": 1.0, "vol": 1000, "rvol": 1.0,
                       "hod": last, "hodc": hodc, "dvol": 2e6, "tc": 10, "vpm": 5, "sector": "Technology"},
                      separators=(",", ":"))


def msg(kind, rows):
    return f'{{"type":"{kind}","symbols":[{",".join(rows)}]}}'


# A snapshot, a new high of AAA, then one of BBB with a row that tells the test the session is over.
SCRIPT = "\n".join([
    "text " + msg("snapshot", [row("AAA", 10), row("BBB", 21)]),
    "sleep 300",
    "text " + msg("update", [row("AAA", 10.5, hodc=2)]),
    "sleep 200",
    "text " + msg("update", [row("BBB", 21.5, hodc=2), row("ZZEND", 1.0)]),
    "",
])

CONFIG = """\
[[alert]]
kind = "new-high"
cooldown = "0"
"""


def table_box(screen):
    """The rows of the table box, from its top border to its bottom one."""
    return "\n".join(screen.rstrip("\n").split("\n")[6:24])


class ClientViews(ClientTest):
    def setUp(self):
        self.tmux = self.terminal(width=80, height=24)

    def start(self, sim, env=""):
        self.tmux.type(f"cd {self.tmux.dir}; {env} {CLIENT} --url {sim.url}; echo EXIT:$?\n")

    def quit(self):
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")

    def test_the_watchlist_view_says_how_to_pin_and_esc_leaves_it_and_the_alerts_view_without_rules(self):
        sim = self.simulator("--rate", "20", "--seed", "7")
        self.start(sim)
        self.tmux.wait_text(re.compile(r"Esc:clear  q:quit  1/\d+"))
        self.tmux.type("w")
        self.assertEqual(table_box(self.tmux.wait_text("No pinned symbols")), EMPTY_WATCHLIST)
        self.tmux.send("Escape")
        self.tmux.wait_gone("[w:Watchlist]")
        self.assertRegex(self.tmux.screen(), r"Esc:clear  q:quit  1/\d+", "back on the tab and its rows")
        self.tmux.type("a")
        self.assertEqual(table_box(self.tmux.wait_text("No alert rules")), NO_ALERT_RULES)
        self.tmux.send("Escape")
        self.tmux.wait_gone("[a:Alerts]")
        self.assertIn("/:search  Esc:clear  q:quit", self.tmux.screen())
        self.quit()

    def test_enter_on_an_alert_opens_its_pane_over_the_view_and_esc_returns_to_it(self):
        script = write_file(self.tmux.dir, "session.script", SCRIPT)
        config = write_file(self.tmux.dir, "alerts.toml", CONFIG)
        sim = self.simulator("--script", script)
        self.start(sim, env=f"TAPEWATCHER_CONFIG={config}")
        self.tmux.wait_text("ZZEND", timeout=30)
        self.tmux.type("a")
        view = self.tmux.wait_text("new high 10.50")
        self.assertEqual(re.sub(r"\d\d:\d\d:\d\d", "HH:MM:SS", table_box(view)), ALERTS)
        self.tmux.send("Down")

        # The cursor's row, on the blue background (and underlined): one row, the second alert's.
        def cursor_rows():
            lines = self.tmux.screen(colours=True).splitlines()[10:-2]
            marked = [re.sub(r"\x1b\[[0-9;]*m", "", line)[1:13] for line in lines if "\x1b[48;5;4m" in line]
            return marked if marked and marked[0].endswith("AAA") else None

        self.assertEqual(len(wait_for(cursor_rows, 10.0, what="the cursor on the second alert")), 1)
        self.tmux.send("Enter")
        pane = self.tmux.wait_text("┌ AAA ─")
        self.assertIn(" Esc:close  ↑↓:next symbol  p:pin ┘", pane)
        self.assertNotIn("[a:Alerts]", pane, "the pane covers the table box")
        self.tmux.send("Escape")
        self.assertEqual(re.sub(r"\d\d:\d\d:\d\d", "HH:MM:SS", table_box(self.tmux.wait_text("Enter:detail"))),
                         ALERTS)
        self.tmux.send("Escape")
        self.tmux.wait_gone("[a:Alerts]")
        self.assertIn("/:search  Esc:clear  q:quit", self.tmux.screen())
        self.quit()


if __name__ == "__main__":
    unittest.main()
