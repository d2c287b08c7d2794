// The generic controller on a fixture sysfs tree: port and controller status, the
// controller events, poll, removal and addition, the drive status check and the drive
// discovery, with the disks' descriptor queries scripted.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zuvUtils.h"
#include "hwaccess/zuvPhyLoc.h"
#include "storage/SASResourceManager.h"
#include "storage/zuvStorageController.h"
#include "tests/storage/genericHost.h"
#include "tests/storage/storageFakes.h"
#include "tests/support/logSink.h"

namespace {

using storagetest::DriveReplies;
using storagetest::EventRecorder;
using storagetest::GenericHost;
using storagetest::ScriptedDisks;

constexpr const char* kPci = "0000:00:17.0";
constexpr uint32_t kChipsetRaid = 0x28268086; // a row of the supported-controller table
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";
constexpr const char* kPortsLostText =
    "At least three ports of the Intel SATA RAID controller have gone offline or will be "
    "removed from the system, or have been in recovery state for >= 60 seconds.";

// Seconds shown to the code under test. The value is process-wide and is not reset between tests,
// so tests reckon from its current value instead of from 1000000.
time_t g_now = 1000000;
// Has the signature of time(), so either can be assigned to zuvUtils::timeReader; like time(), it
// also stores the value through a pointer that is not null.
time_t fixedClock(time_t* out)
{
    if (out != nullptr)
        *out = g_now;
    return g_now;
}

// The controller base with its state in reach. A slotted one puts each drive in the
// slot of its target number, as a controller that knows its bays would.
class Generic : public zuvStorageController {
public:
    // Fills in the identity fields that discovery reads, directly and without any PCI scan.
    // Passing another function or chipset gives a controller outside the slot map or the model
    // table.
    explicit Generic(const std::string& pci = kPci, uint32_t chipset = kChipsetRaid)
    {
        pciLocation = pci;
        chipsetID = chipset;
        boardID = 0;
    }
    zuvStorageControllerInfo& record() { return currentInventory; }
    zuvStorageControllerInfo& previousRecord() { return previousInventory; }
    std::vector<zuvDiskInfo>& drives() { return currentPhysicalDrives; }
    std::vector<zuvDiskInfo>& previousDrives() { return previousPhysicalDrives; }
    uint32_t& flags() { return controllerFlags; }

    // The slot is the third field of "H:C:T:L": for "0:0:2:0" the text after the second colon is
    // "2:0", and stoi stops at the next colon, giving 2. The link must hold two colons and a
    // number after them. Without slotted the base decides, which in these tests leaves slot -1 and
    // no location.
    int discoverPhysicalDiskSlotNumber(zuvDiskInfo& d) override
    {
        if (!slotted)
            return zuvStorageController::discoverPhysicalDiskSlotNumber(d);
        std::string link = d.getOSSCSILink();
        size_t first = link.find(':'), second = link.find(':', first + 1);
        d.setSlot(std::stoi(link.substr(second + 1)));
        return 0;
    }
    bool slotted = false;
};

// Gives the port states in port order as plain ints, so that a whole controller can be compared
// with one vector. It works on a copy, so the caller's record stays as it is.
std::vector<int> states(const zuvStorageControllerInfo& record)
{
    zuvStorageControllerInfo copy = record;
    std::vector<int> result;
    for (auto& port : copy.getControllerPortVector())
        result.push_back(port.getState());
    return result;
}

class GenericController : public ::testing::Test {
protected:
    void SetUp() override { zuvUtils::timeReader = fixedClock; }
    void TearDown() override
    {
        // The reader is a process-wide hook, so the real clock has to come back before tests
        // outside this fixture run.
        zuvUtils::timeReader = time;
        if (HasFailure())
            printf("--- debug log since the test began\n%s\n", log.debugSince(logStart).c_str());
    }

    // Hosts 0 .. n-1 of the controller, each under its own ATA port, in these states.
    void hosts(Generic& c, const std::vector<std::string>& stateTexts)
    {
        // Host i sits under folder "ata(i+1)", so host 0 is under ata1. setHostState() rebuilds
        // the same path, and the two must change together. An empty state text leaves the host
        // without a state attribute.
        for (size_t i = 0; i < stateTexts.size(); i++) {
            host.addHost(static_cast<int>(i), kPci, "ata" + std::to_string(i + 1), stateTexts[i]);
            std::string path = host.hostPath(static_cast<int>(i));
            c.addPort(path);
        }
    }
    // Works for hosts laid out by hosts(): number 2 writes ".../ata3/host2/scsi_host/host2/state".
    // Tests that add hosts with an empty port name have no ata folder in the path and write the
    // file themselves. Writing to a host that had no state attribute creates one.
    void setHostState(int number, const std::string& text)
    {
        host.root().write("/sys/devices/pci0000:00/" + std::string(kPci) + "/ata" +
                              std::to_string(number + 1) + "/host" + std::to_string(number) +
                              "/scsi_host/host" + std::to_string(number) + "/state",
                          text + "\n");
    }
    std::string debugSinceStart() const { return log.debugSince(logStart); }
    std::string mainLog() const { return log.mainLog(); }

    // The process log comes first: its root must not be the one the test lays out.
    zuvtest::ProcessLog& log = zuvtest::ProcessLog::get();
    // Initialised from log, so it must stay declared after it. The log is shared by the whole
    // process, and this offset cuts off what earlier tests wrote.
    size_t logStart = log.debugLog().size();
    GenericHost host;
    EventRecorder recorder;
};

// ---------------------------------------------------------------- port status

TEST_F(GenericController, PortStatusFollowsTheStateTextAndTheRecoveryTimer)
{
    Generic c;
    host.addHost(2, kPci, "ata3", "running");
    const time_t t = g_now;
    // The rows form one sequence and depend on their order. The first "Recovery" stamps t but
    // still reports Running; at t + 59 the 60 seconds are not over, at t + 60 they are, and the
    // port turns to Recovery with a Warning. "RUNNING" clears the stamp, so the recovery at t + 70
    // starts a new count. The rows also mix upper and lower case, since the state text is matched
    // without regard to it.
    const struct {
        const char* text; // nullptr: no state attribute
        time_t now;
        ZUV_RESOURCE_STATE state;
        ZUV_RESOURCE_HEALTH health;
        // Expected recovery stamp after the step; 0 means that no recovery is being timed. A
        // missing attribute keeps the running stamp, while "Linkdown" and an unknown text reset
        // it.
        long stamp;
    } steps[] = {
        {"running", t, ZUV_STATE_RUNNING, ZUV_HEALTH_OK, 0},
        {"Created", t, ZUV_STATE_CREATED, ZUV_HEALTH_OK, 0},
        {"Recovery", t, ZUV_STATE_RUNNING, ZUV_HEALTH_OK, t},
        {"recovery", t + 59, ZUV_STATE_RUNNING, ZUV_HEALTH_OK, t},
        {"Recovery", t + 60, ZUV_STATE_RECOVERY, ZUV_HEALTH_WARNING, t},
        {"RUNNING", t + 61, ZUV_STATE_RUNNING, ZUV_HEALTH_OK, 0},
        {"Recovery", t + 70, ZUV_STATE_RUNNING, ZUV_HEALTH_OK, t + 70},
        {nullptr, t + 80, ZUV_STATE_OFFLINE, ZUV_HEALTH_CRITICAL, t + 70}, // stamp kept
        {"Linkdown", t + 90, ZUV_STATE_LINKDOWN, ZUV_HEALTH_CRITICAL, 0},
        {"blocked by driver", t + 90, ZUV_STATE_UNKNOWN, ZUV_HEALTH_CRITICAL, 0},
    };
    // One port object goes through all steps, because the recovery stamp is carried in it. A new
    // object per step would restart the timer and never reach 60 seconds.
    zuvStorageControllerPortInfo port;
    port.setOSInstanceName(host.hostPath(2));
    const std::string stateFile =
        "/sys/devices/pci0000:00/0000:00:17.0/ata3/host2/scsi_host/host2/state";
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text ? s.text : "(no state attribute)");
        if (s.text)
            host.root().write(stateFile, std::string(s.text) + "\n");
        else
            unlink(host.root().at(stateFile).c_str());
        // The clock has to be set before the call, which compares it with the stamp left by an
        // earlier step.
        g_now = s.now;
        EXPECT_EQ(0, c.discoverControllerPortStatus(port));
        EXPECT_EQ(s.state, port.getState());
        EXPECT_EQ(s.health, port.getHealth());
        EXPECT_EQ(s.stamp, port.getLastRecoveryTimestamp());
    }
    std::string debug = debugSinceStart();
    EXPECT_NE(std::string::npos,
              debug.find("Controller port [/sys/class/scsi_host/host2] went into recovery mode."));
    EXPECT_NE(std::string::npos, debug.find("Controller port [/sys/class/scsi_host/host2] in "
                                            "recovery mode for atleast 60 seconds."));
}

TEST_F(GenericController, ControllerStatusFromItsPorts)
{
    using S = ZUV_RESOURCE_STATE;
    const S run = ZUV_STATE_RUNNING, rec = ZUV_STATE_RECOVERY, off = ZUV_STATE_OFFLINE,
            failed = ZUV_STATE_FAILED, down = ZUV_STATE_LINKDOWN;
    // Two rules show here. Health turns Critical at three affected ports, or at all but one of a
    // smaller set: one port of four is a Warning, one of two is Critical. A down port outranks
    // recovery: four recovering ports beside one offline port of six give Degraded, and the
    // Warning comes from the single down port. With all ports down, the state is Offline if all
    // are offline and Failed if other down states are among them.
    const struct {
        const char* what;
        std::vector<S> ports;
        ZUV_RESOURCE_STATE state;
        ZUV_RESOURCE_HEALTH health;
    } cases[] = {
        {"no ports", {}, ZUV_STATE_RUNNING, ZUV_HEALTH_OK},
        {"all online", {run, ZUV_STATE_CREATED, run, run}, ZUV_STATE_RUNNING, ZUV_HEALTH_OK},
        {"one in recovery", {run, run, run, rec}, ZUV_STATE_RECOVERING, ZUV_HEALTH_WARNING},
        {"three in recovery", {run, rec, rec, rec}, ZUV_STATE_RECOVERING, ZUV_HEALTH_CRITICAL},
        {"two ports, one in recovery", {run, rec}, ZUV_STATE_RECOVERING, ZUV_HEALTH_CRITICAL},
        {"one offline", {off, run, run, run}, ZUV_STATE_DEGRADED, ZUV_HEALTH_WARNING},
        {"three down", {off, failed, off, run}, ZUV_STATE_DEGRADED, ZUV_HEALTH_CRITICAL},
        {"all offline", {off, off, off, off}, ZUV_STATE_OFFLINE, ZUV_HEALTH_CRITICAL},
        {"all failed", {failed, down, failed, down}, ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL},
        {"offline and linkdown", {off, off, down, down}, ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL},
        {"recovery beside a down port",
         {rec, rec, rec, rec, off, run},
         ZUV_STATE_DEGRADED,
         ZUV_HEALTH_WARNING},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A new controller for each case, since ports are appended to its record and would
        // otherwise add up over the cases.
        Generic c;
        for (S s : k.ports) {
            zuvStorageControllerPortInfo port;
            port.setState(s);
            c.record().addControllerPort(port);
        }
        // Start values that differ from the Running and OK expected of a controller without ports,
        // so a call that left its outputs unset would be noticed.
        ZUV_RESOURCE_STATE state = ZUV_STATE_DEGRADED;
        ZUV_RESOURCE_HEALTH health = ZUV_HEALTH_WARNING;
        EXPECT_EQ(0, c.computeControllerStatus(state, health));
        EXPECT_EQ(k.state, state);
        EXPECT_EQ(k.health, health);
    }
}

// ---------------------------------------------------------- controller discovery

TEST_F(GenericController, DiscoveryBuildsTheRecordAndItsPorts)
{
    // The slot map must be loaded before the discovery. Its text "r1i5s3" is split into rack, IRU
    // and slot style fields 1, 5 and 3, which the expected location below is built from.
    host.slotMap(kPci, "r1i5s3");
    Generic c;
    hosts(c, {"running", ""}); // the second host has no state attribute
    const std::string host0 = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/scsi_host/host0";
    // These attributes exist under host 0 alone, so the controller's firmware version and serial
    // number can have come from its first port. The line breaks in the files must not reach the
    // record.
    host.root().write(host0 + "/firmware_revision", "5.0.0.1139\n");
    host.root().write(host0 + "/board_tracer", "BT-42\n");

    zuvStorageControllerInfo out;
    EXPECT_EQ(0, c.discoverInventory(out));
    EXPECT_EQ("Intel C600/X79 series chipset SATA RAID Controller", out.getModel());
    EXPECT_EQ("5.0.0.1139", out.getFirmwareVersion());
    EXPECT_EQ("BT-42", out.getSerialNumber());
    EXPECT_EQ("SAS/SATA", out.getProtocol());
    EXPECT_EQ(kChipsetRaid, out.getChipsetID());
    EXPECT_EQ(zuvPhyLoc::getPhyLoc({"1", "5", "3"}, pcie_slot, "NA"), out.getPhysicalLocation());
    EXPECT_EQ("PCI 0000:00:17.0 r1i5s3", out.getDescription());
    ASSERT_EQ(2u, out.getControllerPortListSize());
    zuvStorageControllerPortInfo first = out.getControllerPort(0);
    EXPECT_EQ(host.hostPath(0), first.getOSInstanceName());
    EXPECT_EQ("ahci", first.getDriverName());
    EXPECT_EQ(1, first.getATAPort());
    EXPECT_EQ(ZUV_STATE_RUNNING, first.getState());
    zuvStorageControllerPortInfo second = out.getControllerPort(1);
    EXPECT_EQ(2, second.getATAPort());
    EXPECT_EQ(ZUV_STATE_OFFLINE, second.getState());
    // One of two ports down: N - 1 of them.
    EXPECT_EQ(ZUV_STATE_DEGRADED, out.getState());
    EXPECT_EQ(ZUV_HEALTH_CRITICAL, out.getHealth());
    // The first discovery already fills the previous record, which the next discovery or poll
    // compares with.
    EXPECT_EQ(out.getPhysicalLocation(), c.previousRecord().getPhysicalLocation());
    EXPECT_EQ(out.getState(), c.previousRecord().getState());

    // A port in recovery keeps its time stamp from one discovery to the next.
    setHostState(0, "Recovery");
    // Host 1 had no state attribute until now; with it running, host 0 in recovery is the one port
    // that can affect the controller.
    setHostState(1, "running");
    c.discoverInventory(out);
    EXPECT_EQ(ZUV_STATE_RUNNING, out.getControllerPort(0).getState());
    EXPECT_EQ(g_now, out.getControllerPort(0).getLastRecoveryTimestamp());
    // The recovery was stamped by the last discovery, so this one sees exactly 60 seconds. Had the
    // rebuilt port record lost its stamp, the timer would restart here and the port would still
    // read Running. One recovering port of two is all but one, hence the Critical health below.
    g_now += 60;
    c.discoverInventory(out);
    EXPECT_EQ(ZUV_STATE_RECOVERY, out.getControllerPort(0).getState());
    EXPECT_EQ(ZUV_STATE_RECOVERING, out.getState());
    EXPECT_EQ(ZUV_HEALTH_CRITICAL, out.getHealth());
}

TEST_F(GenericController, DiscoveryWithoutSlotMapPortsOrTableRow)
{
    // Neither the PCI function nor the chipset is known to the fixture, and no port is added. The
    // discovery still fills in a record: the description is the PCI address alone, the texts are
    // empty, and a controller without ports counts as Running and OK.
    Generic c("0000:3b:00.0", 0x11112222);
    zuvStorageControllerInfo out;
    c.discoverInventory(out);
    EXPECT_EQ(kNoLocation, out.getPhysicalLocation());
    EXPECT_EQ("PCI 0000:3b:00.0", out.getDescription());
    EXPECT_EQ("", out.getModel());
    EXPECT_EQ("", out.getFirmwareVersion());
    EXPECT_EQ("", out.getSerialNumber());
    EXPECT_EQ(0u, out.getControllerPortListSize());
    EXPECT_EQ(ZUV_STATE_RUNNING, out.getState());
    EXPECT_EQ(ZUV_HEALTH_OK, out.getHealth());
    EXPECT_NE(
        std::string::npos,
        debugSinceStart().find(
            "pciloc=[0000:3b:00.0] phyloc=[FFFFFFFFFFFFFFFF] Description=[PCI 0000:3b:00.0]"));
}

TEST_F(GenericController, ControllerEventsOnHealthChanges)
{
    // With four ports, all up is OK, one down is a Warning and three down are Critical, so these
    // lists are the three health levels that the cases move between.
    const std::vector<std::string> allUp = {"running", "running", "running", "running"};
    const std::vector<std::string> threeDown = {"offline", "offline", "offline", "running"};
    const std::vector<std::string> oneDown = {"offline", "running", "running", "running"};
    // Event 398 belongs to reaching Critical, from OK or from Warning; event 397 belongs to going
    // from Critical straight to OK. Steps that merely enter or leave Warning raise nothing. In
    // "health unchanged" the state does move, from Degraded to Failed, but health stays Critical,
    // which shows that health decides and not state.
    const struct {
        const char* what;
        std::vector<std::string> before, after;
        uint32_t flags;
        const char* pci; // a controller outside the slot map has no valid location
        int id;          // 0: none
    } cases[] = {
        {"ok to critical", allUp, threeDown, kZuvEventsEnabled, kPci, 398},
        {"critical to ok", threeDown, allUp, kZuvEventsEnabled, kPci, 397},
        {"warning to critical", oneDown, threeDown, kZuvEventsEnabled, kPci, 398},
        {"warning to ok", oneDown, allUp, kZuvEventsEnabled, kPci, 0},
        {"critical to warning", threeDown, oneDown, kZuvEventsEnabled, kPci, 0},
        {"health unchanged",
         threeDown,
         {"offline", "offline", "linkdown", "linkdown"},
         kZuvEventsEnabled,
         kPci,
         0},
        {"events disabled", allUp, threeDown, 0, kPci, 0},
        {"controller events suppressed", allUp, threeDown,
         kZuvEventsEnabled | kZuvControllerEventsSuppressed, kPci, 0},
        {"no valid location", allUp, threeDown, kZuvEventsEnabled, "0000:99:00.0", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case has its own host root, and its own recorder whose destructor empties the
        // shared event list, so the next case starts without events.
        GenericHost fixture;
        fixture.slotMap(kPci, "r1i5s3");
        EventRecorder local;
        Generic c(k.pci);
        for (size_t i = 0; i < k.before.size(); i++) {
            // The hosts hang directly under the function, without an ata folder. They stay under
            // kPci even when the controller has another PCI address: its ports come from
            // addPort(), so its health still changes and the missing location is the one
            // difference in that case.
            fixture.addHost(static_cast<int>(i), kPci, "", k.before[i]);
            std::string path = fixture.hostPath(static_cast<int>(i));
            c.addPort(path);
        }
        // Overwrites the whole flag word, so the case runs with just the listed bits and not with
        // defaults from the constructor.
        c.flags() = k.flags;
        zuvStorageControllerInfo out;
        c.discoverInventory(out); // first cycle: nothing to compare with
        EXPECT_TRUE(local.ids().empty());
        for (size_t i = 0; i < k.after.size(); i++)
            fixture.root().write("/sys/devices/pci0000:00/0000:00:17.0/host" + std::to_string(i) +
                                     "/scsi_host/host" + std::to_string(i) + "/state",
                                 k.after[i] + "\n");
        c.discoverInventory(out);
        // The previous record follows the refresh whether or not an event was raised.
        EXPECT_EQ(out.getHealth(), c.previousRecord().getHealth());
        std::vector<zuvEvent> events = local.events();
        if (k.id == 0) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(1u, events.size());
        const zuvEvent& e = events[0];
        EXPECT_EQ(k.id, e.getEventID());
        // Losing the ports is a service event, their return is not.
        EXPECT_EQ(k.id == 398, e.getisServiceEvent());
        EXPECT_EQ(out.getPhysicalLocation(), e.getPhyLoc());
        Json::Value payload = e.getVariableData();
        EXPECT_EQ("Controller", payload["Type"].asString());
        EXPECT_EQ("Intel C600/X79 series chipset SATA RAID Controller",
                  payload["Data"]["Model"].asString());
        EXPECT_EQ(k.id == 397 ? "All ports of the controller are now online." : kPortsLostText,
                  payload["EventInfo"].asString());
    }
    // Comes from the "warning to ok" case: the controller went from Degraded to Running, but since
    // no event belongs to that step, the log keeps a trace of it.
    EXPECT_NE(std::string::npos,
              mainLog().find("Event not generated for controller status change. "
                             "[CurrState=Running, PrevState=Degraded, CurrHealth=OK, "
                             "PrevHealth=Warning]"));
}

// ------------------------------------------------------------------ port lookups

TEST_F(GenericController, PortLookupsStayWithinTheList)
{
    Generic c;
    // No port at all: nothing is read past the empty list.
    EXPECT_EQ("", c.getPort(0));
    EXPECT_EQ(nullptr, c.discoverFirmwareVersion());
    EXPECT_EQ(nullptr, c.discoverSerialNumber());
    EXPECT_EQ(-1, c.getHostNumberForControllerPort(0));
    EXPECT_EQ(-1, c.getATAPortForControllerPort(0));

    host.addHost(3, kPci, "ata4", "running");
    host.addHost(7, kPci, "", "running");
    // The host number is read from the end of the path, the ATA port from the target of the link.
    // Host 7 therefore has a number but no ATA port, and "hba2" has neither.
    const struct {
        std::string path;
        int hostNumber, ataPort;
    } cases[] = {
        {host.hostPath(3), 3, 4},
        {host.hostPath(7), 7, -1},             // no ATA port in the link
        {"/sys/class/scsi_host/hba2", -1, -1}, // not a link at all
        {"/sys/class/scsi_host/host", -1, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        // A controller per path, so the path under test is at index 0 and index 1 is past the end.
        Generic one;
        std::string path = k.path;
        one.addPort(path);
        EXPECT_EQ(k.hostNumber, one.getHostNumberForControllerPort(0));
        EXPECT_EQ(k.ataPort, one.getATAPortForControllerPort(0));
        EXPECT_EQ(-1, one.getATAPortForControllerPort(1)); // past the end
    }
    std::string debug = debugSinceStart();
    EXPECT_NE(std::string::npos,
              debug.find("No ATA port number found for /sys/class/scsi_host/host7 "
                         "(../../devices/pci0000:00/0000:00:17.0/host7/scsi_host/host7)."));
    // The 2 in the message is errno ENOENT: nothing exists at that path in the fixture, so
    // readlink has nothing to read.
    EXPECT_NE(std::string::npos,
              debug.find("Unable to determine ATA port number for /sys/class/scsi_host/hba2. "
                         "readlink failed! (2)"));
}

// ------------------------------------------------------- drive status check

struct StatusCase {
    const char* what;
    std::string protocol, media;
    // The major version word of IDENTIFY data, one bit per standard. 0x01F0 ends at bit 8, below
    // the ACS-2 bit 9, while 0x0FE0 reaches bit 11; this decides whether an ATA drive is asked for
    // its temperatures.
    int ataMajor;
    DriveReplies replies;
    ZUV_RESOURCE_STATE state;
    ZUV_RESOURCE_HEALTH health;
    std::string text;
};

// Replies of a SAS drive. Left at their defaults, health and wear report nothing wrong, so a case
// names just the value that it is about. A negative health stands for a failed read.
DriveReplies sas(int current, int reference, int health = 0, int wear = 0)
{
    DriveReplies r;
    r.sasTemperature = storagetest::sasTemperaturePage(current, reference);
    r.sasHealth = health;
    r.sasWear = wear;
    return r;
}

// Replies of an ATA drive. A negative current temperature leaves the page empty, which the query
// answers as a missing page; maximum is then unused.
DriveReplies sata(int health, int current = -1, int maximum = -1, int wear = 0)
{
    DriveReplies r;
    r.sataHealth = health;
    r.sataWear = wear;
    if (current >= 0)
        r.sataTemperature = storagetest::sataTemperaturePage(current, maximum);
    return r;
}

TEST_F(GenericController, DriveStatusFromHealthTemperatureAndWear)
{
    const std::string ok = "";
    const std::string errors =
        " errors reported in Summary SMART error log / Informational Exceptions log page.]";
    // The temperature log page is missing, and a unit temperature of 35 is available instead. That
    // source brings no limit, so the expected text shows -1 for the maximum.
    DriveReplies noPage = sas(0, 0);
    noPage.sasTemperature.clear();
    noPage.unitTemperature = 35;
    // Byte 15 is the flag byte of the page's first statistic, the current temperature. With it
    // cleared the reading is not valid, and the case expects a healthy drive with no text.
    DriveReplies invalidFlags = sata(0, 40, 70);
    invalidFlags.sataTemperature[15] = 0;
    const ZUV_RESOURCE_STATE run = ZUV_STATE_RUNNING, pf = ZUV_STATE_PREDICTIVE_FAILURE,
                             failed = ZUV_STATE_FAILED;
    const ZUV_RESOURCE_HEALTH good = ZUV_HEALTH_OK, warn = ZUV_HEALTH_WARNING,
                              crit = ZUV_HEALTH_CRITICAL;
    // The rows probe the limits from both sides. Wear of 94 passes and 95 does not, so the
    // threshold itself counts as worn; 61 C against a maximum of 60 C is too hot. One finding is
    // enough for a predictive failure, and the text then lists all the values, not just the bad
    // one: the hot SAS disk still shows 0 errors. The code 0x5D10 appears in decimal as 23824. A
    // negative health result means that the read failed, giving Failed and Critical with a text of
    // its own.
    const StatusCase cases[] = {
        {"SAS HDD healthy", "SAS", "HDD", 0, sas(35, 60), run, good, ok},
        {"SAS HDD too hot", "SAS", "HDD", 0, sas(61, 60), pf, warn,
         "[SSD Wear percentage (-1); Threshold (95)], [Current Temp (61 C); Max Operating "
         "Temperature (60 C)], [0" +
             errors},
        {"SAS unit temperature only", "SAS", "HDD", 0, noPage, pf, warn,
         "[SSD Wear percentage (-1); Threshold (95)], [Current Temp (35 C); Max Operating "
         "Temperature (-1 C)], [0" +
             errors},
        {"SAS SSD wear not reported", "SAS", "SSD", 0, sas(35, 60, 0, 255), pf, warn,
         "[SSD Wear percentage (255); Threshold (95)], [Current Temp (35 C); Max Operating "
         "Temperature (60 C)], [0" +
             errors},
        {"SAS SSD worn to 94", "SAS", "SSD", 0, sas(35, 60, 0, 94), run, good, ok},
        {"SAS SSD worn to the threshold", "SAS", "SSD", 0, sas(35, 60, 0, 95), pf, warn,
         "[SSD Wear percentage (95); Threshold (95)], [Current Temp (35 C); Max Operating "
         "Temperature (60 C)], [0" +
             errors},
        {"SAS informational exception", "SAS", "HDD", 0, sas(35, 60, 0x5D10), pf, warn,
         "[SSD Wear percentage (-1); Threshold (95)], [Current Temp (35 C); Max Operating "
         "Temperature (60 C)], [23824" +
             errors},
        {"SAS health unreadable", "SAS", "HDD", 0, sas(35, 60, -3), failed, crit,
         "Failed to read Informational Exceptions log page from disk drive."},
        {"ATA before ACS-2 with errors", "SATA", "HDD", 0x01F0, sata(2, 40, 70), pf, warn,
         "[SSD Wear percentage (-1); Threshold (95)], [2" + errors},
        {"ATA with errors and temperatures", "SATA", "SSD", 0x0FE0, sata(3, 40, 70, 5), pf, warn,
         "[SSD Wear percentage (5); Threshold (95)], [Current Temp (40 C); Max Operating "
         "Temperature (70 C)], [3" +
             errors},
        {"ATA too hot", "ATA", "HDD", 0x0FE0, sata(0, 71, 70), pf, warn,
         "[SSD Wear percentage (-1); Threshold (95)], [Current Temp (71 C); Max Operating "
         "Temperature (70 C)], [0" +
             errors},
        {"ATA healthy", "SATA", "HDD", 0x0FE0, sata(0, 40, 70), run, good, ok},
        {"ATA temperatures not valid", "SATA", "HDD", 0x0FE0, invalidFlags, run, good, ok},
        {"ATA health unreadable", "SATA", "HDD", 0x0FE0, sata(-2, 40, 70), failed, crit,
         "Failed to read Summary SMART Error Log from disk drive."},
        {"no protocol", "", "HDD", 0, sas(35, 60), failed, crit,
         "Unable to determine the transport protocol of the disk drive."},
        {"protocol not handled", "Fibre Channel", "HDD", 0, sas(35, 60), ZUV_STATE_UNKNOWN,
         ZUV_HEALTH_UNKNOWN,
         "Unknown transport protocol (Fibre Channel) for disk drive. (SCSI link: 2:0:0:0)"},
    };
    GenericHost::Disk disk{"2:0:0:0", kPci, "ata3", "sg0"};
    disk.serial80 = "  SN0001  "; // blanks around the record's serial are no change
    host.addDisk(disk);
    for (const StatusCase& k : cases) {
        SCOPED_TRACE(k.what);
        // A new script for each case starts the open and close counts at 0.
        ScriptedDisks script;
        script.replies["/dev/sg0"] = k.replies;
        Generic c;
        zuvDiskInfo d;
        d.setOSSCSILink("2:0:0:0");
        d.setSerialNumber("SN0001");
        d.setProtocol(k.protocol);
        d.setMediaType(k.media);
        d.setATAMajorRevision(k.ataMajor);
        // The call must replace this text in all cases, also for a healthy drive, whose expected
        // text is empty.
        d.setEventInfoString("stale");
        EXPECT_EQ(0, c.discoverPhysicalDiskStatus(d));
        EXPECT_EQ(k.state, d.getState());
        EXPECT_EQ(k.health, d.getHealth());
        EXPECT_EQ(k.text, d.getEventInfoString());
        // The counts hold for failing cases too, such as the unknown protocol: the node is opened
        // once and closed again on each of these paths.
        EXPECT_EQ(1, script.opened);
        EXPECT_EQ(1, script.closed);
        // Temperatures of an ATA drive before ACS-2 are not asked for.
        for (const std::string& asked : script.asked)
            EXPECT_FALSE(k.ataMajor == 0x01F0 && asked.rfind("sataTemperature", 0) == 0);
    }
}

TEST_F(GenericController, DriveStatusWhenTheNodeOrSerialNumberFails)
{
    GenericHost::Disk disk{"2:0:0:0", kPci, "ata3", "sg0"};
    disk.serial80 = "SN0002";
    host.addDisk(disk);
    // An empty sg name leaves the disk without a generic node, so the lookup fails before any open
    // is tried.
    GenericHost::Disk noNode{"2:0:1:0", kPci, "ata3", ""};
    host.addDisk(noNode);
    // The error number decides how bad a failed open is. ENXIO (6) and ENODEV (19) mean that the
    // device is gone, so the drive is Offline; EACCES (13) means that it is there but cannot be
    // used, so it is Failed. The counter covers successful opens, hence 0 for all refused ones.
    const struct {
        const char* what;
        std::string link;
        int openErrno;
        ZUV_RESOURCE_STATE state;
        ZUV_RESOURCE_HEALTH health;
        std::string text;
        int opened;
    } cases[] = {
        {"no generic node", "2:0:1:0", 0, ZUV_STATE_OFFLINE, ZUV_HEALTH_CRITICAL,
         "SCSI generic device for SCSI link 2:0:1:0 not available.", 0},
        {"node gone", "2:0:0:0", ENXIO, ZUV_STATE_OFFLINE, ZUV_HEALTH_CRITICAL,
         "Unable to open SCSI generic device /dev/sg0 (SCSI link: 2:0:0:0). Error number: 6.", 0},
        {"no such device", "2:0:0:0", ENODEV, ZUV_STATE_OFFLINE, ZUV_HEALTH_CRITICAL,
         "Unable to open SCSI generic device /dev/sg0 (SCSI link: 2:0:0:0). Error number: 19.", 0},
        {"node refused", "2:0:0:0", EACCES, ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL,
         "Unable to open SCSI generic device /dev/sg0 (SCSI link: 2:0:0:0). Error number: 13.", 0},
        {"another serial number", "2:0:0:0", 0, ZUV_STATE_OFFLINE, ZUV_HEALTH_CRITICAL,
         "Detected change in disk serial number (Current serial number: SN0002; Last known "
         "serial number: SN0001).",
         1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The debug log runs on across the cases, so the search for the rebuild message has to
        // start from here.
        size_t offset = log.debugLog().size();
        ScriptedDisks script;
        script.replies["/dev/sg0"] = sas(35, 60);
        script.openErrno = k.openErrno;
        Generic c;
        zuvDiskInfo d;
        d.setOSSCSILink(k.link);
        d.setSerialNumber("SN0001");
        d.setProtocol("SAS");
        c.discoverPhysicalDiskStatus(d);
        EXPECT_EQ(k.state, d.getState());
        EXPECT_EQ(k.health, d.getHealth());
        EXPECT_EQ(k.text, d.getEventInfoString());
        EXPECT_EQ(k.opened, script.opened);
        EXPECT_EQ(k.opened, script.closed);
        // A changed serial number means that another drive sits at this link, and so the inventory
        // has to be built again. It is also the one case in which the node was opened, which is
        // why the opened count can serve as the expected value.
        const bool rebuildAsked =
            log.debugSince(offset).find("Invalidating inventory cache.") != std::string::npos;
        EXPECT_EQ(k.opened == 1, rebuildAsked);
    }

    // A handle the caller passes is used and left open.
    ScriptedDisks script;
    script.replies["/dev/sg0"] = sas(35, 60);
    // Opened through the same query table that the controller uses, so the script counts it: this
    // is the one open expected below.
    int fd = zuvStorageController::diskQueries.openDevice("/dev/sg0", O_RDWR);
    ASSERT_GE(fd, 0);
    Generic c;
    zuvDiskInfo d;
    d.setOSSCSILink("2:0:0:0");
    d.setSerialNumber("SN0002");
    d.setProtocol("SAS");
    // With a handle in the record, the status check must neither open the node again nor close
    // this one. The caller stays its owner, and the descriptor is still listed as open at the end.
    d.setOSSGHandle(fd);
    c.discoverPhysicalDiskStatus(d);
    EXPECT_EQ(ZUV_STATE_RUNNING, d.getState());
    EXPECT_EQ(1, script.opened);
    EXPECT_EQ(0, script.closed);
    EXPECT_EQ(1u, script.open.count(fd));
}

// ------------------------------------------------------------ disk discovery

// The drives of the tests below, each at its own target of host 0.
GenericHost::Disk sasDisk()
{
    GenericHost::Disk d{"0:0:0:0", kPci, "", "sg0"};
    // The blank at the end of the model and those around the serial number must be gone from the
    // drive's record.
    d.model = "ZUV-SAS-HDD-600 ";
    d.serial80 = "  SAS-SERIAL-0  ";
    d.blocks = "8589934592"; // 2^33 blocks: 4 TiB, beyond 32 bits once in bytes
    return d;
}

GenericHost::Disk sataDisk()
{
    // The vendor text "ATA" marks a SATA drive behind SCSI translation. Its port folder ata5 gives
    // the ATA port, and the block count cannot be parsed, so the capacity is expected to stay 0.
    GenericHost::Disk d{"0:0:1:0", kPci, "ata5", "sg1"};
    d.vendor = "ATA     ";
    d.model = "ZUV-SATA-SSD-480";
    d.serial80 = "VPD-SERIAL-1"; // the translation layer's serial, not IDENTIFY's
    d.blocks = "not a number";
    return d;
}

DriveReplies sataReplies()
{
    DriveReplies r = sata(0, 40, 70);
    // A rotation rate of 1 is the standard's mark for a medium that does not rotate, so the drive
    // is taken for an SSD. The leading blanks of the serial number must be trimmed, and FW01
    // differs from the revision in sysfs, so the source of the value can be told.
    r.identify =
        storagetest::identifyData("  ID-SERIAL-1", "FW01", "ZUV-SATA-SSD-480", 0x070E, 0x0FE0, 1);
    return r;
}

TEST_F(GenericController, DiskDiscoveryFindsTheControllersDrives)
{
    host.addDisk(sasDisk());
    host.addDisk(sataDisk());
    // The next five disks must be left out, each for a reason of its own: a logical volume by its
    // model, a device type other than 0, no generic node, another PCI function as controller, and
    // a node that cannot be opened.
    GenericHost::Disk volume{"0:0:2:0", kPci, "", "sg2"};
    volume.model = "Logical Volume";
    GenericHost::Disk cdrom{"0:0:3:0", kPci, "", "sg3"};
    cdrom.type = "5";
    GenericHost::Disk noGeneric{"0:0:4:0", kPci, "", ""};
    GenericHost::Disk elsewhere{"1:0:0:0", "0000:5e:00.0", "", "sg5"};
    GenericHost::Disk noNode{"0:0:6:0", kPci, "", "sg6"};
    for (const auto& d : {volume, cdrom, noGeneric, elsewhere, noNode})
        host.addDisk(d);
    // addDisk() created the node; without the file the open fails with error 2 (ENOENT), although
    // sysfs still names sg6.
    unlink(host.root().at("/dev/sg6").c_str());

    ScriptedDisks script;
    script.replies["/dev/sg0"] = sas(35, 60);
    script.replies["/dev/sg1"] = sataReplies();
    Generic c;
    std::vector<zuvDiskInfo> out;
    EXPECT_EQ(0, c.discoverPhysicalDiskInventory(out));
    ASSERT_EQ(2u, out.size());

    zuvDiskInfo& s = out[0];
    EXPECT_EQ("0:0:0:0", s.getOSSCSILink());
    EXPECT_EQ("/dev/sg0", s.getOSDeviceName());
    EXPECT_EQ("SAS-SERIAL-0", s.getSerialNumber());
    EXPECT_EQ("ZUV-SAS-HDD-600", s.getModel());
    EXPECT_EQ("PN-ZUV-0001", s.getPartNumber());
    EXPECT_EQ("C003", s.getRevision());
    // 2^33 blocks of 512 bytes are 2^42 bytes. A product formed in 32 bits would come out as 0.
    EXPECT_EQ(8589934592ULL * 512, s.getCapacityBytes());
    EXPECT_EQ("SAS", s.getProtocol());
    EXPECT_EQ("HDD", s.getMediaType());
    EXPECT_EQ(-1, s.getATAPort());

    zuvDiskInfo& a = out[1];
    // IDENTIFY data takes precedence over sysfs: the serial number is not the VPD-SERIAL-1 of the
    // unit serial page, and the revision is FW01 instead of C003.
    EXPECT_EQ("ID-SERIAL-1", a.getSerialNumber());
    EXPECT_EQ("FW01", a.getRevision());
    EXPECT_EQ("ZUV-SATA-SSD-480", a.getModel());
    EXPECT_EQ("PN-ZUV-0011", a.getPartNumber());
    EXPECT_EQ("SATA", a.getProtocol());
    EXPECT_EQ("SSD", a.getMediaType());
    EXPECT_EQ(0x0FE0, a.getATAMajorRevision());
    EXPECT_EQ(5, a.getATAPort());
    EXPECT_EQ(0u, a.getCapacityBytes()); // unreadable block count

    for (zuvDiskInfo& d : out) {
        SCOPED_TRACE(d.getOSSCSILink());
        EXPECT_EQ(ZUV_STATE_RUNNING, d.getState());
        EXPECT_EQ(ZUV_HEALTH_OK, d.getHealth());
        // This controller is not slotted, so the base knows no bay for the drive: the slot stays
        // -1 and the location is the invalid one.
        EXPECT_EQ(-1, d.getSlot());
        EXPECT_EQ(kNoLocation, d.getPhysicalLocation());
        // The descriptor used during the discovery is closed, so its number must not stay in the
        // record, where a later status check would take it for a handle owned by the caller.
        EXPECT_EQ(-1, d.getOSSGHandle());
    }
    // Every node opened was closed: the two drives' and the two skipped after opening.
    EXPECT_EQ(4, script.opened);
    EXPECT_EQ(4, script.closed);
    std::string debug = debugSinceStart();
    for (const char* line : {
             "0:0:4:0: Failed to get generic device.",
             "1:0:0:0: Skipping device since it is not hosted by controller at 0000:00:17.0.",
             "0:0:6:0: Unable to open /dev/sg6: (-1 2). Skipping device.",
             "0:0:1:0: Disk serialnum from page 80: VPD-SERIAL-1",
             "0:0:0:0: Scsi Link ../../devices/pci0000:00/0000:00:17.0/host0/target0:0:0/0:0:0:0/"
             "scsi_device/0:0:0:0  -- buffer /sys/class/scsi_device/0:0:0:0",
         })
        EXPECT_NE(std::string::npos, debug.find(line)) << line;
    std::string main = mainLog();
    EXPECT_NE(std::string::npos, main.find("0:0:2:0: Skipping logical drive /dev/sg2"));
    EXPECT_NE(std::string::npos,
              main.find("0:0:3:0: Skipping since it is not a direct-access block device"));

    // The SATA drive's record carries its IDENTIFY serial, which its unit serial page
    // spells otherwise: neither the next discovery nor a poll takes it for a new drive.
    c.enableEvents();
    // Events are enabled before this second pass, so a serial number wrongly taken for a new one
    // would show up as a rebuild request in the log from here on.
    size_t offset = log.debugLog().size();
    c.discoverPhysicalDiskInventory(out);
    c.poll();
    EXPECT_EQ(std::string::npos, log.debugSince(offset).find("Invalidating inventory cache."));
    ASSERT_EQ(2u, c.drives().size());
    for (zuvDiskInfo& d : c.drives()) {
        EXPECT_EQ(ZUV_STATE_RUNNING, d.getState());
        EXPECT_EQ("", d.getEventInfoString());
    }
    EXPECT_EQ(script.opened, script.closed);
}

TEST_F(GenericController, ShortIdentifyDataKeepsWhatSysfsGave)
{
    host.addDisk(sataDisk());
    // IDENTIFY data counts when all 512 bytes are there. With 511 bytes none of it is used, not
    // even the texts that arrived whole: serial number, model and revision stay as sysfs gave
    // them, the protocol stays "ATA" and the major version 0.
    const struct {
        size_t bytes;
        const char *serial, *model, *revision, *protocol;
        int ataMajor;
    } cases[] = {
        {512, "ID-SERIAL-1", "ZUV-IDENTIFY-MODEL", "FW01", "SATA", 0x0FE0},
        {511, "VPD-SERIAL-1", "ZUV-SATA-SSD-480", "C003", "ATA", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.bytes);
        size_t offset = log.debugLog().size();
        ScriptedDisks script;
        DriveReplies replies = sata(0, 40, 70);
        // The model differs from the one in sysfs, so the result shows which source was used.
        replies.identify = storagetest::identifyData("ID-SERIAL-1", "FW01", "ZUV-IDENTIFY-MODEL",
                                                     0x070E, 0x0FE0, 1);
        // Cuts off the last byte for the 511 case and changes nothing for 512.
        replies.identify.resize(k.bytes);
        script.replies["/dev/sg1"] = replies;
        Generic c;
        std::vector<zuvDiskInfo> out;
        c.discoverPhysicalDiskInventory(out);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(k.serial, out[0].getSerialNumber());
        EXPECT_EQ(k.model, out[0].getModel());
        EXPECT_EQ(k.revision, out[0].getRevision());
        EXPECT_EQ(k.protocol, out[0].getProtocol());
        EXPECT_EQ(k.ataMajor, out[0].getATAMajorRevision());
        // The message about the short reply must appear in the 511 case and must be absent in the
        // other.
        EXPECT_EQ(k.bytes < 512, log.debugSince(offset).find("0:0:1:0: IDENTIFY DEVICE returned "
                                                             "511 bytes. (Min expected: 512)") !=
                                     std::string::npos);
    }
}

TEST_F(GenericController, DiskDiscoveryUnderAKnownControllerSlot)
{
    // A derived controller that knows the bays gives each drive a drive-slot location.
    host.slotMap(kPci, "r1i5s3");
    // Moved to target 2, which the slotted controller turns into slot 2. The drive's location then
    // joins the controller's 1 and 5 with that slot 2, in place of the controller's own slot 3.
    GenericHost::Disk disk = sasDisk();
    disk.name = "0:0:2:0";
    host.addDisk(disk);
    ScriptedDisks script;
    script.replies["/dev/sg0"] = sas(35, 60);
    Generic c;
    c.slotted = true;
    std::vector<zuvDiskInfo> out;
    c.discoverPhysicalDiskInventory(out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(2, out[0].getSlot());
    EXPECT_EQ(zuvPhyLoc::getPhyLoc({"1", "5", "2"}, drive_slot, "NA"),
              out[0].getPhysicalLocation());
}

TEST_F(GenericController, DiskDiscoveryAcrossCyclesSynchronisesTheList)
{
    host.slotMap(kPci, "r1i5s3");
    // Four drives at targets 0 to 3, and so in slots 0 to 3. The last one is laid out later,
    // between the cycles.
    GenericHost::Disk a = sasDisk(), b = sasDisk(), swapped = sasDisk(), added = sasDisk();
    a.serial80 = "SN-A";
    b.name = "0:0:1:0", b.sg = "sg1", b.serial80 = "SN-B";
    swapped.name = "0:0:2:0", swapped.sg = "sg2", swapped.serial80 = "SN-C";
    added.name = "0:0:3:0", added.sg = "sg3", added.serial80 = "SN-D";
    for (const auto& d : {a, b, swapped})
        host.addDisk(d);
    ScriptedDisks script;
    // Replies are set for all four nodes in advance, including that of the drive that is yet to
    // come.
    for (const char* node : {"/dev/sg0", "/dev/sg1", "/dev/sg2", "/dev/sg3"})
        script.replies[node] = sas(35, 60);
    Generic c;
    c.slotted = true;
    std::vector<zuvDiskInfo> out;
    c.discoverPhysicalDiskInventory(out);
    ASSERT_EQ(3u, out.size());
    // Without this the first cycle's request would still be pending and would be counted with the
    // second cycle.
    SASResourceManager::getInstance()->cacheBuild(); // serves the first cycle's push
    c.enableEvents();                                // as the storage manager does

    // Between the cycles one drive leaves, one comes and one is swapped for another.
    host.removeDisk(b.name);
    host.addDisk(added);
    // The folder, link and node stay the same and only the serial number changes, which is how a
    // swap in the same bay looks to the discovery.
    host.setDiskAttribute(swapped, "vpd_pg80", GenericHost::vpdPage80("SN-E"));
    int pushesBefore = recorder.pushes();
    c.discoverPhysicalDiskInventory(out);
    SASResourceManager::getInstance()->cacheBuild();
    // Several changes in one cycle lead to a single push.
    EXPECT_EQ(1, recorder.pushes() - pushesBefore);
    std::vector<zuvEvent> events = recorder.events();
    // Three events for four changes: the drive that left gives one and the swap gives two. The
    // drive that appeared in an empty bay raises none and shows up through the push.
    ASSERT_EQ(3u, events.size());
    auto serialOf = [](const zuvEvent& e) {
        return e.getVariableData()["Data"]["SerialNumber"].asString();
    };
    EXPECT_EQ(538, events[0].getEventID()); // the drive that left
    EXPECT_EQ("SN-B", serialOf(events[0]));
    EXPECT_EQ(538, events[1].getEventID()); // the drive swapped out
    EXPECT_EQ("SN-C", serialOf(events[1]));
    EXPECT_EQ(540, events[2].getEventID()); // and the one swapped in
    EXPECT_EQ("SN-E", serialOf(events[2]));
    // SN-B sat at target 1, so its event names slot 1, though the drive itself is no longer there
    // to be asked.
    EXPECT_EQ(zuvPhyLoc::getPhyLoc({"1", "5", "1"}, drive_slot, "NA"), events[0].getPhyLoc());
    // The drives found, then the one that left, kept as an Offline entry.
    ASSERT_EQ(4u, out.size());
    // The drives found are those at targets 0, 2 and 3, so SN-D comes third and the departed SN-B
    // follows at the end.
    EXPECT_EQ("SN-D", out[2].getSerialNumber());
    EXPECT_EQ("SN-B", out[3].getSerialNumber());
    EXPECT_EQ(ZUV_STATE_OFFLINE, out[3].getState());

    // A quiet cycle raises nothing and asks for no push.
    pushesBefore = recorder.pushes();
    // The offline entry is carried over and not reported a second time. The same output vector is
    // passed again and still holds 4 drives, so its contents are replaced and not added to.
    c.discoverPhysicalDiskInventory(out);
    SASResourceManager::getInstance()->cacheBuild();
    EXPECT_EQ(0, recorder.pushes() - pushesBefore);
    EXPECT_EQ(3u, recorder.events().size());
    EXPECT_EQ(4u, out.size());
    EXPECT_EQ(script.opened, script.closed);
}

// ------------------------------------------------- poll, removal and addition

TEST_F(GenericController, PollTakesAChangedUnitSerialPageForASwappedDrive)
{
    host.slotMap(kPci, "r1i5s3");
    GenericHost::Disk sasSwapped = sasDisk(), sataSwapped = sataDisk();
    host.addDisk(sasSwapped);
    host.addDisk(sataSwapped);
    ScriptedDisks script;
    script.replies["/dev/sg0"] = sas(35, 60);
    script.replies["/dev/sg1"] = sataReplies();
    Generic c;
    c.slotted = true;
    std::vector<zuvDiskInfo> out;
    c.discoverPhysicalDiskInventory(out);
    ASSERT_EQ(2u, out.size());
    // Enabled after the discovery, so the events counted below come from the poll.
    c.enableEvents();

    // Both drives are swapped between the discovery and the poll. The SATA drive's
    // record keeps its IDENTIFY serial; the page seen at the discovery is the one
    // compared, and the one the messages name.
    host.setDiskAttribute(sasSwapped, "vpd_pg80", GenericHost::vpdPage80("SWAP-0"));
    host.setDiskAttribute(sataSwapped, "vpd_pg80", GenericHost::vpdPage80("SWAP-1"));
    size_t offset = log.debugLog().size();
    c.poll();
    // A poll reports just the old drives as gone. The new ones get no 540 here; the log shows that
    // a rebuild of the inventory was asked for.
    EXPECT_EQ((std::vector<int>{538, 538}), recorder.ids());
    const std::string debug = log.debugSince(offset);
    EXPECT_NE(std::string::npos, debug.find("Invalidating inventory cache."));
    // The message names the current serial number first and the last known one second. The second
    // is the unit serial page's text, not the ID-SERIAL-1 of the drive's record.
    EXPECT_NE(
        std::string::npos,
        debug.find("0:0:1:0: Detected change in disk serial number: [SWAP-1, VPD-SERIAL-1]."));
    const char* const texts[] = {
        "Detected change in disk serial number (Current serial number: SWAP-0; Last known serial "
        "number: SAS-SERIAL-0).",
        "Detected change in disk serial number (Current serial number: SWAP-1; Last known serial "
        "number: VPD-SERIAL-1).",
    };
    ASSERT_EQ(2u, c.drives().size());
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ZUV_STATE_OFFLINE, c.drives()[i].getState());
        EXPECT_EQ(ZUV_HEALTH_CRITICAL, c.drives()[i].getHealth());
        EXPECT_EQ(texts[i], c.drives()[i].getEventInfoString());
        EXPECT_EQ(texts[i], recorder.events()[i].getVariableData()["EventInfo"].asString());
    }
    EXPECT_EQ(script.opened, script.closed);
}

TEST_F(GenericController, PollReportsPortAndDriveChanges)
{
    host.slotMap(kPci, "r1i5s3");
    GenericHost::Disk disk = sasDisk();
    host.addDisk(disk);
    ScriptedDisks script;
    script.replies["/dev/sg0"] = sas(35, 60);
    Generic c;
    c.slotted = true;
    hosts(c, {"running", "running", "running", "running"});
    zuvStorageControllerInfo record;
    std::vector<zuvDiskInfo> drives;
    c.discoverInventory(record);
    c.discoverPhysicalDiskInventory(drives);
    c.poll(); // events are not enabled yet: nothing is asked
    // This one open belongs to the discovery; the poll with events off added none.
    EXPECT_EQ(1, script.opened);

    c.enableEvents();
    // Three of four ports offline make the controller Critical, which is what raises 398; fewer
    // would leave a Warning and no event.
    for (int i = 0; i < 3; i++)
        setHostState(i, "offline");
    script.replies["/dev/sg0"].sasHealth = 0x5D10;
    c.poll();
    // One poll covers both parts, first the controller and then the drives.
    EXPECT_EQ((std::vector<int>{398, 539}), recorder.ids());
    // The poll moves the new values into the previous records as well. Otherwise the next poll
    // would compare with the old health and report the same change again.
    EXPECT_EQ(ZUV_HEALTH_CRITICAL, c.previousRecord().getHealth());
    EXPECT_EQ((std::vector<int>{ZUV_STATE_OFFLINE, ZUV_STATE_OFFLINE, ZUV_STATE_OFFLINE,
                                ZUV_STATE_RUNNING}),
              states(c.previousRecord()));
    EXPECT_EQ(ZUV_STATE_PREDICTIVE_FAILURE, c.previousDrives()[0].getState());
    // The bracket lists new state, old state, new health and old health.
    EXPECT_NE(std::string::npos, mainLog().find("/sys/class/scsi_host/host0: Detected port status "
                                                "change. [Offline, Running, Critical, OK]"));

    // Back to health: the drive's recovery asks for a rebuild.
    for (int i = 0; i < 3; i++)
        setHostState(i, "running");
    script.replies["/dev/sg0"].sasHealth = 0;
    size_t offset = log.debugLog().size();
    c.poll();
    // The recorder collects over the whole test, so the second poll added 397 and 540. The number
    // 540 thus covers a drive that recovered as well as one that was swapped in.
    EXPECT_EQ((std::vector<int>{398, 539, 397, 540}), recorder.ids());
    EXPECT_NE(std::string::npos, log.debugSince(offset).find("Invalidating inventory cache."));

    // A previous list shorter than the current one (or a port record missing) pairs
    // only what both have.
    c.previousDrives().clear();
    c.record().clearControllerPortList();
    c.poll();
    EXPECT_EQ(4u, recorder.ids().size());
    EXPECT_EQ(script.opened, script.closed);
}

TEST_F(GenericController, PollLeavesAloneWhatTheFlagsSuppress)
{
    // Each flag set is judged by its effect as well as by its events: portsRead tells whether the
    // poll looked at the host states, drivesChecked whether it opened the drive. A suppressed part
    // is not polled at all, instead of being polled without raising events.
    const struct {
        const char* what;
        uint32_t flags;
        std::vector<int> ids;
        bool portsRead, drivesChecked;
    } cases[] = {
        {"events enabled", kZuvEventsEnabled, {398, 539}, true, true},
        {"events disabled", 0, {}, false, false},
        {"controller events suppressed",
         kZuvEventsEnabled | kZuvControllerEventsSuppressed,
         {539},
         false,
         true},
        {"drive events suppressed",
         kZuvEventsEnabled | kZuvDriveEventsSuppressed,
         {398},
         true,
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        GenericHost fixture;
        fixture.slotMap(kPci, "r1i5s3");
        EventRecorder local;
        ScriptedDisks script;
        fixture.addDisk(sasDisk());
        script.replies["/dev/sg0"] = sas(35, 60);
        Generic c;
        c.slotted = true;
        for (int i = 0; i < 4; i++) {
            fixture.addHost(i, kPci, "", "running");
            std::string path = fixture.hostPath(i);
            c.addPort(path);
        }
        zuvStorageControllerInfo record;
        std::vector<zuvDiskInfo> drives;
        c.discoverInventory(record);
        c.discoverPhysicalDiskInventory(drives);
        // Opens made by the discovery. A poll that checks the single drive adds exactly one to
        // this.
        const int opened = script.opened;

        // Set after the discovery, so all cases poll from the same healthy records and differ in
        // the flags alone.
        c.flags() = k.flags;
        for (int i = 0; i < 3; i++)
            fixture.root().write("/sys/devices/pci0000:00/0000:00:17.0/host" + std::to_string(i) +
                                     "/scsi_host/host" + std::to_string(i) + "/state",
                                 "offline\n");
        script.replies["/dev/sg0"].sasHealth = 0x5D10;
        c.poll();
        EXPECT_EQ(k.ids, local.ids());
        // The files say "offline" in all cases. A record that still says Running shows that the
        // poll did not read them.
        EXPECT_EQ(k.portsRead ? ZUV_STATE_OFFLINE : ZUV_STATE_RUNNING,
                  c.record().getControllerPort(0).getState());
        EXPECT_EQ(k.drivesChecked ? opened + 1 : opened, script.opened);
        EXPECT_EQ(k.drivesChecked ? ZUV_STATE_PREDICTIVE_FAILURE : ZUV_STATE_RUNNING,
                  c.drives()[0].getState());
        EXPECT_EQ(script.opened, script.closed);
    }
}

TEST_F(GenericController, RemovalMarksEverythingOfflineAndFreezesTheRecords)
{
    for (bool eventsOn : {true, false}) {
        SCOPED_TRACE(eventsOn ? "events enabled" : "events disabled");
        GenericHost fixture;
        fixture.slotMap(kPci, "r1i5s3");
        EventRecorder local;
        ScriptedDisks script;
        GenericHost::Disk disk = sasDisk();
        fixture.addDisk(disk);
        script.replies["/dev/sg0"] = sas(35, 60);
        // Allocated with new because its lifetime is counted by reference. The acquire() below
        // adds one, the removal gives one up and leaves 1, and release() at the end gives up the
        // last. Without the extra reference the object could not be examined after the removal.
        auto* c = new Generic();
        c->slotted = true;
        for (int i = 0; i < 4; i++) {
            fixture.addHost(i, kPci, "", "running");
            std::string path = fixture.hostPath(i);
            c->addPort(path);
        }
        zuvStorageControllerInfo record;
        std::vector<zuvDiskInfo> drives;
        c->discoverInventory(record);
        c->discoverPhysicalDiskInventory(drives);
        if (eventsOn)
            c->enableEvents();
        c->acquire();
        c->processDeviceRemoval();
        EXPECT_TRUE(c->isRemoved());
        EXPECT_EQ(1, c->getRefCount());
        // Events depend on the flag, while the checks that follow are the same for both runs: the
        // records turn Offline even when nobody is told.
        EXPECT_EQ(eventsOn ? (std::vector<int>{398, 538}) : std::vector<int>{}, local.ids());
        // The host files still read "running", so these states come from the removal itself and
        // not from reading sysfs.
        EXPECT_EQ(std::vector<int>(4, ZUV_STATE_OFFLINE), states(c->record()));
        EXPECT_EQ(ZUV_STATE_OFFLINE, c->record().getState());
        EXPECT_EQ(ZUV_STATE_OFFLINE, c->previousRecord().getState());
        ASSERT_EQ(1u, c->drives().size());
        EXPECT_EQ(ZUV_STATE_OFFLINE, c->drives()[0].getState());
        EXPECT_EQ("Unable to determine the transport protocol of the disk drive.",
                  c->drives()[0].getEventInfoString());
        EXPECT_EQ(ZUV_STATE_OFFLINE, c->previousDrives()[0].getState());

        // Frozen: later discoveries and polls read nothing and change nothing.
        int opened = script.opened;
        c->discoverInventory(record);
        c->discoverPhysicalDiskInventory(drives);
        c->poll();
        EXPECT_EQ(ZUV_STATE_OFFLINE, record.getState());
        // The discovery hands out the stored list, replacing what the vector held, so the drive is
        // not there twice.
        EXPECT_EQ(1u, drives.size());
        EXPECT_EQ(opened, script.opened);
        EXPECT_EQ(script.opened, script.closed);
        c->release();
    }
    EXPECT_NE(std::string::npos,
              debugSinceStart().find("0000:00:17.0: Return last known inventory for removed "
                                     "controller."));
    EXPECT_NE(std::string::npos,
              debugSinceStart().find("0000:00:17.0: Return last known PD inventory for removed "
                                     "controller."));
}

TEST_F(GenericController, RemovalRaisesOnlyWhatTheFlagsAllow)
{
    // The two suppression bits act separately: each one removes its own event and leaves the other
    // in place.
    const struct {
        const char* what;
        uint32_t flags;
        std::vector<int> ids;
    } cases[] = {
        {"controller events suppressed", kZuvEventsEnabled | kZuvControllerEventsSuppressed, {538}},
        {"drive events suppressed", kZuvEventsEnabled | kZuvDriveEventsSuppressed, {398}},
        {"both suppressed",
         kZuvEventsEnabled | kZuvControllerEventsSuppressed | kZuvDriveEventsSuppressed,
         {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        GenericHost fixture;
        fixture.slotMap(kPci, "r1i5s3");
        EventRecorder local;
        ScriptedDisks script;
        fixture.addDisk(sasDisk());
        script.replies["/dev/sg0"] = sas(35, 60);
        auto* c = new Generic();
        c->slotted = true;
        for (int i = 0; i < 4; i++) {
            fixture.addHost(i, kPci, "", "running");
            std::string path = fixture.hostPath(i);
            c->addPort(path);
        }
        zuvStorageControllerInfo record;
        std::vector<zuvDiskInfo> drives;
        c->discoverInventory(record);
        c->discoverPhysicalDiskInventory(drives);
        // Replaces the flags after the discovery, so the records exist in full before the removal
        // is tried under each flag set.
        c->flags() = k.flags;
        c->acquire();
        c->processDeviceRemoval();
        EXPECT_EQ(k.ids, local.ids());
        // Suppressed or not, the previous records become Offline too, so nothing is left that a
        // later comparison would take for a new change.
        EXPECT_EQ(ZUV_STATE_OFFLINE, c->previousRecord().getState());
        EXPECT_EQ(ZUV_STATE_OFFLINE, c->previousDrives()[0].getState());
        c->release();
    }
}

TEST_F(GenericController, AddedControllerTakesOverTheRemovedOnesRecords)
{
    host.slotMap(kPci, "r1i5s3");
    // No disk is added in this test, so the removal can raise just the controller's event.
    auto* old = new Generic();
    hosts(*old, {"running", "running", "running", "running"});
    zuvStorageControllerInfo record;
    old->discoverInventory(record);
    old->enableEvents();
    old->acquire();
    old->processDeviceRemoval(); // all ports offline: 398
    EXPECT_EQ(std::vector<int>{398}, recorder.ids());

    // Has no records of its own yet. Without the handover its first discovery would have nothing
    // to compare with and would raise no event.
    Generic fresh;
    std::vector<std::string> paths = old->getPortVector();
    for (std::string& path : paths)
        fresh.addPort(path);
    // A null predecessor is allowed and leaves the flags at 0.
    fresh.processDeviceAddition(nullptr); // nothing to take over
    EXPECT_EQ(0u, fresh.flags());
    fresh.processDeviceAddition(old);
    // The flags come along, so events are enabled here without a call to enableEvents(). Being
    // removed does not come along, or the new object would hand out frozen records.
    EXPECT_EQ(old->flags(), fresh.flags());
    EXPECT_EQ(ZUV_HEALTH_CRITICAL, fresh.previousRecord().getHealth());
    EXPECT_FALSE(fresh.isRemoved());
    // Released before the next discovery, so the new controller must hold copies of the records
    // and no pointer into the old object.
    old->release();

    // The new object's first refresh is judged against the removed one's last record.
    fresh.discoverInventory(record);
    // The taken-over record is Critical and the four ports still read "running", so the step to OK
    // raises 397. The 398 is the one from the removal.
    EXPECT_EQ((std::vector<int>{398, 397}), recorder.ids());
}

// --------------------------------------------------------- cross-check

TEST_F(GenericController, IdentifyDecodingAgreesWithHdparm)
{
    // The test depends on an external program and skips itself when neither usual path has it, so
    // a machine without hdparm does not report a failure.
    if (access("/usr/sbin/hdparm", X_OK) != 0 && access("/sbin/hdparm", X_OK) != 0)
        GTEST_SKIP() << "hdparm is not installed; the IDENTIFY decoding is not cross-checked";
    host.addDisk(sataDisk());
    ScriptedDisks script;
    DriveReplies replies = sataReplies();
    // Blanks before the serial number and inside the model show whether both decoders trim the
    // ends and leave the inside alone. The rate of 7200 makes this drive an HDD, unlike the one in
    // the other tests.
    replies.identify = storagetest::identifyData("  WD-WX41A12345", "82.00A82",
                                                 "ZUV-SATA-HDD-1T  x", 0x070E, 0x01F0, 7200);
    script.replies["/dev/sg1"] = replies;
    Generic c;
    std::vector<zuvDiskInfo> out;
    c.discoverPhysicalDiskInventory(out);
    ASSERT_EQ(1u, out.size());

    // hdparm reads IDENTIFY data as 256 hexadecimal words.
    std::string words;
    // Words are stored low byte first: the bytes 0x34 0x12 become "1234". Every eighth word ends
    // its line, which gives 32 lines of 8 words. Each piece is four digits, a separator and the
    // terminator, 6 characters, so it fits in the buffer of 8.
    for (size_t i = 0; i < 512; i += 2) {
        char word[8];
        snprintf(word, sizeof(word), "%04x%c", replies.identify[i] | (replies.identify[i + 1] << 8),
                 (i / 2) % 8 == 7 ? '\n' : ' ');
        words += word;
    }
    std::string input = host.root().at("/identify.txt");
    host.root().write("/identify.txt", words);
    // The sbin folders are put in front because they are often not in an ordinary user's PATH. The
    // file name is quoted for the shell.
    std::string command = "PATH=/usr/sbin:/sbin:$PATH hdparm --Istdin < '" + input + "'";
    // pclose is the deleter, so the pipe is closed and the child waited for on each way out,
    // including a failed ASSERT below.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(nullptr, pipe.get());
    std::map<std::string, std::string> fields;
    char line[512];
    while (fgets(line, sizeof(line), pipe.get()) != nullptr) {
        std::string text = line;
        // Lines look like "name: value"; those without a colon are headings and are skipped. The
        // split is at the first colon, so colons inside a value are kept.
        size_t colon = text.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = text.substr(0, colon), value = text.substr(colon + 1);
        key.erase(0, key.find_first_not_of(" \t"));
        value.erase(0, value.find_first_not_of(" \t"));
        // Also removes the line break that fgets leaves. For a value of blanks only,
        // find_last_not_of gives npos, which plus 1 is 0, so the whole text is erased.
        value.erase(value.find_last_not_of(" \t\n") + 1);
        fields[key] = value;
    }
    // A name that hdparm did not print reads as an empty string through operator[], so a missing
    // line makes the comparison fail instead of passing unnoticed.
    EXPECT_EQ(fields["Model Number"], out[0].getModel());
    EXPECT_EQ(fields["Serial Number"], out[0].getSerialNumber());
    EXPECT_EQ(fields["Firmware Revision"], out[0].getRevision());
    EXPECT_EQ("7200", fields["Nominal Media Rotation Rate"]);
    EXPECT_EQ("HDD", out[0].getMediaType());
}

} // namespace
