#!/usr/bin/env bash
# Runs the daemon's main job on the simulated host: builds what is missing (in
# build-demo/), lays a fresh host root from sim/hosts/default in a temporary folder,
# starts the TQV simulator and zuv, prints the first inventory document that reaches
# the TQV, sends a test event with zuvCli, runs the steps in scripts/demo.d/, stops
# zuv with SIGTERM and shows its shutdown event, then stops everything and removes
# the root.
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
#   section TITLE                       prints a heading
#   record_count COMMAND                number of recorded transfers of COMMAND
#   wait_for_record COMMAND COUNT TIMEOUT
#                                       waits up to TIMEOUT seconds until COUNT
#                                       transfers of COMMAND are recorded; status 1
#                                       when they are not
#   print_records COMMAND [FROM]        prints the payloads of COMMAND's records,
#                                       from the FROM-th (1-based, default 1) on
#   wait_for_event ID TIMEOUT           waits until an event with "ID" ID is recorded
#   show_event ID                       prints the last recorded event with "ID" ID
#   show_inventory_member NAME          prints member NAME of "HostDataCollection"
#                                       in the last recorded "WriteInventory"
#   wait_for_inventory_member NAME TIMEOUT
#                                       waits for a "WriteInventory" carrying NAME
#   first_inventory_member NAME         prints NAME of the first such inventory
set -euo pipefail

SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$SRC/build-demo"
ROOT=""
ZUV_PID=""
SIM_PID=""

have_python() { command -v python3 > /dev/null 2>&1; }

section() { printf '\n=== %s ===\n' "$*"; }

stop_pid() {
    local pid="$1" i
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2> /dev/null || return 0
    for i in $(seq 1 150); do
        kill -0 "$pid" 2> /dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null || true
}

cleanup() {
    stop_pid "$ZUV_PID"
    stop_pid "$SIM_PID"
    wait 2> /dev/null || true
    if [ -n "$ROOT" ] && [ -d "$ROOT" ]; then
        rm -rf "$ROOT"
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

record_count() {
    [ -f "$RECORDS" ] || { echo 0; return; }
    grep -c "\"command\":\"$1\"" "$RECORDS" || true
}

wait_for_record() {
    local command="$1" count="$2" timeout="$3" i
    for i in $(seq 1 $((timeout * 10))); do
        [ "$(record_count "$command")" -ge "$count" ] && return 0
        sleep 0.1
    done
    echo "no $count \"$command\" transfer(s) within $timeout s" >&2
    return 1
}

# Prints the payloads of one command's records, from the FROM-th on.
print_records() {
    local command="$1" from="${2:-1}"
    [ -f "$RECORDS" ] || return 0
    if have_python; then
        python3 - "$RECORDS" "$command" "$from" << 'EOF'
import json, sys
path, command, start = sys.argv[1], sys.argv[2], int(sys.argv[3])
records = [json.loads(l) for l in open(path) if l.strip()]
records = [r for r in records if r.get("command") == command][start - 1:]
for r in records:
    try:
        print(json.dumps(json.loads(r["payload"]), indent=4, sort_keys=True))
    except ValueError:
        print(r["payload"])
EOF
    else
        grep "\"command\":\"$command\"" "$RECORDS" | tail -n +"$from"
    fi
}

event_lines() {
    grep '"command":"MPEventGen"' "$RECORDS" 2> /dev/null |
        grep -E '\\"ID\\":'"$1"'([^0-9]|$)' || true
}

wait_for_event() {
    local id="$1" timeout="$2" i
    for i in $(seq 1 $((timeout * 10))); do
        [ -n "$(event_lines "$id")" ] && return 0
        sleep 0.1
    done
    echo "no event $id within $timeout s" >&2
    return 1
}

show_event() {
    local line
    line="$(event_lines "$1" | tail -n 1)"
    [ -n "$line" ] || { echo "(no event $1 recorded)"; return 0; }
    if have_python; then
        printf '%s\n' "$line" | python3 -c '
import json, sys
r = json.loads(sys.stdin.read())
print(json.dumps(json.loads(r["payload"]), indent=4, sort_keys=True))'
    else
        printf '%s\n' "$line"
    fi
}

show_inventory_member() {
    local line
    line="$(grep '"command":"WriteInventory"' "$RECORDS" 2> /dev/null | tail -n 1)"
    [ -n "$line" ] || { echo "(no inventory recorded)"; return 0; }
    if have_python; then
        printf '%s\n' "$line" | python3 -c '
import json, sys
r = json.loads(sys.stdin.read())
doc = json.loads(r["payload"]).get("HostDataCollection", {})
name = sys.argv[1]
print(json.dumps(doc[name], indent=4, sort_keys=True) if name in doc else "(no member %s)" % name)' "$1"
    else
        printf '%s\n' "$line"
    fi
}

# Waits up to TIMEOUT seconds for a "WriteInventory" that carries member NAME.
wait_for_inventory_member() {
    local name="$1" timeout="$2" i
    have_python || return 0
    for i in $(seq 1 $((timeout * 10))); do
        python3 - "$RECORDS" "$name" << 'EOF_PY' && return 0
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line) if line.strip() else {}
    if r.get("command") == "WriteInventory" and \
            sys.argv[2] in json.loads(r["payload"]).get("HostDataCollection", {}):
        sys.exit(0)
sys.exit(1)
EOF_PY
        sleep 0.1
    done
    return 1
}

# Prints member NAME of the first "WriteInventory" that carries it.
first_inventory_member() {
    if have_python; then
        python3 - "$RECORDS" "$1" << 'EOF_PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line) if line.strip() else {}
    if r.get("command") == "WriteInventory":
        doc = json.loads(r["payload"]).get("HostDataCollection", {})
        if sys.argv[2] in doc:
            print(json.dumps(doc[sys.argv[2]], indent=4, sort_keys=True))
            break
else:
    print("(no inventory with member %s)" % sys.argv[2])
EOF_PY
    else
        show_inventory_member "$1"
    fi
}

# ---- start the simulator and the daemon ----
section "Starting the TQV simulator and zuv (host root $ROOT)"
SIM_PID="$("$BIN/sim/tqv/zuvTqvSim" --root "$ROOT" --background)"
"$BIN/daemon/zuv" > "$ROOT/simhost/zuv.out" 2>&1 &
ZUV_PID=$!
echo "simulator pid $SIM_PID, zuv pid $ZUV_PID"

wait_for_event 434 15
section "Start-up event 434 at the TQV"
show_event 434

wait_for_record WriteInventory 1 40
section "First inventory document (\"WriteInventory\")"
print_records WriteInventory 1 | head -n 400 || true

if [ -x "$BIN/cli/zuvCli" ]; then
    section "zuvCli -t 708"
    "$BIN/cli/zuvCli" -t 708 || true
    if wait_for_event 708 10; then
        section "Test event 708 at the TQV"
        show_event 708
    fi
fi

for step in "$SRC"/scripts/demo.d/*.sh; do
    [ -e "$step" ] || continue
    section "Step $(basename "$step")"
    # shellcheck disable=SC1090
    source "$step"
done

section "Stopping zuv with SIGTERM"
kill -TERM "$ZUV_PID"
wait "$ZUV_PID" && echo "zuv ended with status 0" || echo "zuv ended with status $?"
ZUV_PID=""
section "Shutdown event 435 at the TQV"
show_event 435
