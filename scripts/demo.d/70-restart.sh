# shellcheck shell=bash
# Sourced by scripts/demo.sh while zuv runs: zuv stops and starts again in the same
# boot of the host, which sends no boot events again.

section "zuv restarts in the same boot of the host: no boot events this time"
say "Waiting for the orderly stop: each service ends, then zuv sends its shutdown event."
expect_events 435 434
stop_zuv
show_new
inventories_before="$(records inventories "$RECORDS")"
start_zuv
say "zuv started again (pid $ZUV_PID). Waiting for its start-up event."
wait_for_event 434 2 15 || true
show_new
say "Waiting for this run's inventories: the first after the readiness checks, the one"
say "with the host part after the host manager's boot check, 10 s after the start."
wait_for_inventories "$((inventories_before + 2))" 40 || true
show_new
say "The host manager's verdict, from zuv's debug log:"
grep -h "Refrain from sending OS boot events\|Sending OS boot events" \
    "$ROOT/var/log/zuv/zuv-debug.log" | tail -n 1 || true
