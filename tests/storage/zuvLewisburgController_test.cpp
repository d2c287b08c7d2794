// The chipset SATA RAID controller: its claim, the firmware version from the platform
// report of mdadm, the host-port order, drive slots from ATA ports and the drive-list
// synchronisation.

#include "storage/zuvLewisburgSATARAIDController.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/SASResourceManager.h"
#include "tests/storage/sharedBay.h"
#include "tests/storage/storageFakes.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

using storagetest::EventRecorder;

constexpr uint32_t kChipset = 0x28268086;
// Stands for a drive whose location could not be read. With it and slot -1, the synchronisation
// test can pair a drive by its SCSI link alone.
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";
constexpr const char* kLocA = "0000000000000001";
constexpr const char* kLocB = "0000000000000002";

// Hands out references to the controller's own inventories and drive lists, so a test seeds the
// last and the current cycle directly and reads the results in place. No discovery has to run
// first.
class Lewisburg : public zuvLewisburgSATARAIDController {
public:
    explicit Lewisburg(const std::string& pci = "0000:00:17.0")
        : zuvLewisburgSATARAIDController(kChipset, 0x00011028, pci)
    {
    }
    zuvStorageControllerInfo& record() { return currentInventory; }
    zuvStorageControllerInfo& previousRecord() { return previousInventory; }
    std::vector<zuvDiskInfo>& current() { return currentPhysicalDrives; }
    std::vector<zuvDiskInfo>& previous() { return previousPhysicalDrives; }
    void setFlags(uint32_t value) { controllerFlags = value; }

    // Fills both places where the controller keeps a port: the path list behind getPortVector()
    // and the port records of the current inventory. Tests that need the two to differ in length
    // call addPort() alone or delete records afterwards.
    void addPortWithAta(const std::string& path, int ata)
    {
        std::string copy = path;
        addPort(copy);
        zuvStorageControllerPortInfo port;
        port.setOSInstanceName(path);
        port.setATAPort(ata);
        currentInventory.addControllerPort(port);
    }
};

// Health follows from the state: running gives OK, and every other state, predictive failure
// included, gives critical. Model, part number, capacity and the like stay unset, as after a
// discovery that could read little.
zuvDiskInfo drive(const std::string& location, int slot, const std::string& link,
                  const std::string& serial, ZUV_RESOURCE_STATE state = ZUV_STATE_RUNNING)
{
    zuvDiskInfo d;
    d.setPhysicalLocation(location);
    d.setSlot(slot);
    d.setOSSCSILink(link);
    d.setSerialNumber(serial);
    d.setState(state);
    d.setHealth(state == ZUV_STATE_RUNNING ? ZUV_HEALTH_OK : ZUV_HEALTH_CRITICAL);
    return d;
}

// Adds the fields that a paired drive must inherit from the previous cycle. Used as the previous
// drive, it shows what was carried over; the values matter only in that the checks repeat them.
zuvDiskInfo fullDrive(const std::string& location, int slot, const std::string& link,
                      const std::string& serial)
{
    zuvDiskInfo d = drive(location, slot, link, serial);
    d.setPartNumber("PN-1");
    d.setModel("ZUV-SATA-SSD-480");
    d.setMediaType("SSD");
    d.setRevision("FW01");
    d.setOSDeviceName("/dev/sg0");
    d.setCapacityBytes(480103981056ULL);
    d.setProtocol("SATA");
    return d;
}

// The pushes the synchronisation asked for, as the storage manager's next build serves them.
int pushesAfterNextBuild(EventRecorder& recorder)
{
    // A push is only asked for during synchronisation and served by the next cacheBuild(). Taking
    // the difference leaves out pushes the recorder counted earlier.
    const int before = recorder.pushes();
    SASResourceManager::getInstance()->cacheBuild();
    return recorder.pushes() - before;
}

std::string serialOf(const zuvEvent& event)
{
    return event.getVariableData()["Data"]["SerialNumber"].asString();
}

std::string textOf(const zuvEvent& event)
{
    return event.getVariableData()["EventInfo"].asString();
}

class LewisburgTest : public ::testing::Test {
protected:
    // The resource manager is a singleton, so a push still pending from an earlier test would be
    // served in the first build here and be counted as this test's own. This build uses it up
    // beforehand.
    void SetUp() override { SASResourceManager::getInstance()->cacheBuild(); }
    zuvtest::ProcessLog& log = zuvtest::ProcessLog::get();
    // A recorder declared later inside a test takes over the events while it lives; this one then
    // sees none of them. Loops rely on that to count per case.
    EventRecorder recorder;
};

TEST_F(LewisburgTest, ClaimsOnlyTheChipsetController)
{
    const struct {
        uint32_t chipset;
        uint32_t board;
        bool claimed;
    } cases[] = {
        {kChipset, 0x00011028, true},
        {kChipset, 0, true},
        {0x005D1000, 0, false}, // the RAID adapter's row is of the other family
        {0x28228086, 0, false},
        {0xFFFFFFFF, 0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chipset);
        std::string location = "0000:00:17.0";
        // The out pointer starts non-null on purpose: a refused claim must set it to null, not
        // merely leave it alone. The check against c.claimed below would fail for an untouched
        // pointer.
        zuvStorageController stale;
        zuvStorageController* out = &stale;
        EXPECT_EQ(c.claimed, zuvLewisburgSATARAIDController::claimDevice(c.chipset, c.board,
                                                                         location, &out));
        ASSERT_EQ(c.claimed, out != nullptr);
        if (out == nullptr)
            continue;
        EXPECT_EQ(kZuvFamilyChipsetSataRaid, out->getFamilyFlags());
        EXPECT_EQ(c.chipset, out->getChipsetID());
        EXPECT_EQ(c.board, out->getBoardID());
        EXPECT_EQ("0000:00:17.0", out->getPciLocation());
        // The claimed controller arrives with one reference that belongs to the caller, which is
        // why the test ends each claimed case with release().
        EXPECT_EQ(1, out->getRefCount());
        out->release();
    }
}

TEST_F(LewisburgTest, SlotIsTheATAPortAboveTheLowestKnownOne)
{
    // The slot is the drive's ATA port minus the lowest known port among the records: ports 4 to 7
    // and a drive on 6 give 6 - 4 = 2. The drive's port must itself be recorded, so 7 against {4,
    // 5} gives -1 and not 3. A port of -1 is left out when the lowest is sought, otherwise {4, -1,
    // 5, 6} would shift each slot by five.
    const struct {
        std::vector<int> ports; // ATA port of each host port
        size_t records;         // port records kept of them
        int driveAta;
        int slot;
    } cases[] = {
        {{4, 5, 6, 7}, 4, 6, 2},
        {{7, 6, 5, 4}, 4, 4, 0},
        {{4, -1, 5, 6}, 4, 6, 2}, // an unknown port number moves no slot
        {{-1, 4, 5}, 3, 5, 1},
        {{4, 5}, 2, 7, -1},   // on none of the ports
        {{-1, 4}, 2, -1, -1}, // the drive's port is unknown
        {{-1, -1}, 2, 1, -1},
        {{}, 0, 1, -1},
        {{4, 5, 6}, 1, 5, -1}, // only the recorded ports are read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "drive on ATA port " << c.driveAta);
        Lewisburg controller;
        for (size_t i = 0; i < c.ports.size(); i++)
            controller.addPortWithAta("/sys/class/scsi_host/host" + std::to_string(i), c.ports[i]);
        // Records are removed from the end, so the first ones given stay, while the path list
        // keeps all its entries. With {4, 5, 6} cut to one record only port 4 is known, and a
        // drive on 5 finds no slot.
        while (controller.record().getControllerPortListSize() > c.records)
            controller.record().deleteControllerPort(controller.record().getControllerPortListSize() -
                                                     1);
        // Slot 9 is expected in none of the cases, so the last check proves that
        // discoverPhysicalDiskSlotNumber() overwrites the slot even when it fails and returns -1.
        zuvDiskInfo d = drive(kNoLocation, 9, "2:0:0:0", "S1");
        d.setATAPort(c.driveAta);
        EXPECT_EQ(c.slot, controller.getDiskSlotNumberFromATAPort(d));
        EXPECT_EQ(c.slot < 0 ? -1 : 0, controller.discoverPhysicalDiskSlotNumber(d));
        EXPECT_EQ(c.slot, d.getSlot());
    }
}

TEST_F(LewisburgTest, PortsAreSortedByHostNumberAndCutToFourOncePerCycle)
{
    Lewisburg c;
    // host10 and host11 tell a numeric sort from a textual one, which would put host10 before
    // host2. The path without a number must not take one of the four places.
    const std::vector<std::string> given = {
        "/sys/class/scsi_host/host10", "/sys/class/scsi_host/host2", "/sys/class/scsi_host/other",
        "/sys/class/scsi_host/host4",  "/sys/class/scsi_host/host3", "/sys/class/scsi_host/host11",
    };
    for (size_t i = 0; i < given.size(); i++)
        c.addPortWithAta(given[i], static_cast<int>(i));
    ZUV_RESOURCE_STATE state;
    ZUV_RESOURCE_HEALTH health;
    // The sort and the cut happen inside the status computation. The state and health it hands
    // back are of no interest in this test.
    c.computeControllerStatus(state, health);

    // The four lowest host numbers stay in both lists; a path without one sorts last.
    const std::vector<std::string> sorted = {
        "/sys/class/scsi_host/host2",
        "/sys/class/scsi_host/host3",
        "/sys/class/scsi_host/host4",
        "/sys/class/scsi_host/host10",
    };
    EXPECT_EQ(sorted, c.getPortVector());
    // Each record's ATA port is its index in the given list, which makes it traceable: host2 was
    // at 1, host3 at 4, host4 at 3 and host10 at 0. The records must therefore move as a whole,
    // not just have their names rewritten.
    const std::vector<int> atas = {1, 4, 3, 0};
    ASSERT_EQ(sorted.size(), c.record().getControllerPortListSize());
    for (unsigned i = 0; i < sorted.size(); i++) {
        zuvStorageControllerPortInfo port = c.record().getControllerPort(i);
        EXPECT_EQ(sorted[i], port.getOSInstanceName());
        EXPECT_EQ(atas[i], port.getATAPort());
    }

    // Later in the same cycle the lists stay as they are.
    c.addPortWithAta("/sys/class/scsi_host/host0", 9);
    c.computeControllerStatus(state, health);
    // host0 has the lowest number of all, so a second sort would have moved it to the front.
    // Finding it last shows that the later call left the order alone.
    EXPECT_EQ("/sys/class/scsi_host/host0", c.getPortVector().back());

    // Shorter lists keep what they have, each in host order: three ports with their
    // records, and two ports known before any record was built.
    Lewisburg three;
    for (int host : {7, 5, 6})
        three.addPortWithAta("/sys/class/scsi_host/host" + std::to_string(host), host);
    three.computeControllerStatus(state, health);
    const std::vector<std::string> threeSorted = {
        "/sys/class/scsi_host/host5", "/sys/class/scsi_host/host6", "/sys/class/scsi_host/host7"};
    EXPECT_EQ(threeSorted, three.getPortVector());
    ASSERT_EQ(3u, three.record().getControllerPortListSize());
    for (unsigned i = 0; i < 3; i++)
        EXPECT_EQ(threeSorted[i], three.record().getControllerPort(i).getOSInstanceName());

    Lewisburg fresh;
    for (const char* path : {"/sys/class/scsi_host/host7", "/sys/class/scsi_host/host6"}) {
        std::string p = path;
        fresh.addPort(p);
    }
    fresh.computeControllerStatus(state, health);
    EXPECT_EQ((std::vector<std::string>{"/sys/class/scsi_host/host6", "/sys/class/scsi_host/host7"}),
              fresh.getPortVector());
    // Only addPort() was used here, so there are two paths and no records. Sorting must cope with
    // lists of different length and must not invent records for the paths.
    EXPECT_EQ(0u, fresh.record().getControllerPortListSize());
}

TEST_F(LewisburgTest, ThreeOfTheFourKeptPortsDownRaise398)
{
    // Six ports, three of the four lowest down: critical among the four kept, where
    // all six would only be a warning.
    Lewisburg c;
    // The order matters: the first four as given, 11, 2, 3 and 10, hold only two ports that are
    // down. Only after sorting are 2, 3, 4 and 10 kept, with 2, 3 and 4 offline.
    for (int host : {11, 2, 3, 10, 4, 12}) {
        zuvStorageControllerPortInfo port;
        port.setOSInstanceName("/sys/class/scsi_host/host" + std::to_string(host));
        port.setState(host <= 4 ? ZUV_STATE_OFFLINE : ZUV_STATE_RUNNING);
        std::string path = port.getOSInstanceName();
        c.addPort(path);
        c.record().addControllerPort(port);
    }
    c.record().setPhysicalLocation(kLocA);
    // The previous cycle is the same controller in good order, so state and health are the only
    // things that differ when the event is decided.
    c.previousRecord() = c.record();
    c.previousRecord().setState(ZUV_STATE_RUNNING);
    c.previousRecord().setHealth(ZUV_HEALTH_OK);

    ZUV_RESOURCE_STATE state;
    ZUV_RESOURCE_HEALTH health;
    c.computeControllerStatus(state, health);
    EXPECT_EQ(ZUV_STATE_DEGRADED, state);
    EXPECT_EQ(ZUV_HEALTH_CRITICAL, health);
    // computeControllerStatus() returns its result through the arguments only.
    // generateEventOnStatusChange() takes none, so the values have to be in the record before it
    // is called.
    c.record().setState(state);
    c.record().setHealth(health);
    EXPECT_TRUE(c.generateEventOnStatusChange());
    ASSERT_EQ(std::vector<int>{398}, recorder.ids());
    EXPECT_EQ(kLocA, recorder.events()[0].getPhyLoc());
    EXPECT_EQ("At least three ports of the Intel SATA RAID controller have gone offline or will be "
              "removed from the system, or have been in recovery state for >= 60 seconds.",
              textOf(recorder.events()[0]));
}

TEST_F(LewisburgTest, SyncPairsDrivesAndKeepsWhatTheDiscoveryLeftOut)
{
    // The protocol "0xf" counts as not read, like an empty field: the previous drive's "SATA" must
    // replace it.
    zuvDiskInfo sparse = drive(kLocA, 0, "2:0:0:0", "S1");
    sparse.setProtocol("0xf");
    // Without a serial number the drive is still paired by its place, and takes over the serial
    // number last seen there instead of being reported as a changed disk.
    zuvDiskInfo unnamed = drive(kLocA, 0, "2:0:0:0", "");
    zuvDiskInfo byLink = drive(kNoLocation, -1, "2:0:0:0", "S1");
    zuvDiskInfo bySlot = drive("", 3, "", "S1");
    // Location, slot and link all differ from the previous drive, so the equal serial number alone
    // must not pair them. The drive counts as new in its bay, inherits nothing, and the old bay
    // keeps an entry of its own: two listed, one push, one event.
    zuvDiskInfo moved = drive(kLocB, 1, "3:0:0:0", "S1");
    const struct {
        const char* name;
        zuvDiskInfo previous;
        zuvDiskInfo current;
        size_t listed;         // drives in the list afterwards
        int pushes;            // asked for by this cycle
        const char* serial;    // of the first current drive
        const char* model;     // of the first current drive
        const char* protocol;  // of the first current drive
        const char* location;  // of the first current drive
        int slot;              // of the first current drive
    } cases[] = {
        {"same serial, empty fields", fullDrive(kLocA, 0, "2:0:0:0", "S1"), sparse, 1, 0, "S1",
         "ZUV-SATA-SSD-480", "SATA", kLocA, 0},
        {"no serial read", fullDrive(kLocA, 0, "2:0:0:0", "S1"), unnamed, 1, 0, "S1",
         "ZUV-SATA-SSD-480", "SATA", kLocA, 0},
        {"paired by link only", fullDrive(kNoLocation, -1, "2:0:0:0", "S1"), byLink, 1, 0, "S1",
         "ZUV-SATA-SSD-480", "SATA", kNoLocation, -1},
        {"paired by slot, location kept", fullDrive(kLocB, 3, "", "S1"), bySlot, 1, 0, "S1",
         "ZUV-SATA-SSD-480", "SATA", kLocB, 3},
        {"moved to another bay", fullDrive(kLocA, 0, "2:0:0:0", "S1"), moved, 2, 1, "S1", "", "",
         kLocB, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventRecorder local;
        Lewisburg controller;
        controller.enableEvents();
        controller.previous() = {c.previous};
        controller.current() = {c.current};
        controller.synchronizePhysicalDrivesInventory();
        ASSERT_EQ(c.listed, controller.current().size());
        // The discovered drive stays first in the list; an entry kept for a vanished drive comes
        // after it. The checks below depend on this in the case of the moved drive.
        zuvDiskInfo& q = controller.current()[0];
        EXPECT_EQ(c.serial, q.getSerialNumber());
        EXPECT_EQ(c.model, q.getModel());
        EXPECT_EQ(c.protocol, q.getProtocol());
        EXPECT_EQ(c.location, q.getPhysicalLocation());
        EXPECT_EQ(c.slot, q.getSlot());
        // No push means that the drive was paired with its predecessor, and only then are the
        // remaining fields carried over.
        if (c.pushes == 0) {
            EXPECT_EQ(480103981056ULL, q.getCapacityBytes());
            EXPECT_EQ("PN-1", q.getPartNumber());
            EXPECT_EQ("SSD", q.getMediaType());
            EXPECT_EQ("FW01", q.getRevision());
            EXPECT_EQ("/dev/sg0", q.getOSDeviceName());
        }
        EXPECT_EQ(c.pushes, pushesAfterNextBuild(local));
        EXPECT_EQ(c.listed == 1 ? 0u : 1u, local.ids().size()); // the moved drive's old bay
        // Synchronisation also leaves its result as the previous list, entries kept for missing
        // drives included, so the next cycle compares against it.
        EXPECT_EQ(c.listed, controller.previous().size());
    }
}

TEST_F(LewisburgTest, SerialChangeReportsTheDriveThatLeft)
{
    for (bool eventsOn : {false, true}) {
        SCOPED_TRACE(eventsOn ? "events enabled" : "events disabled");
        EventRecorder local;
        Lewisburg c;
        if (eventsOn)
            c.enableEvents();
        c.previous() = {fullDrive(kLocA, 0, "2:0:0:0", "OLD")};
        zuvDiskInfo arrived = drive(kLocA, 0, "2:0:0:0", "NEW");
        // A text left on the arriving drive must not reach its event: the 540 below is expected
        // with an empty text.
        arrived.setEventInfoString("stale");
        c.current() = {arrived};
        c.synchronizePhysicalDrivesInventory();
        // The push is asked for whether events are enabled or not; the flag governs only the
        // events.
        EXPECT_EQ(1, pushesAfterNextBuild(local));
        ASSERT_EQ(1u, c.current().size());
        // Nothing of the drive that left is carried over to the new one.
        EXPECT_EQ("NEW", c.current()[0].getSerialNumber());
        EXPECT_EQ("", c.current()[0].getModel());
        if (!eventsOn) {
            EXPECT_TRUE(local.ids().empty());
            continue;
        }
        const std::vector<zuvEvent> events = local.events();
        // The old drive's 538 comes before the new drive's 540. The first carries the data of the
        // drive that left and names both serial numbers in its text.
        ASSERT_EQ((std::vector<int>{538, 540}), local.ids());
        EXPECT_EQ("OLD", serialOf(events[0]));
        EXPECT_TRUE(events[0].getisServiceEvent());
        EXPECT_EQ(kLocA, events[0].getPhyLoc());
        EXPECT_EQ("Detected change in disk serial number (Current serial number: NEW; Last known "
                  "serial number: OLD).",
                  textOf(events[0]));
        EXPECT_EQ("NEW", serialOf(events[1]));
        EXPECT_EQ("", textOf(events[1]));
    }
}

TEST_F(LewisburgTest, SyncPairsTheDrivesOfOneBayBySerialNumber)
{
    storagetest::expectSharedBayPairing(
        [](const std::string& serial, const std::string& link) {
            // Location and slot are fixed, so all drives made here share one bay and differ only
            // in serial number and link.
            return fullDrive(kLocA, 0, link, serial);
        },
        [] {
            // The returned cycle function holds the controller through the shared pointer. The
            // controller thus outlives this factory, and its previous list carries over from one
            // call of the cycle to the next, while each new factory call starts with an empty one.
            auto c = std::make_shared<Lewisburg>();
            c->enableEvents();
            return storagetest::DriveCycle([c](std::vector<zuvDiskInfo> drives) {
                c->current() = std::move(drives);
                c->synchronizePhysicalDrivesInventory();
                return c->current();
            });
        });
}

TEST_F(LewisburgTest, SyncKeepsAVanishedDriveOfflineAndAnnouncesNewOnes)
{
    for (ZUV_RESOURCE_STATE was : {ZUV_STATE_RUNNING, ZUV_STATE_PREDICTIVE_FAILURE}) {
        SCOPED_TRACE(was);
        EventRecorder local;
        Lewisburg c;
        c.enableEvents();
        // The current list is left empty, as if the discovery had found no drive. The entry must
        // come back from the previous list, with its state changed to offline whatever it was
        // before.
        c.previous() = {drive(kLocA, 0, "2:0:0:0", "S1", was)};
        c.synchronizePhysicalDrivesInventory();
        ASSERT_EQ(1u, c.current().size());
        EXPECT_EQ(ZUV_STATE_OFFLINE, c.current()[0].getState());
        EXPECT_EQ(ZUV_HEALTH_CRITICAL, c.current()[0].getHealth());
        EXPECT_EQ("Disk (SCSI link: 2:0:0:0) detected to be offline in the current discovery "
                  "cycle.",
                  c.current()[0].getEventInfoString());
        EXPECT_EQ(std::vector<int>{538}, local.ids());
        EXPECT_EQ(0, pushesAfterNextBuild(local));

        // Still gone a cycle later: the entry stays and nothing more is raised.
        c.current().clear();
        c.synchronizePhysicalDrivesInventory();
        EXPECT_EQ(1u, c.current().size());
        EXPECT_EQ(1u, local.ids().size());
    }

    // New drives ask for a push; only one not running raises an event. A drive without
    // location, slot or link is neither paired nor new.
    Lewisburg c;
    c.enableEvents();
    c.current() = {drive(kLocA, 0, "2:0:0:0", "S1"),
                   drive(kLocB, 1, "3:0:0:0", "S2", ZUV_STATE_FAILED),
                   drive("", -1, "", "S3", ZUV_STATE_FAILED)};
    c.synchronizePhysicalDrivesInventory();
    // Exactly one event, for S2, although the loop above raised one 538 in each pass: those went
    // to the local recorders.
    EXPECT_EQ(std::vector<int>{538}, recorder.ids());
    EXPECT_EQ(1, pushesAfterNextBuild(recorder));
    // S2 now runs, which raises the 540. Both drives are known from the last cycle, so no push is
    // asked for.
    c.current() = {drive(kLocA, 0, "2:0:0:0", "S1"), drive(kLocB, 1, "3:0:0:0", "S2")};
    c.synchronizePhysicalDrivesInventory();
    EXPECT_EQ((std::vector<int>{538, 540}), recorder.ids());
    EXPECT_EQ(0, pushesAfterNextBuild(recorder));

    // Suppressed drive events: the list is kept all the same, silently.
    Lewisburg quiet;
    // setFlags() replaces the whole flag word, so the enabling bit has to be given again. This way
    // only the suppression can be what keeps the events away.
    quiet.setFlags(kZuvEventsEnabled | kZuvDriveEventsSuppressed);
    quiet.previous() = {drive(kLocA, 0, "2:0:0:0", "S1")};
    quiet.synchronizePhysicalDrivesInventory();
    EXPECT_EQ(1u, quiet.current().size());
    // Still the two events of the controller before: the vanished drive was kept without raising a
    // 538.
    EXPECT_EQ(2u, recorder.ids().size());
}

// ------------------------------------------------------ firmware from mdadm

// The platform report as mdadm prints it, for the controllers given as {PCI location,
// version}.
std::string report(const std::vector<std::pair<std::string, std::string>>& controllers)
{
    std::string text;
    for (const auto& c : controllers) {
        // Each controller gets a complete block in which the version stands before the I/O
        // controller line. A reader has to remember the version until the line with the PCI
        // location tells whose it is.
        text += "       Platform : Intel(R) Rapid Storage Technology enterprise\n"
                "        Version : " +
                c.second +
                "\n"
                "    RAID Levels : raid0 raid1 raid10 raid5\n"
                "    Chunk Sizes : 4k 8k 16k 32k 64k 128k\n"
                "    2TB volumes : supported\n"
                "      2TB disks : supported\n"
                "      Max Disks : 8\n"
                "    Max Volumes : 2 per array, 8 per controller\n"
                " I/O Controller : /sys/devices/pci0000:00/" +
                c.first +
                " (SATA)\n"
                "          Port0 : /dev/sda (S4EVNF0M712345)\n"
                "          Port1 : - no device attached -\n";
    }
    return text;
}

// A stand-in mdadm at `at` under the root: prints `output`, counts its runs, exits with `status`.
void standIn(const zuvtest::TestRoot& root, const std::string& at, const std::string& output,
             int status, mode_t mode = 0755)
{
    // The script prints this file with cat, so the report needs no shell quoting and may be empty.
    root.write("/stand-in/output.txt", output);
    // A call with another first argument exits with 9 before it is counted. Each counted run
    // appends one line, so the number of lines in the runs file is the number of runs. The status
    // is returned after the output, as from a tool that prints and then fails.
    root.write(at, "#!/bin/sh\n"
                   "[ \"$1\" = --detail-platform ] || exit 9\n"
                   "echo run >> '" +
                       root.at("/stand-in/runs") + "'\ncat '" + root.at("/stand-in/output.txt") +
                       "'\nexit " + std::to_string(status) + "\n");
    ASSERT_EQ(0, chmod(root.at(at).c_str(), mode));
}

// In a child process, so that the report is read afresh (the child leaves with _exit,
// so the process's own folders stay): the versions found for the
// locations must be the expected ones ("" for none).
void expectVersions(const std::vector<std::pair<std::string, std::string>>& expected)
{
    auto child = [&expected]() {
        bool same = true;
        for (const auto& e : expected) {
            Lewisburg c(e.first);
            // A null result and an empty string both count as no version. The string belongs to
            // the caller and is released with free(), which accepts null.
            char* version = c.discoverFirmwareVersion();
            const std::string found = version != nullptr ? version : "";
            // Each result is printed before the child ends, because the exit code only says that
            // something differed. The death test shows this output when it fails.
            fprintf(stderr, "%s: [%s]\n", e.first.c_str(), found.c_str());
            same = same && found == e.second;
            free(version);
        }
        _exit(same ? 0 : 1);
    };
    // The report is kept per process, and a forked child inherits what its parent has read. The
    // tests here therefore call discoverFirmwareVersion() in children only; one call in the parent
    // would hand its report to the later cases.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LewisburgTest, FirmwareVersionFromThePlatformReport)
{
    const std::string two = report({{"0000:00:17.0", "5.0"}, {"0000:00:11.5", "4.9"}});
    std::vector<std::pair<std::string, std::string>> eleven;
    // Locations run from 0000:00:10.0 to 0000:00:110.0 with versions 1.0 to 1.10. The eleventh is
    // expected to have no version, since only ten controllers are kept from a report.
    for (int i = 0; i < 11; i++)
        eleven.push_back({"0000:00:1" + std::to_string(i) + ".0", "1." + std::to_string(i)});
    // Of two versions before one controller line the first counts. A controller line with no
    // version before it yields nothing and must not use up the version that follows, so 7.0 goes
    // to the next controller. An empty version field is the same as none.
    const struct {
        const char* name;
        std::string output;
        int status;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"recorded sample", zuvtest::readFile(zuvtest::sourceDir() +
                                              "/tests/storage/data/mdadm-detail-platform.txt"),
         0, {{"0000:00:17.0", "5.5.0.1028"}, {"0000:00:11.5", ""}}},
        {"two controllers", two, 0, {{"0000:00:11.5", "4.9"}, {"0000:00:17.0", "5.0"}}},
        {"no platform", "", 2, {{"0000:00:17.0", ""}}},
        {"two versions, one controller",
         "        Version : 6.1\n        Version : 6.2\n I/O Controller : /sys/devices/"
         "pci0000:00/0000:00:17.0 (SATA)\n",
         0, {{"0000:00:17.0", "6.1"}}},
        {"controller before any version",
         " I/O Controller : /sys/devices/pci0000:00/0000:00:11.5 (SATA)\n        Version : 7.0\n"
         " I/O Controller : /sys/devices/pci0000:00/0000:00:17.0 (SATA)\n",
         0, {{"0000:00:17.0", "7.0"}}},
        {"empty version", "        Version : \n I/O Controller : /sys/devices/pci0000:00/"
                          "0000:00:17.0 (SATA)\n",
         0, {{"0000:00:17.0", ""}}},
        {"eleven controllers", report(eleven), 0,
         {{"0000:00:10.0", "1.0"}, {"0000:00:19.0", "1.9"}, {"0000:00:110.0", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zuvtest::TestRoot root;
        standIn(root, "/usr/sbin/mdadm", c.output, c.status);
        expectVersions(c.expected);
    }
}

TEST_F(LewisburgTest, FirmwareReportIsReadOnceFromTheFirstUsableTool)
{
    {
        SCOPED_TRACE("only the second location; read once for all controllers");
        zuvtest::TestRoot root;
        standIn(root, "/sbin/mdadm", report({{"0000:00:17.0", "5.0"}, {"0000:00:11.5", "4.9"}}),
                0);
        root.write("/usr/sbin/mdadm", "#!/bin/sh\nexit 9\n"); // not executable
        auto child = [&root]() {
            Lewisburg a("0000:00:17.0");
            Lewisburg b("0000:00:11.5");
            char* first = a.discoverFirmwareVersion();
            char* second = b.discoverFirmwareVersion();
            char* again = a.discoverFirmwareVersion();
            // The null checks come first because a std::string must not be built from a null
            // pointer. One line in the runs file proves that three lookups on two controllers
            // shared a single run.
            const bool ok = first && second && again && std::string(first) == "5.0" &&
                            std::string(second) == "4.9" && std::string(again) == "5.0" &&
                            zuvtest::readLines(root.at("/stand-in/runs")).size() == 1;
            free(first);
            free(second);
            free(again);
            _exit(ok ? 0 : 1);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
    {
        SCOPED_TRACE("no tool at either location");
        zuvtest::TestRoot root;
        // Taken before the child starts, so that only messages written from here on are searched.
        // The child's message is read by the parent through the log, not through memory.
        const size_t offset = log.debugLog().size();
        auto child = [&root]() {
            Lewisburg a("0000:00:17.0");
            char* before = a.discoverFirmwareVersion();
            // The tool appears between the two lookups. The second one must still return null,
            // which shows that a failed search is remembered just like a report that was read.
            standIn(root, "/usr/sbin/mdadm", report({{"0000:00:17.0", "5.0"}}), 0);
            char* after = a.discoverFirmwareVersion(); // the lookup is not repeated
            _exit(before == nullptr && after == nullptr ? 0 : 1);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
        EXPECT_NE(std::string::npos, log.debugSince(offset).find(
                                         "Unable to find mdadm at standard locations."));
    }
}

TEST_F(LewisburgTest, FirmwareVersionFromDebiansMdadm)
{
    const char* tool = "/usr/sbin/mdadm";
    if (access(tool, X_OK) != 0)
        GTEST_SKIP() << "mdadm is not installed at " << tool;
    // What the tool reports on this machine, read directly.
    std::string direct;
    {
        // The pipe is closed by pclose at the end of this block, so the direct run is over before
        // the tool is started again through the controller.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen("/usr/sbin/mdadm --detail-platform 2>/dev/null", "r"), pclose);
        ASSERT_TRUE(pipe);
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe.get()) != nullptr)
            direct += buffer;
    }
    zuvtest::TestRoot root;
    root.mkdirs("/usr/sbin");
    ASSERT_EQ(0, symlink(tool, root.at("/usr/sbin/mdadm").c_str()));
    const std::string pci = "0000:00:17.0";
    // The expectation below is that no version is found, which holds only where the real report
    // does not mention this location.
    if (direct.find(pci) != std::string::npos)
        GTEST_SKIP() << "this machine has a controller at " << pci;
    expectVersions({{pci, ""}});
}

} // namespace
