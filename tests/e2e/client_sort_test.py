"""Sorting in tmux, at 80 and 120 columns: `>`, `<`, `r` and a click on a header sort the list shown (a
tab, the watchlist view or a scan of the config, by the scan's own columns), its header carries the mark,
each list keeps its own sort, and the sort is there again after a restart."""

import os
import re
import unittest

from tmux_harness import CLIENT, ClientTest, wait_for

HEADER_ROW, FIRST_ROW = 9, 10
MARK = re.compile(r"(\S+)([▼▲])")


def press(x, y):
    """A left press and its release at the 0-based cell, as a terminal reports them in the SGR form."""
    return f"\x1b[<0;{x + 1};{y + 1}M\x1b[<0;{x + 1};{y + 1}m"


def multiple(text):
    """An RVol cell's value; None for one without it."""
    return None if text == "-" else float(text.rstrip("x"))


def count(text):
    """A count cell's value (12, 950K, 1.5M); None for one without it."""
    if text == "-":
        return None
    scale = {"K": 1e3, "M": 1e6}.get(text[-1], 1)
    return float(text.rstrip("KM")) * scale


def percent(text):
    """A change cell's value (+4.1%); None for one without it."""
    return None if text == "-" else float(text.rstrip("%"))


SCAN = """[[scan]]
name = "Priced"
min = { last = 1 }
sort = "rvol"
columns = ["sym", "last", "gap", "rvol", "float"]
"""


class ClientSort(ClientTest):
    def setUp(self):
        self.sim = self.simulator("--rate", "20", "--seed", "11")

    def start_client(self, config=""):
        self.tmux.type(f"{config}{CLIENT} --url {self.sim.url}\n")
        self.tmux.wait_text("Connected  │")
        self.tmux.wait_text(re.compile(r"q:quit  1/50"))

    def lines(self):
        return self.tmux.screen().split("\n")

    def header(self):
        """The header's sorted column and its mark, or None."""
        m = MARK.search(self.lines()[HEADER_ROW])
        return (m.group(1), m.group(2)) if m else None

    def cells(self, column):
        """The shown rows' cells under the header's `column` (a title), as one frame drew them."""
        lines = self.lines()
        header = lines[HEADER_ROW].replace("▼", " ").replace("▲", " ")
        start = header.index(" " + column) + 1
        titles = [m.start() for m in re.finditer(r"(?<= )\S", header)]
        end = next((t for t in titles if t > start), len(header)) - 1
        out = []
        for line in lines[FIRST_ROW:]:
            if line.startswith("│1-9:tabs") or not line.strip("│ "):
                break
            out.append((line[1] == "*", line[start:end].strip().lstrip("*")))
        return out

    def wait_mark(self, column, mark, what):
        wait_for(lambda: self.header() == (column, mark), 10.0, what=what)

    def sorts(self, keys, column, mark, key, what):
        """After `keys`, the header marks `column` with `mark` and the rows are in that order."""
        self.tmux.type(keys)
        self.wait_mark(column, mark, what)
        self.assert_ordered(column, key, descending=mark == "▼")

    def assert_ordered(self, column, key, descending):
        """The rows under `column` in `key`'s order (None last in either direction), within one frame: the
        pinned rows first, each group in the order."""
        cells = self.cells(column)
        self.assertGreater(len(cells), 3, column)
        pinned = [c for p, c in cells if p]
        self.assertEqual([p for p, _ in cells], [True] * len(pinned) + [False] * (len(cells) - len(pinned)))
        for group in (pinned, [c for p, c in cells if not p]):
            values = [key(c) for c in group]
            present = [v for v in values if v is not None]
            self.assertEqual(values, present + [None] * (len(values) - len(present)), f"{column}: absent last")
            self.assertEqual(present, sorted(present, reverse=descending), f"{column}: {values}")

    def test_keys_clicks_the_mark_and_the_sort_kept_across_a_restart(self):
        for width, height in ((120, 40), (80, 30)):
            with self.subTest(width=width):
                self.tmux = self.terminal(width, height)
                self.start_client()
                self.assertIsNone(self.header(), "the own order marks no header")
                self.sorts(">", "Sym", "▲", lambda s: s.rstrip("…"), "> sorts by the symbol, ascending")
                self.sorts("r", "Sym", "▼", lambda s: s.rstrip("…"), "r reverses")
                self.tmux.type("<")
                wait_for(lambda: self.header() is None, 10.0, what="< past the first column: the own order")
                header = self.lines()[HEADER_ROW]
                rvol = press(header.index("RVol") + 1, HEADER_ROW)
                self.sorts(rvol, "RVol", "▼", multiple, "a click on RVol")
                self.sorts(rvol, "RVol", "▲", multiple, "a second click reverses")
                # Another list has its own sort, and comes back to it.
                self.tmux.type("2")
                self.tmux.wait_text("[2:Gainers]")
                wait_for(lambda: self.header() is None, 10.0, what="Gainers in its own order")
                self.tmux.type("<<")
                self.wait_mark("$Vol", "▼", "<< on Gainers")
                self.tmux.type("\r\rpw")  # pin the first row's symbol, then the watchlist view
                wait_for(lambda: self.header() is None, 10.0, what="the watchlist in its own order")
                self.tmux.type(">")
                self.wait_mark("Sym", "▲", "> in the watchlist view")
                self.tmux.type("w1")
                self.wait_mark("RVol", "▲", "Volume kept its sort")
                self.tmux.type("q")
                self.tmux.wait_gone("Connected  │")
                # The next run starts from what was kept.
                state = os.path.join(self.tmux.dir, ".local/state/tapewatcher/sorts")
                with open(state, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "Gainers\tdvol\tdesc\nVolume\trvol\tasc\nwatchlist\tsym\tasc\n")
                self.start_client()
                self.wait_mark("RVol", "▲", "Volume's sort after a restart")
                self.assert_ordered("RVol", multiple, descending=False)
                self.tmux.type("2")
                self.wait_mark("$Vol", "▼", "and Gainers'")
                # A sort changed right before quitting is kept too.
                self.tmux.type("<q")
                self.tmux.wait_gone("Connected  │")
                with open(state, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "Gainers\thodc\tdesc\nVolume\trvol\tasc\nwatchlist\tsym\tasc\n")
                self.tmux.close()

    def test_a_scan_sorts_by_its_own_columns_and_keeps_its_sort(self):
        for width, height in ((120, 40), (80, 30)):
            with self.subTest(width=width):
                self.tmux = self.terminal(width, height)
                path = os.path.join(self.tmux.dir, "config.toml")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(SCAN)
                config = f"TAPEWATCHER_CONFIG={path} "
                self.start_client(config)
                self.tmux.send("BTab")  # from the first tab back to the last of the bar: the scan
                self.tmux.wait_text(re.compile(r" Sym +Last +Gap% +RVol +Float"))
                self.assertIsNone(self.header(), "the scan's own order marks no header")
                self.sorts("<", "Float", "▼", count, "< from the own order: the scan's last column, descending")
                self.sorts("r", "Float", "▲", count, "r reverses")
                self.tmux.type(">")
                wait_for(lambda: self.header() is None, 10.0, what="> past the last column: the own order")
                header = self.lines()[HEADER_ROW]
                self.sorts(press(header.index("Gap%") + 1, HEADER_ROW), "Gap%", "▼", percent, "a click on Gap%")
                self.tmux.type("q")
                self.tmux.wait_gone("Connected  │")
                state = os.path.join(self.tmux.dir, ".local/state/tapewatcher/sorts")
                with open(state, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "Priced\tgap\tdesc\n")
                # The scan's sort is its own: the first tab is still in its own order, the scan sorted again.
                self.start_client(config)
                self.assertIsNone(self.header(), "Volume kept its own order")
                self.tmux.send("BTab")
                self.wait_mark("Gap%", "▼", "the scan's sort after a restart")
                self.assert_ordered("Gap%", percent, descending=True)
                self.tmux.type("q")
                self.tmux.wait_gone("Connected  │")
                self.tmux.close()


if __name__ == "__main__":
    unittest.main()
