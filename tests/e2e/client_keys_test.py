"""Keys in tmux: the help screen that `?` opens over the table box and closes again, and keys of the
config's [keys] reaching their actions through a real terminal, with the footer and the help naming them
and Ctrl-c quitting whatever the table says."""

import re
import unittest

from tmux_harness import CLIENT, ClientTest, write_file

REMAPPED = """[keys]
quit = ["x"]
help = ["h"]
row_down = ["ctrl-n"]
"""


class ClientKeys(ClientTest):
    def setUp(self):
        self.sim = self.simulator("--rate", "5", "--seed", "7")

    def start_client(self, width, height, config=None):
        self.tmux = self.terminal(width, height)
        env = ""
        if config is not None:
            path = write_file(self.tmux.dir, "config.toml", config)
            env = f"TAPEWATCHER_CONFIG={path} "
        self.tmux.type(f"{env}{CLIENT} --url {self.sim.url}; echo EXIT:$?\n")
        self.tmux.wait_text("Connected  │")
        self.tmux.wait_text(re.compile(r":quit  1/50"))

    def test_the_help_opens_scrolls_and_closes_at_80_and_120_columns(self):
        for width, height in ((80, 24), (120, 40)):
            with self.subTest(width=width):
                self.start_client(width, height)
                self.tmux.type("?")
                screen = self.tmux.wait_text(re.compile(r"↑↓:scroll  PgUp/PgDn:page  \?/Esc:close  q:quit  1/\d+ "))
                self.assertIn(" Tabs and lists ", screen)
                self.assertIn(" q, Ctrl-c", screen)
                self.assertNotIn(" Sym ", screen, "the help stands in the table's place")
                self.tmux.send("PageDown")
                self.tmux.wait_text(re.compile(r"\?/Esc:close  q:quit  ([2-9]|\d\d)/"))
                self.tmux.send("Escape")
                self.tmux.wait_text(re.compile(r"1-9:tabs  ↑↓jk:scroll  .*q:quit  1/50"))
                self.tmux.type("q")
                self.tmux.wait_text("EXIT:0")
                self.tmux.close()

    def test_keys_of_the_config_set_off_their_actions(self):
        self.start_client(120, 40, REMAPPED)
        self.tmux.wait_text(re.compile(r"/:search  Esc:clear  x:quit  1/50"))
        self.tmux.send("C-n")
        self.tmux.wait_text("x:quit  2/50")
        self.tmux.type("j")  # j gave way to ctrl-n
        self.tmux.type("h")
        screen = self.tmux.wait_text("↑Ctrl-n:scroll  PgUp/PgDn:page  h/Esc:close  x:quit  1/")
        self.assertIn(" x, Ctrl-c ", screen)
        self.assertIn(" Ctrl-n ", screen)
        self.tmux.type("h")
        self.tmux.wait_text("x:quit  2/50")
        self.tmux.type("q")  # no longer quits: the client still takes keys after it
        self.tmux.send("C-n")
        self.tmux.wait_text("x:quit  3/50")
        self.tmux.type("x")
        self.tmux.wait_text("EXIT:0")

    def test_ctrl_c_quits_with_any_table(self):
        for config in (None, REMAPPED, '[keys]\nquit = ["ctrl-q"]\n'):
            with self.subTest(config=config):
                self.start_client(120, 40, config)
                self.tmux.send("C-c")
                self.tmux.wait_text("EXIT:0")
                self.tmux.close()


if __name__ == "__main__":
    unittest.main()
