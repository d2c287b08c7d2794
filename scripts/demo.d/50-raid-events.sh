# shellcheck shell=bash
# Sourced by scripts/demo.sh while zuv runs: the simulated vendor library fails the
# second drive of the RAID 1 volume, then brings it back. A control document is
# written aside and renamed into the library's control folder; the library's own
# thread applies it and raises the notifications.

raid_control() {
    local name="$1" body="$2" dir="$ROOT/simhost/storelib/control"
    mkdir -p "$dir"
    printf '%s\n' "$body" > "$dir/$name.tmp"
    mv "$dir/$name.tmp" "$dir/$name.json"
}

section "A drive of the RAID 1 volume fails (slot 1, serial WFK0A1C3)"
raid_control 50-fail '{"recipes": [{"name": "drive-failed", "ctrl": 0, "drive": 9},
                                    {"name": "volume-degraded", "ctrl": 0, "volume": 0}]}'
say "Waiting for the controller's notifications: the storage manager turns them into"
say "the drive's and the volume's events."
expect_events 538 681
wait_for_event 681 1 20 || true
show_new

section "The drive is back (slot 1, serial WFK0A1C3) and the volume optimal again"
raid_control 51-back '{"recipes": [{"name": "drive-online", "ctrl": 0, "drive": 9},
                                    {"name": "volume-optimal", "ctrl": 0, "volume": 0}]}'
say "Waiting for the controller's notifications."
expect_events 540 683
wait_for_event 683 1 20 || true
show_new
