# Sourced by scripts/demo.sh while zuv runs: the host part ("Oem") of the first
# inventory that carries it, the boot events that reached the TQV, and a second start
# of zuv in the same boot, which sends no boot events again.

section "Host: \"Oem\" of the first inventory that carries it"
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
wait_for_inventory_member Oem 30 || true
first_inventory_member Oem

section "Host: boot and shutdown events at the TQV"
wait_for_event 356 20 || true
for id in 359 360 356; do
    [ -n "$(event_lines "$id")" ] && { echo "event $id:"; show_event "$id"; }
done

section "Host: a second start of zuv in the same boot"
boot_events() { echo $(( $(event_lines 356 | wc -l) + $(event_lines 359 | wc -l) + $(event_lines 360 | wc -l) )); }
before_boot=$(boot_events)
starts_before=$(event_lines 434 | wc -l)
kill -TERM "$ZUV_PID"
wait "$ZUV_PID" || true
"$BIN/daemon/zuv" >> "$ROOT/simhost/zuv.out" 2>&1 &
ZUV_PID=$!
for i in $(seq 1 150); do
    [ "$(event_lines 434 | wc -l)" -gt "$starts_before" ] && break
    sleep 0.1
done
wait_for_record WriteInventory "$(( $(record_count WriteInventory) + 1 ))" 40 || true
echo "zuv restarted (pid $ZUV_PID); boot and shutdown events before: $before_boot, now: $(boot_events)"
