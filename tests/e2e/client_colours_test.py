"""The client binary in tmux against the simulator: the colours that reach a real terminal emulator
for each colour setting of the environment, and the search on a terminal of 80 columns."""

import os
import re
import tempfile
import unittest

from tmux_harness import CLIENT, ClientTest, wait_for

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def sgr_parameters(screen):
    return [int(p or "0") for m in SGR.finditer(screen) for p in m.group(1).split(";")]


def colour_parameters(screen):
    """The parameters that set a colour; tmux itself writes 39 and 49 after each reset."""
    return [p for p in sgr_parameters(screen) if (30 <= p <= 48 and p != 39) or 90 <= p <= 107]


class ClientColours(ClientTest):
    def setUp(self):
        self.sim = self.simulator("--rate", "20", "--seed", "7")

    def screen_with(self, env, width=120, height=40):
        tmux = self.terminal(width, height)
        tmux.type(f"env -u COLORTERM -u NO_COLOR -u TAPEWATCHER_THEME -u TAPEWATCHER_COLORS {env} {CLIENT} "
                  f"--url {self.sim.url}\n")
        tmux.wait_text("Connected  │", timeout=30)
        # The first full table: its last visible row is striped or not depending on its position.
        tmux.wait_text(re.compile(r"q:quit  1/50"), timeout=30)
        return tmux

    def test_each_colour_setting(self):
        cases = [
            # env, sequences that must be there, sequences that must not
            ("COLORTERM=truecolor", ["\x1b[48;2;20;20;28m", "\x1b[38;5;0m\x1b[48;5;15m[1:Volume]"], ["48;5;233"]),
            ("COLORTERM=24bit", ["\x1b[48;2;20;20;28m"], ["48;5;233"]),
            ("", ["\x1b[48;5;233m", "\x1b[38;5;0m\x1b[48;5;15m[1:Volume]"], ["48;2;"]),
            ("COLORTERM=truecolor TAPEWATCHER_THEME=light",
             ["\x1b[48;2;232;232;240m", "\x1b[1;7m[1:Volume]", "\x1b[38;5;28m"], ["48;2;20;20;28", "38;5;15m"]),
            ("TAPEWATCHER_THEME=light", ["\x1b[48;5;255m", "\x1b[1;7m[1:Volume]"], ["48;2;", "38;5;15m"]),
            ("COLORTERM=truecolor TAPEWATCHER_THEME=sepia", ["\x1b[48;2;20;20;28m"], ["48;2;232;232;240"]),
        ]
        for env, present, absent in cases:
            with self.subTest(env=env):
                screen = self.screen_with(env).screen(colours=True)
                for s in present:
                    self.assertIn(s, screen)
                for s in absent:
                    self.assertNotIn(s, screen)

    def test_the_colours_of_gains_and_losses(self):
        """The preset from the environment or the file, the file's own colours over it, in each depth. With
        the feed connected nothing else is red, so red is a loss's colour alone."""
        with tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False) as f:
            f.write('[colors]\npreset = "blue-orange"\nup = "#ff00ff"\n')
        self.addCleanup(os.unlink, f.name)
        with tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False) as g:
            g.write('[colors]\npreset = "blue-orange"\n')
        self.addCleanup(os.unlink, g.name)
        cases = [
            # env, sequences that must be there, sequences that must not
            ("COLORTERM=truecolor TAPEWATCHER_COLORS=blue-orange", ["38;2;86;180;233m", "38;2;230;159;0m"],
             ["38;5;1m", "38;5;74m"]),
            ("TAPEWATCHER_COLORS=blue-orange", ["38;5;74m", "38;5;178m"], ["38;2;", "38;5;1m"]),
            ("COLORTERM=truecolor TAPEWATCHER_THEME=light TAPEWATCHER_COLORS=blue-orange",
             ["38;2;0;114;178m", "38;2;213;94;0m"], ["38;5;160m", "38;2;86;180;233m"]),
            (f"COLORTERM=truecolor TAPEWATCHER_CONFIG={g.name}", ["38;2;86;180;233m", "38;2;230;159;0m"],
             ["38;5;1m"]),
            # The variable wins over the file's preset; the file's `up` still goes over it.
            (f"COLORTERM=truecolor TAPEWATCHER_COLORS=default TAPEWATCHER_CONFIG={f.name}",
             ["38;2;255;0;255m", "38;5;1m"], ["38;2;230;159;0m", "38;2;86;180;233m"]),
        ]
        for env, present, absent in cases:
            with self.subTest(env=env):
                screen = self.screen_with(env).screen(colours=True)
                for s in present:
                    self.assertIn(s, screen)
                for s in absent:
                    self.assertNotIn(s, screen)

    def test_no_color_sends_attributes_only(self):
        for env in ("NO_COLOR=1", "COLORTERM=truecolor NO_COLOR=yes TAPEWATCHER_THEME=light"):
            with self.subTest(env=env):
                screen = self.screen_with(env).screen(colours=True)
                self.assertEqual(colour_parameters(screen), [])
                self.assertIn("\x1b[1;7m[1:Volume]", screen)  # the active tab
                self.assertIn("\x1b[1mq", screen)  # a key of the footer
                stripes = [l for l in screen.splitlines() if l.startswith("│\x1b[1;7m ")]
                self.assertGreaterEqual(len(stripes), 10, "every other row is in reverse video")

    def test_the_row_cursor_shows_in_every_colour_setting(self):
        """Enter shows the row cursor: on a blue background in either theme; without colour underlined
        and in reverse video, which no other row is. It is one row, wherever its symbol has gone."""
        def blue(line):
            return "\x1b[48;5;4m" in line

        def underlined_and_reversed(line):
            params = sgr_parameters(line)
            return 4 in params and 7 in params

        cases = [
            ("COLORTERM=truecolor", blue),
            ("COLORTERM=truecolor TAPEWATCHER_THEME=light", blue),
            ("TAPEWATCHER_THEME=light", blue),
            ("NO_COLOR=1", underlined_and_reversed),
        ]
        for env, marked in cases:
            with self.subTest(env=env):
                tmux = self.screen_with(env)
                tmux.send("Enter")

                def cursor_rows():
                    lines = tmux.screen(colours=True).splitlines()[10:-2]  # the table's rows
                    return [y for y, l in enumerate(lines) if marked(l)] or None

                self.assertEqual(len(wait_for(cursor_rows, 10.0, what=f"the cursor with {env}")), 1)

    def test_empty_no_color_keeps_the_colours(self):
        screen = self.screen_with("COLORTERM=truecolor NO_COLOR=").screen(colours=True)
        self.assertIn("\x1b[48;2;20;20;28m", screen)

    def test_search_in_view_at_80_columns(self):
        tmux = self.screen_with("COLORTERM=truecolor", 80, 24)
        tmux.type("/abc")
        screen = tmux.wait_text("Search: abc_")
        bar = next(l for l in screen.splitlines() if "Search: abc_" in l)
        self.assertEqual(bar.rstrip("│ "), "│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5] [6] [7] [8] [9]  Search: abc_")
        tmux.send("Escape")
        screen = tmux.wait_gone("Search:")
        # Without the search only the last three tabs show their keys alone.
        self.assertIn("│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7] [8] [9]" + " " * 5 + "│", tmux.screen())


if __name__ == "__main__":
    unittest.main()
