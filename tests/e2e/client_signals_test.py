"""The real binary in tmux, its feed, recording and alert threads all running, stopped and ended from outside
and by Ctrl-z: the terminal is given back (the alternate screen left, the shell's settings as they were), the
files it wrote read back whole, and the status is the signal's (a stop is continued by fg and quits with 0)."""

import json
import os
import signal
import subprocess
import unittest

from client_alerts_test import read
from tmux_harness import CLIENT, ClientTest, SIM, wait_for

# A broad rule on the live market: the alert thread writes all the while.
CONFIG = """\
[alerts]
log = "{log}"

[[alert]]
kind = "new-high"
cooldown = "0"
"""


class Signals(ClientTest):
    def setUp(self):
        self.sim = self.simulator("--rate", "50")
        self.tmux = self.terminal()
        self.files = {name: os.path.join(self.tmux.dir, name) for name in ("alerts.jsonl", "feed.twrec", "conn.log")}
        self.config = os.path.join(self.tmux.dir, "config.toml")
        with open(self.config, "w") as f:
            f.write(CONFIG.format(log=self.files["alerts.jsonl"]))

    def alternate_screen(self):
        return self.tmux.run("display", "-p", "-t", "0", "#{alternate_on}").stdout.strip() == "1"

    def client_pid(self):
        shell = self.tmux.run("display", "-p", "-t", "0", "#{pane_pid}").stdout.strip()
        children = read(f"/proc/{shell}/task/{shell}/children").split()
        self.assertEqual(len(children), 1, children)
        return int(children[0])

    def start(self):
        """The client with every thread running: the screen connected, alerts logged, the recording written."""
        self.tmux.type(f"stty -g > {self.tmux.dir}/before.stty\n")
        self.tmux.type(f"cd {self.tmux.dir}; TAPEWATCHER_CONFIG={self.config} "
                       f"TAPEWATCHER_RECORD={self.files['feed.twrec']} TAPEWATCHER_LOG={self.files['conn.log']} "
                       f"{CLIENT} --url {self.sim.url}\n")
        self.tmux.wait_text("Connected")
        wait_for(lambda: os.path.exists(self.files["alerts.jsonl"]) and read(self.files["alerts.jsonl"]).count("\n") > 2,
                 timeout=30, what="alerts in the log")
        self.assertTrue(self.alternate_screen())
        # The recorder flushes within a second of a record: the kill below may lose the last second, never
        # what was on disk before it.
        wait_for(lambda: "snapshot" in self.replayed().stdout, timeout=30, what="the snapshot on disk")
        return self.client_pid()

    def replayed(self):
        return subprocess.run([SIM, "--replay", self.files["feed.twrec"], "--print"], capture_output=True,
                              text=True, timeout=60)

    def status(self, pid):
        """Once the client is gone, the status the shell saw."""
        wait_for(lambda: not os.path.exists(f"/proc/{pid}"), what="the client's end")
        self.tmux.type("echo EXIT:$?\n")

    def given_back(self):
        """The alternate screen is left and the terminal's settings are the shell's again."""
        wait_for(lambda: not self.alternate_screen(), what="the alternate screen left")
        self.tmux.type(f"cd {self.tmux.dir}; stty -g > after.stty; cmp -s before.stty after.stty "
                       "&& echo SETTINGS:same\n")
        self.tmux.wait_text("SETTINGS:same")

    def files_whole(self):
        """Each alert log line is whole JSON; the recording reads back through the simulator's replay."""
        for line in read(self.files["alerts.jsonl"]).splitlines():
            self.assertIn("sym", json.loads(line))
        replay = self.replayed()
        self.assertEqual(replay.returncode, 0, replay.stderr)
        self.assertIn("snapshot", replay.stdout)

    def test_terminating_signals_give_the_terminal_back_and_end_with_their_status(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                pid = self.start()
                os.kill(pid, sig)
                self.status(pid)
                self.tmux.wait_text(f"EXIT:{128 + sig}")
                self.given_back()
                self.files_whole()
                self.tmux.type("clear\n")
                wait_for(lambda: "EXIT:" not in self.tmux.screen(), what="a cleared shell")

    def test_a_stop_from_outside_and_ctrl_z_give_the_terminal_back_until_fg(self):
        for how in ("SIGTSTP", "Ctrl-z"):
            with self.subTest(how=how):
                pid = self.start()
                if how == "Ctrl-z":
                    self.tmux.send("C-z")
                else:
                    os.kill(pid, signal.SIGTSTP)
                wait_for(lambda: read(f"/proc/{pid}/stat").split(")")[-1].split()[0] == "T", what="the stop")
                self.given_back()
                self.tmux.type("fg\n")
                wait_for(self.alternate_screen, what="the screen taken again")
                self.tmux.wait_text("Connected")
                self.tmux.type("q")
                self.status(pid)
                self.tmux.wait_text("EXIT:0")
                self.given_back()
                self.files_whole()
                self.tmux.type("clear\n")
                wait_for(lambda: "EXIT:" not in self.tmux.screen(), what="a cleared shell")

    def test_ctrl_z_is_typed_into_a_search(self):
        pid = self.start()
        self.tmux.type("/")
        self.tmux.send("C-z")
        self.tmux.wait_text("Search: z")
        self.assertTrue(self.alternate_screen())
        self.tmux.send("Escape")
        self.tmux.type("q")
        self.status(pid)
        self.tmux.wait_text("EXIT:0")


if __name__ == "__main__":
    unittest.main()
