"""The line the client writes when it quits while not connected, and its error without a terminal.

Runs under tests/integration/with-test-ca (the TLS row needs a certificate the trust store does not
vouch for; without the test CA that row is skipped).
"""

import os
import re
import socket
import threading
import unittest

from tmux_harness import CLIENT, ClientTest, Simulator, free_port, trimmed_lines, wait_for, write_file


class QuitLine(ClientTest):
    def setUp(self):
        self.tmux = self.terminal(width=220, height=30)
        self.log = os.path.join(self.tmux.dir, "connection.log")

    def start(self, options):
        self.tmux.type(f"TAPEWATCHER_LOG={self.log} {CLIENT} {options}; echo EXIT:$?\n")

    def quit_after_the_first_failure(self):
        # The connection log says when the first attempt has failed; the screen says Disconnected.
        def failed():
            if not os.path.exists(self.log):
                return False
            with open(self.log) as f:
                return "attempt 1: failed:" in f.read()
        wait_for(failed, timeout=20, what="the first failed attempt")
        self.tmux.wait_text("Disconnected")
        self.tmux.type("q")
        return self.tmux.wait_text("EXIT:0")

    def quit_line(self, screen):
        lines = [line for line in trimmed_lines(screen).splitlines() if line.startswith("tapewatcher: not connected: ")]
        self.assertEqual(len(lines), 1, screen)
        return lines[0]

    def test_wrong_api_key(self):
        sim = self.simulator("--api-key", "right-key")
        self.start(f"--url {sim.url} --api-key s3cr3t-wrong-key")
        line = self.quit_line(self.quit_after_the_first_failure())
        self.assertEqual(line, "tapewatcher: not connected: ws attempt 1 failed: upgrade refused with HTTP 401 "
                               "Unauthorized (check the API key (--api-key, TAPEWATCHER_API_KEY or the config file's "
                               "api_key))")
        self.assertNotIn("s3cr3t", line)

    def test_refused_connection(self):
        self.start(f"--url ws://127.0.0.1:{free_port()}/api/ws/scanner")
        line = self.quit_line(self.quit_after_the_first_failure())
        self.assertEqual(line, "tapewatcher: not connected: ws attempt 1 failed: refused (Connection refused) "
                               "(is the server running, on that host and port?)")

    def test_certificate_that_does_not_verify(self):
        ca = os.environ.get("TW_TEST_CA_DIR")
        if not ca:
            self.skipTest("no test CA (needs root and unshare; run under tests/integration/with-test-ca)")
        sim = Simulator("--tls-cert", os.path.join(ca, "untrusted.pem"),
                        "--tls-key", os.path.join(ca, "untrusted.key")).start()
        self.addCleanup(sim.stop)
        self.start(f"--url wss://localhost:{sim.port}/api/ws/scanner")
        line = self.quit_line(self.quit_after_the_first_failure())
        self.assertRegex(line, r"^tapewatcher: not connected: ws attempt 1 failed: TLS verification failed: .+ "
                               r"\(check the host name in the URL, and that the server's certificate is trusted "
                               r"for it\)$")

    def test_long_server_text_is_cut(self):
        # A server whose HTTP reason is 7,000 bytes of text beyond ASCII: the quit line and the log keep a few
        # hundred bytes of it, cut after a whole character, and mark the cut.
        reason = "Bad " + "\u00e9" * 3500
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen()
        self.addCleanup(server.close)

        def answer():
            while True:
                try:
                    conn, _ = server.accept()
                except OSError:
                    return
                with conn:
                    request = b""
                    while b"\r\n\r\n" not in request:
                        data = conn.recv(4096)
                        if not data:
                            break
                        request += data
                    conn.sendall(b"HTTP/1.1 400 " + reason.encode() + b"\r\nContent-Length: 0\r\n\r\n")

        threading.Thread(target=answer, daemon=True).start()
        errors = os.path.join(self.tmux.dir, "stderr.txt")
        self.tmux.type(f"TAPEWATCHER_LOG={self.log} {CLIENT} --url ws://127.0.0.1:{server.getsockname()[1]}/ "
                       f"2>{errors}; echo EXIT:$?\n")
        self.quit_after_the_first_failure()
        kept = "Bad " + "\\xc3\\xa9" * 37 + "\u2026"
        with open(errors, encoding="utf-8") as f:
            self.assertEqual(f.read(), f"tapewatcher: not connected: ws attempt 1 failed: upgrade refused with HTTP 400 "
                                       f"{kept}\n")
        with open(self.log, encoding="utf-8") as f:
            failed = [line.split(" ", 1)[1] for line in f.read().splitlines() if "attempt 1: failed" in line]
        self.assertEqual(failed, [f"ws attempt 1: failed: upgrade refused with HTTP 400 {kept}"])

    def test_drops_counted_at_quit_are_logged(self):
        # Three bad messages and nothing after them: the first is logged at once, the other two when the client
        # quits, well within the second in which they would otherwise wait for a valid message.
        script = write_file(self.tmux.dir, "bad.script",
                            'text {"type":"snapshot","symbols":[]}\n' + 'text {"type":"bogus"}\n' * 3 + "sleep 60000\n")
        sim = self.simulator("--script", script)
        self.start(f"--url {sim.url}")

        def logged():
            if not os.path.exists(self.log):
                return ""
            with open(self.log) as f:
                return f.read()
        wait_for(lambda: "ws: dropped 1 invalid message" in logged(), what="the first drop in the log")
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0")
        counts = [int(m) for m in re.findall(r"ws: dropped (\d+) invalid message", logged())]
        self.assertEqual(sum(counts), 3, logged())

    def test_nothing_is_written_when_connected(self):
        sim = self.simulator()
        self.start(f"--url {sim.url}")
        self.tmux.wait_text(re.compile(r"Connected  │  \d+ symbols"))
        self.tmux.type("q")
        screen = self.tmux.wait_text("EXIT:0")
        self.assertNotIn("not connected", screen)

    def test_not_a_terminal(self):
        self.tmux.type(f"{CLIENT} </dev/null; echo EXIT:$?\n")
        screen = trimmed_lines(self.tmux.wait_text("EXIT:1"))
        self.assertIn("Error: standard input is not a terminal; tapewatcher runs in one\nEXIT:1", screen)
        self.tmux.type(f"{CLIENT} | cat; echo EXIT:$?\n")
        screen = self.tmux.wait_text("EXIT:0")  # the status of cat; the message is what counts
        self.assertIn("Error: standard output is not a terminal; tapewatcher runs in one", screen)


if __name__ == "__main__":
    unittest.main()
