"""The client binary in tmux against the simulator: screen, keys, connection status, quitting."""

import os
import re
import subprocess
import time
import unittest

from tmux_harness import CLIENT, ClientTest, Simulator, wait_for

STATUS = re.compile(r"● (Connected|Disconnected)  │  (\d+) symbols  │  ▲ (\d+)  ▼ (\d+)  ─ (\d+)")
FOOTER = re.compile(r"q:quit  (\d+)/(\d+)")


def status(screen):
    m = STATUS.search(screen)
    return m.groups() if m else None


def footer(screen):
    m = FOOTER.search(screen)
    return (int(m.group(1)), int(m.group(2))) if m else None


def table_rows(screen):
    """The table's row lines (between the header line and the footer)."""
    lines = screen.splitlines()
    start = next(i for i, l in enumerate(lines) if " Sym " in l and " Last " in l)
    end = next(i for i, l in enumerate(lines) if "q:quit" in l)
    return [l for l in lines[start + 1:end] if l.strip("│ ")]


class ClientScreen(ClientTest):
    def setUp(self):
        self.sim = self.simulator("--rate", "20", "--seed", "7")
        self.tmux = self.terminal()

    def start_client(self, *args):
        workdir = self.tmux.dir
        self.tmux.type(f"stty -g > {workdir}/stty.before; echo BEFORE-MARK; "
                       f"{CLIENT} --url {self.sim.url} {' '.join(args)}; echo EXIT:$?; "
                       f"stty -g > {workdir}/stty.after; echo AFTER-''DONE\n")
        self.tmux.wait_text("Connected  │")

    def assert_given_back(self, status="0"):
        screen = self.tmux.wait_text(f"EXIT:{status}")
        # The typed line holds AFTER-''DONE: only the echo's output, once stty.after is written, matches.
        self.tmux.wait_text("AFTER-DONE")
        self.assertIn("BEFORE-MARK", screen, "the shell's screen is back")
        self.assertNotIn("Sectors:", screen)
        with open(os.path.join(self.tmux.dir, "stty.before")) as a, open(os.path.join(self.tmux.dir, "stty.after")) as b:
            self.assertEqual(a.read(), b.read(), "terminal settings restored")
        # Echo and line editing work again: a line typed with a correction runs.
        self.tmux.type("echo ab")
        self.tmux.send("BSpace")
        self.tmux.type("c-done\n")
        self.tmux.wait_text("ac-done")

    def test_live_market_tabs_search_and_scrolling(self):
        self.start_client()
        screen = self.tmux.wait_text(re.compile(r"\$ Leaders:  \S+ \$"))
        st = status(screen)
        self.assertEqual(st[0], "Connected")
        self.assertGreater(int(st[1]), 2500)
        self.assertIn("[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]", screen)
        self.assertEqual(footer(screen), (1, 50))
        self.assertEqual(len(table_rows(screen)), 40 - 12)

        # The active tab is drawn bold black on white; switching moves the highlight.
        active = r"\x1b\[1m\x1b\[38;5;0m\x1b\[48;5;15m\[{}\]"
        self.assertRegex(self.tmux.screen(colours=True), active.format("1:Volume"))
        self.tmux.type("2")
        wait_for(lambda: re.search(active.format("2:Gainers"), self.tmux.screen(colours=True)), what="gainers highlighted")
        self.assertRegex(self.tmux.screen(colours=True), r"\x1b\[38;5;8m\[1:Volume\]")
        gainers = table_rows(self.tmux.screen())
        self.assertTrue(gainers and all(row.split()[3].startswith("+") for row in gainers), gainers[:3])

        # Scrolling moves the position in the footer: 28 table rows on a 40-row screen.
        self.tmux.type("jjj")
        self.tmux.wait_text("q:quit  4/50")
        self.tmux.send("PageDown")
        self.tmux.wait_text("q:quit  23/50")
        self.tmux.send("PageUp")
        self.tmux.wait_text("q:quit  1/50")

        # Search narrows to the symbol typed; Enter keeps it as a filter, Esc clears it.
        self.tmux.type("8")
        self.tmux.wait_text("q:quit  1/50")
        symbol = next(s for s in (r.strip("│ ").split()[0] for r in table_rows(self.tmux.screen())) if len(s) >= 4)
        self.tmux.type("/")
        self.tmux.wait_text("Search: _")
        self.tmux.type(symbol.lower())
        self.tmux.wait_text(f"Search: {symbol.lower()}_")
        wait_for(lambda: table_rows(self.tmux.screen())[0].strip("│ ").split()[0] == symbol, what="searched row first")
        count = footer(self.tmux.screen())[1]
        self.assertLess(count, 50)
        self.tmux.send("Enter")
        self.tmux.wait_text(f"Filter: {symbol.lower()}")
        self.tmux.type("j" * (count + 3))
        self.tmux.wait_text(f"q:quit  {max(count - 27, 1)}/{count}")
        self.tmux.send("Escape")
        self.tmux.wait_gone("Filter:")
        self.tmux.wait_text("q:quit  1/50")

        # The after-hours tab has its own columns.
        self.tmux.type("9")
        self.tmux.wait_text(" Prev ")

        self.tmux.type("q")
        self.assert_given_back()

    def test_disconnected_within_a_second_then_reconnects(self):
        self.start_client()
        before = wait_for(lambda: (st := status(self.tmux.screen())) and int(st[1]) > 0 and st, what="rows")
        self.sim.stop()
        stopped = time.monotonic()
        screen = self.tmux.wait_text("● Disconnected", timeout=1.0)
        self.assertLess(time.monotonic() - stopped, 1.0)
        self.assertEqual(status(screen)[1], before[1], "rows are kept while disconnected")
        self.assertTrue(table_rows(screen))
        self.sim.start()
        self.tmux.wait_text("● Connected", timeout=10.0)
        self.tmux.send("C-c")
        self.assert_given_back()

    def test_upper_case_quic_selects_websocket_and_max_rows_limits_tabs(self):
        self.start_client("--protocol", "QUIC", "--max-rows", "+7")
        self.tmux.wait_text("q:quit  1/7")
        self.assertEqual(len(table_rows(self.tmux.screen())), 7)
        self.tmux.type("q")
        self.assert_given_back()

    def test_control_c_quits_with_status_0(self):
        self.start_client()
        self.tmux.send("C-c")
        self.assert_given_back()

    def test_api_key_is_used_and_hidden_from_process_list(self):
        self.sim.stop()
        self.sim = Simulator("--api-key", "s3cr3t-KEY&x=1", port=self.sim.port).start()
        self.start_client("--api-key", "'s3cr3t-KEY&x=1'")
        listing = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
        mine = f"{CLIENT} --url {self.sim.url} "
        client = [line for line in listing.splitlines() if line.startswith(mine)]
        self.assertEqual(len(client), 1, f"no single process line starting with {mine!r}")
        self.assertIn("--api-key", client[0])
        self.assertNotIn("s3cr3t", client[0])
        self.tmux.type("q")
        self.assert_given_back()


if __name__ == "__main__":
    unittest.main()
