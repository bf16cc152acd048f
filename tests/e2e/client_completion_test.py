"""The shells' completion scripts the build makes, each run by its own shell: bash and zsh in tmux, a Tab
pressed on a typed line; fish through its own `complete -C`. Each completes a partial option, the values
of --format and --protocol, and --print's tabs as the program lists them."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from tmux_harness import BUILD, CLIENT, Tmux, wait_for, write_file

SCRIPTS = os.path.abspath(os.path.join(BUILD, "completion"))

# A typed line and what one Tab makes of it in bash and zsh (zsh keeps "=" after an option whose value may
# follow it), and the one word fish's `complete -C` gives for the last token.
COMPLETES = [
    # typed               bash                    zsh                       fish
    ("--for",             "--format ",            "--format=",              "--format"),
    ("--prot",            "--protocol ",          "--protocol=",            "--protocol"),
    ("--vers",            "--version ",           "--version ",             "--version"),
    ("--format j",        "--format json ",       "--format json ",         "json"),
    ("--format=c",        "--format=csv ",        "--format=csv ",          "--format=csv"),
    ("--protocol q",      "--protocol quic ",     "--protocol quic ",       "quic"),
    ("--print wat",       "--print watchlist ",   "--print watchlist ",     "watchlist"),
    ("--print gai",       "--print Gainers ",     "--print Gainers ",       "Gainers"),
    ("--print 7",         "--print 7 ",           "--print 7 ",             "7"),
]
SHELL_COLUMN = {"bash": 1, "zsh": 2, "fish": 3}


def help_options():
    """Every option --help lists, long and short."""
    text = subprocess.run([CLIENT, "--help"], check=True, capture_output=True, text=True).stdout
    found = re.findall(r"(?m)^ +(?:(-[a-zA-Z]), )?(--[a-z][a-z-]*)", text)
    return sorted(name for pair in found for name in pair if name)


def tab_words():
    """The words the program says --print takes."""
    out = subprocess.run([CLIENT, "--print-tabs"], check=True, capture_output=True, text=True).stdout
    return sorted(line.split("\t")[0] for line in out.splitlines())


# A typed line and the words one Tab lists for it.
LISTS = [
    ("--format ", lambda: ["csv", "json", "text"]),
    ("--protocol ", lambda: ["quic", "ws"]),
    ("-", help_options),
    ("--print ", tab_words),
]


def require(shell):
    if not os.path.exists(CLIENT):
        raise unittest.SkipTest(f"{CLIENT} is not built")
    if not os.path.isdir(SCRIPTS):
        raise unittest.SkipTest(f"{SCRIPTS} is not built")
    if shutil.which(shell) is None:
        raise unittest.SkipTest(f"{shell} is not installed (scripts/install-deps installs it)")


def private_bin(folder):
    """A folder for PATH whose tapewatcher is the build's."""
    path = os.path.join(folder, "bin")
    os.makedirs(path, exist_ok=True)
    os.symlink(CLIENT, os.path.join(path, "tapewatcher"))
    return path


class InteractiveShell:
    """bash or zsh in a private tmux, its prompt "$ ", the build's completion loaded."""

    SETUP = {
        "bash": ("exec bash --norc --noprofile",
                 "source {scripts}/tapewatcher; bind 'set show-all-if-ambiguous on'; bind 'set bell-style none'"),
        "zsh": ("exec zsh -f",
                "fpath=({scripts} $fpath); autoload -Uz compinit; compinit -u -D; bindkey -e; unsetopt beep"),
    }

    def __init__(self, shell):
        self.tmux = Tmux(width=200, height=40)
        self.tmux.env["PATH"] = private_bin(self.tmux.dir) + ":" + self.tmux.env["PATH"]
        start, setup = self.SETUP[shell]
        self.tmux.type(start)
        self.tmux.send("Enter")
        self.tmux.type("PS1='$ '; " + setup.format(scripts=SCRIPTS) + "; PATH=" + self.tmux.env["PATH"] +
                       "; clear; echo ready")
        self.tmux.send("Enter")
        # tmux 3.5 keeps the blanks a line was cleared with after "ready"; 3.3 does not.
        self.tmux.wait_text(re.compile(r"ready *\n\$ "))
        self.fresh_line()

    def fresh_line(self):
        self.tmux.send("C-u")
        self.tmux.send("C-l")
        wait_for(lambda: self.tmux.screen().strip() == "$", what="an empty prompt")

    def prompt_line(self):
        """The line being edited and the cursor's column in it."""
        screen = self.tmux.screen().split("\n")
        cursor = self.tmux.run("display-message", "-p", "-t", "0", "#{cursor_y} #{cursor_x}").stdout.split()
        row, column = int(cursor[0]), int(cursor[1])
        return screen[row].rstrip(), column

    def tab(self, typed):
        self.tmux.type("tapewatcher " + typed)
        self.tmux.send("Tab")

    def completed(self, typed, expected):
        """The line after one Tab on `typed` once it is `expected` (with the cursor at its end), or the last
        one seen."""
        self.tab(typed)
        want = ("$ tapewatcher " + expected).rstrip(), len("$ tapewatcher " + expected)
        seen = []

        def check():
            seen[:] = [self.prompt_line()]
            return seen[0] == want
        try:
            wait_for(check, timeout=10, what=repr(expected))
        except AssertionError:
            pass
        self.fresh_line()
        return seen[0][0][len("$ tapewatcher "):] + " " * (seen[0][1] - len(seen[0][0]))

    def listed(self, typed, expected):
        """The words one Tab on `typed` lists below the line, once they are `expected`, or the last seen."""
        self.tab(typed)
        seen = []

        def check():
            lines = self.tmux.screen().split("\n")
            start = next((i for i, line in enumerate(lines) if line.startswith("$ tapewatcher")), None)
            if start is None:
                return False
            words = []
            for line in lines[start + 1:]:
                if line.startswith("$ tapewatcher"):
                    break
                # zsh's listing: the words, " -- ", their description.
                words += line.split(" -- ")[0].split()
            seen[:] = [sorted(words)]
            return seen[0] == expected
        try:
            wait_for(check, timeout=10, what=repr(expected))
        except AssertionError:
            pass
        self.fresh_line()
        return seen[0] if seen else None

    def close(self):
        self.tmux.close()


class Completion:
    """The cases each shell runs; `shell` names it."""

    shell = None

    def test_completes_a_partial_line(self):
        for row in COMPLETES:
            typed, expected = row[0], row[SHELL_COLUMN[self.shell]]
            with self.subTest(typed=typed):
                self.assertEqual(self.complete(typed, expected), expected)

    def test_lists_the_values(self):
        for typed, expected in LISTS:
            with self.subTest(typed=typed):
                self.assertEqual(self.list(typed, expected()), expected())


class Interactive(Completion):
    @classmethod
    def setUpClass(cls):
        require(cls.shell)
        cls.session = InteractiveShell(cls.shell)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def complete(self, typed, expected):
        return self.session.completed(typed, expected)

    def list(self, typed, expected):
        return self.session.listed(typed, expected)


class Bash(Interactive, unittest.TestCase):
    shell = "bash"


class Zsh(Interactive, unittest.TestCase):
    shell = "zsh"


class Fish(Completion, unittest.TestCase):
    shell = "fish"

    @classmethod
    def setUpClass(cls):
        require("fish")
        cls.dir = tempfile.mkdtemp(prefix="tw-fish-")
        cls.env = dict(os.environ, HOME=cls.dir, PATH=private_bin(cls.dir) + ":" + os.environ["PATH"])
        # No config file: HOME is the private folder, and nothing points elsewhere.
        for name in ("TAPEWATCHER_CONFIG", "XDG_CONFIG_HOME"):
            cls.env.pop(name, None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def candidates(self, typed, env=None):
        line = "tapewatcher " + typed
        script = os.path.join(SCRIPTS, "tapewatcher.fish")
        out = subprocess.run(["fish", "--no-config", "-c", f"source {script}; complete -C {line!r}"],
                             check=True, capture_output=True, text=True, env=env or self.env).stdout
        return [entry.split("\t")[0] for entry in out.splitlines()]

    def complete(self, typed, expected):
        found = self.candidates(typed)
        return found[0] if len(found) == 1 else found

    def list(self, typed, expected):
        return sorted(self.candidates(typed))

    def test_the_tabs_come_from_the_program_as_it_reads_its_config(self):
        bad = write_file(self.dir, "bad.toml", "max_rows = -5\n")
        # A file the program refuses: it lists nothing, so nothing is offered.
        self.assertEqual(self.candidates("--print ", dict(self.env, TAPEWATCHER_CONFIG=bad)), [])
        self.assertEqual(sorted(self.candidates("--print ")), tab_words())


if __name__ == "__main__":
    unittest.main()
