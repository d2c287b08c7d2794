#!/usr/bin/env bash
# Measures an idle daemon on the simulated host: resident memory, CPU time and
# wake-ups per second of the whole process (every thread's context switches) over
# a window after start-up. Usage: scripts/measure-idle.sh [seconds] [demo|defaults]
#   demo:     the default simulated host's configuration (its short intervals);
#   defaults: the same host with every interval at the configuration's default.
set -euo pipefail
SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$SRC/build-idle"
WINDOW="${1:-60}"
MODE="${2:-defaults}"
ROOT=""
ZUV_PID=""
SIM_PID=""
cleanup() {
    for pid in $ZUV_PID $SIM_PID; do kill -TERM "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    [ -n "$ROOT" ] && rm -rf "$ROOT"
}
trap cleanup EXIT

source "$SRC/scripts/deps.sh"
ensure_packages cmake make g++ pkg-config libjsoncpp-dev python3
cmake -S "$SRC" -B "$BIN" -DZUV_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$BIN" -j"$(nproc)" > /dev/null

ROOT="$(mktemp -d "${TMPDIR:-/tmp}/zuvidle.XXXXXX")"
cp -a "$SRC/sim/hosts/default/." "$ROOT/"
conf="$ROOT/etc/config/kvo/zuv/zuv.conf"
if [ "$MODE" = defaults ]; then
    python3 - "$conf" << 'PY'
import json, sys
path = sys.argv[1]
conf = json.load(open(path))
for key in ("CacheRefreshInSeconds", "PushInventoryFrequencyInMinutes",
            "IPMIDoorBellMonitorInterval", "InventoryQueryIntervalInSeconds"):
    conf.pop(key, None)
conf["LoggingLevel"] = "Error"
conf["EnableDebugLog"] = "false"
json.dump(conf, open(path, "w"), indent=4)
PY
fi
export ZUV_ROOT="$ROOT"
export PATH="$SRC/sim/bin:$SRC/tests/support/bin:$PATH"
export LD_LIBRARY_PATH="$BIN/sim/storelib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
SIM_PID="$("$BIN/sim/tqv/zuvTqvSim" --root "$ROOT" --background)"
"$BIN/daemon/zuv" > "$ROOT/zuv.out" 2>&1 &
ZUV_PID=$!

# Start-up settles (first inventory, boot events) before the window opens.
for _ in $(seq 1 300); do
    grep -q '"command":"WriteInventory"' "$ROOT/simhost/tqv/records.jsonl" 2> /dev/null && break
    sleep 0.1
done
sleep 5

switches() { # voluntary + involuntary context switches of every thread
    cat /proc/"$ZUV_PID"/task/*/status 2> /dev/null |
        awk '/ctxt_switches/ {n += $2} END {print n + 0}'
}
cputicks() { # utime + stime of the process and its threads (the host tools it runs are apart)
    awk '{print $14 + $15}' /proc/"$ZUV_PID"/stat
}
s0=$(switches); c0=$(cputicks)
sleep "$WINDOW"
s1=$(switches); c1=$(cputicks)
hz=$(getconf CLK_TCK)
rss=$(awk '/VmRSS/ {print $2}' /proc/"$ZUV_PID"/status)
threads=$(ls /proc/"$ZUV_PID"/task | wc -l)
awk -v s=$((s1 - s0)) -v c=$((c1 - c0)) -v hz="$hz" -v w="$WINDOW" -v rss="$rss" -v t="$threads" \
    -v mode="$MODE" 'BEGIN {
        printf "%s intervals, %d s window, %d threads: resident %.1f MB, CPU %.0f ms (%.3f %% of a core), %.2f wake-ups/s\n",
               mode, w, t, rss / 1024, 1000 * c / hz, 100 * c / hz / w, s / w }'
