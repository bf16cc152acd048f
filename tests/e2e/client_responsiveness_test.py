"""The client binary in tmux: a flood of input and a network that never answers never keep it from quitting.

The bounds are generous and only keep a broken build from hanging; timings live in bench/.
"""

import os
import re
import shutil
import subprocess
import unittest

from tmux_harness import CLIENT, ClientTest, wait_for


class QuitsPromptly(ClientTest):
    def setUp(self):
        self.tmux = self.terminal(width=200, height=60)

    def run_client(self, command):
        self.tmux.type(f"{command}; echo EXIT:$?\n")

    def test_paste_into_search_then_quit_at_100000_symbols(self):
        sim = self.simulator("--rate", "10", "--seed", "3", symbols=100_000)
        self.run_client(f"{CLIENT} --url {sim.url}")
        self.tmux.wait_text(re.compile(r"Connected  │  \d{5} symbols"), timeout=60)  # the snapshot is in
        self.tmux.type("/")
        self.tmux.wait_text("Search:")
        # A real paste: tmux writes the buffer to the client's terminal at once.
        paste = ("AbCdEfGhIj" * 200)[:2000]
        self.tmux.run("set-buffer", "--", paste)
        self.tmux.run("paste-buffer", "-t", "0")
        self.tmux.send("Escape")
        # q only once the Esc was taken alone (ESC q in one read is Alt-q, which search mode types).
        self.tmux.wait_gone("Search:", timeout=12)
        self.tmux.type("q")
        # Before the input was handled in batches, each pasted character cost a whole frame (18 s here).
        self.tmux.wait_text("EXIT:0", timeout=12)

    def test_quit_while_the_name_lookup_never_answers(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("ip") is None or \
                subprocess.run(["unshare", "--net", "--mount", "true"], capture_output=True).returncode != 0:
            self.skipTest("needs root, unshare and ip for a private network namespace")
        # Each transport looks the name up its own way: QUIC on a runtime worker, WebSocket on the
        # resolver's private thread, which tearing the runtime down would join.
        transports = {
            "quic": "--protocol quic --quic-url quic://scanner.lookup-hangs.test:4433",
            "ws": "--url ws://scanner.lookup-hangs.test/api/ws/scanner",
        }
        for name, options in transports.items():
            with self.subTest(transport=name):
                self.quit_during_a_hanging_lookup(name, options)

    def quit_during_a_hanging_lookup(self, name, options):
        # In a namespace of its own the client's resolver asks a local port that takes queries and never
        # answers, so the feed's lookup of the server's name blocks for minutes.
        work = os.path.join(self.tmux.dir, name)
        os.makedirs(work)
        with open(os.path.join(work, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")
        queries = os.path.join(work, "queries")
        with open(os.path.join(work, "sink.py"), "w") as f:
            f.write("import socket, sys\n"
                    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                    "s.bind(('127.0.0.1', 53))\n"
                    "while True:\n"
                    "    s.recv(4096)\n"
                    f"    open({queries!r}, 'a').write('query\\n')\n")
        inner = (f"mount --bind {work}/resolv.conf /etc/resolv.conf && ip link set lo up && "
                 f"{{ /usr/bin/python3 {work}/sink.py & }} && sleep 0.2 && "
                 f"{CLIENT} {options}")
        self.tmux.type("clear\n")
        self.run_client(f"unshare --net --mount --propagation private /bin/sh -c '{inner}'")
        wait_for(lambda: os.path.exists(queries) and os.path.getsize(queries) > 0, timeout=20,
                 what="the client's name lookup")
        self.tmux.wait_text("Disconnected")
        self.tmux.type("q")
        # The lookup would block for minutes; quitting must not wait for it.
        self.tmux.wait_text("EXIT:0", timeout=10)


if __name__ == "__main__":
    unittest.main()
