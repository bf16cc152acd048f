"""Drives the real client binary in a private tmux server, against the scanner simulator."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("TW_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
CLIENT = os.path.abspath(os.path.join(BUILD, "tapewatcher"))
SIM = os.path.abspath(os.path.join(BUILD, "scanner-sim"))


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


class Simulator:
    """The scanner simulator on 127.0.0.1. Without `port` it takes a free one itself (a port looked up
    first could be taken by another test before the simulator binds it); `port` is then kept, so that a
    restart serves the same address."""

    def __init__(self, *args, port=None, symbols=3000, quic_tls=None, env=None):
        """WebSocket without TLS; or, with quic_tls=(cert, key), QUIC alone. `env`: variables to add (TZ)."""
        self.env = dict(os.environ, **env) if env else None
        self.port = port
        if quic_tls:
            self.shape = lambda p: ["--symbols", str(symbols), "--no-ws", "--quic-addr", f"127.0.0.1:{p}",
                                    "--tls-cert", quic_tls[0], "--tls-key", quic_tls[1], *args]
        else:
            self.shape = lambda p: ["--symbols", str(symbols), "--ws-addr", f"127.0.0.1:{p}", "--no-quic", *args]
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([SIM, *self.shape(self.port or 0)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     env=self.env)
        line = self.proc.stdout.readline()
        found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not found:
            raise RuntimeError(f"simulator did not start: {line!r}")
        self.port = int(found.group(1))
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
        self.proc = None

    @property
    def url(self):
        return f"ws://127.0.0.1:{self.port}/api/ws/scanner"


class Tmux:
    """A private tmux server running one shell in a 120x40 window."""

    def __init__(self, width=120, height=40):
        self.dir = tempfile.mkdtemp(prefix="tw-e2e-")
        # Named after the private directory, which is unique: an id() can come back for the next test
        # once the last one's objects are freed, and a new server then meets the old one on its way out.
        self.name = os.path.basename(self.dir)
        self.conf = os.path.join(self.dir, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g default-terminal tmux-256color\nset -g escape-time 10\n")
        # The colours of the screens the tests expect: 24-bit stripes, the dark theme.
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", PS1="$ ", HOME=self.dir, COLORTERM="truecolor")
        # No config file but one a test writes: HOME is the private folder, and nothing points elsewhere.
        # The same for the state folder (the watchlist): it is under the private HOME.
        for name in ("TMUX", "NO_COLOR", "TAPEWATCHER_THEME", "TAPEWATCHER_CONFIG", "XDG_CONFIG_HOME",
                     "XDG_STATE_HOME"):
            env.pop(name, None)
        self.env = env
        self.run("-f", self.conf, "new-session", "-d", "-x", str(width), "-y", str(height), "/bin/sh")
        wait_for(lambda: self.screen().strip(), what="the shell prompt")

    def run(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.name, *args], env=self.env, check=check,
                              capture_output=True, text=True)

    def send(self, *keys, literal=False):
        self.run("send-keys", "-t", "0", *(["-l"] if literal else []), *keys)

    def type(self, text):
        self.send(text, literal=True)

    def screen(self, colours=False):
        args = ["capture-pane", "-p", "-N", "-t", "0"] + (["-e"] if colours else [])
        return self.run(*args).stdout

    def wait_text(self, text, timeout=10.0, colours=False):
        """Waits until the screen shows `text` (a string or a compiled pattern) and returns the screen."""
        def check():
            screen = self.screen(colours)
            found = text.search(screen) if isinstance(text, re.Pattern) else text in screen
            return screen if found else None
        what = repr(text.pattern) if isinstance(text, re.Pattern) else repr(text)
        return wait_for(check, timeout, what=what)

    def wait_gone(self, text, timeout=10.0):
        return wait_for(lambda: text not in self.screen(), timeout, what=f"{text!r} to disappear")

    def close(self):
        self.run("kill-server", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def trimmed_lines(screen):
    """The screen with the spaces at each line's end removed: shell output compares as written, whether or not
    this tmux pads the lines it captures."""
    return "\n".join(line.rstrip(" ") for line in screen.split("\n"))


def require_tools(test):
    for path in (CLIENT, SIM):
        if not os.path.exists(path):
            raise unittest.SkipTest(f"{path} is not built")
    if shutil.which("tmux") is None:
        raise unittest.SkipTest("tmux is not installed")


def write_file(folder, name, text):
    """Writes `text` to the file `name` in `folder`; gives its path."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


class ClientTest(unittest.TestCase):
    """A test of the real client: skipped without the binaries and tmux; the simulators and terminals it opens
    are stopped and closed at its end, the last opened first."""

    @classmethod
    def setUpClass(cls):
        require_tools(cls)

    def simulator(self, *args, **kwargs):
        sim = Simulator(*args, **kwargs).start()
        self.addCleanup(sim.stop)
        return sim

    def terminal(self, *args, **kwargs):
        tmux = Tmux(*args, **kwargs)
        self.addCleanup(tmux.close)
        return tmux
