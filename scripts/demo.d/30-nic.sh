# Sourced by scripts/demo.sh while zuv runs: the Ethernet adapters of the first
# inventory, then vmnic1's link comes up on the simulated host and the Ethernet
# manager reports its return to health (event 680) after its next link poll or
# rebuild.

section "Ethernet: \"EthernetDevices\" of the first inventory"
wait_for_inventory_member EthernetDevices 30 || true
first_inventory_member EthernetDevices

section "Ethernet: vmnic1's link comes up"
(
    cd "$ROOT/simhost/localcli"
    sed -i 's/^\(vmnic1 .*  Up  *\)Down  *    0  Half  /\1Up           10000  Full  /' \
        network-nic-list.txt
    sed -i 's/Link Detected: false/Link Detected: true/; s/Link Status: Down/Link Status: Up/' \
        network-nic-get-vmnic1.txt
    grep '^vmnic1 ' network-nic-list.txt
)
wait_for_event 680 45 && show_event 680
