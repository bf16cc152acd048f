#!/usr/bin/python3
"""The CPU a client spends to apply and draw one recorded flood, so that two builds are compared on the
same work rather than on a share of a core, which swings with the machine's load.

    bench/flood_cost.py record FILE [--symbols 10000] [--rate 1000] [--batch 100] [--secs 10]
    bench/flood_cost.py run FILE BUILD [BUILD...] [--rounds 6] [--size 120x40] [--speed 1]
    bench/flood_cost.py live BUILD [BUILD...] [--symbols 100000] [--rate 1000] [--batch 100] [--secs 20] [--rounds 3]

record: the simulator's market (--rate messages a second of --batch rows over --symbols, no after-hours
  lists, no pings) for --secs seconds after the snapshot, recorded by the client of TW_BUILD_DIR
  (TAPEWATCHER_RECORD) into FILE.
run: each BUILD's client (a build tree: BUILD/tapewatcher) on a pty of --size with no config, against
  the simulator replaying FILE at its recorded pace, alternately, --rounds times; the order of the builds
  is reversed every other round. The simulator is TW_BUILD_DIR's for every build, so the server side is the
  same. A run lasts from the client's start until a second after the replay's end, when the client gets
  SIGTERM; its CPU is the user and system time of all its threads (wait4), with the frames and bytes it
  wrote. Prints each run, then each build's median and, for every build after the first, the median of
  the rounds' ratios to the first build.
live: the same alternation against the simulator's live market (a new one for each run, --secs seconds
  after the client starts), for the peak RSS under a flood as fast as the simulator makes it. Its CPU
  follows how many messages the simulator managed in the run, so only `run` compares work.

A BUILD may be written BUILD@CONFIG: that build's client then reads the config file CONFIG (scans and alert
rules, say), so that one build with and without a config is compared on the same work.

Run it under taskset to keep the client and the simulator on chosen cores.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from ui_latency import BUILD, Client, start_sim, terminal_size  # noqa: E402

END_OF_REPLAY = "the end of the recording"


def record(a):
    sim, port = start_sim("--symbols", str(a.symbols), "--rate", str(a.rate), "--batch", str(a.batch),
                          "--ah-interval", "1h", "--ping-interval", "1h")
    os.environ["TAPEWATCHER_RECORD"] = a.file
    try:
        client = Client(f"ws://127.0.0.1:{port}/api/ws/scanner")
    finally:
        del os.environ["TAPEWATCHER_RECORD"]
    try:
        time.sleep(2 + a.secs)  # the snapshot, then the flood
    finally:
        client.stop()
        sim.terminate()
        sim.wait()
    print(f"recorded {a.secs:.0f} s of {a.rate:.0f} msg/s of {a.batch} rows over {a.symbols} symbols: "
          f"{os.path.getsize(a.file) / 1e6:.1f} MB in {a.file}")


def one_run(a, build):
    if a.mode == "live":
        source = ["--symbols", str(a.symbols), "--rate", str(a.rate), "--batch", str(a.batch), "--ah-interval", "1h"]
    else:
        source = ["--replay", a.file, "--replay-speed", str(a.speed)]
    sim = subprocess.Popen([os.path.join(BUILD, "scanner-sim"), "--ws-addr", "127.0.0.1:0", "--no-quic", *source,
                            "--ping-interval", "1h"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    port = int(sim.stdout.readline().rsplit(":", 1)[1])
    ended = threading.Event()

    def watch():
        for line in sim.stderr:
            if END_OF_REPLAY in line:
                ended.set()

    threading.Thread(target=watch, daemon=True).start()
    tree, _, config = build.partition("@")
    client = Client(f"ws://127.0.0.1:{port}/api/ws/scanner", config=config or None, size=a.size, build=tree)
    try:
        t0 = time.monotonic()
        if not ended.wait(a.secs if a.mode == "live" else 600) and a.mode != "live":
            raise SystemExit("the replay never ended")
        wall = time.monotonic() - t0
        time.sleep(1)  # the last frame
        with client.lock:
            frames, written = len(client.frame_ends), client.bytes
        client.proc.send_signal(signal.SIGTERM)
        _, _, usage = os.wait4(client.proc.pid, 0)
        client.proc.returncode = 0  # reaped here, not by Popen
        return usage.ru_utime + usage.ru_stime, frames, written, wall, usage.ru_maxrss / 1024
    finally:
        client.stop()
        sim.terminate()
        sim.wait()


def run(a):
    builds = ["@".join(os.path.abspath(part) for part in b.split("@", 1)) for b in a.builds]
    cpu = {b: [] for b in builds}
    rss = {b: [] for b in builds}
    for r in range(a.rounds):
        order = builds if r % 2 == 0 else builds[::-1]
        for b in order:
            seconds, frames, written, wall, peak = one_run(a, b)
            cpu[b].append(seconds)
            rss[b].append(peak)
            print(f"round {r + 1} {b}: CPU {seconds:.3f} s over {wall:.1f} s, {frames} frames, "
                  f"{written / 1e6:.2f} MB written, peak RSS {peak:.1f} MiB", flush=True)
    first = builds[0]
    for b in builds:
        line = (f"{b}: CPU median {statistics.median(cpu[b]):.3f} s (min {min(cpu[b]):.3f}, max {max(cpu[b]):.3f}), "
                f"peak RSS median {statistics.median(rss[b]):.1f} MiB")
        if b != first:
            ratios = [x / y for x, y in zip(cpu[b], cpu[first])]
            line += f", x{statistics.median(ratios):.3f} of the first build (median of {len(ratios)} rounds' ratios)"
        print(line)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="mode", required=True)
    r = sub.add_parser("record")
    r.add_argument("file")
    r.add_argument("--symbols", type=int, default=10_000)
    r.add_argument("--rate", type=float, default=1000)
    r.add_argument("--batch", type=int, default=100)
    r.add_argument("--secs", type=float, default=10)
    u = sub.add_parser("run")
    u.add_argument("file")
    u.add_argument("builds", nargs="+")
    u.add_argument("--rounds", type=int, default=6)
    u.add_argument("--size", type=terminal_size, default=(120, 40))
    u.add_argument("--speed", type=float, default=1)
    v = sub.add_parser("live")
    v.add_argument("builds", nargs="+")
    v.add_argument("--symbols", type=int, default=100_000)
    v.add_argument("--rate", type=float, default=1000)
    v.add_argument("--batch", type=int, default=100)
    v.add_argument("--secs", type=float, default=20)
    v.add_argument("--rounds", type=int, default=3)
    v.add_argument("--size", type=terminal_size, default=(120, 40))
    a = p.parse_args()
    {"record": record, "run": run, "live": run}[a.mode](a)


if __name__ == "__main__":
    sys.exit(main())
