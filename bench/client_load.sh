#!/usr/bin/env bash
# Measures the client's CPU use and the bytes per second it writes to the
# terminal while the simulator streams a live market to it.
#
#   bench/client_load.sh [SECONDS] [SYMBOLS] [RATE] [BATCH]
# defaults: 20 s, 3,000 symbols, 10 updates/s of 100 rows (1,000 rows/s).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20} symbols=${2:-3000} rate=${3:-10} batch=${4:-100}
build=${TW_BUILD_DIR:-build}
work=$(mktemp -d)
sock="tw-load-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/scanner-sim" --symbols "$symbols" --rate "$rate" --batch "$batch" --ws-addr 127.0.0.1:0 --no-quic \
  > "$work/sim.out" 2>/dev/null &
sim=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/^ws listening on .*:\([0-9]*\)$/\1/p' "$work/sim.out")

printf 'set -g status off\n' > "$work/tmux.conf"
LANG=C.UTF-8 tmux -L "$sock" -f "$work/tmux.conf" new-session -d -x 200 -y 60 \
  "LANG=C.UTF-8 exec $build/tapewatcher --url ws://127.0.0.1:$port/api/ws/scanner"
tmux -L "$sock" pipe-pane -o -t 0 "cat > $work/out.bytes"
for _ in $(seq 100); do tmux -L "$sock" capture-pane -p -t 0 | grep -q '● Connected' && break; sleep 0.1; done
pid=$(tmux -L "$sock" list-panes -F '#{pane_pid}' -t 0)

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
sleep 2  # past the snapshot
t0=$(ticks) b0=$(stat -c %s "$work/out.bytes") s0=$(date +%s.%N)
sleep "$secs"
t1=$(ticks) b1=$(stat -c %s "$work/out.bytes") s1=$(date +%s.%N)

awk -v t="$((t1 - t0))" -v hz="$hz" -v b="$((b1 - b0))" -v s0="$s0" -v s1="$s1" \
    -v sym="$symbols" -v rows="$((rate * batch))" 'BEGIN {
  wall = s1 - s0
  printf "market %d symbols, %d row updates/s, 200x60 terminal, %.1f s\n", sym, rows, wall
  printf "client CPU: %.1f%% of one core (%.2f s CPU)\n", 100 * t / hz / wall, t / hz
  printf "terminal output: %.0f bytes/s\n", b / wall
}'
