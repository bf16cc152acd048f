"""The config's scans in the tab bar, in tmux at 80 columns: their names after the nine tabs, shortened on
the narrow bar but whole for the one shown; Tab and Shift-Tab step through the tabs and the scans, and a
click on a scan's name shows it."""

import re
import unittest

from tmux_harness import CLIENT, ClientTest, write_file

BAR_ROW = 7

SCANS = """[[scan]]
name = "Movers"
min = { chg = 1 }
sort = "chg"

[[scan]]
name = "Tech and health"
sectors = ["Technology", "Healthcare"]
sort = "sym"
columns = ["sym", "last", "sector"]
"""

SHORT = "│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9] [M…] [T…]"


def press(x, y):
    """A left press and its release at the 0-based cell, as a terminal reports them in the SGR form."""
    return f"\x1b[<0;{x + 1};{y + 1}M\x1b[<0;{x + 1};{y + 1}m"


class ClientTabs(ClientTest):
    def setUp(self):
        self.sim = self.simulator("--rate", "5", "--seed", "7")
        self.tmux = self.terminal(80, 24)
        path = write_file(self.tmux.dir, "config.toml", SCANS)
        self.tmux.type(f"TAPEWATCHER_CONFIG={path} {CLIENT} --url {self.sim.url}; echo EXIT:$?\n")
        self.tmux.wait_text("Connected  │")
        self.tmux.wait_text(re.compile(r":quit  1/50"))

    def bar(self):
        return self.tmux.screen().split("\n")[BAR_ROW]

    def wait_bar(self, start):
        self.tmux.wait_text(re.compile(r"^" + re.escape(start), re.MULTILINE))
        return self.bar()

    def test_tab_keys_and_clicks_show_the_scans(self):
        self.assertTrue(self.bar().startswith(SHORT), self.bar())
        self.tmux.send("BTab")
        self.wait_bar("│[1:Volume] [2:Gainers] [3] [4] [5] [6] [7] [8] [9] [M…] [Tech and health]")
        self.tmux.wait_text(re.compile(r" Sym +Last +Sector"))
        self.tmux.send("BTab")
        self.wait_bar("│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9] [Movers] [T…]")
        self.tmux.send("Tab")
        self.wait_bar("│[1:Volume] [2:Gainers] [3] [4] [5] [6] [7] [8] [9] [M…] [Tech and health]")
        self.tmux.send("Tab")  # past the last scan: the first tab again
        self.wait_bar(SHORT)
        self.tmux.type("9")
        self.tmux.send("Tab")
        bar = self.wait_bar("│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9] [Movers] [T…]")
        # A click on the other scan's short name shows it, whole.
        self.tmux.type(press(bar.index("[T…]") + 1, BAR_ROW))
        bar = self.wait_bar("│[1:Volume] [2:Gainers] [3] [4] [5] [6] [7] [8] [9] [M…] [Tech and health]")
        self.tmux.type(press(bar.index("[M…]") + 1, BAR_ROW))
        self.wait_bar("│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9] [Movers] [T…]")
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")


if __name__ == "__main__":
    unittest.main()
