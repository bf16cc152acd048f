"""The watchlist and the detail view in the real binary, in tmux against the simulator: a pin made with p
stands at the top, marked, and is still there after a restart; w lists it; Enter twice opens the detail pane
of the cursor's symbol with its price line, Esc closes it; a damaged watchlist file is read as far as it can
be and the skipped lines are said; a link in the file's place is left alone and the pins not kept are said."""

import os
import re
import unittest

from tmux_harness import CLIENT, ClientTest, trimmed_lines, wait_for, write_file

FIRST_ROW = 10
SYMBOL = re.compile(r"^│([* ])(\S+)")
CURSOR_ROW_BG = "48;5;4m"


class ClientCloser(ClientTest):
    def setUp(self):
        self.sim = self.simulator("--rate", "5", "--seed", "11")
        self.tmux = self.terminal(80, 24)
        self.state = os.path.join(self.tmux.dir, ".local", "state", "tapewatcher", "watchlist")

    def start_client(self):
        self.tmux.type(f"{CLIENT} --url {self.sim.url}\n")
        self.tmux.wait_text("Connected  │")
        # A notice said at the start (pins not kept) stands in the key help's place for its few seconds.
        self.tmux.wait_text(re.compile(r"q:quit  1/\d+"), timeout=30)

    def quit(self):
        self.tmux.send("q")
        self.tmux.wait_gone("Connected  │")

    def row(self, n):
        """The mark and the symbol of the n-th table row on screen."""
        m = SYMBOL.match(self.tmux.screen().split("\n")[FIRST_ROW + n])
        return (m.group(1), m.group(2)) if m else None

    def cursor_symbol(self):
        for line in self.tmux.screen(colours=True).split("\n")[FIRST_ROW:]:
            if CURSOR_ROW_BG in line:
                m = re.search(r"[A-Z][A-Z.]*", re.sub(r"\x1b\[[0-9;]*m", "", line))
                return m.group(0) if m else None
        return None

    def test_a_pin_stands_at_the_top_across_a_restart_and_the_detail_pane_opens_on_it(self):
        self.start_client()
        self.tmux.send("Enter")
        self.tmux.send("j")
        self.tmux.send("j")
        # Both moves are drawn once the cursor has stood on the third row; from then on it stays on its
        # symbol as the rows re-sort: read it on the row drawn as the cursor's.
        wait_for(lambda: CURSOR_ROW_BG in self.tmux.screen(colours=True).split("\n")[FIRST_ROW + 2],
                 what="the cursor on the third row")
        symbol = wait_for(self.cursor_symbol, what="the cursor on a row")
        self.tmux.send("p")
        wait_for(lambda: self.row(0) == ("*", symbol), what=f"{symbol} pinned at the top")
        wait_for(lambda: os.path.exists(self.state), what="the watchlist file")
        with open(self.state) as f:
            self.assertEqual(f.read(), symbol + "\n")
        self.quit()

        self.start_client()
        wait_for(lambda: self.row(0) == ("*", symbol), what=f"{symbol} still pinned after the restart")
        # Only the pin is marked, and it is not listed twice.
        screen = self.tmux.screen().split("\n")
        self.assertEqual([l for l in screen[FIRST_ROW + 1:] if l.startswith("│*")], [])
        self.tmux.send("w")
        self.tmux.wait_text("[w:Watchlist]")
        self.assertEqual(self.row(0), ("*", symbol))
        self.assertIsNone(self.row(1), "the watchlist lists the one pin")
        self.tmux.send("Enter")
        self.tmux.send("Enter")
        screen = self.tmux.wait_text("since the start")
        lines = trimmed_lines(screen).split("\n")
        self.assertTrue(lines[6].startswith(f"┌ {symbol} * pinned ─"), lines[6])
        self.assertRegex(lines[8], r"^│ Last +\S+ +Chg% +\S+ +Gap% +\S+")
        self.assertRegex(lines[12], r"^│ High +\d+\.\d+ +Low +\d+\.\d+")
        self.assertTrue(any(re.search("[▁▂▃▄▅▆▇█]", l) for l in lines[14:22]), "the price line")
        self.assertIn("Esc:close", lines[23])
        self.tmux.send("Escape")
        self.tmux.wait_text("[w:Watchlist]")
        self.tmux.send("p")  # unpins the cursor's symbol
        wait_for(lambda: self.row(0) is None, what="the watchlist empty")
        self.quit()
        with open(self.state) as f:
            self.assertEqual(f.read(), "")

    def test_a_damaged_watchlist_file_gives_what_can_be_read_and_says_what_was_skipped(self):
        os.makedirs(os.path.dirname(self.state))
        with open(self.state, "wb") as f:
            f.write(b"SYM00001\n\x1b[2Jbad\nNOT UTF8 \xff\nSYM00002\n")
        self.start_client()
        # The feed has neither symbol: no tab lists them, the watchlist says "no data" for both.
        self.tmux.send("w")
        self.tmux.wait_text("[w:Watchlist]")
        lines = [l.rstrip(" │") for l in self.tmux.wait_text("no data").split("\n")]
        self.assertEqual(lines[FIRST_ROW:FIRST_ROW + 3], ["│*SYM00…  no data", "│*SYM00…  no data", ""])
        self.quit()
        # The lines are said before the screen is taken over, and are there again once it is given back
        # (wrapped at the terminal's width).
        screen = re.sub(r"\s", "", self.tmux.screen())
        at = re.sub(r"\s", "", f"tapewatcher: watchlist {self.state}: ")
        self.assertIn(at + "line2:acontrolcharacter,skipped", screen)
        self.assertIn(at + "line3:notUTF-8,skipped", screen)

    def test_a_watchlist_file_that_is_a_link_is_left_alone_and_the_pins_are_said_not_kept(self):
        os.makedirs(os.path.dirname(self.state))
        target = write_file(self.tmux.dir, "elsewhere", "MINE\n")
        os.symlink(target, self.state)
        self.start_client()
        self.tmux.send("Enter")
        wait_for(lambda: self.cursor_symbol() is not None, what="the cursor on a row")
        self.tmux.send("p")
        wait_for(lambda: self.row(0) is not None and self.row(0)[0] == "*", what="the pin made")
        self.quit()
        self.assertTrue(os.path.islink(self.state), "the link is left in its place")
        self.assertEqual(os.readlink(self.state), target)
        with open(target) as f:
            self.assertEqual(f.read(), "MINE\n")
        screen = re.sub(r"\s", "", self.tmux.screen())
        said = re.sub(r"\s", "", f"tapewatcher: watchlist {self.state}: not read, so pins are not kept in it")
        self.assertEqual(screen.count(said), 1, self.tmux.screen())


if __name__ == "__main__":
    unittest.main()
