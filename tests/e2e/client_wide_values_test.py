"""Values wider than their column, drawn by the client binary in tmux from a scripted simulator."""

import json
import subprocess
import unittest

from tmux_harness import CLIENT, ClientTest, write_file

ROWS = [
    {"sym": "LONGNAME", "last": 12345.67, "chg": 1234.5, "vol": 1234567, "rvol": 2.5, "gap": 1.0, "hod": 12400.5,
     "hodc": 4294967295, "dvol": 9002000000, "sector": "Technology", "tc": 10, "vpm": 1000},
    {"sym": "ABC", "last": 5.0, "chg": -2.0, "vol": 30000000000, "rvol": 1.0, "gap": -1.0, "hod": 5.5, "hodc": 0,
     "dvol": 30000000000, "tc": 5, "vpm": 50},
]
AFTER_HOURS = [{"sym": "AFTERMKT", "last": 15000.25, "prev": 12000.0, "chg": 25.0, "vol": 5000, "dvol": 75001250}]

# The table rows as drawn: one blank column between columns, a field as wide as its column without its
# leading blank, a shorter exact form where even that is too wide, an ellipsis at the end of a cut symbol.
VOLUME_TAB = [
    " ABC        5.00    -2.0% 30000.0M    1.0x    -1.0%     5.50       0   $30.0B      50",
    "LONGNA… 12345.67 +1234.5%     1.2M    2.5x    +1.0% 12400.50 4295.0M $9002.0M      1K",
]
AFTER_HOURS_TAB = ["AFTERM… 15000.25   +25.0% 12000.00       5K   $75.0M"]


def messages():
    return [json.dumps({"type": "snapshot", "symbols": ROWS}, separators=(",", ":")),
            json.dumps({"type": "afterhours", "symbols": AFTER_HOURS}, separators=(",", ":"))]


def rows_below_header(screen, header):
    lines = screen.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("│" + header))
    return [line[1:].rstrip("│ ") for line in lines[start + 1:] if line[1:].strip("│ ")]


class WideValues(ClientTest):
    def setUp(self):
        self.tmux = self.terminal()
        script = write_file(self.tmux.dir, "wide.script", "".join(f"text {m}\n" for m in messages()))
        self.sim = self.simulator("--script", script)

    def test_numbers_keep_their_units_and_symbols_end_in_an_ellipsis(self):
        self.tmux.type(f"{CLIENT} --url {self.sim.url}; echo EXIT:$?\n")
        screen = self.tmux.wait_text("LONGNA…")
        rows = rows_below_header(screen, " Sym     Last ")
        self.assertEqual(rows[:2], VOLUME_TAB)
        # The summary box is no column: it keeps the usual forms.
        self.assertIn("$ Leaders:  ABC $30000.0M  ·  LONGNAME $9002.0M", screen)

        # The bottom border of the summary box carries the text --version prints after the program name.
        version = subprocess.run([CLIENT, "--version"], capture_output=True, text=True, check=True).stdout
        self.assertTrue(version.startswith("tapewatcher "), version)
        border = screen.splitlines()[5]
        self.assertTrue(border.endswith(" v" + version[len("tapewatcher "):].rstrip("\n") + " ┘"), border)

        self.tmux.type("9")
        screen = self.tmux.wait_text("AFTERM…")
        self.assertEqual(rows_below_header(screen, " Sym     Last     Chg%     Prev ")[:1], AFTER_HOURS_TAB)

        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")


if __name__ == "__main__":
    unittest.main()
