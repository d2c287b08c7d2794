# Sourced by scripts/demo.sh while zuv runs: the host part ("Oem") of the first
# inventory that carries it, the boot events that reached the TQV, and a second start
# of zuv in the same boot, which sends no boot events again.

section "Host: \"Oem\" of the first inventory that carries it"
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
