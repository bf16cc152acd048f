"""The built binary's command line: help, version, option errors and their statuses."""

import os
import subprocess
import unittest

from tmux_harness import CLIENT

HINT = "\n\nFor more information, try '--help'.\n"


def run(*args):
    if not os.path.exists(CLIENT):
        raise unittest.SkipTest(f"{CLIENT} is not built")
    # No terminal: an accepted command line gets as far as taking over the terminal and fails there.
    return subprocess.run([CLIENT, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=20)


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

    def test_accepted_values_reach_the_terminal_step(self):
        for args in (["--max-rows", "0"], ["--max-rows", "+7"], ["--max-rows=18446744073709551615"], ["--url="],
                     ["--protocol", "QUIC"], ["--api-key="], []):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.decode().startswith("Error: "), r.stderr)
                self.assertEqual(r.stdout, b"")


if __name__ == "__main__":
    unittest.main()
