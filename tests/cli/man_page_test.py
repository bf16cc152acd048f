"""The manual page: it lints clean, and it holds every option of --help with the same words."""

import os
import re
import shutil
import subprocess
import unittest

SOURCE = os.environ.get("TW_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("TW_BUILD_DIR", os.path.join(SOURCE, "build"))
PAGE = os.path.abspath(os.path.join(SOURCE, "doc", "tapewatcher.1"))
CLIENT = os.path.abspath(os.path.join(BUILD, "tapewatcher"))
HOST = os.environ.get("TW_DEFAULT_HOST", "localhost")


def render():
    """The page as plain text, one paragraph a line."""
    out = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=1000", PAGE], check=True, capture_output=True).stdout
    return re.sub(r".\x08", "", out.decode())


def section(text, name):
    m = re.search(rf"^{re.escape(name)}\n(.*?)(?=^[A-Z][A-Z ]+\n)", text, re.S | re.M)
    if not m:
        raise AssertionError(f"no section {name}")
    return m.group(1)


class ManPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("mandoc") is None:
            raise unittest.SkipTest("mandoc is not installed (scripts/install-deps installs it)")

    def test_lints_clean(self):
        r = subprocess.run(["mandoc", "-T", "lint", "-W", "style", PAGE], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8")
        r = subprocess.run(["man", "--warnings", "-l", PAGE], capture_output=True, text=True, env=env)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, "")

    def test_sections(self):
        text = render()
        headings = re.findall(r"^([A-Z][A-Z ]+)$", text, re.M)
        for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "THE SCREEN", "ENVIRONMENT",
                     "EXIT STATUS", "EXAMPLES"):
            self.assertIn(name, headings)
        env = section(text, "ENVIRONMENT")
        for var in ("TAPEWATCHER_API_KEY", "TAPEWATCHER_LOG", "TAPEWATCHER_THEME", "TAPEWATCHER_COLORS",
                    "TAPEWATCHER_CONFIG", "TAPEWATCHER_RECORD", "NO_COLOR", "COLORTERM", "XDG_STATE_HOME", "LANG"):
            self.assertRegex(env, rf"(?m)^       {var}\b")
        synopsis = " ".join(section(text, "SYNOPSIS").split())
        self.assertIn("tapewatcher --print TAB [--format FORMAT]", synopsis)
        files = section(text, "FILES")
        for name in ("config.toml", "[alerts]", "[[alert]]", "[watchlist]", "[colors]", "$XDG_STATE_HOME/tapewatcher/",
                     "watchlist.lock"):
            self.assertIn(name, files)
        statuses = re.findall(r"(?m)^       (\d+)  ", section(text, "EXIT STATUS"))
        self.assertEqual(statuses, ["0", "1", "2", "101"])
        for tab in ("1:Volume", "2:Gainers", "3:Losers", "4:Gaps", "5:Active", "6:HOD", "7:Vol/Min", "8:All", "9:AH"):
            self.assertIn(tab, section(text, "THE SCREEN"))

    def test_every_option_of_help_with_its_words(self):
        if not os.path.exists(CLIENT):
            raise unittest.SkipTest(f"{CLIENT} is not built")
        help_text = subprocess.run([CLIENT, "--help"], check=True, capture_output=True, text=True).stdout
        lines = help_text.split("Options:\n", 1)[1].splitlines()
        self.assertEqual(len(lines), 9)
        options = section(render(), "OPTIONS").splitlines()
        for line in lines:
            m = re.match(r"^ +(\S.*?)(?:  +(.*))?$", line)
            flags, words = m.group(1).strip(), m.group(2) or ""
            with self.subTest(flags):
                # The page writes the value name without brackets and the build's host as HOST.
                tag = "       " + flags.replace("<", "").replace(">", "")
                self.assertIn(tag, options)
                body = options[options.index(tag) + 1].strip()
                self.assertEqual(body, words.replace(f"://{HOST}", "://HOST"))

    def test_version_is_the_programs(self):
        if not os.path.exists(CLIENT):
            raise unittest.SkipTest(f"{CLIENT} is not built")
        version = subprocess.run([CLIENT, "--version"], check=True, capture_output=True, text=True).stdout.split()[1]
        with open(PAGE) as f:
            th = next(line for line in f if line.startswith(".TH "))
        self.assertIn(f'"tapewatcher {version}"', th)


if __name__ == "__main__":
    unittest.main()
