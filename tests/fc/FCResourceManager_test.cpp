/*
 * Runs FCResourceManager against a sysfs tree that FcRoot builds under a test directory, and
 * checks the records, JSON items, log lines and events that come out. A typical test adds hosts,
 * calls cacheBuild and reads the results; the hosts have to be in place first, since the build is
 * what scans them. Event tests run several builds on one manager, because a health event comes
 * from comparing a build with an earlier one. The last group covers shared state: the static
 * mlock, the static build flag and the port-state map behind waitOnPortState.
 */
#include "fc/FCResourceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "engine/zuvCommonTypes.h"
#include "foundation/zuvTestHook.h"
#include "tests/fc/fcSupport.h"
#include "tests/support/engineFakes.h"

namespace {

using fctest::ConvergedHost;
using fctest::FcRoot;
using fctest::NativeHost;

// Locations expected for the slot descriptions r001i05s02 and r001i05s04, which the FcRoot
// constructor lists for the native and the converged address.
const char* const kNativeLocation = "0002000105010005";
const char* const kConvergedLocation = "0004000105000005";
// The models of the fixtures' default subsystem ids, as the model table lists them.
const char* const kNativeModel = "LPe32002-M2 2-Port 32Gb Fibre Channel Adapter";
const char* const kConvergedModel =
    "8300 Series Dual Port 10GbE Converged Network Adapter (TCP/IP Networking)";

// The attribute keys become file names below scsi_host/host2, where the readers find serial,
// firmware and ROM version. World wide names and port state stay at the fixture's defaults.
NativeHost nativeHost2()
{
    NativeHost host{2, fctest::kNativeAddress};
    host.scsiAttributes = {
        {"serialnum", "FCSN0002"}, {"fw_version", "2.10.4"}, {"option_rom_version", "3.54"}};
    return host;
}

// One expected record, with the fields in the order in which expectRecord compares them.
struct Expected {
    const char* slot;
    const char* model;
    const char* serial;
    const char* part;
    const char* firmware;
    const char* rom;
    const char* wwpn;
    const char* wwnn;
    const char* description;
    ZUV_RESOURCE_STATE state;
    ZUV_RESOURCE_HEALTH health;
    const char* location;
};

// Uses EXPECT, not ASSERT, so that one wrong field does not hide the others. The callers set
// SCOPED_TRACE to the index, which tells the failing record.
void expectRecord(const Expected& e, const zuvFCDeviceInfo& r)
{
    EXPECT_EQ(e.slot, r.getzuvFCSlot());
    EXPECT_EQ(e.model, r.getzuvFCModel());
    EXPECT_EQ(e.serial, r.getzuvFCSerialNumber());
    EXPECT_EQ(e.part, r.getzuvFCPartNumber());
    EXPECT_EQ(e.firmware, r.getzuvFCFirmwareVersion());
    EXPECT_EQ(e.rom, r.getzuvFCRomVersion());
    EXPECT_EQ(e.wwpn, r.getzuvFCWWPN());
    EXPECT_EQ(e.wwnn, r.getzuvFCWWNN());
    EXPECT_EQ(e.description, r.getzuvFCDescription());
    EXPECT_EQ(e.state, r.getzuvFCStatus().getFCDeviceState());
    EXPECT_EQ(e.health, r.getzuvFCStatus().getFCDeviceHealth());
    EXPECT_EQ(e.location, r.getzuvFCOemPhyLoc().getFCPhysicalLocation());
}

// Two converged adapters and a native one in a single build. VPD gives the converged hosts their
// serial and firmware, sysfs attributes give the native host its own, and the port-state word
// decides state and health for all three.
TEST(FcDiscovery, ReadsNativeAndConvergedAdaptersInNameOrder)
{
    FcRoot root;
    root.addNativeHost(nativeHost2());
    ConvergedHost first{10, fctest::kConvergedAddress};
    // V3 and VA are both present and the record shows 5.1.2, so VA wins over V3. PN is present
    // too, yet the part number stays empty: it comes from the table of subsystem ids, not from the
    // VPD.
    first.vpd =
        fctest::vpd("Converged Network Adapter",
                    {{"PN", "CN1002"}, {"SN", "CNASN0010"}, {"V3", "4.0.0"}, {"VA", "5.1.2"}});
    root.addConvergedHost(first);
    // The fixture's slot list has no entry for 0000:5e:00.1, so this host gets the all-F location
    // although its sibling at 0000:5e:00.0 has a real one.
    ConvergedHost second{11, "0000:5e:00.1"};
    second.interface = "eth5";
    second.vlan = "eth5.200";
    // Ids of no model row but of a part-number row.
    second.subsystemVendor = "0xfc00";
    // Vendor in the low half and device in the high half make the key 0x0301fc00. It yields the
    // part number CN1002-0001 but the generic model.
    second.subsystemDevice = "0x0301";
    // Without VA the firmware version falls back to V3, here 4.0.1.
    second.vpd = fctest::vpd("Converged Network Adapter", {{"SN", "CNASN0011"}, {"V3", "4.0.1"}});
    second.nodeName = "0x20000000000000b2";
    second.portName = "0x20010000000000b2";
    second.portState = "Linkdown";
    root.addConvergedHost(second);
    // Has to follow the last addConvergedHost: the scan takes in the PCI devices linked at this
    // moment, and a converged adapter needs its network device in that tree.
    root.scanPciTree();

    FCResourceManager manager;
    manager.cacheBuild();

    std::vector<zuvFCDeviceInfo> records = manager.getFCInventory();
    // ASSERT ends the test on a wrong count, because the loop below runs over records and would
    // index past the end of expected.
    ASSERT_EQ(3u, records.size());
    // host10, host11, host2: names sort as text. The native host after the converged
    // ones is read from its own sysfs attributes and address.
    const Expected expected[] = {
        {"0", kConvergedModel, "CNASN0010", "", "5.1.2", "Not Available", "20:01:00:00:00:00:00:b1",
         "20:00:00:00:00:00:00:b1", "", ZUV_STATE_ONLINE, ZUV_HEALTH_OK, kConvergedLocation},
        {"0", "Generic FCHBA Model", "CNASN0011", "CN1002-0001", "4.0.1", "Not Available",
         "20:01:00:00:00:00:00:b2", "20:00:00:00:00:00:00:b2", "", ZUV_STATE_LINKDOWN,
         ZUV_HEALTH_CRITICAL, "FFFFFFFFFFFFFFFF"},
        {"02", kNativeModel, "FCSN0002", "", "2.10.4", "3.54", "10:00:00:00:00:00:00:a1",
         "20:00:00:00:00:00:00:a1", "PCI 0000:3b:00.0 r001i05s02", ZUV_STATE_ONLINE, ZUV_HEALTH_OK,
         kNativeLocation},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        expectRecord(expected[i], records[i]);
    }
    // hostNumbers follows the scan order, so a position is not a host number: position 0 holds
    // host 10 and position 2 holds host 2.
    EXPECT_EQ(10, manager.hostNumbers[0]);
    EXPECT_EQ(11, manager.hostNumbers[1]);
    EXPECT_EQ(2, manager.hostNumbers[2]);

    std::vector<Json::Value> items;
    EXPECT_EQ(0, manager.getInventoryJsonObject(items));
    ASSERT_EQ(3u, items.size());
    // JSON members are written in name order, which allows comparing the whole text. The slot is
    // part of the record but not of the item.
    EXPECT_EQ(std::string("{\"FirmwareVersion\":\"2.10.4\",\"Model\":\"") + kNativeModel +
                  "\",\"Oem\":{\"Description\":\"PCI 0000:3b:00.0 r001i05s02\","
                  "\"PhysicalLocation\":\"" +
                  kNativeLocation +
                  "\"},\"PartNumber\":\"\",\"RomVersion\":\"3.54\",\"SerialNumber\":"
                  "\"FCSN0002\",\"Status\":{\"Health\":\"OK\",\"State\":\"Online\"},\"WWNN\":"
                  "\"20:00:00:00:00:00:00:a1\",\"WWPN\":\"10:00:00:00:00:00:00:a1\"}",
              zuvWriteCompactJson(items[2]));
    EXPECT_EQ("Linkdown", items[1]["Status"]["State"].asString());
    EXPECT_EQ("Critical", items[1]["Status"]["Health"].asString());
    EXPECT_TRUE(manager.inventoryReady.load());
    // host11 is Critical from the start, but a first build has no earlier records to compare with
    // and so raises no event.
    EXPECT_TRUE(zuvtest::events().empty());
}

// Hosts 3 to 6 each lack something, and the build still records them with defaults in the gaps.
// scanPciTree is not called here, so the converged host finds no PCI device and gets neither model
// nor serial number.
TEST(FcDiscovery, UnreadableOrOddDataKeepsTheDefaults)
{
    FcRoot root;
    // No slot id, no attributes, ids of no known adapter, short and unprefixed names.
    NativeHost bare{3, fctest::kUnslottedAddress};
    bare.subsystemVendor.clear();
    bare.subsystemDevice.clear();
    // Names may be short or lack the 0x prefix: 0x1234 becomes 12:34 and abcdef becomes ab:cd:ef.
    bare.nodeName = "0x1234";
    bare.portName = "abcdef";
    // Lower case matches no port-state word, so both state and health become Unknown.
    bare.portState = "online";
    root.addNativeHost(bare);
    // Plain directories instead of links: no PCI address at all.
    root.root().mkdirs("/sys/class/scsi_host/host4");
    // Nothing is left after the prefix, so the record shows Not Available. The port name below
    // keeps its single digit and shows as 1.
    root.root().write("/sys/class/fc_host/host4/node_name", "0x\n");
    root.root().write("/sys/class/fc_host/host4/port_name", "0x1\n");
    // Below a network interface without a VLAN dot: a native adapter.
    root.root().mkdirs("/sys/devices/virtual/net/eth9/ctlr_0/host5/scsi_host/host5");
    root.root().mkdirs("/sys/devices/virtual/net/eth9/ctlr_0/host5/fc_host/host5");
    root.link("/sys/class/scsi_host/host5",
              "../../devices/virtual/net/eth9/ctlr_0/host5/scsi_host/host5");
    root.link("/sys/class/fc_host/host5",
              "../../devices/virtual/net/eth9/ctlr_0/host5/fc_host/host5");
    // A converged adapter whose network device is not in the PCI tree.
    ConvergedHost orphan{6, fctest::kUnslottedAddress};
    orphan.portState = "Online ";
    root.addConvergedHost(orphan);
    // Only one of the two scans lists these.
    root.root().mkdirs("/sys/class/fc_host/host7");
    root.root().mkdirs("/sys/class/scsi_host/host8");
    // Not a host entry.
    root.root().mkdirs("/sys/class/fc_host/hostX");
    root.root().mkdirs("/sys/class/scsi_host/hostX");

    FCResourceManager manager;
    manager.cacheBuild();
    std::vector<zuvFCDeviceInfo> records = manager.getFCInventory();
    // Left are host3, host4, host5 and host6: a host is recorded when both class directories list
    // it under a number.
    ASSERT_EQ(4u, records.size());
    const char* na = "Not Available";
    const Expected expected[] = {
        {"0", "Generic FCHBA Model", na, "", na, na, "ab:cd:ef", "12:34", "PCI 0000:af:00.0 ",
         ZUV_STATE_UNKNOWN, ZUV_HEALTH_UNKNOWN, "FFFFFFFFFFFFFFFF"},
        {"0", "Generic FCHBA Model", na, "", na, na, "1", na, "PCI NotAvailable ",
         ZUV_STATE_UNKNOWN, ZUV_HEALTH_UNKNOWN, "FFFFFFFFFFFFFFFF"},
        {"0", "Generic FCHBA Model", na, "", na, na, na, na, "PCI NotAvailable ", ZUV_STATE_UNKNOWN,
         ZUV_HEALTH_UNKNOWN, "FFFFFFFFFFFFFFFF"},
        {"0", "Generic FCHBA Model", na, "", na, na, "20:01:00:00:00:00:00:b1",
         "20:00:00:00:00:00:00:b1", "", ZUV_STATE_UNKNOWN, ZUV_HEALTH_UNKNOWN, "FFFFFFFFFFFFFFFF"},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        expectRecord(expected[i], records[i]);
    }
    // Both directories contain hostX, but it is logged once.
    EXPECT_EQ(1, root.countLogLines("Skipping hostX"));

    std::vector<Json::Value> items;
    manager.getInventoryJsonObject(items);
    ASSERT_EQ(4u, items.size());
    // This is host5, which has no attribute files, so the item shows the defaults. The blank after
    // NotAvailable stands before the slot text, which is empty here.
    EXPECT_EQ("{\"FirmwareVersion\":\"Not Available\",\"Model\":\"Generic FCHBA Model\",\"Oem\":{"
              "\"Description\":\"PCI NotAvailable \",\"PhysicalLocation\":\"FFFFFFFFFFFFFFFF\"},"
              "\"PartNumber\":\"\",\"RomVersion\":\"Not Available\",\"SerialNumber\":\"Not "
              "Available\",\"Status\":{\"Health\":\"Unknown\",\"State\":\"Unknown\"},\"WWNN\":"
              "\"Not Available\",\"WWPN\":\"Not Available\"}",
              zuvWriteCompactJson(items[2]));
}

// The model comes from the subsystem ids and the location from the PCI address, so neither depends
// on the VPD. Serial and firmware do, and fall back to Not Available when their keywords are
// missing or the VPD is empty.
TEST(FcDiscovery, ConvergedAdapterWithoutItsVpdKeywordsKeepsTheDefaults)
{
    FcRoot root;
    ConvergedHost partNumberOnly{10, fctest::kConvergedAddress};
    partNumberOnly.vpd = fctest::vpd("Converged Network Adapter", {{"PN", "CN1002"}});
    root.addConvergedHost(partNumberOnly);
    ConvergedHost noVpd{11, "0000:5e:00.1"};
    noVpd.interface = "eth5";
    noVpd.vlan = "eth5.200";
    // The port name is left at the fixture's default, which is why both rows below expect the same
    // WWPN ending in b1 while the node names differ.
    noVpd.nodeName = "0x20000000000000b2";
    root.addConvergedHost(noVpd); // an empty vpd file
    root.scanPciTree();

    FCResourceManager manager;
    manager.cacheBuild();
    std::vector<zuvFCDeviceInfo> records = manager.getFCInventory();
    ASSERT_EQ(2u, records.size());
    const char* na = "Not Available";
    const Expected expected[] = {
        {"0", kConvergedModel, na, "", na, na, "20:01:00:00:00:00:00:b1", "20:00:00:00:00:00:00:b1",
         "", ZUV_STATE_ONLINE, ZUV_HEALTH_OK, kConvergedLocation},
        {"0", kConvergedModel, na, "", na, na, "20:01:00:00:00:00:00:b1", "20:00:00:00:00:00:00:b2",
         "", ZUV_STATE_ONLINE, ZUV_HEALTH_OK, "FFFFFFFFFFFFFFFF"},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        expectRecord(expected[i], records[i]);
    }
}

// Creates four hosts more than the table holds, 260 for a table of 256. The first 256 in name
// order are recorded, and each of the other four gives one log line.
TEST(FcDiscovery, HostsBeyondTheHostTableAreSkipped)
{
    FcRoot root;
    const int hosts = FCResourceManager::kMaxHosts + 4;
    for (int n = 0; n < hosts; ++n) {
        // A plain directory in each class is enough for a host to be recorded; it needs neither
        // links nor attribute files.
        root.root().mkdirs("/sys/class/fc_host/host" + std::to_string(n));
        root.root().mkdirs("/sys/class/scsi_host/host" + std::to_string(n));
    }
    FCResourceManager manager;
    manager.cacheBuild();
    EXPECT_EQ(static_cast<size_t>(FCResourceManager::kMaxHosts), manager.getFCInventory().size());
    EXPECT_EQ(4, root.countLogLines("more than 256 Fibre Channel hosts"));
    // Every scanned position holds the number of the host recorded there.
    std::vector<int> numbers(manager.hostNumbers,
                             manager.hostNumbers + FCResourceManager::kMaxHosts);
    EXPECT_EQ(0, numbers[0]);
    EXPECT_EQ(1, numbers[1]);
    EXPECT_EQ(10, numbers[2]); // "host10" sorts before "host2"
    EXPECT_EQ(static_cast<size_t>(FCResourceManager::kMaxHosts), manager.portStateMap.size());
    // The count passed is ten above the table size, so it cannot be used as it is to index
    // hostNumbers. No port here has a state file, as at the time of the build, and the answer is
    // false.
    EXPECT_FALSE(manager.waitOnPortState(FCResourceManager::kMaxHosts + 10));
}

// Words have to match exactly: another case, a trailing blank or an empty text gives Unknown.
// Health is derived from the state alone.
TEST(FcReaders, PortStateWordsAndTheirHealth)
{
    FCResourceManager manager;
    const struct {
        const char* text;
        ZUV_RESOURCE_STATE state;
        ZUV_RESOURCE_HEALTH health;
    } cases[] = {
        {"Online", ZUV_STATE_ONLINE, ZUV_HEALTH_OK},
        {"Offline", ZUV_STATE_OFFLINE, ZUV_HEALTH_WARNING},
        {"Diagnostic Mode", ZUV_STATE_DIAGNOSTIC_MODE, ZUV_HEALTH_WARNING},
        {"Linkdown", ZUV_STATE_LINKDOWN, ZUV_HEALTH_CRITICAL},
        {"Loopback", ZUV_STATE_LOOPBACK, ZUV_HEALTH_WARNING},
        {"Bypassed", ZUV_STATE_BYPASSED, ZUV_HEALTH_WARNING},
        {"Error", ZUV_STATE_ERROR, ZUV_HEALTH_CRITICAL},
        {"online", ZUV_STATE_UNKNOWN, ZUV_HEALTH_UNKNOWN},
        {"Online ", ZUV_STATE_UNKNOWN, ZUV_HEALTH_UNKNOWN},
        {"", ZUV_STATE_UNKNOWN, ZUV_HEALTH_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // getState takes a char*, so it gets a writable copy. For the empty string &text[0] is
        // still valid and points at the terminator.
        std::string text = c.text;
        ZUV_RESOURCE_STATE state = manager.getState(&text[0]);
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.health, manager.getHealth(state));
    }
    EXPECT_EQ(ZUV_STATE_UNKNOWN, manager.getState(nullptr));
    // States that no port-state word gives have no health.
    for (int s : {2, 5, 9, 11, 16, 23, 24, 200})
        EXPECT_EQ(ZUV_HEALTH_UNKNOWN, manager.getHealth(static_cast<ZUV_RESOURCE_STATE>(s))) << s;
}

// A colon follows each pair as long as digits remain, at most seven times. Sixteen digits give
// eight pairs; of eighteen, the last four stay together as 1122; an odd digit ends up alone, as in
// 12:3. No colon trails, and the case of the letters is kept.
TEST(FcReaders, WorldWideNamesArePairedWithinTheirText)
{
    FCResourceManager manager;
    const struct {
        const char* digits;
        const char* text;
    } cases[] = {
        {"1000000000000011", "10:00:00:00:00:00:00:11"},
        {"ABCDEFabcdef0123", "AB:CD:EF:ab:cd:ef:01:23"},
        {"100000000000001122", "10:00:00:00:00:00:00:1122"},
        {"10000000000000", "10:00:00:00:00:00:00"},
        {"123", "12:3"},
        {"12", "12"},
        {"1", "1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        std::string digits = c.digits;
        EXPECT_EQ(c.text, manager.portWWNtoString(&digits[0]));
    }
}

TEST(FcReaders, AdapterTables)
{
    FCResourceManager manager;
    const struct {
        // The first row gives 0x10DF | 0xE312 << 16 = 0xE31210DF. With the vendor in the low 16
        // bits, swapping the two ids makes a different key.
        unsigned long key; // subsystem vendor | subsystem device << 16
        const char* model;
        int converged; // -1: left untouched
        const char* part;
    } cases[] = {
        {0x10DFul | (0xE312ul << 16), "LPe31004-M6 4-Port 16Gb Fibre Channel Adapter", 0, ""},
        {0x1077ul | (0x0243ul << 16),
         "8300 Series Single Port 10GbE Converged Network Adapter (TCP/IP Networking)", 1, ""},
        // Vendor and device swapped: no adapter.
        {0xE312ul | (0x10DFul << 16), "Generic FCHBA Model", -1, ""},
        {0xFFFFFFFFul, "Generic FCHBA Model", -1, ""},
        // The part-number rows are keyed independently of the model rows.
        {0xFC00ul | (0x0201ul << 16), "Generic FCHBA Model", -1, "FC3202-0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        char buffer[131];
        // The filler shows that the function writes a terminator: without one, EXPECT_STREQ would
        // run on into the x bytes behind the model.
        memset(buffer, 'x', sizeof(buffer));
        // Starting at -1 tells "set to 0" from "not set". For a key of no model row the caller's
        // value has to survive.
        int converged = -1;
        EXPECT_EQ(c.model, manager.getFcaHostCntlrModel(c.key, buffer, &converged));
        EXPECT_STREQ(c.model, buffer);
        EXPECT_EQ(c.converged, converged);
        // Both output pointers are optional, and the returned text is the same without them.
        EXPECT_EQ(c.model, manager.getFcaHostCntlrModel(c.key, nullptr, nullptr));
        EXPECT_EQ(c.part, manager.getFcaHostCntlrPartNumber(c.key));
    }
}

TEST(FcReaders, AttributesAreTriedInOrder)
{
    FcRoot root;
    const std::string host = "/sys/class/scsi_host/host1";
    root.root().write(host + "/fwrev", "7.1\nsecond line\n");
    root.root().write(host + "/firmware_version", "never read\n");
    root.root().write(host + "/serial_number", "SN-THIRD\n");
    root.root().write(host + "/optrom_bios_version", "1.02\n");
    FCResourceManager manager;
    // The readers take a char*, so the path is kept in a writable buffer with its own terminator.
    std::vector<char> path(host.begin(), host.end());
    path.push_back('\0');
    const struct {
        const char* what;
        char* (FCResourceManager::*reader)(char*);
        const char* text; // null: none
    } cases[] = {
        {"firmware", &FCResourceManager::getFcHBAFWVer, "7.1"},
        {"serial", &FCResourceManager::getFcHBASerialNum, "SN-THIRD"},
        {"rom", &FCResourceManager::getFcHBARomVer, "1.02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The parentheses are required, because a call binds tighter than the .* operator.
        char* text = (manager.*c.reader)(path.data());
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.text, text);
        // The text was allocated for the caller, who owns it and has to free it.
        free(text);
    }
    std::string missing = "/sys/class/scsi_host/host9";
    EXPECT_EQ(nullptr, manager.getFcHBAFWVer(&missing[0]));
    // A host path that leaves no room for a suffix in the path buffer is not read.
    std::string longPath = host + "/" + std::string(1010, 'a');
    EXPECT_EQ(nullptr, manager.getFcHBAFWVer(&longPath[0]));
    EXPECT_EQ(nullptr, manager.getFcHBARomVer(nullptr));
}

// ----------------------------------------------------------------- port events

TEST(FcEvents, HealthChangesRaisePortEvents)
{
    FcRoot root;
    NativeHost host = nativeHost2();
    // Ids of a part-number row, so that the event's part number shows.
    host.subsystemVendor = "0xfc00";
    host.subsystemDevice = "0x0201";
    root.addNativeHost(host);
    FCResourceManager manager;
    manager.cacheBuild();
    ASSERT_TRUE(zuvtest::events().empty());

    // The order of the rows matters: each build is compared with the one before, starting from the
    // Online state of the build above. Moving or dropping a row changes the transitions of those
    // that follow.
    const struct {
        const char* portState;
        int event; // 0: none
    } steps[] = {
        {"Offline", 385},       // OK -> Warning
        {"Loopback", 0},        // Warning -> Warning
        {"Bypassed", 0},        // Warning -> Warning
        {"Offline", 0},         // Warning -> Warning
        {"Linkdown", 386},      // Warning -> Critical
        {"Error", 0},           // Critical -> Critical
        {"Online", 384},        // Critical -> OK
        {"Bogus", 0},           // OK -> Unknown: no event for an unknown state
        {"Online", 384},        // Unknown -> OK
        {"Diagnostic Mode", 0}, // OK -> Warning, but no event for the state
        {"Error", 388},         // Warning -> Critical
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.portState);
        // Drops the events of earlier steps, so that the checks below see this build alone.
        zuvtest::clearEvents();
        root.setPortState(2, step.portState);
        // A build keeps the new health even when it sends no event. Bogus raises nothing, yet the
        // Online after it raises 384, which needs Unknown and not OK as the health on record.
        manager.cacheBuild();
        std::vector<zuvEvent> events = zuvtest::events();
        if (step.event == 0) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(1u, events.size());
        const zuvEvent& e = events[0];
        EXPECT_EQ(step.event, e.getEventID());
        // Linkdown (386) and Error (388), the two Critical states, give service events; 384 and
        // 385 do not.
        EXPECT_EQ(step.event == 386 || step.event == 388, e.getisServiceEvent());
        EXPECT_EQ("FCHBA", e.getModuleName());
        EXPECT_EQ("FC3202-0001", e.getPartNum());
        EXPECT_EQ(kNativeLocation, e.getPhyLoc());
        EXPECT_EQ("ZUV", e.getSource());
        // For 384 getDescription returns an empty string, so that step expects an empty EventInfo.
        EXPECT_EQ(manager.getDescription(step.event), e.getVariableData()["EventInfo"].asString());
    }

    // The payload carries the item without its status.
    zuvtest::clearEvents();
    // The last step left the port in Error, so this build goes from Critical to Warning and raises
    // event 385.
    root.setPortState(2, "Offline");
    manager.cacheBuild();
    ASSERT_EQ(1u, zuvtest::events().size());
    EXPECT_EQ(
        std::string("{\"Data\":{\"FirmwareVersion\":\"2.10.4\",\"Model\":\"Generic FCHBA "
                    "Model\",\"Oem\":{\"Description\":\"PCI 0000:3b:00.0 r001i05s02\","
                    "\"PhysicalLocation\":\"") +
            kNativeLocation +
            "\"},\"PartNumber\":\"FC3202-0001\",\"RomVersion\":\"3.54\",\"SerialNumber\":"
            "\"FCSN0002\",\"WWNN\":\"20:00:00:00:00:00:00:a1\",\"WWPN\":\"10:00:00:00:00:00:00:"
            "a1\"},\"EventInfo\":\"The Fibre Channel device port has gone offline. Refer to "
            "/var/log/messages for further details.\",\"Type\":\"FibreChannelDevice\"}",
        zuvWriteCompactJson(zuvtest::events()[0].getVariableData()));
}

// A port is recognised by its node name. An empty scan in between must not lose the health to
// compare with, or a port that returns in a worse state would go unreported.
TEST(FcEvents, PortsAreMatchedByNodeNameAcrossEmptyScans)
{
    FcRoot root;
    root.addNativeHost(nativeHost2());
    FCResourceManager manager;
    manager.cacheBuild();
    std::vector<Json::Value> items;
    manager.getInventoryJsonObject(items);
    ASSERT_EQ(1u, items.size());

    // An empty scan ends the build early: the items stay, the records go.
    std::filesystem::remove(root.root().at("/sys/class/fc_host/host2"));
    manager.cacheBuild();
    EXPECT_TRUE(manager.getFCInventory().empty());
    std::vector<Json::Value> kept;
    // The result is 0 although the items are old: no build is running, so they count as the
    // current copy.
    EXPECT_EQ(0, manager.getInventoryJsonObject(kept));
    EXPECT_EQ(items, kept);
    EXPECT_EQ(1, root.countLogLines("no FC HBA found!!!! Cache build terminating!!!"));

    // The port comes back offline: compared with the records of the last full build.
    root.link("/sys/class/fc_host/host2", std::string("../../devices/pci0000:3a/0000:3a:00.0/") +
                                              fctest::kNativeAddress + "/host2/fc_host/host2");
    root.setPortState(2, "Offline");
    // A new port, and one whose node name changed, have nothing to compare with.
    NativeHost added{3, fctest::kUnslottedAddress};
    // No earlier record has this node name, so the Error state raises no event. The single event
    // below belongs to host2.
    added.nodeName = "0x20000000000000c1";
    added.portState = "Error";
    root.addNativeHost(added);
    manager.cacheBuild();
    std::vector<zuvEvent> events = zuvtest::events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(385, events[0].getEventID());
    EXPECT_EQ("20:00:00:00:00:00:00:a1", events[0].getVariableData()["Data"]["WWNN"].asString());
}

// The event describes a fixed sample adapter, not host2, which is in the tree but has not been
// scanned. The location argument ends up both in the event and in its Data.
TEST(FcEvents, TestEventUsesTheSampleAdapter)
{
    FcRoot root;
    root.addNativeHost(nativeHost2());
    FCResourceManager manager;
    manager.generateTestEvent(388, "0123456789ABCDEF");
    std::vector<zuvEvent> events = zuvtest::events();
    ASSERT_EQ(1u, events.size());
    const zuvEvent& e = events[0];
    EXPECT_EQ(388, e.getEventID());
    EXPECT_TRUE(e.getisServiceEvent());
    EXPECT_EQ("0123456789ABCDEF", e.getPhyLoc());
    EXPECT_EQ("FCHBA", e.getModuleName());
    // The event's own part number differs from TP0001 in Data, so the two are filled separately.
    // The source ZUV-CLI also tells this event from those of a build, which carry ZUV.
    EXPECT_EQ("NOT AVAILABLE", e.getPartNum());
    EXPECT_EQ("ZUV-CLI", e.getSource());
    EXPECT_EQ("{\"Data\":{\"FirmwareVersion\":\"8.05.61 (d0d5)\",\"Model\":\"Sample Fibre "
              "Channel 16Gb 2-port HBA\",\"Oem\":{\"Description\":\"\",\"PhysicalLocation\":"
              "\"0123456789ABCDEF\"},\"PartNumber\":\"TP0001\",\"RomVersion\":\"3.54\","
              "\"SerialNumber\":\"TESTSN0001\",\"WWNN\":\"10:00:00:00:00:00:00:11\",\"WWPN\":"
              "\"10:00:00:00:00:00:00:10\"},\"EventInfo\":\"Injected Event\",\"Type\":"
              "\"FibreChannelDevice\"}",
              zuvWriteCompactJson(e.getVariableData()));
    // Sending a test event does not add the sample to the inventory.
    EXPECT_TRUE(manager.getFCInventory().empty());

    zuvtest::clearEvents();
    manager.generateTestEvent(384, "FFFFFFFFFFFFFFFF");
    ASSERT_EQ(1u, zuvtest::events().size());
    EXPECT_FALSE(zuvtest::events()[0].getisServiceEvent());
    // 384 has no text, and an id without a description gives the same empty string instead of
    // failing.
    EXPECT_EQ("", manager.getDescription(384));
    EXPECT_EQ("", manager.getDescription(999));
}

// ----------------------------------------------------------------- manager state

TEST(FcManager, ReadinessAndPushRequests)
{
    FcRoot root;
    FCResourceManager manager;
    // Before a build both calls return false, but 8 also leaves a push request for a later build
    // to answer, while 3 leaves none.
    EXPECT_FALSE(manager.isInventoryReady(3));
    EXPECT_FALSE(manager.pushWhenReady.load());
    EXPECT_FALSE(manager.isInventoryReady(8));
    EXPECT_TRUE(manager.pushWhenReady.load());

    // An empty scan makes the manager ready but sends nothing.
    manager.cacheBuild();
    EXPECT_TRUE(manager.inventoryReady.load());
    EXPECT_EQ(0, zuvtest::pushRequests());
    // The request has to outlast builds that find nothing; otherwise it would be lost before the
    // first host appears.
    EXPECT_TRUE(manager.pushWhenReady.load());

    // Fibre Channel hosts without SCSI hosts end early too.
    root.root().mkdirs("/sys/class/fc_host/host1");
    manager.cacheBuild();
    EXPECT_EQ(1, root.countLogLines("no scsi host found"));
    EXPECT_EQ(0, zuvtest::pushRequests());

    root.addNativeHost(nativeHost2());
    manager.cacheBuild();
    // The first build that reaches its end sends the push and clears the request with it.
    EXPECT_EQ(1, zuvtest::pushRequests());
    EXPECT_FALSE(manager.pushWhenReady.load());
    EXPECT_EQ(1, root.countLogLines("FCRM requesting cache push"));
    // Once the inventory is ready, 8 gets true and no new request is stored.
    EXPECT_TRUE(manager.isInventoryReady(8));
    EXPECT_FALSE(manager.pushWhenReady.load());
}

// A reader does not wait for a build. It returns 1 with the previous items while one is running,
// and 0 with the current items otherwise.
TEST(FcManager, ReadersDuringABuildGetThePreviousItems)
{
    FcRoot root;
    root.addNativeHost(nativeHost2());
    FCResourceManager manager;
    // Starts with one element, to show that a reader without a previous copy empties the caller's
    // vector.
    std::vector<Json::Value> items(1);
    // A build holds mlock on its own thread.
    auto whileLocked = [&](const std::function<void()>& read) {
        // The read needs a second thread, because the thread that owns a std::mutex must not try
        // to lock it again. The join happens with the lock held, so a reader that blocked on mlock
        // would hang the test.
        std::lock_guard<std::mutex> building(FCResourceManager::mlock);
        std::thread reader(read);
        reader.join();
    };
    whileLocked([&] {
        EXPECT_EQ(1, manager.getInventoryJsonObject(items));
        EXPECT_TRUE(items.empty());
        EXPECT_TRUE(manager.getFCInventory().empty());
    });
    manager.cacheBuild();
    std::vector<Json::Value> first;
    manager.getInventoryJsonObject(first);
    root.setPortState(2, "Offline");
    // After this build the Online items are the previous copy and the Offline ones the current, so
    // comparing with first shows which copy a reader got.
    manager.cacheBuild();

    // The flag alone, with mlock free, is enough to send readers to the previous copy. It is
    // static and shared by all managers, so it is set back below.
    FCResourceManager::_cacheBuildInProgress = true;
    EXPECT_EQ(1, manager.getInventoryJsonObject(items));
    EXPECT_EQ(first, items);
    // Records have no previous copy to fall back on, unlike the JSON items, so the result is empty
    // during a build.
    EXPECT_TRUE(manager.getFCInventory().empty());
    FCResourceManager::_cacheBuildInProgress = false;
    whileLocked([&] {
        EXPECT_EQ(1, manager.getInventoryJsonObject(items));
        EXPECT_EQ(first, items);
    });
    EXPECT_EQ(0, manager.getInventoryJsonObject(items));
    EXPECT_EQ("Offline", items[0]["Status"]["State"].asString());
    // Three JSON reads met a build: one before the first build, one with the flag set and one
    // under the lock. The getFCInventory calls add no such line.
    EXPECT_EQ(
        3, root.countLogLines("Cache build is in progress. Returning previous copy of inventory."));
}

// waitOnPortState(n) reads the port states of the hosts in the first n positions of hostNumbers
// and reports whether one differs from portStateMap. With n = 0 there is nothing to check and the
// answer is false.
TEST(FcManager, PortStateCheck)
{
    FcRoot root;
    root.addNativeHost(nativeHost2());
    FCResourceManager manager;
    // Nothing to compare with before a build.
    manager.hostNumbers[0] = 2;
    root.setPortState(2, "Offline");
    EXPECT_FALSE(manager.waitOnPortState(1));
    EXPECT_FALSE(manager.waitOnPortState(0));

    manager.cacheBuild();
    EXPECT_FALSE(manager.waitOnPortState(1));
    root.setPortState(2, "Online");
    EXPECT_TRUE(manager.waitOnPortState(1));
    EXPECT_EQ(ZUV_STATE_OFFLINE, manager.portStateMap[2]); // the check stores nothing
    // An empty text removes the file. A state that can't be read is logged and counts as a change
    // from the recorded one.
    root.setPortState(2, "");
    EXPECT_TRUE(manager.waitOnPortState(1));
    EXPECT_EQ(1,
              root.countLogLines("Unable to fetch state of /sys/class/fc_host/host2/port_state"));

    // A host the last build did not read is taken as "Unknown".
    root.setPortState(2, "Offline");
    manager.hostNumbers[0] = 42;
    EXPECT_FALSE(manager.waitOnPortState(1));
    // The check itself adds the entry for 42, so portStateMap can grow outside a build.
    EXPECT_EQ(1u, manager.portStateMap.count(42));
    // Host 43 has no recorded state either, but this file can be read, and Online differs from
    // Unknown.
    root.root().write("/sys/class/fc_host/host43/port_state", "Online\n");
    manager.hostNumbers[0] = 43;
    EXPECT_TRUE(manager.waitOnPortState(1));
}

// The check reads sysfs without mlock: readers in the meantime get the current items.
TEST(FcManager, ReadersDuringAPortCheckGetTheCurrentItems)
{
    FcRoot root;
    root.addNativeHost(nativeHost2());
    FCResourceManager manager;
    manager.cacheBuild();
    std::vector<Json::Value> built;
    ASSERT_EQ(0, manager.getInventoryJsonObject(built));
    ASSERT_EQ(1u, built.size());

    // A port state that is a FIFO holds the check in its read until the test writes.
    const std::string portState = root.root().at("/sys/class/fc_host/host2/port_state");
    // mkfifo fails if the name exists, so the regular file has to go first.
    std::filesystem::remove(portState);
    ASSERT_EQ(0, mkfifo(portState.c_str(), 0600));
    std::atomic<bool> changed{false};
    std::thread check([&] { changed = manager.waitOnPortState(1); });
    int writer = -1;
    // Opening a FIFO for writing with O_NONBLOCK fails until a reader has it open, so success
    // proves that the check thread has reached the file. Without the flag the open itself would
    // block.
    ASSERT_TRUE(zuvtest::waitFor(
        [&] { return (writer = open(portState.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 5000));

    std::vector<Json::Value> items;
    // The check is still waiting for data here. If it held mlock meanwhile, this call would return
    // 1.
    EXPECT_EQ(0, manager.getInventoryJsonObject(items));
    EXPECT_EQ(built, items);
    EXPECT_EQ(1u, manager.getFCInventory().size());
    EXPECT_EQ(0, root.countLogLines("Returning previous copy of inventory"));

    // "Offline" and the line break are 8 bytes. The close that follows gives the reader its end of
    // file, so the check can finish and be joined.
    ASSERT_EQ(8, write(writer, "Offline\n", 8));
    close(writer);
    check.join();
    EXPECT_TRUE(changed.load());
    EXPECT_EQ(ZUV_STATE_ONLINE, manager.portStateMap[2]);
}

// Covers three cases: no build yet, a build that found hosts but made no items, and a build with
// an item. The second makes isRunning check again before it gives up.
TEST(FcManager, IsRunning)
{
    FcRoot root;
    // The divisor is global and outlasts this test, so the last line sets it back to 1.
    zuvTestHook::setWaitDivisor(100);
    FCResourceManager manager;
    // Never built: true at once.
    EXPECT_TRUE(manager.isRunning());
    EXPECT_EQ(0, root.countLogLines("retryCount"));

    // Hosts found, but no item: three checks, then false.
    root.root().mkdirs("/sys/class/fc_host/host1");
    // host1 has no SCSI counterpart, so this build ends early and leaves the items empty.
    manager.cacheBuild();
    EXPECT_FALSE(manager.isRunning());
    // The retry counts 0, 1 and 2 each appear once, one line per check.
    for (int retry = 0; retry < 3; ++retry)
        EXPECT_EQ(1, root.countLogLines("_cacheBuildInProgress = 0,FCInventory.size() =0,"
                                        "retryCount = " +
                                        std::to_string(retry)));

    root.addNativeHost(nativeHost2());
    manager.cacheBuild();
    EXPECT_TRUE(manager.isRunning());
    zuvTestHook::setWaitDivisor(1);
}

// Both calls run on the test thread right after a build, and the log lines tell which way each one
// went.
TEST(FcManager, InitAndEntryGuardStartNoLoopAfterABuild)
{
    FcRoot root;
    root.addNativeHost(nativeHost2());
    FCResourceManager manager;
    manager.cacheBuild();
    // Records present: init returns without a loop.
    manager.init();
    EXPECT_EQ(1, root.countLogLines("Initializing FCRM"));
    EXPECT_EQ(0, root.countLogLines("Entry startInventory"));
    // A loop entered right after a build does not start.
    manager.startInventory();
    EXPECT_EQ(
        1, root.countLogLines("Cache was recently refreshed. skipping the current refresh cycle"));
    // The one line comes from the cacheBuild call above; a second would mean that startInventory
    // had built again.
    EXPECT_EQ(1, root.countLogLines("Building FC Cache"));
}

} // namespace
