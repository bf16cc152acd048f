"""--print against the simulator: each form of a scripted snapshot whose fields hold a comma, a quote, a line
break and a leading =; the watchlist; a tab that does not exist; a server that never answers; and a snapshot
that comes in parts, over both transports.

Runs under tests/integration/with-test-ca for the QUIC cases, which verify the simulator's certificate through
the system trust store."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from tmux_harness import CLIENT, SIM, Simulator, free_port, write_file


def print_env(home, state=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TAPEWATCHER_", "XDG_"))}
    env.update(TAPEWATCHER_CONFIG="", HOME=home, XDG_STATE_HOME=state or os.path.join(home, "none"))
    return env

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
        script = write_file(cls.dir, "script", SCRIPT)
        cls.sim = Simulator("--script", script).start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_print(self, *args, url=None, state=None):
        env = print_env(self.dir, state)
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


def symbol_row(sym):
    return f'{{"sym":"{sym}","last":1.5,"vol":10,"hod":1.5,"hodc":1,"dvol":15,"tc":1,"vpm":1}}'


def parts_script(gaps_ms):
    """A snapshot of P0, then after each gap an update that brings one new symbol (P1, P2, ...), then an update
    of a known symbol alone."""
    lines = [f'text {{"type":"snapshot","symbols":[{symbol_row("P0")}]}}']
    for k, gap in enumerate(gaps_ms, 1):
        lines += [f"sleep {gap}", f'text {{"type":"update","symbols":[{symbol_row(f"P{k}")}]}}']
    lines += ["sleep 100", f'text {{"type":"update","symbols":[{symbol_row("P0")}]}}']
    return "\n".join(lines) + "\n"


class PrintASnapshotInParts(unittest.TestCase):
    """The feed marks no end of a snapshot: its parts are taken until half a second brings no new symbol, within
    10 s in all, and a list that may be short is never printed."""

    def setUp(self):
        for path in (CLIENT, SIM):
            if not os.path.exists(path):
                self.skipTest(f"{path} is not built")
        self.dir = tempfile.mkdtemp(prefix="tw-print-parts-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def scripted(self, name, gaps_ms):
        script = os.path.join(self.dir, name)
        with open(script, "w") as f:
            f.write(parts_script(gaps_ms))
        sim = Simulator("--script", script).start()
        self.addCleanup(sim.stop)
        return sim

    def print_from(self, *args, timeout=60):
        return subprocess.run([CLIENT, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              env=print_env(self.dir), timeout=timeout)

    def test_the_parts_that_follow_the_snapshot_are_printed_and_a_quiet_half_second_ends_them(self):
        # Parts 100 ms apart are taken; a symbol that comes over a second after the last part is not waited for.
        sim = self.scripted("close", [100, 150, 100, 1500])
        r = self.print_from("--url", sim.url, "--print", "8", "--format", "csv")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual([line.split(",")[0] for line in r.stdout.decode().splitlines()[1:]],
                         ["P0", "P1", "P2", "P3"])

    def test_new_symbols_still_arriving_at_ten_seconds_print_nothing_with_status_1(self):
        sim = self.scripted("endless", [250] * 60)
        r = self.print_from("--url", sim.url, "--print", "1")
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertEqual(r.stderr.decode(), "tapewatcher: the snapshot's parts still brought new symbols after "
                                            "10 s: nothing printed, as the list would be short\n")

    def test_a_market_too_large_for_one_quic_record_prints_whole_over_both_transports(self):
        ca = os.environ.get("TW_TEST_CA_DIR")
        if not ca:
            self.skipTest("no test CA (needs root and unshare; run under tests/integration/with-test-ca)")
        # About 250 bytes a row: 16,000 symbols make a market of two records' worth, which the server sends
        # over QUIC as a snapshot and an update (more only make the test slow on a loaded machine, where the
        # whole of it must come within the 10 s limit). One seed: both servers start from the same market.
        symbols = 16000
        ws = Simulator("--seed", "3", "--rate", "1", symbols=symbols).start()
        self.addCleanup(ws.stop)
        quic = Simulator("--seed", "3", "--rate", "1", symbols=symbols,
                         quic_tls=(os.path.join(ca, "server.pem"), os.path.join(ca, "server.key"))).start()
        self.addCleanup(quic.stop)
        printed = {}
        for name, args in (("ws", ["--url", ws.url]),
                           ("quic", ["--protocol", "quic", "--quic-url", f"quic://localhost:{quic.port}"])):
            r = self.print_from(*args, "--print", "8", "--format", "csv", "--max-rows", "1000000")
            self.assertEqual((r.returncode, r.stderr), (0, b""), name)
            printed[name] = sorted(line.split(",")[0] for line in r.stdout.decode().splitlines()[1:])
        self.assertGreater(len(printed["ws"]), symbols * 9 // 10)
        self.assertEqual(printed["quic"], printed["ws"])


if __name__ == "__main__":
    unittest.main()
