# Sourced by scripts/demo.sh while zuv runs: the simulated vendor library fails the
# second drive of the RAID 1 volume (events 538 and 681), then brings it back (540
# and 683). A control document is written aside and renamed into the library's
# control folder; the library's own thread applies it and raises the notifications.

raid_control() {
    local name="$1" body="$2" dir="$ROOT/simhost/storelib/control"
    mkdir -p "$dir"
    printf '%s\n' "$body" > "$dir/$name.tmp"
    mv "$dir/$name.tmp" "$dir/$name.json"
}

section "RAID: drive 9 of the RAID 1 volume fails"
raid_control 50-fail '{"recipes": [{"name": "drive-failed", "ctrl": 0, "drive": 9},
                                    {"name": "volume-degraded", "ctrl": 0, "volume": 0}]}'
wait_for_event 538 20 && show_event 538
wait_for_event 681 20 && show_event 681

section "RAID: drive 9 is back"
raid_control 51-back '{"recipes": [{"name": "drive-online", "ctrl": 0, "drive": 9},
                                    {"name": "volume-optimal", "ctrl": 0, "volume": 0}]}'
wait_for_event 540 20 && show_event 540
wait_for_event 683 20 && show_event 683
