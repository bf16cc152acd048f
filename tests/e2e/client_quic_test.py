"""The client over QUIC in tmux, verifying the simulator's certificate through the system trust store.

Runs under tests/integration/with-test-ca, which puts a test CA in that store for this process tree.
"""

import json
import os
import time
import unittest

from client_alerts_test import msg, read, row
from client_screen_test import status, table_rows
from tmux_harness import CLIENT, ClientTest, wait_for, write_file


class ClientOverQuic(ClientTest):
    def setUp(self):
        ca = os.environ.get("TW_TEST_CA_DIR")
        if not ca:
            self.skipTest("no test CA (needs root and unshare; run under tests/integration/with-test-ca)")
        tls = (os.path.join(ca, "server.pem"), os.path.join(ca, "server.key"))
        self.tls = tls
        self.tmux = self.terminal()

    def start_sim(self, *args):
        self.sim = self.simulator(*args, quic_tls=self.tls)

    def test_market_over_quic_then_disconnected_when_the_server_stops(self):
        self.start_sim("--rate", "20")
        self.tmux.type(f"{CLIENT} --protocol quic --quic-url quic://localhost:{self.sim.port}; echo EXIT:$?\n")
        screen = wait_for(lambda: (s := self.tmux.screen()) and (st := status(s)) and st[0] == "Connected"
                          and int(st[1]) > 2500 and s, what="the market over QUIC")
        self.assertEqual(len(table_rows(screen)), 28)
        self.assertIn("q:quit  1/50", screen)
        symbols = status(screen)[1]
        self.sim.stop()
        stopped = time.monotonic()
        screen = self.tmux.wait_text("● Disconnected", timeout=2.0)
        self.assertLess(time.monotonic() - stopped, 2.0)
        self.assertEqual(status(screen)[1], symbols, "rows are kept while disconnected")
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")

    def test_alerts_after_a_reconnect_whose_snapshot_comes_in_parts(self):
        # The first connection gives EFGH; the second a snapshot too large for one record, cut as a server
        # cuts it: a first part without EFGH (2 MB less a few kB) and an update with the rest, EFGH higher among them.
        # The part is compared as the snapshot: no move over the gap, and its new high found on reconnect.
        # Once the parts have ended, EFGH's next high is live.
        first_part = [row(f"F{k:05d}", 5) for k in range(13000)]
        rest = [row(f"G{k:04d}", 5) for k in range(3000)] + [row("EFGH", 11, hodc=2)]
        script = "\n".join([
            "text " + msg("snapshot", [row("ABCD", 10), row("EFGH", 10)]),
            "sleep 1000",
            "close",
            "--- connection",
            "text " + msg("snapshot", first_part),
            "text " + msg("update", rest),
            "sleep 1500",
            "text " + msg("update", [row("EFGH", 11.5, hodc=3)]),
            "",
        ])
        self.assertLess(1_900_000, len(msg("snapshot", first_part)))
        self.assertLess(len(msg("snapshot", first_part)), 2_000_000)
        path = write_file(self.tmux.dir, "parts.script", script)
        self.start_sim("--script", path)
        log = os.path.join(self.tmux.dir, "alerts.jsonl")
        config = os.path.join(self.tmux.dir, "alerts.toml")
        with open(config, "w") as f:
            f.write(f'[alerts]\nlog = "{log}"\n\n[[alert]]\nkind = "new-high"\ncooldown = "0"\n\n'
                    '[[alert]]\nkind = "move"\npercent = 5\nwithin = "5m"\n')
        self.tmux.type(f"TAPEWATCHER_CONFIG={config} {CLIENT} --protocol quic "
                       f"--quic-url quic://localhost:{self.sim.port}; echo EXIT:$?\n")
        wait_for(lambda: os.path.exists(log) and "HOD# 3" in read(log), timeout=60, what="the live high")
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")
        self.assertEqual([json.loads(line)["text"] for line in read(log).splitlines()],
                         ["EFGH new high 11.00 (HOD# 2), found on reconnect", "EFGH new high 11.50 (HOD# 3)"])


if __name__ == "__main__":
    unittest.main()
