#!/usr/bin/python3
"""What recording costs, and what a recording weighs.

    bench/recording_cost.py cost [--rate 1000] [--batch 100] [--secs 20] [--rounds 2]
    bench/recording_cost.py size [--secs 60] [--fast]

cost: the client on a pty against the simulator (as bench/ui_latency.py latency), alternately without and
  with TAPEWATCHER_RECORD, in the same run: CPU as a share of one core, and p50/p99 data-to-terminal
  latency (the last byte of a message through a TCP relay to the end of the first frame after it). The
  recorder's own thread ("tw-recorder") is also measured alone: the client's CPU swings by several points
  of a core from run to run on a shared machine, the writer's share much less.
size: the simulator's default market (3000 symbols, 10 messages/s of 100 rows) recorded for --secs real
  seconds; an hour's messages are 3600/secs times the run's after the snapshot, at the run's ratio. Shows
  the raw bytes of the messages, the recording's bytes, their ratio, and the hour extrapolated. With
  --fast the market moves 3600/secs times faster than its default (--speed), so that prices, volumes and
  counts go through an hour's change within the run; each row then changes more between two of its
  updates than at the real pace, so this ratio is an upper bound.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from ui_latency import BUILD, Client, Relay, percentile, start_sim  # noqa: E402


def client(url, record):
    """The client, recording to `record` when given (the environment is read when it starts)."""
    saved = os.environ.pop("TAPEWATCHER_RECORD", None)
    if record:
        os.environ["TAPEWATCHER_RECORD"] = record
    try:
        return Client(url)
    finally:
        os.environ.pop("TAPEWATCHER_RECORD", None)
        if saved is not None:
            os.environ["TAPEWATCHER_RECORD"] = saved


def writer_seconds(c):
    """CPU time of the recorder's thread so far (0 when there is none)."""
    task = f"/proc/{c.proc.pid}/task"
    for tid in os.listdir(task):
        try:
            with open(f"{task}/{tid}/comm") as f:
                if f.read().strip() != "tw-recorder":
                    continue
            with open(f"{task}/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            continue
    return 0.0


def one_run(a, record):
    sim, port = start_sim("--symbols", "3000", "--rate", str(a.rate), "--batch", str(a.batch),
                          "--ah-interval", "1h", "--ping-interval", "1h")
    relay = Relay(port)
    c = client(f"ws://127.0.0.1:{relay.port}/api/ws/scanner", record)
    try:
        time.sleep(3)  # past the snapshot
        start, c0, w0 = time.monotonic(), c.cpu_seconds(), writer_seconds(c)
        time.sleep(a.secs)
        end, cpu, writer = time.monotonic(), c.cpu_seconds() - c0, writer_seconds(c) - w0
        time.sleep(0.5)
        bursts = []
        for t, _ in relay.chunks:
            if bursts and t - bursts[-1] < 0.002:
                bursts[-1] = t
            else:
                bursts.append(t)
        bursts = [t for t in bursts if start <= t <= end]
        with c.lock:
            frames = sorted(c.frame_ends)
        lat, j = [], 0
        for b in bursts:
            while j < len(frames) and frames[j] < b:
                j += 1
            if j == len(frames):
                break
            lat.append((frames[j] - b) * 1000)
        return 100 * cpu / (end - start), percentile(lat, 50), percentile(lat, 99), len(lat), 100 * writer / (end - start)
    finally:
        c.stop()
        sim.terminate()
        sim.wait()


def cost(a):
    with tempfile.TemporaryDirectory() as d:
        results = {False: [], True: []}
        for r in range(a.rounds):
            for record in (False, True):
                path = os.path.join(d, f"run{r}.twrec") if record else None
                cpu, p50, p99, n, writer = one_run(a, path)
                size = os.path.getsize(path) if path else 0
                results[record].append((cpu, p50, p99, writer))
                print(f"round {r + 1} {'recording' if record else 'no recording'}: CPU {cpu:.1f}% of one core, "
                      f"p50 {p50:.2f} ms, p99 {p99:.2f} ms over {n} messages"
                      + (f", recording {size / 1e6:.1f} MB, writer thread {writer:.1f}%" if path else ""))
        mean = {k: [sum(x[i] for x in v) / len(v) for i in range(4)] for k, v in results.items()}
        off, on = mean[False], mean[True]
        print(f"{a.rate:.0f} msg/s of {a.batch} rows, {a.secs:.0f} s x {a.rounds}: CPU {off[0]:.1f}% -> {on[0]:.1f}% "
              f"({100 * (on[0] / off[0] - 1):+.1f}%; the writer thread alone {on[3]:.1f}% of one core, "
              f"{100 * on[3] / off[0]:.1f}% of the client's CPU without recording), "
              f"p50 {off[1]:.2f} -> {on[1]:.2f} ms, p99 {off[2]:.2f} -> {on[2]:.2f} ms")


def size(a):
    factor = 3600 / a.secs
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "hour.twrec")
        speed = 10 * factor if a.fast else 10
        sim, port = start_sim("--speed", str(speed))
        c = client(f"ws://127.0.0.1:{port}/api/ws/scanner", path)
        try:
            time.sleep(a.secs)
        finally:
            c.stop()
            sim.terminate()
            sim.wait()
        printed = subprocess.run([os.path.join(BUILD, "scanner-sim"), "--replay", path, "--print"],
                                 capture_output=True, text=True, check=True).stdout.splitlines()
        snapshot_raw, stream_raw, messages = 0, 0, 0
        for line in printed:
            r = json.loads(line)
            if r.get("message") is None:
                continue
            n = len(r["message"].encode())
            if r["message"].startswith('{"type":"snapshot"'):
                snapshot_raw += n
            else:
                stream_raw += n
                messages += 1
        raw = snapshot_raw + stream_raw
        recorded = os.path.getsize(path)
        print(f"default market, {a.secs:.0f} s at --speed {speed:.0f}: {messages} messages after the snapshot, "
              f"raw {raw / 1e6:.2f} MB (snapshot {snapshot_raw / 1e6:.2f} MB), recording {recorded / 1e6:.2f} MB "
              f"= {100 * recorded / raw:.1f}% of raw")
        ratio = recorded / raw
        hour_raw = snapshot_raw + stream_raw * factor
        print(f"one hour (x{factor:.0f} the stream): raw {hour_raw / 1e6:.0f} MB, recording about "
              f"{hour_raw * ratio / 1e6:.0f} MB ({100 * ratio:.1f}%)")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["cost", "size"])
    p.add_argument("--rate", type=float, default=1000)
    p.add_argument("--batch", type=int, default=100)
    p.add_argument("--secs", type=float)
    p.add_argument("--rounds", type=int, default=2)
    p.add_argument("--fast", action="store_true")
    a = p.parse_args()
    if a.secs is None:
        a.secs = 20 if a.mode == "cost" else 60
    {"cost": cost, "size": size}[a.mode](a)


if __name__ == "__main__":
    sys.exit(main())
