# shellcheck shell=bash
# Sourced by scripts/demo.sh while zuv runs: vmnic1's link comes up on the simulated
# host, and the Ethernet manager reports the adapter's return to health.

section "Ethernet adapter vmnic1's link comes up"
(
    cd "$ROOT/simhost/localcli" || exit 1
    sed -i 's/^\(vmnic1 .*  Up  *\)Down  *    0  Half  /\1Up           10000  Full  /' \
        network-nic-list.txt
    sed -i 's/Link Detected: false/Link Detected: true/; s/Link Status: Down/Link Status: Up/' \
        network-nic-get-vmnic1.txt
    grep '^vmnic1 ' network-nic-list.txt
)
say "Waiting up to 45 s: the Ethernet manager sees the link at its next link poll or"
say "rebuild of the adapter list (about every 30 s)."
expect_events 680
wait_for_event 680 1 45 || true
show_new
