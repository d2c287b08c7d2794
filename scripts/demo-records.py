#!/usr/bin/env python3
"""Reads the TQV simulator's record file for scripts/demo.sh.

  demo-records.py count RECORDS              number of transfers recorded so far
  demo-records.py events RECORDS ID          number of events with "ID" ID
  demo-records.py inventories RECORDS        number of inventory documents
  demo-records.py show RECORDS FROM [first] [json]
                                             the transfers from the FROM-th (0-based) on:
                                             each event as one line (id, name, what it
                                             says); each inventory as one line of counts,
                                             with "first" also a table of its items, else
                                             the parts that changed. With "json" the
                                             documents as JSON: events whole, an inventory
                                             whole with "first", else its changed parts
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


NO_LOCATION = ("", "FFFFFFFFFFFFFFFF", "Not Applicable", "Not Available", "NotApplicable",
               "NotAvailable")


def event_line(doc):
    """One event: its id and name, then what it says, where it is, or which device."""
    line = "-> event " + event_name(doc.get("ID", -1))
    data = doc.get("VariableData")
    data = data if isinstance(data, dict) else {}
    info = data.get("EventInfo")
    device = data.get("Data", {}).get("Oem", {}).get("DeviceName") \
        if isinstance(data.get("Data"), dict) else None
    location = doc.get("PhysicalLocation", "")
    if isinstance(info, str) and info:
        line += ": " + info
    elif location not in NO_LOCATION:
        line += " at " + str(location)
    if isinstance(device, str) and device:
        line += " (%s)" % device
    return line


def state(item):
    status = item.get("Status", {})
    return "%s/%s" % (status.get("State", "?"), status.get("Health", "?"))


def cut(text, width):
    text = str(text)
    return text if len(text) <= width else text[:width - 3] + "..."


def inventory_table(collection):
    """The items of an inventory in a few short rows per kind."""
    tables = [
        ("StorageControllers", ("controller", "serial", "state", "model"),
         lambda c: (c.get("SerialNumber", ""), state(c), cut(c.get("Model", ""), 40))),
        ("Volumes", ("volume", "type", "state", "drives"),
         lambda v: (v.get("VolumeType", ""), state(v), ", ".join(map(str, v.get("Drives", []))))),
        ("Drives", ("drive", "slot", "serial", "state"),
         lambda d: (d.get("Oem", {}).get("Slot", "?"), d.get("SerialNumber", ""), state(d))),
        ("EthernetDevices", ("adapter", "name", "state", "speed"),
         lambda a: (a.get("Oem", {}).get("DeviceName", ""), state(a),
                    "%s Mb/s" % a.get("SpeedMbps", "?"))),
    ]
    for key, head, row in tables:
        items = [i for i in collection.get(key, []) if isinstance(i, dict)]
        if not items:
            continue
        rows = [row(i) for i in items]
        widths = [max(len(str(r[k])) for r in rows + [head[1:]]) for k in range(len(head) - 1)]
        for first, cells in [(head[0], head[1:])] + [("", r) for r in rows]:
            text = "  ".join("%-*s" % (w, str(v)) for w, v in zip(widths, cells))
            print(("   %-11s" % first + text).rstrip())


def show(recs, start, first, as_json):
    shown = 0
    collections = inventories(recs[:start])
    previous = collections[-1] if collections else {}
    for r in recs[start:]:
        command = r.get("command", "?")
        if command == "MPEventGen":
            doc = payload(r)
            if not as_json:
                print(event_line(doc) if isinstance(doc, dict)
                      else "-> event: " + r.get("payload", ""))
            else:
                print("-> event %s" % event_name(event_id(r)))
                print(json.dumps(doc, indent=4, sort_keys=True) if doc is not None
                      else r.get("payload", ""))
        elif command == "WriteInventory":
            doc = payload(r)
            collection = doc.get("HostDataCollection", {}) if isinstance(doc, dict) else {}
            # Only what the inventories shown before did not carry.
            changed = [key for key in sorted(collection)
                       if comparable(collection[key]) != comparable(previous.get(key))]
            line = "-> " + inventory_line(collection)
            if as_json and first:
                print(line)
                print(json.dumps(doc, indent=4, sort_keys=True))
            elif as_json:
                print(line)
                for key in changed:
                    print("   new or changed: \"%s\"" % key)
                    print(json.dumps(collection[key], indent=4, sort_keys=True))
            elif first:
                print(line)
                inventory_table(collection)
            else:
                print(line + ("; new or changed: " + ", ".join(changed) if changed
                              else "; nothing changed"))
            previous = collection
            first = False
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
        show(recs, int(argv[3]), "first" in argv[4:], "json" in argv[4:])
    elif command == "summary":
        return summary(recs, argv[3], [int(a) for a in argv[4:]])
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
