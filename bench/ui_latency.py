#!/usr/bin/python3
"""The client on a pseudo-terminal against the simulator: data-to-terminal latency, idle cost, paste-then-q.

    bench/ui_latency.py latency [--symbols 3000] [--rate 10] [--batch 100] [--secs 20] [--keys detail|scan] [--size 200x60]
    bench/ui_latency.py idle    [--symbols 3000] [--secs 20]
    bench/ui_latency.py paste   [--symbols 100000]
    bench/ui_latency.py bell    [--symbols 100000] [--rate 1000] [--batch 100] [--secs 20]
    bench/ui_latency.py sortkey [--symbols 100000] [--rate 10] [--batch 10] [--secs 20] [--config FILE] [--keys scan]

Every mode takes --config FILE: the client's config file (its alert rules), none by default.

latency: a TCP relay between the simulator and the client notes when each update message's last byte
  is handed to the client; the pty reader notes when each frame's end marker arrives. The latency of a
  message is the time from its last byte to the end of the first frame that follows. p50/p99 over all.
  Also shown apart: the messages followed by a frame before the next message (the others may have
  changed nothing on screen, and a client that writes nothing for an unchanged frame then shows them
  only with the next message's frame).
  --keys detail: Enter twice once the snapshot is in, so that the detail view is open while measured.
  --keys scan: Tab nine times once the snapshot is in, so that the config's first scan is shown (latency
    and sortkey).
idle:    the simulator sends nothing after the snapshot (no updates, pings or after-hours lists within
  the run); bytes/s written to the terminal and CPU as a share of one core.
paste:   '/', a 2,000-character paste and Esc, then q; the time from the paste to the process's end.
bell:    a rule alerts on every new high of one symbol, BELL, which the market does not have; a second
  simulator's flood (--rate messages of --batch rows a second over --symbols) runs beside it. Every 50 ms
  a message raises BELL's high; the latency is the time from that message's last byte to the next BEL
  on the terminal. p50/p99 over all.
sortkey: while --rate messages of --batch rows a second arrive (100 rows/s unless told), '>' and then '<'
  every 100 ms: the list sorted by its first column, then back in its own order. The latency of a '>' is
  the time from its write to the end of the first frame after it that draws the header's mark. p50/p99
  over all.
"""

import argparse
import fcntl
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import termios
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.environ.get("TW_BUILD_DIR", os.path.join(ROOT, "build"))
FRAME_END = b"\x1b[?2026l"
MARK = b'"sym":"BELL"'


def start_sim(*args):
    sim = subprocess.Popen([os.path.join(BUILD, "scanner-sim"), "--ws-addr", "127.0.0.1:0", "--no-quic", *args],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = sim.stdout.readline()
    return sim, int(line.rsplit(":", 1)[1])


class Relay:
    """Forwards one client connection to the simulator; notes when server bytes pass, and how many."""

    def __init__(self, target_port):
        self.target = target_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.chunks = []  # (time, bytes) of server-to-client data
        self.marked = []  # times of the chunks that hold MARK
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        try:
            self.relay()
        except OSError:
            pass  # one side went away: the run is over

    def relay(self):
        client, _ = self.listener.accept()
        server = socket.create_connection(("127.0.0.1", self.target))
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        peers = {client: server, server: client}
        while True:
            ready, _, _ = select.select(list(peers), [], [])
            for s in ready:
                data = s.recv(1 << 20)
                if not data:
                    return
                # Noted before it is passed on: noted after, a frame drawn for it could seem to come first.
                if s is server:
                    self.chunks.append((time.monotonic(), len(data)))
                    if MARK in data:
                        self.marked.append(self.chunks[-1][0])
                peers[s].sendall(data)


class Client:
    """The client binary on a pty (200x60 unless told, of `build`'s tree unless told); a thread notes the
    time of every frame end it writes."""

    def __init__(self, url, config=None, size=(200, 60), build=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", size[1], size[0], 0, 0))
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color",
                   TAPEWATCHER_CONFIG=config or "")
        self.proc = subprocess.Popen([os.path.join(build or BUILD, "tapewatcher"), "--url", url], stdin=slave,
                                     stdout=slave,
                                     stderr=slave, env=env, start_new_session=True,
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.frame_ends = []
        self.chunks = []  # (time, bytes) of everything written, for the modes that read the frames
        self.bells = []
        self.bytes = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        tail = b""
        while True:
            try:
                data = os.read(self.master, 1 << 16)
            except OSError:
                return
            if not data:
                return
            now = time.monotonic()
            with self.lock:
                self.chunks.append((now, data))
                self.bytes += len(data)
                seen = tail + data
                self.frame_ends.extend([now] * seen.count(FRAME_END))
                self.bells.extend([now] * data.count(b"\a"))
                tail = seen[-(len(FRAME_END) - 1):]
                if FRAME_END in tail:
                    tail = b""

    def type(self, data):
        os.write(self.master, data)

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)


def settle(relay, client, limit=180):
    """Waits until the snapshot has passed the relay and the client has taken it in: a second in which
    the client used under a tenth of a core and wrote under 2,000 bytes (a client that redraws on a
    timer keeps writing a little)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and not (relay.chunks and time.monotonic() - relay.chunks[-1][0] >= 1):
        time.sleep(0.2)
    while time.monotonic() < deadline:
        with client.lock:
            b0 = client.bytes
        c0 = client.cpu_seconds()
        time.sleep(1)
        with client.lock:
            b1 = client.bytes
        if client.cpu_seconds() - c0 < 0.1 and b1 - b0 < 2000:
            return
    raise SystemExit("the client never settled")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def latency(a):
    sim, port = start_sim("--symbols", str(a.symbols), "--rate", str(a.rate), "--batch", str(a.batch),
                          "--ah-interval", "1h", "--ping-interval", "1h")
    relay = Relay(port)
    client = Client(f"ws://127.0.0.1:{relay.port}/api/ws/scanner", a.config, a.size)
    try:
        past_snapshot(client)
        open_view(client, a.keys)
        start, c0 = time.monotonic(), client.cpu_seconds()
        time.sleep(a.secs)
        end, cpu = time.monotonic(), client.cpu_seconds() - c0
        time.sleep(0.5)
        # A message's bytes arrive in a burst; its last chunk is when the client has it all.
        bursts = []
        for t, _ in relay.chunks:
            if bursts and t - bursts[-1] < 0.002:
                bursts[-1] = t
            else:
                bursts.append(t)
        bursts = [t for t in bursts if start <= t <= end]
        with client.lock:
            frames = sorted(client.frame_ends)
        every, shown = [], []
        j = 0
        for i, b in enumerate(bursts):
            while j < len(frames) and frames[j] < b:
                j += 1
            if j == len(frames):
                break
            every.append((frames[j] - b) * 1000)
            # With no frame before the next message, this one may have changed nothing shown (a client
            # that writes nothing for an unchanged frame then draws only for the next message).
            if i + 1 == len(bursts) or frames[j] < bursts[i + 1]:
                shown.append(every[-1])
        drawn = sum(1 for f in frames if start <= f <= end)
        print(f"latency: {a.symbols} symbols, {a.rate} msg/s of {a.batch} rows, {a.size[0]}x{a.size[1]}, {a.secs:.0f} s"
              f"{', detail view open' if a.keys == 'detail' else ''}: "
              f"{drawn / (end - start):.1f} frames/s, CPU {100 * cpu / (end - start):.1f}% of one core")
        for name, lat in (("every message", every), ("messages with a frame before the next", shown)):
            print(f"  {name} ({len(lat)}): p50 {percentile(lat, 50):.2f} ms  p99 {percentile(lat, 99):.2f} ms  "
                  f"max {max(lat):.2f} ms")
    finally:
        client.stop()
        sim.terminate()


def quiet_market(a):
    """A market that sends nothing after its snapshot, and the client showing it, settled."""
    sim, port = start_sim("--symbols", str(a.symbols), "--rate", "0.001", "--ah-interval", "1h",
                          "--ping-interval", "1h")
    relay = Relay(port)
    client = Client(f"ws://127.0.0.1:{relay.port}/api/ws/scanner")
    try:
        settle(relay, client)
    except BaseException:
        client.stop()
        sim.terminate()
        raise
    return sim, client


def idle(a):
    sim, client = quiet_market(a)
    try:
        with client.lock:
            b0 = client.bytes
        c0, t0 = client.cpu_seconds(), time.monotonic()
        time.sleep(a.secs)
        with client.lock:
            b1 = client.bytes
        c1, t1 = client.cpu_seconds(), time.monotonic()
        wall = t1 - t0
        print(f"idle: {a.symbols} symbols, 200x60, {wall:.1f} s: {(b1 - b0) / wall:.1f} bytes/s, "
              f"CPU {100 * (c1 - c0) / wall:.2f}% of one core ({c1 - c0:.2f} s)")
    finally:
        client.stop()
        sim.terminate()


def paste(a):
    sim, client = quiet_market(a)
    try:
        client.type(b"/")
        time.sleep(0.5)
        t0 = time.monotonic()
        client.type(b"x" * 2000 + b"\x1b")
        time.sleep(0.05)  # so that the Esc is read alone, not as Alt-q
        client.type(b"q")
        client.proc.wait(900)  # generous: before input was taken in batches this took minutes
        print(f"paste: {a.symbols} symbols: '/', 2,000 characters, Esc, q: ended {time.monotonic() - t0:.2f} s "
              f"after the paste (50 ms of it the pause before q), status {client.proc.returncode}")
    finally:
        client.stop()
        sim.terminate()


def bell(a):
    """Two feeds cannot share one client: the flood and the BELL messages go out of one scripted simulator,
    the flood as the script's `live` market beside a message of its own every 50 ms."""
    import tempfile
    steps = ["snapshot %d" % a.symbols,
             'text {"type":"update","symbols":[{"sym":"BELL","last":1,"vol":1,"hod":1,"hodc":1,"dvol":1,"tc":1,"vpm":1}]}']
    per_tick = max(1, int(a.rate * 0.05))
    n = int(a.secs / 0.05)
    for i in range(n):
        steps += ["update %d" % a.batch] * per_tick
        steps.append("sleep 50")
        steps.append('text {"type":"update","symbols":[{"sym":"BELL","last":%d,"vol":1,"hod":%d,"hodc":%d,'
                     '"dvol":1,"tc":1,"vpm":1}]}' % (2 + i, 2 + i, 2 + i))
    with tempfile.NamedTemporaryFile("w", suffix=".script", delete=False) as f:
        f.write("\n".join(steps) + "\n")
        script = f.name
    with tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False) as f:
        f.write('[alerts]\nbell = true\nnotify = "off"\n\n[[alert]]\nkind = "new-high"\nsymbols = ["BELL"]\n'
                'cooldown = "0"\n')
        config = a.config or f.name
    sim, port = start_sim("--symbols", str(a.symbols), "--script", script, "--ping-interval", "1h")
    relay = Relay(port)
    client = Client(f"ws://127.0.0.1:{relay.port}/api/ws/scanner", config)
    try:
        start, c0 = time.monotonic(), client.cpu_seconds()
        time.sleep(a.secs + 5)
        end, cpu = time.monotonic(), client.cpu_seconds() - c0
        with client.lock:
            bells = sorted(client.bells)
        # Each bell is matched with the last chunk before it that held a BELL message.
        chunks = list(relay.marked)
        lat = []
        j = 0
        for b in bells:
            while j + 1 < len(chunks) and chunks[j + 1] < b:
                j += 1
            if chunks and chunks[j] < b:
                lat.append((b - chunks[j]) * 1000)
        print(f"bell: {a.symbols} symbols, {per_tick * 20} flood messages/s of {a.batch} rows, {n} new highs: "
              f"{len(bells)} bells, CPU {100 * cpu / (end - start):.1f}% of one core")
        if lat:
            print(f"  new high to BEL ({len(lat)}): p50 {percentile(lat, 50):.2f} ms  p99 {percentile(lat, 99):.2f} ms"
                  f"  max {max(lat):.2f} ms")
    finally:
        client.stop()
        sim.terminate()
        os.unlink(script)


def frames_with(client, text):
    """The end time of each frame the client wrote, and whether the frame's bytes hold `text`."""
    with client.lock:
        chunks = list(client.chunks)
    out, frame = [], b""
    for t, data in chunks:
        frame += data
        while FRAME_END in frame:
            body, frame = frame.split(FRAME_END, 1)
            out.append((t, text in body))
    return out


def past_snapshot(client):
    """Waits past the snapshot while updates arrive (settle wants a quiet feed): on a loaded machine a large
    snapshot takes longer, so it is in once the client is near idle for a second."""
    time.sleep(3)
    for _ in range(60):
        c0 = client.cpu_seconds()
        time.sleep(1)
        if client.cpu_seconds() - c0 < 0.1:
            break


def open_view(client, keys):
    """The keys that open what --keys names: the detail pane, or the config's first scan."""
    if keys == "detail":
        client.type(b"\r")
        time.sleep(0.2)
        client.type(b"\r")
        time.sleep(0.5)
    if keys == "scan":
        for _ in range(9):
            client.type(b"\t")
            time.sleep(0.1)
        time.sleep(0.5)


def sortkey(a):
    sim, port = start_sim("--symbols", str(a.symbols), "--rate", str(a.rate), "--batch", str(a.batch),
                          "--ah-interval", "1h", "--ping-interval", "1h")
    relay = Relay(port)
    client = Client(f"ws://127.0.0.1:{relay.port}/api/ws/scanner", a.config, a.size)
    mark = "▲".encode()
    try:
        past_snapshot(client)
        open_view(client, a.keys)
        with client.lock:
            client.chunks.clear()
        c0, start = client.cpu_seconds(), time.monotonic()
        presses = []
        while time.monotonic() - start < a.secs:
            presses.append(time.monotonic())
            client.type(b">")
            time.sleep(0.1)
            client.type(b"<")
            time.sleep(0.1)
        end, cpu = time.monotonic(), client.cpu_seconds() - c0
        time.sleep(0.5)
        frames = frames_with(client, mark)
        lat, first = [], []
        for p in presses:
            shown = next((t for t, has in frames if t > p and has), None)
            if shown is not None and shown - p < 0.1:  # else the '<' came first: counted as lost below
                lat.append((shown - p) * 1000)
            after = next((t for t, _ in frames if t > p), None)
            if after is not None:
                first.append((after - p) * 1000)
        print(f"sortkey: {a.symbols} symbols, {a.rate} msg/s of {a.batch} rows, {a.size[0]}x{a.size[1]}, "
              f"{len(presses)} presses of '>': {len(presses) - len(lat)} without their frame within 100 ms, "
              f"CPU {100 * cpu / (end - start):.1f}% of one core")
        print(f"  '>' to the sorted screen ({len(lat)}): p50 {percentile(lat, 50):.2f} ms  "
              f"p99 {percentile(lat, 99):.2f} ms  max {max(lat):.2f} ms")
        print(f"  '>' to the first frame after it ({len(first)}): p50 {percentile(first, 50):.2f} ms  "
              f"p99 {percentile(first, 99):.2f} ms  max {max(first):.2f} ms")
    finally:
        client.stop()
        sim.terminate()


def terminal_size(text):
    cols, rows = text.lower().split("x")
    return int(cols), int(rows)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["latency", "idle", "paste", "bell", "sortkey"])
    p.add_argument("--config")
    p.add_argument("--symbols", type=int)
    p.add_argument("--rate", type=float, default=10)
    p.add_argument("--batch", type=int)
    p.add_argument("--secs", type=float, default=20)
    p.add_argument("--keys", choices=["detail", "scan"])
    p.add_argument("--size", type=terminal_size, default=(200, 60), help="the pty's COLSxROWS (latency only)")
    a = p.parse_args()
    if a.symbols is None:
        a.symbols = 100_000 if a.mode in ("paste", "bell", "sortkey") else 3000
    if a.batch is None:
        a.batch = 10 if a.mode == "sortkey" else 100
    {"latency": latency, "idle": idle, "paste": paste, "bell": bell, "sortkey": sortkey}[a.mode](a)


if __name__ == "__main__":
    sys.exit(main())
