"""The built binary's command line: help, version, option errors and their statuses."""

import os
import shlex
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

from tmux_harness import CLIENT, Tmux, wait_for

HINT = "\n\nFor more information, try '--help'.\n"


KEY_ENV = "TAPEWATCHER_API_KEY"
CONFIG_ENV = "TAPEWATCHER_CONFIG"


def run(*args, env_key=None, config="", env_extra=None):
    """Runs the client; `env_key` None leaves the key variable unset. `config` is TAPEWATCHER_CONFIG: by default
    empty, which reads no config file (the user's own stays out of the tests); None leaves it unset.
    `env_extra` sets more variables, and unsets those given as None."""
    if not os.path.exists(CLIENT):
        raise unittest.SkipTest(f"{CLIENT} is not built")
    env = {k: v for k, v in os.environ.items() if k not in (KEY_ENV, CONFIG_ENV)}
    if env_key is not None:
        env[KEY_ENV] = env_key
    if config is not None:
        env[CONFIG_ENV] = config
    for name, value in (env_extra or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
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
        env[CONFIG_ENV.encode()] = b""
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


NOT_A_TERMINAL = "Error: standard input is not a terminal; tapewatcher runs in one\n"


class ConfigFileFaults(unittest.TestCase):
    """A bad config file ends the program with one line and status 1, before the terminal is touched: the client
    runs without one here, and the line it prints is the file's fault, not the missing terminal."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tw-config-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, text, mode=0o600, name="config.toml"):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def test_bad_files(self):
        keys = ("the keys are: url, protocol, quic_url, api_key, max_rows, theme, log, record, alerts, alert, watchlist, "
                "keys, colors, table, scan")
        cases = [
            ("syntax", 'url = "ws://127.0.0.1:1/x"\nmax_rows = 5x\n', 0o600,
             "{path}:2:13: invalid decimal integer: expected digit, saw 'x'"),
            ("unclosed_string", 'url = "ws://127.0.0.1:1/x\nmax_rows = 5\n', 0o600,
             "{path}:1:26: unclosed string: its closing quote is missing"),
            ("colour_name", '[colors]\nup = "sky-blue"\n', 0o600,
             '{path}:2:6: colors.up must be "#rrggbb" or the name of a terminal colour such as "red" or '
             '"bright-blue", not "sky-blue"'),
            ("unknown_key", "# mine\nmax_row = 20\n", 0o600,
             "{path}:2:1: unknown key 'max_row'; a similar key exists: 'max_rows'"),
            ("unknown_section", "[sounds]\nbell = true\n", 0o600, "{path}:1:2: unknown section 'sounds'; " + keys),
            ("alert_rule", '[[alert]]\nkind = "move"\n', 0o600, '{path}:1:1: alert of kind "move" needs percent'),
            ("wrong_type", "url = 8080\n", 0o600, "{path}:1:7: url must be a string, not an integer"),
            ("key_for_two_actions", '[keys]\nquit = ["q"]\npin = ["q"]\n', 0o600,
             '{path}:3:8: keys.pin[0]: "q" is already named for quit on line 2'),
            ("out_of_range", "max_rows = -5\n", 0o600, "{path}:1:12: max_rows must be 0 or more, not -5"),
            ("key_others_can_read", 'url = "ws://127.0.0.1:1/x"\napi_key = "Zq9-file-secret"\n', 0o644,
             "{path}:2:1: api_key is in a file that other users can read (mode 0644); make it private: "
             "chmod 600 {path}"),
        ]
        for name, text, mode, line in cases:
            with self.subTest(name):
                path = self.write(text, mode)
                # The shell's completion asks for --print's tabs with the file read as a run reads it.
                for args in ((), ("--print-tabs",)):
                    r = run(*args, config=path)
                    self.assertEqual((r.returncode, r.stdout, r.stderr.decode()),
                                     (1, b"", "Error: " + line.format(path=path) + "\n"), args)
                # The command line's own faults, help and version come first, whatever the file holds.
                self.assertEqual(run("--max-rows", "x", config=path).returncode, 2)
                self.assertEqual(run("--help", config=path).returncode, 0)
                self.assertEqual(run("--version", config=path).returncode, 0)

    def test_missing_file_only_an_error_when_named(self):
        path = os.path.join(self.dir, "none.toml")
        r = run(config=path)
        self.assertEqual((r.returncode, r.stderr.decode()), (
            1, f"Error: {path}: cannot open the config file named by TAPEWATCHER_CONFIG: No such file or directory\n"))
        # At the default place a missing file is no error, and a file there is read.
        r = run(config=None, env_extra={"XDG_CONFIG_HOME": self.dir})
        self.assertEqual((r.returncode, r.stderr.decode()), (1, NOT_A_TERMINAL))
        default = self.write("urls = 1\n", name="tapewatcher/config.toml")
        r = run(config=None, env_extra={"XDG_CONFIG_HOME": None, "HOME": os.path.join(self.dir, "h")})
        self.assertEqual((r.returncode, r.stderr.decode()), (1, NOT_A_TERMINAL))
        r = run(config=None, env_extra={"XDG_CONFIG_HOME": self.dir})
        self.assertEqual(r.stderr.decode(), f"Error: {default}:1:1: unknown key 'urls'; a similar key exists: 'url'\n")

    def test_good_file_reaches_the_terminal_step(self):
        path = self.write('url = "ws://127.0.0.1:1/x"\nmax_rows = 0\ntheme = "light"\napi_key = "k"\n')
        r = run(config=path)
        self.assertEqual((r.returncode, r.stdout, r.stderr.decode()), (1, b"", NOT_A_TERMINAL))


class ConfigFileInUse(unittest.TestCase):
    """The values the client uses, as a real server and the file system see them: the command line over the
    environment over the file."""

    def setUp(self):
        if not os.path.exists(CLIENT):
            raise unittest.SkipTest(f"{CLIENT} is not built")
        if shutil.which("tmux") is None:
            raise unittest.SkipTest("tmux is not installed")
        self.file_server = RequestRecorder()
        self.addCleanup(self.file_server.close)
        self.cli_server = RequestRecorder()
        self.addCleanup(self.cli_server.close)

    def session(self, env, args):
        """Runs the client in a terminal with a config file; returns the server that got its first request, the
        api_key values of that request, and the log files in the home folder ("{home}" in a value)."""
        tmux = Tmux()
        self.addCleanup(tmux.close)
        path = os.path.join(tmux.dir, "config.toml")
        with open(path, "w") as f:
            f.write(f'url = "ws://127.0.0.1:{self.file_server.port}/api/ws/scanner"\n'
                    'api_key = "file-key"\n'
                    'log = "~/file.log"\n')
        os.chmod(path, 0o600)
        for server in (self.file_server, self.cli_server):
            server.targets.clear()
        words = ["env", "-u", KEY_ENV, "-u", "TAPEWATCHER_LOG", f"{CONFIG_ENV}={path}",
                 *(f"{k}={v.format(home=tmux.dir)}" for k, v in env.items()), CLIENT, *args]
        tmux.type(f"{' '.join(shlex.quote(w) for w in words)}; echo EXIT:$?\n")
        server = wait_for(lambda: next((s for s in (self.file_server, self.cli_server) if s.targets), None),
                          timeout=20, what="the client's first request")
        screen = tmux.wait_text("Disconnected")
        tmux.type("q")
        tmux.wait_text("EXIT:0")
        self.assertNotIn("file-key", screen)
        query = urllib.parse.urlsplit(server.targets[0]).query
        key = urllib.parse.parse_qs(query, keep_blank_values=True).get("api_key")
        logs = sorted(n for n in os.listdir(tmux.dir) if n.endswith(".log"))
        return ("file" if server is self.file_server else "cli"), key, logs

    def test_table(self):
        cli_url = f"ws://127.0.0.1:{self.cli_server.port}/api/ws/scanner"
        cases = [
            ("file_alone", {}, [], ("file", ["file-key"], ["file.log"])),
            ("environment_over_file", {KEY_ENV: "env-key", "TAPEWATCHER_LOG": "{home}/env.log"}, [],
             ("file", ["env-key"], ["env.log"])),
            ("empty_variables_over_file", {KEY_ENV: "", "TAPEWATCHER_LOG": ""}, [], ("file", [""], [])),
            ("command_line_over_both", {KEY_ENV: "env-key"}, ["--url", cli_url, "--api-key", "cli-key"],
             ("cli", ["cli-key"], ["file.log"])),
        ]
        for name, env, args, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.session(env, args), expected)

if __name__ == "__main__":
    unittest.main()
