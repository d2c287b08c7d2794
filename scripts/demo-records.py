#!/usr/bin/env python3
"""Reads the TQV simulator's record file for scripts/demo.sh.

  demo-records.py count RECORDS              number of transfers recorded so far
  demo-records.py events RECORDS ID          number of events with "ID" ID
  demo-records.py inventories RECORDS        number of inventory documents
  demo-records.py show RECORDS FROM [full]   the transfers from the FROM-th (0-based) on:
                                             each event with its id and name and its
                                             document; each inventory as one line of
                                             counts, or whole with "full"
  demo-records.py name ID                    the id and the name the system uses for it
  demo-records.py summary RECORDS ROOT ID... what the TQV received against what the demo
                                             expected (the host description under ROOT
                                             and the event ids in order); status 1 when
                                             they differ
"""
import json
import os
import sys

EVENT_NAMES = {
    356: "OS boot",
    359: "last shutdown graceful",
    360: "last shutdown critical",
    384: "Fibre Channel port event",
    385: "Fibre Channel port event",
    386: "Fibre Channel port event",
    388: "Fibre Channel port event",
    397: "controller health back to OK",
    398: "controller failed",
    434: "daemon start-up",
    435: "daemon shutdown",
    538: "drive failed or offline",
    539: "drive predictive failure",
    540: "drive running again",
    678: "errors detected on the adapter",
    680: "adapter health back to OK",
    681: "logical drive degraded, offline or failed",
    683: "logical drive optimal again",
    708: "generic test event",
}

INVENTORY_PARTS = [
    ("StorageControllers", "controllers"),
    ("Drives", "drives"),
    ("Volumes", "volumes"),
    ("EthernetDevices", "Ethernet adapters"),
]


def event_name(event_id):
    return "%s %s" % (event_id, EVENT_NAMES.get(event_id, "(no name)"))


def records(path):
    if not os.path.exists(path):
        return []
    out = []
    with open(path) as f:
        for line in f:
            if line.strip():
                try:
                    out.append(json.loads(line))
                except ValueError:
                    pass
    return out


def payload(record):
    try:
        return json.loads(record.get("payload", ""))
    except ValueError:
        return None


def event_id(record):
    doc = payload(record)
    if isinstance(doc, dict) and isinstance(doc.get("ID"), int):
        return doc["ID"]
    return -1


def events(recs):
    return [event_id(r) for r in recs if r.get("command") == "MPEventGen"]


def inventories(recs):
    out = []
    for r in recs:
        if r.get("command") == "WriteInventory":
            doc = payload(r)
            if isinstance(doc, dict):
                out.append(doc.get("HostDataCollection", {}))
    return out


def inventory_counts(collection):
    return {key: len(collection.get(key, [])) for key, _ in INVENTORY_PARTS}


def inventory_line(collection):
    counts = inventory_counts(collection)
    host = collection.get("Oem", {}).get("HostOSInfo", {}).get("HostName")
    parts = ["%s %d" % (label, counts[key]) for key, label in INVENTORY_PARTS]
    parts.append("host %s" % host if host else "no host part yet")
    return "inventory: " + ", ".join(parts)


def comparable(value):
    """A member of an inventory without the time stamp of its collection."""
    if isinstance(value, dict):
        value = dict(value)
        info = value.get("CollectionInfo")
        if isinstance(info, dict):
            value["CollectionInfo"] = {k: v for k, v in info.items() if k != "LastCollection"}
    return value


def show(recs, start, full):
    shown = 0
    collections = inventories(recs[:start])
    previous = collections[-1] if collections else {}
    for r in recs[start:]:
        command = r.get("command", "?")
        if command == "MPEventGen":
            print("-> event %s" % event_name(event_id(r)))
            doc = payload(r)
            print(json.dumps(doc, indent=4, sort_keys=True) if doc is not None
                  else r.get("payload", ""))
        elif command == "WriteInventory":
            doc = payload(r)
            collection = doc.get("HostDataCollection", {}) if isinstance(doc, dict) else {}
            print("-> " + inventory_line(collection))
            if full:
                print(json.dumps(doc, indent=4, sort_keys=True))
            else:
                # Only what the inventories shown before did not carry.
                for key in sorted(collection):
                    if comparable(collection[key]) != comparable(previous.get(key)):
                        print("   new or changed: \"%s\"" % key)
                        print(json.dumps(collection[key], indent=4, sort_keys=True))
            previous = collection
        else:
            print("-> %s transfer" % command)
        shown += 1
    if shown == 0:
        print("(nothing new reached the TQV)")


def expected_inventory(root):
    counts = {key: 0 for key, _ in INVENTORY_PARTS}
    with open(os.path.join(root, "simhost/storelib/host.json")) as f:
        host = json.load(f)
    for controller in host.get("controllers", []):
        counts["StorageControllers"] += 1
        counts["Drives"] += len(controller.get("drives", []))
        counts["Volumes"] += len(controller.get("volumes", []))
    with open(os.path.join(root, "simhost/localcli/network-nic-list.txt")) as f:
        counts["EthernetDevices"] = sum(1 for line in f if line.startswith("vmnic"))
    return counts


def summary(recs, root, expected_ids):
    differs = False
    row = "%-36s %-48s %s%s"
    print(row % ("", "expected", "received by the TQV", ""))
    collections = inventories(recs)
    received = inventory_counts(collections[-1]) if collections else None
    expected = expected_inventory(root)
    for key, label in INVENTORY_PARTS:
        got = "(no inventory)" if received is None else str(received[key])
        mark = ""
        if received is None or received[key] != expected[key]:
            differs = True
            mark = "   <- differs"
        print(row % (label + " (last inventory)", expected[key], got, mark))
    got_ids = events(recs)
    print("events, in order:")
    for i in range(max(len(expected_ids), len(got_ids))):
        want = event_name(expected_ids[i]) if i < len(expected_ids) else "(none)"
        got = event_name(got_ids[i]) if i < len(got_ids) else "(none)"
        mark = ""
        if i >= len(expected_ids) or i >= len(got_ids) or expected_ids[i] != got_ids[i]:
            differs = True
            mark = "   <- differs"
        print(row % ("  event %d" % (i + 1), want, got, mark))
    print()
    print("Something differs from what the demo expected." if differs else "All as expected.")
    return 1 if differs else 0


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    command = argv[1]
    if command == "name":
        print(event_name(int(argv[2])))
        return 0
    recs = records(argv[2])
    if command == "count":
        print(len(recs))
    elif command == "events":
        print(events(recs).count(int(argv[3])))
    elif command == "inventories":
        print(len(inventories(recs)))
    elif command == "show":
        show(recs, int(argv[3]), len(argv) > 4 and argv[4] == "full")
    elif command == "summary":
        return summary(recs, argv[3], [int(a) for a in argv[4:]])
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
