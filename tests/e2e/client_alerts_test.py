"""Alerts from the real binary in tmux against the simulator: the alert log, the footer's line, the alerts view
and the bell; then the session's recording replayed through the simulator gives the same alerts, in the same
order, at the recorded pace, and the rules that do not depend on time give them 20 times faster too."""

import json
import re
import os
import stat
import unittest

from tmux_harness import CLIENT, ClientTest, Simulator, wait_for, write_file


def row(sym, last, hod=None, hodc=1, rvol=1.0, **extra):
    fields = {"sym": sym, "name": f"{sym} Corp", "last": last, "chg": 1.0, "vol": 1000, "rvol": rvol,
              "hod": last if hod is None else hod, "hodc": hodc, "dvol": 2e6, "tc": 10, "vpm": 5,
              "sector": "Technology"}
    fields.update(extra)
    return json.dumps(fields, separators=(",", ":"))


def read(path):
    with open(path) as f:
        return f.read()


def msg(kind, rows):
    return f'{{"type":"{kind}","symbols":[{",".join(rows)}]}}'


FIRST = [row("AAA", 10), row("BBB", 20, hod=21, rvol=4.0), row("CCC", 42, hod=43), row("DDD", 5)]
# A snapshot, then one thing for each rule, a second snapshot that brings a new high, and a row of its own that
# tells the test the session is over. The symbol with a shell's words is a row like any other.
SCRIPT = "\n".join([
    "text " + msg("snapshot", FIRST),
    "sleep 300",
    "text " + msg("update", [row("AAA", 10.5, hodc=2)]),
    "sleep 200",
    "text " + msg("update", [row("BBB", 20, hod=21, rvol=6.5)]),
    "sleep 200",
    "text " + msg("update", [row("CCC", 42.6, hod=43)]),
    "sleep 200",
    "text " + msg("update", [row("DDD", 5.5, hodc=2), row("$(touch PWNED);x", 3)]),
    "sleep 200",
    "text " + msg("update", [row("$(touch PWNED);x", 3.5, hodc=2)]),
    "sleep 300",
    "text " + msg("snapshot", [row("AAA", 11, hodc=3), row("BBB", 20, hod=21, rvol=6.5), row("CCC", 42.6, hod=43),
                              row("DDD", 5.5, hodc=2), row("$(touch PWNED);x", 3.5, hodc=2)]),
    "sleep 300",
    "text " + msg("update", [row("AAA", 11.2, hodc=4), row("ZZEND", 1.0)]),
    "",
])

CONFIG = """\
[alerts]
bell = true
notify = "osc9"
log = "{log}"
command = ["sh", "-c", "printf '%s\\\\n' \\"$1\\" >> {commands}", "alert"]
command_interval = "0"

[[alert]]
kind = "new-high"
cooldown = "0"

[[alert]]
kind = "rvol"
level = 5
cooldown = "0"

[[alert]]
kind = "price"
symbols = ["CCC"]
level = 42.5
cooldown = "0"

[[alert]]
kind = "move"
percent = 5
within = "1m"
direction = "up"
"""

EXPECTED = [
    ("AAA", "new-high", "AAA new high 10.50 (HOD# 2)"),
    ("AAA", "move", "AAA up 5.0% from 10.00 to 10.50"),
    ("BBB", "rvol", "BBB relative volume 6.5x, over 5x"),
    ("CCC", "price", "CCC crossed 42.50 up at 42.60"),
    ("DDD", "new-high", "DDD new high 5.50 (HOD# 2)"),
    ("DDD", "move", "DDD up 10.0% from 5.00 to 5.50"),
    ("$(touch PWNED);x", "new-high", "$(touch PWNED);x new high 3.50 (HOD# 2)"),
    ("$(touch PWNED);x", "move", "$(touch PWNED);x up 16.7% from 3.00 to 3.50"),
    ("AAA", "new-high", "AAA new high 11.00 (HOD# 3)"),
    ("AAA", "new-high", "AAA new high 11.20 (HOD# 4)"),
]


class ClientAlerts(ClientTest):
    def setUp(self):
        self.tmux = self.terminal()
        # The bell reaches tmux: its hook counts the bells of the window.
        self.bells = os.path.join(self.tmux.dir, "bells")
        self.tmux.run("set-hook", "-g", "alert-bell", f"run-shell 'echo bell >> {self.bells}'")
        self.tmux.run("set", "-g", "monitor-bell", "on")
        self.tmux.run("set", "-g", "bell-action", "any")

    def session(self, sim, name, env=""):
        """Runs the client against `sim` until the session's last row shows; gives the alert log's lines (as
        (sym, kind, text)) and the screen with the alerts view, and quits."""
        log = os.path.join(self.tmux.dir, f"{name}.jsonl")
        commands = os.path.join(self.tmux.dir, f"{name}.commands")
        config = os.path.join(self.tmux.dir, f"{name}.toml")
        with open(config, "w") as f:
            f.write(CONFIG.format(log=log, commands=commands))
        self.tmux.type(f"cd {self.tmux.dir}; TAPEWATCHER_CONFIG={config} {env} {CLIENT} --url {sim.url}; "
                       "echo EXIT:$?\n")
        self.tmux.wait_text("ZZEND", timeout=30)
        wait_for(lambda: os.path.exists(log) and len(read(log).splitlines()) >= len(EXPECTED), timeout=10,
                 what="the alert log")
        footer = self.tmux.wait_text("AAA new high 11.20 (HOD# 4)")
        self.tmux.type("a")
        view = self.tmux.wait_text("Rule")
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")
        self.tmux.run("send-keys", "-t", "0", "clear", "Enter")
        wait_for(lambda: "EXIT:0" not in self.tmux.screen(), what="a cleared shell")
        self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o600)
        lines = [json.loads(line) for line in read(log).splitlines()]
        # Beside the alerts, the log counts the command's runs that a run still going held back.
        events = [line for line in lines if "event" in line]
        self.assertTrue(all(e["event"] == "command skipped" for e in events), events)
        lines = [line for line in lines if "event" not in line]
        for line in lines:
            self.assertRegex(line["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        return [(l["sym"], l["kind"], l["text"]) for l in lines], footer, view, commands

    def test_live_then_replayed_at_speed_1_and_20(self):
        script = write_file(self.tmux.dir, "session.script", SCRIPT)
        recording = os.path.join(self.tmux.dir, "session.twrec")

        live_sim = Simulator("--script", script).start()
        self.addCleanup(live_sim.stop)
        live, footer, view, commands = self.session(live_sim, "live", env=f"TAPEWATCHER_RECORD={recording}")
        live_sim.stop()
        self.assertEqual(live, EXPECTED)
        # The newest alert in the footer, the view newest first.
        footer_line = [line for line in footer.splitlines() if "q:quit" in line][0]
        self.assertIn("AAA new high 11.20 (HOD# 4)", footer_line)
        rows = [line.strip("│ ") for line in view.splitlines() if re.match(r"^│\d\d:\d\d:\d\d ", line)]
        self.assertEqual(len(rows), len(EXPECTED))
        for shown, (sym, _, text) in zip(rows, reversed(EXPECTED)):
            self.assertTrue(shown[9:].startswith(sym[:8]), shown)
            self.assertTrue(shown.endswith(text[len(sym) + 1:]), shown)
        # The command got each alert's text as its last argument, as plain text; it ran for every alert, never
        # through a shell of ours.
        wait_for(lambda: os.path.exists(commands) and read(commands).splitlines(), what="the command's runs")
        ran = read(commands).splitlines()
        self.assertIn("AAA new high 10.50 (HOD# 2)", ran)
        self.assertFalse(os.path.exists(os.path.join(self.tmux.dir, "PWNED")))
        self.assertTrue(os.path.exists(self.bells), "tmux saw the bell")

        for speed in ("1", "20"):
            with self.subTest(speed=speed):
                sim = self.simulator("--replay", recording, "--replay-speed", speed)
                replayed, _, _, _ = self.session(sim, f"replay{speed}")
                sim.stop()
                if speed == "1":
                    self.assertEqual(replayed, live)
                else:
                    # A window of minutes does not shrink with the replay: only the rules that do not depend
                    # on time are compared.
                    self.assertEqual([a for a in replayed if a[1] != "move"], [a for a in live if a[1] != "move"])

    def test_a_flood_rings_at_most_once_a_second(self):
        # A new high every 50 ms for 3 s: the log gets each one, the terminal a bell a second at most.
        lines = ["text " + msg("snapshot", [row("AAA", 10)]), "sleep 300"]
        for i in range(60):
            lines += ["text " + msg("update", [row("AAA", 10 + (i + 1) / 100, hodc=i + 2)]), "sleep 50"]
        lines += ["sleep 1500", "text " + msg("update", [row("ZZEND", 1.0)]), ""]
        script = write_file(self.tmux.dir, "flood.script", "\n".join(lines))
        log = os.path.join(self.tmux.dir, "flood.jsonl")
        config = os.path.join(self.tmux.dir, "flood.toml")
        with open(config, "w") as f:
            f.write(f'[alerts]\nbell = true\nnotify = "off"\nlog = "{log}"\n\n[[alert]]\nkind = "new-high"\n'
                    'cooldown = "0"\n')
        sim = self.simulator("--script", script)
        self.tmux.type(f"cd {self.tmux.dir}; TAPEWATCHER_CONFIG={config} {CLIENT} --url {sim.url}; echo EXIT:$?\n")
        self.tmux.wait_text("ZZEND", timeout=30)
        wait_for(lambda: os.path.exists(log) and len(read(log).splitlines()) >= 60, timeout=10, what="the alert log")
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")
        self.assertEqual(len(read(log).splitlines()), 60)
        wait_for(lambda: os.path.exists(self.bells), what="the bell")
        bells = len(read(self.bells).splitlines())
        self.assertLessEqual(bells, 5, "3 s of alerts ring at most once a second")


if __name__ == "__main__":
    unittest.main()
