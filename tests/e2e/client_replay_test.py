"""Record and replay: the client records a scripted session, the simulator replays the recording, and the
client's final screen is the same live, replayed at the recorded pace and replayed 20 times faster."""

import json
import os
import stat
import subprocess
import unittest

from tmux_harness import CLIENT, ClientTest, SIM, Simulator, wait_for, write_file

# A session of a few seconds whose last message puts a row of its own at the top of the Volume tab: the
# screen shows it once everything before it has been applied.
SCRIPT = """\
snapshot 300
afterhours
sleep 300
update 40
sleep 200
update 40
afterhours
sleep 300
update 40
text {"type":"ping"}
sleep 200
update 40
text {"type":"update","symbols":[{"sym":"ZZEND","name":"End Of Script","last":1.5,"chg":2.5,"vol":999999999999,"hod":1.5,"hodc":3,"dvol":1499999999998.5,"tc":7,"vpm":9}]}
"""


class ClientReplay(ClientTest):
    def setUp(self):
        self.tmux = self.terminal()

    def final_screen(self, sim, env=""):
        """Runs the client against `sim` until the script's last row shows; gives the screen (text and
        colours) and quits."""
        self.tmux.type(f"{env} {CLIENT} --url {sim.url}; echo EXIT:$?\n")
        self.tmux.wait_text("ZZEND", timeout=30)
        # Whatever the client does after the last message (a frame still due) is over within a moment.
        wait_for(lambda: self.tmux.screen(colours=True) == self.tmux.screen(colours=True), what="a still screen")
        screen = (self.tmux.screen(), self.tmux.screen(colours=True))
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")
        self.tmux.run("send-keys", "-t", "0", "clear", "Enter")
        wait_for(lambda: "EXIT:0" not in self.tmux.screen(), what="a cleared shell")
        return screen

    def test_replay_shows_the_live_screen_at_speed_1_and_20(self):
        script = write_file(self.tmux.dir, "session.script", SCRIPT)
        recording = os.path.join(self.tmux.dir, "session.twrec")

        live_sim = Simulator("--script", script).start()
        self.addCleanup(live_sim.stop)
        live = self.final_screen(live_sim, env=f"TAPEWATCHER_RECORD={recording}")
        live_sim.stop()
        self.assertIn("Connected", live[0])
        self.assertEqual(stat.S_IMODE(os.stat(recording).st_mode), 0o600)

        printed = subprocess.run([SIM, "--replay", recording, "--print"], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        self.assertEqual(sum('"kind":"msg"' in line for line in printed), 9, "every message is recorded")
        self.assertIn('"kind":"connect"', printed[1])

        for speed in ("1", "20"):
            with self.subTest(speed=speed):
                sim = self.simulator("--replay", recording, "--replay-speed", speed)
                replayed = self.final_screen(sim)
                sim.stop()
                self.assertEqual(replayed[0], live[0])
                self.assertEqual(replayed[1], live[1])


def row(sym, last, **extra):
    fields = {"sym": sym, "name": f"{sym} Corp", "last": last, "chg": 1.5, "vol": 1000 * last, "hod": last,
              "hodc": 2, "dvol": 1000 * last * last, "tc": 10, "vpm": 5, "sector": "Technology"}
    fields.update(extra)
    return json.dumps({k: v for k, v in fields.items() if v is not None}, separators=(",", ":"))


def ah_row(sym, last, prev=1.0):
    fields = {"sym": sym, "name": f"{sym} AH", "last": last, "prev": prev, "chg": 10.0, "vol": 500, "dvol": 900}
    return json.dumps({k: v for k, v in fields.items() if v is not None}, separators=(",", ":"))


def msg(kind, rows, extra=""):
    return f'{{"type":"{kind}","symbols":[{",".join(rows)}]{extra}}}'


# A session with every kind of message the client drops, between messages it reads whose keys a lenient reader
# takes differently: the state of a client that joins late, or of a replay that starts midway, must be the state
# of a client that saw every message.
REJECTS_SCRIPT = "\n".join([
    "text " + msg("snapshot", [row("AAA", 10), row("BBB", 20), row("CCC", 30)]),
    "text " + msg("afterhours", [ah_row("XONE", 2.0), ah_row("XTWO", 3.0)]),
    "sleep 300",
    # Dropped: a row without vpm, an after-hours row without prev, "type" twice, "symbols" in another case, a
    # binary frame that is not UTF-8, text that is not JSON, an unknown type.
    "text " + msg("update", [row("AAA", 11), row("DDD", 40, vpm=None)]),
    "text " + msg("afterhours", [ah_row("XBAD", 9.0, prev=None)]),
    "text " + msg("update", [row("EEE", 50)], extra=',"type":"update"'),
    'text {"type":"update","Symbols":[' + row("FFF", 60) + "]}",
    "binary-hex c328",
    "text not json",
    "text " + msg("quote", [row("GGG", 70)]),
    "sleep 300",
    # Read: keys in another case are not the client's keys, and escaped keys are.
    'text {"type":"update","symbols":[' + row("HHH", 80) + '],"SYMBOLS":[' + row("ZZBAD", 90) + "]}",
    'text {"type":"update","symbols":[' + row("BBB", 21).replace('"sym":"BBB"', '"SYM":"ZZBAD","sym":"BBB"') + "]}",
    'text {"type":"update","symbols":[' + row("CCC", 31).replace('"sym"', '"s\\u0079m"') + "]}",
    "text " + msg("ping", [row("ZZPING", 1)]),
    "sleep 300",
    "text " + msg("update", [row("ZZEND", 1.5, vol=999999999999)]),
    "",
])


class ReplayState(ClientTest):
    """A client that joins a replay late, and a replay started midway, show what a client that watched the
    recorded session from the start showed."""

    def setUp(self):
        self.tmux = self.terminal()

    def screens(self, sim, env=""):
        """The Volume and after-hours tabs once the last row shows; then quits."""
        self.tmux.type(f"{env} {CLIENT} --url {sim.url}; echo EXIT:$?\n")
        self.tmux.wait_text("ZZEND", timeout=30)
        wait_for(lambda: self.tmux.screen(colours=True) == self.tmux.screen(colours=True), what="a still screen")
        volume = self.tmux.screen()
        self.tmux.type("9")
        self.tmux.wait_text("[9:AH]")
        wait_for(lambda: self.tmux.screen() == self.tmux.screen(), what="a still screen")
        after_hours = self.tmux.screen()
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")
        self.tmux.run("send-keys", "-t", "0", "clear", "Enter")
        wait_for(lambda: "EXIT:0" not in self.tmux.screen(), what="a cleared shell")
        return volume, after_hours

    def test_late_joiner_and_seek_show_the_live_state(self):
        script = write_file(self.tmux.dir, "rejects.script", REJECTS_SCRIPT)
        recording = os.path.join(self.tmux.dir, "rejects.twrec")
        live_sim = Simulator("--script", script).start()
        self.addCleanup(live_sim.stop)
        live = self.screens(live_sim, env=f"TAPEWATCHER_RECORD={recording}")
        live_sim.stop()
        self.assertIn("Connected", live[0])
        for shown in ("AAA", "HHH", "ZZEND"):
            self.assertIn(shown, live[0])
        for dropped in ("DDD", "EEE", "FFF", "GGG", "ZZBAD", "ZZPING"):
            self.assertNotIn(dropped, live[0])
        self.assertIn("XONE", live[1])
        self.assertNotIn("XBAD", live[1])

        # From the start, with the binary frame in its own frame type: the client stays connected.
        sim = self.simulator("--replay", recording, "--replay-speed", "20")
        self.assertEqual(self.screens(sim), live, "replayed from the start")
        # A client that joins after the end gets the state as one snapshot.
        self.assertEqual(self.screens(sim), live, "joined after the end")
        sim.stop()

        # A replay that starts at the second of the last message: everything before it is the state.
        printed = subprocess.run([SIM, "--replay", recording, "--print"], capture_output=True, text=True,
                                 check=True, env=dict(os.environ, TZ="UTC")).stdout.splitlines()
        last = json.loads(printed[-2] if '"disconnect"' in printed[-1] else printed[-1])["time"]
        sim = self.simulator("--replay", recording, "--replay-from", last[11:19], env={"TZ": "UTC"})
        self.assertEqual(self.screens(sim), live, "replayed from a time of day")


if __name__ == "__main__":
    unittest.main()
