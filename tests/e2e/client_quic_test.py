"""The client over QUIC in tmux, verifying the simulator's certificate through the system trust store.

Runs under tests/integration/with-test-ca, which puts a test CA in that store for this process tree.
"""

import os
import time
import unittest

from client_screen_test import status, table_rows
from tmux_harness import CLIENT, Simulator, Tmux, require_tools, wait_for


class ClientOverQuic(unittest.TestCase):
    def setUp(self):
        require_tools(self)
        ca = os.environ.get("TW_TEST_CA_DIR")
        if not ca:
            self.skipTest("no test CA (needs root and unshare; run under tests/integration/with-test-ca)")
        tls = (os.path.join(ca, "server.pem"), os.path.join(ca, "server.key"))
        self.sim = Simulator("--rate", "20", quic_tls=tls).start()
        self.addCleanup(lambda: self.sim.stop())
        self.tmux = Tmux()
        self.addCleanup(self.tmux.close)

    def test_market_over_quic_then_disconnected_when_the_server_stops(self):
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


if __name__ == "__main__":
    unittest.main()
