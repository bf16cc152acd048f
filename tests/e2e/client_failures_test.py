"""Failures said when they happen: the real binary in tmux against the simulator. Each failure shows once in the
footer in place of the key help, for a few seconds, is kept in the connection log, and is said again in the line
at quitting: an alert log on a full disk, an alert command that cannot start, a watchlist that cannot be saved,
and a watchlist file that is a link (which is left alone)."""

import os
import re
import subprocess
import tempfile
import unittest

from client_alerts_test import msg, read, row
from tmux_harness import CLIENT, ClientTest, trimmed_lines, write_file

# A snapshot, then a new high of AAA a while after the screen is up, then another.
SCRIPT = "\n".join([
    "text " + msg("snapshot", [row("AAA", 10), row("BBB", 20)]),
    "sleep 1500",
    "text " + msg("update", [row("AAA", 10.5, hodc=2)]),
    "sleep 300",
    "text " + msg("update", [row("AAA", 11, hodc=3)]),
    "",
])
RULE = '\n[[alert]]\nkind = "new-high"\ncooldown = "0"\n'
KEY_HELP = "1-9:tabs"


class Mount:
    """A tmpfs of `size` at a new folder, which root alone can mount; read-only once `freeze` is called."""

    def __init__(self, size="64k"):
        self.path = tempfile.mkdtemp(prefix="tw-fail-fs-")
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs", self.path],
                                capture_output=True)
        self.mounted = result.returncode == 0

    def freeze(self):
        subprocess.run(["mount", "-o", "remount,ro", self.path], check=True)

    def close(self):
        # Lazily: a client a failed test left running may still hold a file there, until its tmux ends.
        if self.mounted:
            subprocess.run(["umount", "-l", self.path], check=False)
        os.rmdir(self.path)


class FailuresSaid(ClientTest):
    def setUp(self):
        self.tmux = self.terminal()
        script = write_file(self.tmux.dir, "script", SCRIPT)
        self.sim = self.simulator("--script", script)
        self.connection_log = os.path.join(self.tmux.dir, "connection.log")

    def mount(self, size="64k"):
        fs = Mount(size)
        self.addCleanup(fs.close)
        if not fs.mounted:
            self.skipTest("mounting a tmpfs needs root")
        return fs

    def run_client(self, config, state=None):
        path = write_file(self.tmux.dir, "config.toml", config)
        state = state or os.path.join(self.tmux.dir, "state")
        self.tmux.type(f"TAPEWATCHER_CONFIG={path} XDG_STATE_HOME={state} TAPEWATCHER_LOG={self.connection_log} "
                       f"{CLIENT} --url {self.sim.url}; echo EXIT:$?\n")
        self.tmux.wait_text("Connected")

    def said(self, failure, keys=()):
        """The failure in the footer in place of the key help, then gone and the key help back; in the
        connection log; and at quitting, once."""
        for key in keys:
            self.tmux.send(key)
        screen = self.tmux.wait_text(failure, timeout=15)
        footer = next(line for line in screen.splitlines() if failure in line)
        self.assertNotIn(KEY_HELP, footer, "the notice stands in the key help's place")
        found = re.search(re.escape(failure) + r".*?(?=  \d+/\d+)", footer)
        self.assertTrue(found, f"the position stays after the notice: {footer!r}")
        # As the footer shows it, cut with "…" when the room is short.
        shown = found.group(0)
        failure = shown.removesuffix("…")
        self.tmux.wait_gone(shown, timeout=15)
        self.tmux.wait_text(KEY_HELP)
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")
        # Lines the shell wrapped, joined.
        screen = trimmed_lines(self.tmux.run("capture-pane", "-p", "-J", "-t", "0").stdout)
        told = [line for line in screen.splitlines() if failure in line]
        self.assertEqual(len(told), 1, screen)
        self.assertTrue(told[0].startswith("tapewatcher: " + failure), told)
        if shown == failure:
            self.assertEqual(told, ["tapewatcher: " + failure])
        logged = [line for line in read(self.connection_log).splitlines() if failure in line]
        self.assertEqual(len(logged), 1, read(self.connection_log))

    def test_an_alert_command_that_cannot_start(self):
        self.run_client('[alerts]\ncommand = ["no-such-command", "x"]\ncommand_interval = "0"\n' + RULE)
        self.said("cannot run the alert command no-such-command: No such file or directory")

    def test_an_alert_log_on_a_full_disk(self):
        fs = self.mount()
        log = os.path.join(fs.path, "alerts.jsonl")
        with open(log, "w"):
            pass
        os.chmod(log, 0o600)
        try:
            with open(os.path.join(fs.path, "filler"), "wb", buffering=0) as f:
                while True:
                    f.write(b"x" * 4096)
        except OSError:
            pass
        self.run_client(f'[alerts]\nlog = "{log}"\n' + RULE)
        self.said("cannot write the alert log: No space left on device")

    def test_a_watchlist_that_cannot_be_saved(self):
        fs = self.mount()
        os.makedirs(os.path.join(fs.path, "tapewatcher"))
        fs.freeze()
        self.run_client("", state=fs.path)
        # Enter shows the row cursor, p pins its symbol: the file cannot take it.
        self.tmux.send("Enter")
        self.said("cannot save the watchlist: ", keys=["p"])

    def test_a_watchlist_that_is_a_link_is_left_alone_and_pins_are_said_not_kept(self):
        state = os.path.join(self.tmux.dir, "state")
        os.makedirs(os.path.join(state, "tapewatcher"))
        target = write_file(self.tmux.dir, "elsewhere", "ZZZ\n")
        link = os.path.join(state, "tapewatcher", "watchlist")
        os.symlink(target, link)
        self.run_client("", state=state)
        self.tmux.send("Enter")
        self.said(f"watchlist {link}: not read, so pins are not kept in it", keys=["p"])
        self.assertEqual(os.readlink(link), target)
        self.assertEqual(read(target), "ZZZ\n")


if __name__ == "__main__":
    unittest.main()
