#!/usr/bin/env bash
# Tells the daemon's story on the simulated host: builds what is missing (in
# build-demo/), lays a fresh host root from sim/hosts/default in a temporary folder,
# starts the TQV simulator and zuv, and shows what reaches the TQV: the start-up
# event, the boot events, the first inventory, a test event sent with zuvCli, then
# the steps of scripts/demo.d/, and the shutdown event. It ends with a table of what
# the TQV received against what was expected, and exits 1 when they differ. The
# daemon's logs and the simulator's records are copied to build-demo/demo-logs/
# before the root is removed.
#
# With --json it prints the events and the first inventory as whole JSON documents,
# and of each later inventory the parts that changed.
#
# Steps in scripts/demo.d/*.sh are sourced in name order after the test event, while
# zuv runs. A step may use:
#   SRC            the source tree
#   BIN            the build folder (zuv in $BIN/daemon, zuvCli in $BIN/cli,
#                  the simulator in $BIN/sim/tqv)
#   ROOT           the host root (ZUV_ROOT is exported with it; PATH and
#                  LD_LIBRARY_PATH are set for the simulated host)
#   RECORDS        the simulator's record file, one JSON object per transfer
#   ZUV_PID        the daemon's process id; SIM_PID the simulator's
#   section TITLE            prints a heading: what happens in this part
#   say TEXT                 prints a line of the story (why it waits, what it does)
#   expect_events ID...      adds events the TQV should receive next, in order
#   wait_for_event ID COUNT TIMEOUT
#                            waits up to TIMEOUT seconds until COUNT events with
#                            "ID" ID are recorded; status 1 when they are not
#   wait_for_inventories COUNT TIMEOUT
#                            the same for inventory documents
#   show_new [first]         prints the transfers that reached the TQV since the
#                            last show_new: each event as one line, each inventory as
#                            one line of counts (with "first", a table of its items);
#                            with --json the documents as JSON instead
#   start_zuv / stop_zuv     starts zuv (ZUV_PID) / stops it with SIGTERM
set -euo pipefail

JSON=""
case "${1:-}" in
"") ;;
--json) JSON=json ;;
*)
    printf 'usage: %s [--json]\n' "$0" >&2
    exit 2
    ;;
esac

SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$SRC/build-demo"
LOGS="$BIN/demo-logs"
ROOT=""
ZUV_PID=""
SIM_PID=""
EXPECTED=()
SHOWN=0

section() { printf '\n=== %s ===\n' "$*"; }
say() { printf '%s\n' "$*"; }
records() { python3 "$SRC/scripts/demo-records.py" "$@"; }

stop_pid() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2> /dev/null || return 0
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2> /dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null || true
}

# The logs of the run outlive the host root.
keep_logs() {
    [ -n "$ROOT" ] && [ -d "$ROOT" ] || return 0
    rm -rf "$LOGS"
    mkdir -p "$LOGS"
    cp -a "$ROOT/var/log/zuv/." "$LOGS/" 2> /dev/null || true
    cp -a "$ROOT/simhost/zuv.out" "$RECORDS" "$LOGS/" 2> /dev/null || true
}

cleanup() {
    stop_pid "$ZUV_PID"
    stop_pid "$SIM_PID"
    wait 2> /dev/null || true
    keep_logs
    if [ -n "$ROOT" ] && [ -d "$ROOT" ]; then
        rm -rf "$ROOT"
        printf '\nThe daemon'"'"'s log of this run is kept in %s/:\n' "$LOGS"
        printf '  zuv.log and zuv-debug.log, its output in zuv.out, the TQV'"'"'s records in\n'
        printf '  records.jsonl.\n'
    fi
}
trap cleanup EXIT

# shellcheck source=scripts/deps.sh
source "$SRC/scripts/deps.sh"
ensure_packages cmake make g++ pkg-config libjsoncpp-dev python3

# ---- build what is missing ----
if [ ! -x "$BIN/daemon/zuv" ] || [ ! -x "$BIN/sim/tqv/zuvTqvSim" ]; then
    section "Building (build-demo/)"
    cmake -S "$SRC" -B "$BIN" -DZUV_BUILD_TESTS=OFF > /dev/null
fi
cmake --build "$BIN" -j"$(nproc)" > "$BIN/demo-build.log" 2>&1 || {
    cat "$BIN/demo-build.log"
    exit 1
}

# ---- a fresh host root ----
ROOT="$(mktemp -d "${TMPDIR:-/tmp}/zuvdemo.XXXXXX")"
cp -a "$SRC/sim/hosts/default/." "$ROOT/"
export ZUV_ROOT="$ROOT"
export PATH="$SRC/sim/bin:$SRC/tests/support/bin:$PATH"
export LD_LIBRARY_PATH="$BIN/sim/storelib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
RECORDS="$ROOT/simhost/tqv/records.jsonl"

expect_events() { EXPECTED+=("$@"); }

wait_for_event() {
    local id="$1" count="$2" timeout="$3"
    for _ in $(seq 1 $((timeout * 10))); do
        [ "$(records events "$RECORDS" "$id")" -ge "$count" ] && return 0
        sleep 0.1
    done
    say "(no event $(records name "$id") within $timeout s)"
    return 1
}

wait_for_inventories() {
    local count="$1" timeout="$2"
    for _ in $(seq 1 $((timeout * 10))); do
        [ "$(records inventories "$RECORDS")" -ge "$count" ] && return 0
        sleep 0.1
    done
    say "(no inventory number $count within $timeout s)"
    return 1
}

show_new() {
    local total
    total="$(records count "$RECORDS")"
    records show "$RECORDS" "$SHOWN" "$@" ${JSON:+"$JSON"}
    SHOWN="$total"
}

start_zuv() {
    "$BIN/daemon/zuv" >> "$ROOT/simhost/zuv.out" 2>&1 &
    ZUV_PID=$!
}

stop_zuv() {
    local status=0
    kill -TERM "$ZUV_PID"
    wait "$ZUV_PID" || status=$?
    say "zuv ended with status $status"
    ZUV_PID=""
}

# ---- the story ----
section "The TQV simulator and zuv start"
say "Host root $ROOT; zuv's configuration is etc/config/kvo/zuv/zuv.conf under it."
SIM_PID="$("$BIN/sim/tqv/zuvTqvSim" --root "$ROOT" --background)"
start_zuv
say "simulator pid $SIM_PID, zuv pid $ZUV_PID"
say "Waiting for the start-up event: zuv announces itself to the TQV before anything else."
expect_events 434
if ! wait_for_event 434 1 15; then
    say "zuv did not start; its output:"
    cat "$ROOT/simhost/zuv.out"
    exit 1
fi
show_new

section "The first inventory reaches the TQV"
say "Waiting for the first inventory: zuv asks the resource managers every second"
say "(InventoryQueryIntervalInSeconds) whether their records are ready, up to 9 times,"
say "and then sends what is ready."
wait_for_inventories 1 40 || true
show_new first

section "The host reports its boot: the last shutdown was graceful"
say "Waiting for the boot events: the host manager reads the boot history 10 s after the"
say "start, sends the shutdown event and the boot event, and its part of the inventory"
say "follows."
expect_events 359 356
if wait_for_event 356 1 30; then
    wait_for_inventories 2 10 || true
fi
show_new

section "An operator sends the generic test event (708) with zuvCli"
say "\$ zuvCli -t 708"
cli_status=0
"$BIN/cli/zuvCli" -t 708 || cli_status=$?
say "zuvCli exit status $cli_status"
expect_events 708
wait_for_event 708 1 10 || true
show_new

for step in "$SRC"/scripts/demo.d/*.sh; do
    [ -e "$step" ] || continue
    # shellcheck disable=SC1090
    source "$step"
done

section "zuv stops (SIGTERM)"
say "Waiting for the orderly stop: each service ends, then zuv sends its shutdown event."
expect_events 435
stop_zuv
show_new

section "Summary: what the TQV received"
records summary "$RECORDS" "$ROOT" "${EXPECTED[@]}"
