"""The mouse in tmux: real SGR (1006) sequences reach the client through the terminal; the wheel scrolls,
a click on a tab shows it at every width, a click on a row shows the row cursor there."""

import re
import unittest

from tmux_harness import CLIENT, ClientTest, wait_for

ACTIVE_TAB = re.compile(r"\x1b\[48;5;(?:15|6)m\[(\d)")
FOOTER = re.compile(r"q:quit  (\d+)/(\d+)")
BAR_ROW, FIRST_ROW = 7, 10
CURSOR_ROW_BG = "48;5;4m"


def press(x, y, button=0):
    """A press and its release at the 0-based cell, as a terminal reports them in the SGR form."""
    return f"\x1b[<{button};{x + 1};{y + 1}M\x1b[<{button};{x + 1};{y + 1}m"


class ClientMouse(ClientTest):
    def setUp(self):
        self.sim = self.simulator("--rate", "5", "--seed", "7")

    def start_client(self, width, height):
        self.tmux = self.terminal(width, height)
        self.tmux.type(f"{CLIENT} --url {self.sim.url}\n")
        self.tmux.wait_text("Connected  │")
        self.tmux.wait_text(re.compile(r"q:quit  1/50"))

    def line(self, y, colours=False):
        return self.tmux.screen(colours).split("\n")[y]

    def active_tab(self):
        m = ACTIVE_TAB.search(self.line(BAR_ROW, colours=True))
        return int(m.group(1)) if m else None

    def position(self):
        m = FOOTER.search(self.tmux.screen())
        return int(m.group(1)) if m else None

    def wait(self, predicate, what):
        return wait_for(predicate, 10.0, what=what)

    def test_a_click_on_each_tab_shows_it_at_80_and_120_columns(self):
        for width, height in ((120, 40), (80, 24)):
            with self.subTest(width=width):
                self.start_client(width, height)
                # From the last tab to the first and back: the bar's cells move as the active tab changes.
                for tab in [9, 8, 7, 6, 5, 4, 3, 2, 1, 7, 9]:
                    bar = self.line(BAR_ROW)
                    x = bar.index(f"[{tab}")  # one character a cell on this line
                    self.tmux.type(press(x + 1, BAR_ROW))
                    self.wait(lambda: self.active_tab() == tab, f"tab {tab} active at {width} columns")
                self.tmux.send("q")

    def test_the_wheel_scrolls_three_rows_and_a_click_on_a_row_shows_the_cursor(self):
        self.start_client(120, 40)
        self.tmux.type("\x1b[<65;50;20M")
        self.wait(lambda: self.position() == 4, "three rows down")
        self.tmux.type("\x1b[<65;50;20M\x1b[<65;50;20M")
        self.wait(lambda: self.position() == 10, "six more")
        self.tmux.type("\x1b[<64;50;20M")
        self.wait(lambda: self.position() == 7, "three rows up")
        # Motion without a button and a click outside the table change nothing.
        self.tmux.type("\x1b[<35;40;12M\x1b[<35;41;13M" + press(5, 2))
        self.assertNotIn(CURSOR_ROW_BG, self.tmux.screen(colours=True))
        self.assertEqual(self.position(), 7)
        self.tmux.type(press(30, FIRST_ROW + 2))
        self.wait(lambda: CURSOR_ROW_BG in self.line(FIRST_ROW + 2, colours=True), "the cursor on the third row")
        rows_with_cursor = [y for y, l in enumerate(self.tmux.screen(colours=True).split("\n")) if CURSOR_ROW_BG in l]
        self.assertEqual(rows_with_cursor, [FIRST_ROW + 2])
        self.tmux.send("Escape")
        self.wait(lambda: CURSOR_ROW_BG not in self.tmux.screen(colours=True), "Esc hides the cursor")
        self.tmux.send("q")


if __name__ == "__main__":
    unittest.main()
