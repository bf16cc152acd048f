"""Record and replay: the client records a scripted session, the simulator replays the recording, and the
client's final screen is the same live, replayed at the recorded pace and replayed 20 times faster."""

import os
import stat
import subprocess
import unittest

from tmux_harness import CLIENT, SIM, Simulator, Tmux, require_tools, wait_for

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


class ClientReplay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_tools(cls)

    def setUp(self):
        self.tmux = Tmux()
        self.addCleanup(self.tmux.close)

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
        script = os.path.join(self.tmux.dir, "session.script")
        with open(script, "w") as f:
            f.write(SCRIPT)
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
                sim = Simulator("--replay", recording, "--replay-speed", speed).start()
                self.addCleanup(sim.stop)
                replayed = self.final_screen(sim)
                sim.stop()
                self.assertEqual(replayed[0], live[0])
                self.assertEqual(replayed[1], live[1])


if __name__ == "__main__":
    unittest.main()
