# Sourced by scripts/demo.sh while zuv runs: the three storage arrays of the first
# inventory that carries them (the MegaRAID controller of the simulated host, its six
# drives and two volumes).

for member in StorageControllers Drives Volumes; do
    section "Storage: \"$member\" of the first inventory"
    wait_for_inventory_member "$member" 30 || true
    first_inventory_member "$member"
done
