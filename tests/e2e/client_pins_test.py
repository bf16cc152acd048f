"""Two real clients in tmux pinning at once on one state folder: each pin and unpin is applied alone to the file
as it stands, under its lock, so no client's pin is lost to the other's, however many come at once."""

import os
import threading
import unittest

from client_alerts_test import read
from tmux_harness import CLIENT, ClientTest, Tmux, wait_for, write_file

# A market that stands still: the rows keep their order while the cursors walk down them.
SCRIPT = "snapshot 400\n"
PINS = 100  # each client's, in bursts of keys that arrive together


class TwoClientsPinning(ClientTest):
    def setUp(self):
        self.clients = [Tmux(), Tmux()]
        for t in self.clients:
            self.addCleanup(t.close)
        script = write_file(self.clients[0].dir, "script", SCRIPT)
        self.sim = self.simulator("--script", script, symbols=400)
        self.state = os.path.join(self.clients[0].dir, "state")
        self.watchlist = os.path.join(self.state, "tapewatcher", "watchlist")

    def pinned(self):
        return read(self.watchlist).split() if os.path.exists(self.watchlist) else []

    def test_no_pin_is_lost(self):
        for t in self.clients:
            t.type(f"XDG_STATE_HOME={self.state} {CLIENT} --url {self.sim.url} --max-rows 1000; echo EXIT:$?\n")
            t.wait_text("Connected")
            t.type("8")
            t.send("Enter")
        # The second client starts its pins below the first one's.
        self.clients[1].send(*["Down"] * (PINS + 50))

        def pin(t):
            for _ in range(PINS // 10):
                t.send(*["p", "Down"] * 10)

        threads = [threading.Thread(target=pin, args=(t,)) for t in self.clients]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        wait_for(lambda: len(self.pinned()) >= 2 * PINS, timeout=60, what="every pin in the file")
        for t in self.clients:
            t.type("q")
            t.wait_text("EXIT:0")
        pins = self.pinned()
        self.assertEqual(len(pins), 2 * PINS)
        self.assertEqual(len(set(pins)), 2 * PINS, "each pinned once")
        # Each client's own pins, as its next start reads them: the watchlist view lists every one of them.
        t = self.clients[0]
        t.type(f"clear; XDG_STATE_HOME={self.state} {CLIENT} --url {self.sim.url} --print watchlist --format csv "
               f"> {t.dir}/printed.csv; echo PRINTED:$?\n")
        t.wait_text("PRINTED:0")
        printed = [line.split(",")[0] for line in read(f"{t.dir}/printed.csv").splitlines()[1:]]
        self.assertEqual(sorted(printed), sorted(pins))


if __name__ == "__main__":
    unittest.main()
