"""The built binary's command line: help, version, option errors and their statuses."""

import os
import shlex
import socket
import subprocess
import threading
import unittest
import urllib.parse

from tmux_harness import CLIENT, Tmux, wait_for

HINT = "\n\nFor more information, try '--help'.\n"


KEY_ENV = "TAPEWATCHER_API_KEY"


def run(*args, env_key=None):
    """Runs the client; `env_key` None leaves the key variable unset."""
    if not os.path.exists(CLIENT):
        raise unittest.SkipTest(f"{CLIENT} is not built")
    env = {k: v for k, v in os.environ.items() if k != KEY_ENV}
    if env_key is not None:
        env[KEY_ENV] = env_key
    # No terminal: an accepted command line gets as far as taking over the terminal and fails there.
    return subprocess.run([CLIENT, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=20, env=env)


class RequestRecorder:
    """A server on 127.0.0.1 that records the target of every HTTP request and refuses the upgrade."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen()
        self.port = self.sock.getsockname()[1]
        self.targets = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(5)
                head = b""
                try:
                    while b"\r\n\r\n" not in head and len(head) < 65536:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        head += chunk
                    conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                except OSError:
                    pass
                if head:
                    self.targets.append(head.split(b"\r\n", 1)[0].split(b" ")[1].decode())

    def close(self):
        self.sock.close()


class CommandLine(unittest.TestCase):
    def test_help_and_version(self):
        for flag in ("-h", "--help"):
            r = run(flag)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stderr, b"")
            out = r.stdout.decode()
            self.assertTrue(out.startswith("Terminal UI for Quorvalen market scanner\n"), out)
            self.assertIn("Usage: tapewatcher [OPTIONS]", out)
            order = ["--url <URL>", "--max-rows <MAX_ROWS>", "--protocol <PROTOCOL>", "--quic-url <QUIC_URL>",
                     "--api-key <API_KEY>", "-h, --help", "-V, --version"]
            positions = [out.index(o) for o in order]
            self.assertEqual(positions, sorted(positions))
            self.assertIn("[default: 50]", out)
            self.assertIn('Transport protocol: "ws" or "quic" [default: ws]', out)
        r = run("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout.decode(), r"^tapewatcher 0\.9\.5 \([0-9a-f]{8}\)\n$")
        self.assertEqual(run("-V").stdout, r.stdout)

    def test_errors_exit_2_with_nothing_on_stdout(self):
        cases = [
            (["--max-rows", "1e3"], "error: invalid value '1e3' for '--max-rows <MAX_ROWS>': invalid digit found in string"),
            (["--max-rows=0x10"], "error: invalid value '0x10' for '--max-rows <MAX_ROWS>': invalid digit found in string"),
            (["--max-rows", "18446744073709551616"],
             "error: invalid value '18446744073709551616' for '--max-rows <MAX_ROWS>': number too large to fit in target type"),
            (["--max-rows="], "error: invalid value '' for '--max-rows <MAX_ROWS>': cannot parse integer from empty string"),
            (["--url"], "error: a value is required for '--url <URL>' but none was supplied"),
            (["-u"], "error: unexpected argument '-u' found"),
            (["extra"], "error: unexpected argument 'extra' found"),
            (["--url", "a", "--url=b"], "error: the argument '--url <URL>' cannot be used multiple times"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                err = r.stderr.decode()
                self.assertTrue(err.startswith(message), err)
                self.assertTrue(err.endswith(HINT), err)

    def test_invalid_utf8_argument(self):
        r = run("--api-key", b"\xffkey")
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")
        self.assertTrue(r.stderr.startswith(b"error: invalid UTF-8 was detected in one or more arguments"), r.stderr)
        self.assertTrue(r.stderr.endswith(HINT.encode()))

    def test_similar_option_gets_a_tip(self):
        r = run("--max-row", "5")
        self.assertEqual(r.returncode, 2)
        self.assertIn("error: unexpected argument '--max-row' found", r.stderr.decode())
        self.assertIn("tip:", r.stderr.decode())
        self.assertIn("--max-rows", r.stderr.decode())

    def test_the_key_variable_changes_no_output(self):
        secret = "Zq9-not-to-be-shown"
        for args in (["--help"], ["--version"], ["--bogus"], ["--max-rows", "x"], ["--api-key", "a", "--api-key=b"],
                     [], ["--api-key", "k"]):
            with self.subTest(args=args):
                without = run(*args)
                with_key = run(*args, env_key=secret)
                self.assertEqual(with_key.returncode, without.returncode)
                self.assertEqual(with_key.stdout, without.stdout)
                self.assertEqual(with_key.stderr, without.stderr)
                self.assertNotIn(secret.encode(), with_key.stdout + with_key.stderr)
        help_text = run("--help").stdout.decode()
        self.assertRegex(help_text, r"\n      --api-key <API_KEY>    API key for quorvalen-api authentication "
                                    r"\[env: TAPEWATCHER_API_KEY\]\n")

    def test_key_variable_that_is_not_utf8(self):
        if not os.path.exists(CLIENT):
            raise unittest.SkipTest(f"{CLIENT} is not built")
        env = dict(os.environb)
        env[KEY_ENV.encode()] = b"k\xffey"
        r = subprocess.run([CLIENT], stdin=subprocess.DEVNULL, capture_output=True, timeout=20, env=env)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")
        self.assertTrue(r.stderr.startswith(b"error: invalid UTF-8 was detected in one or more arguments"), r.stderr)
        self.assertNotIn(b"k\xffey", r.stderr)
        r = subprocess.run([CLIENT, "--api-key", "k", "--max-rows", "x"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=20, env=env)
        self.assertIn(b"invalid value 'x'", r.stderr, "the option wins, so the variable is not read")

    def test_accepted_values_reach_the_terminal_step(self):
        for args in (["--max-rows", "0"], ["--max-rows", "+7"], ["--max-rows=18446744073709551615"], ["--url="],
                     ["--protocol", "QUIC"], ["--api-key="], []):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.decode().startswith("Error: "), r.stderr)
                self.assertEqual(r.stdout, b"")


class KeyFromTheEnvironment(unittest.TestCase):
    """The key the client sends, as a real server sees it, from the option and the variable."""

    def setUp(self):
        if not os.path.exists(CLIENT):
            raise unittest.SkipTest(f"{CLIENT} is not built")
        if subprocess.run(["sh", "-c", "command -v tmux"], capture_output=True).returncode != 0:
            raise unittest.SkipTest("tmux is not installed")

    def sent_key(self, env_key, args):
        """Runs the client in a terminal against the recorder; returns the api_key values of its first request."""
        recorder = RequestRecorder()
        self.addCleanup(recorder.close)
        tmux = Tmux()
        self.addCleanup(tmux.close)
        env = f"env -u {KEY_ENV}" if env_key is None else f"env {KEY_ENV}={shlex.quote(env_key)}"
        command = [CLIENT, "--url", f"ws://127.0.0.1:{recorder.port}/api/ws/scanner", *args]
        tmux.type(f"{env} {' '.join(shlex.quote(a) for a in command)}; echo EXIT:$?\n")
        wait_for(lambda: recorder.targets, timeout=20, what="the client's first request")
        screen = tmux.wait_text("Disconnected")
        tmux.type("q")
        tmux.wait_text("EXIT:0")
        for secret in ("env-secret", "flag-secret"):
            self.assertNotIn(secret, screen)
        query = urllib.parse.urlsplit(recorder.targets[0]).query
        return urllib.parse.parse_qs(query, keep_blank_values=True).get("api_key")

    def test_table(self):
        cases = [
            ("absent", None, [], None),
            ("empty", "", [], [""]),
            ("set", "env-secret", [], ["env-secret"]),
            ("both_given", "env-secret", ["--api-key", "flag-secret"], ["flag-secret"]),
            ("both_given_option_empty", "env-secret", ["--api-key="], [""]),
        ]
        for name, env_key, args, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.sent_key(env_key, args), expected)


if __name__ == "__main__":
    unittest.main()
