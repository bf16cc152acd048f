"""--print against the simulator: each form of a scripted snapshot whose fields hold a comma, a quote, a line
break and a leading =; the watchlist; a tab that does not exist; and a server that never answers."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from tmux_harness import CLIENT, SIM, Simulator, free_port

ROW = ('{"sym":"=CMD","name":"Acme, \\"Rockets\\"\\nInc.","sector":"=HYPERLINK(\\"http://x\\")",'
       '"last":12.345678901,"chg":-1.5,"vol":100,"hod":13,"hodc":2,"dvol":1234.5,"tc":3,"vpm":4,'
       '"rvol":2.25,"mcap":1e12,"float":5000000}')
PLAIN = '{"sym":"B","last":0.1,"vol":50,"hod":0.2,"hodc":0,"dvol":5,"tc":1,"vpm":1}'
AH = '{"sym":"AHX","name":"After Co","last":5.5,"prev":5,"chg":10,"vol":1000,"dvol":5500}'
# The after-hours list comes as a message of its own, some time after the snapshot.
SCRIPT = (f'text {{"type":"snapshot","symbols":[{PLAIN},{ROW}]}}\n'
          'sleep 300\n'
          f'text {{"type":"afterhours","symbols":[{AH}]}}\n')

HEADER = "sym,name,sector,last,chg,gap,vol,rvol,dvol,tc,vpm,hod,hodc,float,mcap\r\n"
CSV_ROW = ("'=CMD,\"Acme, \"\"Rockets\"\"\nInc.\",\"'=HYPERLINK(\"\"http://x\"\")\","
           "12.345678901,-1.5,,100,2.25,1234.5,3,4,13,2,5000000,1e+12\r\n")
CSV_PLAIN = "B,,,0.1,,,50,,5,1,1,0.2,0,,\r\n"


class Print(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (CLIENT, SIM):
            if not os.path.exists(path):
                raise unittest.SkipTest(f"{path} is not built")
        cls.dir = tempfile.mkdtemp(prefix="tw-print-")
        script = os.path.join(cls.dir, "script")
        with open(script, "w") as f:
            f.write(SCRIPT)
        cls.sim = Simulator("--script", script).start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_print(self, *args, url=None, state=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TAPEWATCHER_", "XDG_"))}
        env.update(TAPEWATCHER_CONFIG="", HOME=self.dir, XDG_STATE_HOME=state or os.path.join(self.dir, "none"))
        # No terminal anywhere: standard input from /dev/null, the outputs to pipes.
        return subprocess.run([CLIENT, "--url", url or self.sim.url, "--print", *args], stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, timeout=60)

    def test_csv_holds_every_field_exactly_quoted_and_guarded(self):
        r = self.run_print("1", "--format", "csv")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout.decode(), HEADER + CSV_ROW + CSV_PLAIN)

    def test_json_is_one_array_of_objects_with_the_feeds_keys(self):
        r = self.run_print("volume", "--format=json")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        rows = json.loads(r.stdout)
        self.assertEqual(rows, [
            {"sym": "=CMD", "name": "Acme, \"Rockets\"\nInc.", "sector": "=HYPERLINK(\"http://x\")",
             "last": 12.345678901, "chg": -1.5, "vol": 100, "rvol": 2.25, "dvol": 1234.5, "tc": 3, "vpm": 4,
             "hod": 13, "hodc": 2, "float": 5000000, "mcap": 1e12},
            {"sym": "B", "last": 0.1, "vol": 50, "dvol": 5, "tc": 1, "vpm": 1, "hod": 0.2, "hodc": 0},
        ])
        self.assertIn(b'"name": "Acme, \\"Rockets\\"\\u000aInc."', r.stdout, "a line break is escaped, never raw")

    def test_text_is_the_table(self):
        r = self.run_print("1")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout.decode().split("\n"), [
            " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM",
            " =CMD      12.35    -1.5%      100    2.2x        -    13.00       2      $1K       4",
            " B        0.1000        -       50       -        -   0.2000       0       $5       1",
            "",
        ])

    def test_the_watchlist_says_no_data_for_a_symbol_the_feed_does_not_have(self):
        state = os.path.join(self.dir, "state")
        os.makedirs(os.path.join(state, "tapewatcher"), exist_ok=True)
        with open(os.path.join(state, "tapewatcher", "watchlist"), "w") as f:
            f.write("GONE\nB\n")
        r = self.run_print("watchlist", "--format", "csv", state=state)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout.decode(), HEADER + "GONE,,,,,,,,,,,,,,\r\n" + CSV_PLAIN)
        r = self.run_print("Watchlist", state=state)
        self.assertEqual(r.stdout.decode().split("\n")[1], " GONE    no data")

    def test_the_after_hours_tab_waits_for_its_own_list(self):
        for tab in ("9", "ah"):
            r = self.run_print(tab, "--format", "csv")
            self.assertEqual((r.returncode, r.stderr), (0, b""), tab)
            self.assertEqual(r.stdout.decode(), "sym,name,last,prev,chg,vol,dvol\r\nAHX,After Co,5.5,5,10,1000,5500\r\n")

    def test_an_unknown_tab_is_an_option_error(self):
        r = self.run_print("losers2")
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr.decode(),
                         "error: invalid value 'losers2' for '--print <TAB>'\n\n  tip: the tabs are: 1 Volume, "
                         "2 Gainers, 3 Losers, 4 Gaps, 5 Active, 6 HOD, 7 Vol/Min, 8 All, 9 AH, watchlist\n\n"
                         "For more information, try '--help'.\n")

    def test_no_snapshot_in_time_says_why_with_the_hint_and_status_1(self):
        port = free_port()  # nothing listens there
        r = self.run_print("1", url=f"ws://127.0.0.1:{port}/api/ws/scanner")
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertRegex(r.stderr.decode(),
                         r"^tapewatcher: not connected: ws attempt \d+ failed: .*[Cc]onnection refused.* \(.+\)\n$")


if __name__ == "__main__":
    unittest.main()
