// The base factory's discovery of controllers from the SCSI hosts in sysfs, on fixture
// hosts with chipset SATA RAID controllers, a RAID adapter behind a bridge and hosts
// it skips; the chipset controller's drives across cycles; the change watch.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hwaccess/zuvPhyLoc.h"
#include "storage/SASResourceManager.h"
#include "storage/zuvLewisburgSATARAIDController.h"
#include "storage/zuvStorageControllerFactory.h"
#include "tests/storage/genericHost.h"
#include "tests/storage/storageFakes.h"
#include "tests/support/logSink.h"

namespace {

using storagetest::DriveReplies;
using storagetest::EventRecorder;
using storagetest::GenericHost;
using storagetest::ScriptedDisks;

constexpr const char* kChipsetA = "0000:00:17.0";
constexpr const char* kChipsetB = "0000:00:11.5";
// Two PCI functions in a path. The controller's location is the last one, 0000:03:00.0, not the
// bridge port before it.
constexpr const char* kAdapter = "0000:00:1c.0/0000:03:00.0"; // behind a bridge port
constexpr const char* kModel = "Intel C600/X79 series chipset SATA RAID Controller";

// An unchecked cast, valid only for objects that derive from zuvStorageController, as those handed
// out by the factory here do.
zuvStorageController* asController(IzuvStorageController* c)
{
    return static_cast<zuvStorageController*>(c);
}

// Gives back the one reference that each entry of a handed-out list carries. Clearing the list
// afterwards keeps the pointers from being released twice.
void releaseAll(std::vector<IzuvStorageController*>& out)
{
    for (IzuvStorageController* c : out)
        c->release();
    out.clear();
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Holds a fixture tree of SCSI hosts, a real factory that reads it and a recorder of events and
// pushes. A test lays out hosts, runs discovery and must release the controllers it gets, since
// the factory keeps only its own references.
class StorageDiscovery : public ::testing::Test {
protected:
    // A build before the test body serves any push still pending from earlier, so that it does not
    // end up in the differences counted later.
    void SetUp() override { SASResourceManager::getInstance()->cacheBuild(); }
    void TearDown() override
    {
        // Shuts the factory down while the host tree and the recorder still exist.
        factory.shutdownFactory();
        if (HasFailure())
            printf("--- debug log since the test began\n%s\n", log.debugSince(logStart).c_str());
    }

    // The PCI ids in the folder of a function (a path below pci0000:00).
    void pciFunction(const std::string& pci, const char* vendor, const char* device,
                     const char* subVendor, const char* subDevice)
    {
        // An empty pci writes the ids into the pci0000:00 folder itself, which the test of the
        // shortened link relies on.
        const std::string dir = "/sys/devices/pci0000:00/" + pci;
        host.root().write(dir + "/vendor", std::string(vendor) + "\n");
        host.root().write(dir + "/device", std::string(device) + "\n");
        host.root().write(dir + "/subsystem_vendor", std::string(subVendor) + "\n");
        host.root().write(dir + "/subsystem_device", std::string(subDevice) + "\n");
    }

    // SCSI host n of the function pci, under the ATA port folder `ata` ("" for none),
    // with a device link that spells the device's path from the top of the tree.
    void scsiHost(int n, const std::string& pci, const std::string& ata)
    {
        host.addHost(n, pci, ata, "running");
        const std::string name = "host" + std::to_string(n);
        // Host 2 on ata3 gives pci0000:00/0000:00:17.0/ata3/host2; with no ATA folder that level
        // is left out.
        const std::string below = "pci0000:00/" + pci + "/" + (ata.empty() ? "" : ata + "/") + name;
        std::string target;
        // The link lies two folders below the host, in scsi_host/hostN. Host 2 on ata3 has 3
        // slashes, thus 4 levels, and 3 + 3 = 6 steps lead up to /sys/devices. A wrong depth would
        // leave the link dangling.
        const std::ptrdiff_t depth = std::count(below.begin(), below.end(), '/') + 3;
        for (std::ptrdiff_t i = 0; i < depth; i++)
            target += "../";
        target += below;
        const std::string link = "/sys/devices/" + below + "/scsi_host/" + name + "/device";
        ASSERT_EQ(0, symlink(target.c_str(), host.root().at(link).c_str())) << link;
    }

    // Removes only the entry in the class folder. The device folder stays, so plug can link to it
    // again.
    void unplug(int n)
    {
        ASSERT_EQ(0, unlink(host.root().at(host.hostPath(n)).c_str()));
    }
    // Restores the class entry that unplug removed; the device folder must already have been made
    // by scsiHost.
    void plug(int n, const std::string& pci, const std::string& ata)
    {
        const std::string name = "host" + std::to_string(n);
        const std::string below = "pci0000:00/" + pci + "/" + (ata.empty() ? "" : ata + "/") + name;
        ASSERT_EQ(0, symlink(("../../devices/" + below + "/scsi_host/" + name).c_str(),
                             host.root().at(host.hostPath(n)).c_str()));
    }

    // The chipset controller A: hosts 10 (no ATA port folder), 2, 3 and 4 on ATA ports
    // 3, 4 and 5.
    void chipsetA()
    {
        pciFunction(kChipsetA, "0x8086", "0x2826", "0x1028", "0x0001");
        scsiHost(10, kChipsetA, "");
        // Host n sits on ATA port n + 1, so host 2 is on ata3, the lowest port of this controller.
        for (int n : {2, 3, 4})
            scsiHost(n, kChipsetA, "ata" + std::to_string(n + 1));
    }

    // Turns host numbers into paths in the order given, so comparisons with a port list check its
    // order as well.
    std::vector<std::string> paths(std::initializer_list<int> numbers)
    {
        std::vector<std::string> result;
        for (int n : numbers)
            result.push_back(host.hostPath(n));
        return result;
    }

    // The order of the members matters: logStart is read from log, and the factory, declared last,
    // is destroyed first, before the recorder and the host tree.
    zuvtest::ProcessLog& log = zuvtest::ProcessLog::get();
    size_t logStart = log.debugLog().size();
    GenericHost host;
    EventRecorder recorder;
    zuvStorageControllerFactory factory;
};

TEST_F(StorageDiscovery, ClaimsJoinsAndRetiresControllersAcrossCycles)
{
    chipsetA();
    pciFunction(kChipsetB, "0x8086", "0x2826", "0x1028", "0x0001");
    scsiHost(5, kChipsetB, "ata1");
    scsiHost(6, kChipsetB, "ata2");
    pciFunction(kAdapter, "0x1000", "0x005d", "0x1000", "0x9361");
    scsiHost(7, kAdapter, "");
    pciFunction("0000:00:1f.2", "0x1af4", "0x1001", "0x1af4", "0x0002"); // in no table
    scsiHost(8, "0000:00:1f.2", "");
    scsiHost(9, "0000:00:1e.0", ""); // no ids readable
    // A host whose device is no PCI function; its ids read as far as there are any.
    host.root().mkdirs("/sys/devices/platform/host11/scsi_host/host11");
    // Only the vendor is there to read, in the folder above the device. Unread ids show as ffff,
    // hence 0xffff1234 and 0xffffffff in the log line below.
    host.root().write("/sys/devices/platform/vendor", "0x1234\n");
    ASSERT_EQ(0, symlink("../../../host11",
                         host.root().at("/sys/devices/platform/host11/scsi_host/host11/device").c_str()));
    ASSERT_EQ(0, symlink("../../devices/platform/host11/scsi_host/host11",
                         host.root().at("/sys/class/scsi_host/host11").c_str()));

    // Starts with a null entry to show that discovery replaces the caller's list: three
    // controllers come back, not four entries.
    std::vector<IzuvStorageController*> out = {nullptr};
    ASSERT_EQ(0, factory.discoverControllers(out));
    ASSERT_EQ(3u, out.size());
    auto* a = dynamic_cast<zuvLewisburgSATARAIDController*>(out[0]);
    auto* b = dynamic_cast<zuvLewisburgSATARAIDController*>(out[1]);
    zuvStorageController* adapter = asController(out[2]);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(nullptr, dynamic_cast<zuvLewisburgSATARAIDController*>(adapter));
    EXPECT_EQ(kChipsetA, a->getPciLocation());
    // The device id forms the upper half and the vendor id the lower: 0x2826 and 0x8086 give
    // 0x28268086. The board id is built likewise from the subsystem ids, 0x0001 and 0x1028.
    EXPECT_EQ(0x28268086u, a->getChipsetID());
    EXPECT_EQ(0x00011028u, a->getBoardID());
    EXPECT_EQ(kZuvFamilyChipsetSataRaid, a->getFamilyFlags());
    // Compared as text, "host10" comes before "host2", so host 10 leads the list until the
    // inventory discovery sorts by number.
    EXPECT_EQ(paths({10, 2, 3, 4}), a->getPortVector()); // in the listing's order
    EXPECT_EQ(kChipsetB, b->getPciLocation());
    EXPECT_EQ(paths({5, 6}), b->getPortVector());
    EXPECT_EQ("0000:03:00.0", adapter->getPciLocation());
    EXPECT_EQ(0x005D1000u, adapter->getChipsetID());
    EXPECT_EQ(0x93611000u, adapter->getBoardID());
    EXPECT_EQ(kZuvFamilyMegaRAID, adapter->getFamilyFlags());
    EXPECT_EQ(paths({7}), adapter->getPortVector());
    // One reference is the factory's and one the caller's.
    for (IzuvStorageController* c : out)
        EXPECT_EQ(2, c->getRefCount());
    std::string debug = log.debugSince(logStart);
    for (const char* line : {
             "Found port host2 on controller @ 0000:00:17.0.",
             "Found port host6 on controller @ 0000:00:11.5.",
             "Unable to access PCI card information for host9.",
             "Skipping host port [host11 0xffffffff 0xffff1234] due to absence of PCI location.",
             "Skipping port /sys/class/scsi_host/host8 [0x10011AF4, 0x21AF4 0000:00:1f.2] - Claim "
             "status: [0]",
         })
        EXPECT_NE(std::string::npos, debug.find(line)) << line;

    // The inventory discovery puts the ports in host order.
    zuvStorageControllerInfo record;
    ASSERT_EQ(0, a->discoverInventory(record));
    EXPECT_EQ(paths({2, 3, 4, 10}), a->getPortVector());
    ASSERT_EQ(4u, record.getControllerPortListSize());
    EXPECT_EQ(host.hostPath(10), record.getControllerPort(3).getOSInstanceName());
    EXPECT_EQ(kModel, record.getModel());
    // B needs its inventory before its hosts leave: the successor runs no inventory discovery
    // below, so the model it reports can only come from these records.
    ASSERT_EQ(0, b->discoverInventory(record));
    releaseAll(out);

    // B's hosts leave: B is marked removed, and stays listed and handed out.
    unplug(5);
    unplug(6);
    ASSERT_EQ(0, factory.discoverControllers(out));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(b, out[1]);
    EXPECT_TRUE(b->isRemoved());
    EXPECT_EQ(0u, b->getPortListSize());
    // Still two, the factory's and the caller's: a controller whose hosts have gone keeps its
    // place in the list until a successor arrives.
    EXPECT_EQ(2, b->getRefCount());
    EXPECT_FALSE(a->isRemoved());
    EXPECT_EQ(paths({10, 2, 3, 4}), a->getPortVector()); // found afresh
    IzuvStorageController* held = b;                     // keeps its reference
    // Takes B out of the list first, so that releaseAll leaves its reference with held.
    out.erase(out.begin() + 1);
    releaseAll(out);

    // They come back: a new controller takes over B's records; B leaves the list, and
    // lives on while its holder has it.
    plug(5, kChipsetB, "ata1");
    plug(6, kChipsetB, "ata2");
    ASSERT_EQ(0, factory.discoverControllers(out));
    // Still three: B has dropped out, A and the adapter move up, and the new controller is
    // appended at the end.
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(a, out[0]);
    EXPECT_EQ(adapter, out[1]);
    auto* successor = dynamic_cast<zuvLewisburgSATARAIDController*>(out[2]);
    ASSERT_NE(nullptr, successor);
    // The comparison means something because held keeps B alive; the address of a destroyed
    // controller could be used again for the new one.
    EXPECT_NE(held, successor);
    EXPECT_FALSE(successor->isRemoved());
    EXPECT_EQ(paths({5, 6}), successor->getPortVector());
    EXPECT_EQ(kModel, successor->getInventory().getModel());
    // The factory has given up its reference, so the holder's is the only one left and the release
    // below is the last.
    EXPECT_EQ(1, held->getRefCount());
    EXPECT_TRUE(held->isRemoved());
    EXPECT_EQ(kChipsetB, asController(held)->getPciLocation());
    held->release();
    releaseAll(out);

    std::vector<IzuvStorageController*> chipset;
    factory.getControllers(kZuvFamilyChipsetSataRaid, chipset);
    // A and the successor; B is no longer in the list, and the adapter belongs to another family.
    EXPECT_EQ(2u, chipset.size());
    releaseAll(chipset);
}

TEST_F(StorageDiscovery, APciLocationCutShortByTheLinkEndsWhereTheLinkEnds)
{
    // The host's device link ends two characters short of a whole PCI location.
    pciFunction("", "0x1000", "0x005d", "0x1000", "0x9361");
    const std::string dir = "/sys/devices/pci0000:00/0000:03:00/host12/scsi_host/host12";
    host.root().mkdirs(dir);
    host.root().mkdirs("/sys/class/scsi_host");
    ASSERT_EQ(0, symlink("../../../../0000:03:00", host.root().at(dir + "/device").c_str()));
    ASSERT_EQ(0, symlink("../../devices/pci0000:00/0000:03:00/host12/scsi_host/host12",
                         host.root().at("/sys/class/scsi_host/host12").c_str()));

    std::vector<IzuvStorageController*> out;
    ASSERT_EQ(0, factory.discoverControllers(out));
    ASSERT_EQ(1u, out.size());
    // The location has 10 characters instead of the 12 of a full one such as 0000:03:00.0, and
    // nothing may be added past the end of the link.
    EXPECT_EQ("0000:03:00", asController(out[0])->getPciLocation());
    releaseAll(out);
}

DriveReplies running()
{
    DriveReplies r;
    r.sasTemperature = storagetest::sasTemperaturePage(35, 60);
    return r;
}

// The host number fixes both name and port: host 2 gives the SCSI link 2:0:0:0 on ata3, in line
// with the hosts that chipsetA lays out.
GenericHost::Disk disk(int hostNumber, const std::string& sg, const std::string& serial)
{
    GenericHost::Disk d{std::to_string(hostNumber) + ":0:0:0", kChipsetA,
                        "ata" + std::to_string(hostNumber + 1), sg};
    d.serial80 = serial;
    d.blocks = "937703088";
    return d;
}

TEST_F(StorageDiscovery, ChipsetDrivesTakeSlotsByATAPortAcrossCycles)
{
    chipsetA();
    host.slotMap(kChipsetA, "r1i5s3");
    GenericHost::Disk x = disk(2, "sg0", "SN-X"), y = disk(3, "sg1", "SN-Y"),
                      w = disk(4, "sg2", "SN-W");
    host.addDisk(x);
    host.addDisk(y);
    ScriptedDisks script;
    // The third node gets its replies now, although its drive is added only for the second cycle.
    for (const char* node : {"/dev/sg0", "/dev/sg1", "/dev/sg2"})
        script.replies[node] = running();

    // One cycle of the storage manager over the factory's controllers.
    std::vector<zuvDiskInfo> drives;
    // Each call discovers controllers, inventory and drives in that order. The inventory step
    // sorts the ports and the drive step fills the shared drives list. The lambda returns nothing,
    // as the fatal assertions inside it require.
    auto cycle = [&]() {
        std::vector<IzuvStorageController*> out;
        ASSERT_EQ(0, factory.discoverControllers(out));
        ASSERT_EQ(1u, out.size());
        zuvStorageControllerInfo record;
        ASSERT_EQ(0, out[0]->discoverInventory(record));
        ASSERT_EQ(0, out[0]->discoverPhysicalDiskInventory(drives));
        // Set at the end of a cycle, so it governs the discovery of the next one; the factory
        // keeps the same controller from cycle to cycle.
        out[0]->enableEvents();
        releaseAll(out);
    };
    // Builds the expected location with the location codec itself, so that only the slot number
    // differs between the bays.
    auto location = [](int slot) {
        return zuvPhyLoc::getPhyLoc({"1", "5", std::to_string(slot)}, drive_slot, "NA");
    };
    cycle();
    ASSERT_EQ(2u, drives.size());
    // ATA ports 3 and 4 above the lowest known one, 3; host 10 has none.
    EXPECT_EQ(0, drives[0].getSlot());
    EXPECT_EQ(location(0), drives[0].getPhysicalLocation());
    EXPECT_EQ(1, drives[1].getSlot());
    EXPECT_EQ(location(1), drives[1].getPhysicalLocation());
    int pushes = recorder.pushes();
    SASResourceManager::getInstance()->cacheBuild();
    // Two new drives ask for one push together, and running drives in bays that were empty raise
    // no event.
    EXPECT_EQ(1, recorder.pushes() - pushes);
    EXPECT_TRUE(recorder.ids().empty());

    // One drive leaves, one is swapped for another, one comes into an empty bay.
    host.removeDisk(x.name);
    // The drive keeps its SCSI link and port and changes only its serial number, so the same bay
    // appears to hold another drive.
    host.setDiskAttribute(y, "vpd_pg80", GenericHost::vpdPage80("SN-Z"));
    host.addDisk(w);
    cycle();
    pushes = recorder.pushes();
    SASResourceManager::getInstance()->cacheBuild();
    EXPECT_EQ(1, recorder.pushes() - pushes);
    const std::vector<zuvEvent> events = recorder.events();
    // SN-X has gone and gives 538. The swap gives 538 for SN-Y and 540 for SN-Z. SN-W raises
    // nothing, being a running drive in a bay that was empty.
    ASSERT_EQ((std::vector<int>{538, 538, 540}), recorder.ids());
    const struct {
        const char* serial;
        int slot;
        const char* text;
    } expected[] = {
        {"SN-X", 0, "Disk (SCSI link: 2:0:0:0) detected to be offline in the current discovery cycle."},
        {"SN-Y", 1, "Detected change in disk serial number (Current serial number: SN-Z; Last known "
                    "serial number: SN-Y)."},
        {"SN-Z", 1, ""},
    };
    // The expected table has three rows, and the assertion on the ids above has already ensured
    // three events, so the index stays in range.
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].serial, events[i].getVariableData()["Data"]["SerialNumber"].asString());
        EXPECT_EQ(location(expected[i].slot), events[i].getPhyLoc());
        EXPECT_EQ(expected[i].text, events[i].getVariableData()["EventInfo"].asString());
    }
    // The drives found in this cycle come first, and the one that left is appended as Offline.
    // SN-W on ATA port 5 gets slot 5 - 3 = 2.
    ASSERT_EQ(3u, drives.size());
    EXPECT_EQ("SN-Z", drives[0].getSerialNumber());
    EXPECT_EQ("SN-W", drives[1].getSerialNumber());
    EXPECT_EQ(2, drives[1].getSlot());
    EXPECT_EQ("SN-X", drives[2].getSerialNumber());
    EXPECT_EQ(ZUV_STATE_OFFLINE, drives[2].getState());

    // A quiet cycle raises nothing and asks for no push.
    cycle();
    pushes = recorder.pushes();
    SASResourceManager::getInstance()->cacheBuild();
    EXPECT_EQ(0, recorder.pushes() - pushes);
    // The recorder keeps its events over the whole test, so three means none was added. The bay of
    // SN-X is still empty, and its Offline entry stays without a new event.
    EXPECT_EQ(3u, recorder.events().size());
    EXPECT_EQ(3u, drives.size());
    // Every device node opened over the three cycles was closed again.
    EXPECT_EQ(script.opened, script.closed);
}

TEST_F(StorageDiscovery, PollInvalidatesOnceAfterTheSCSIFoldersChange)
{
    const char* detected = "Detected change in SCSI hosts/devices.";
    chipsetA();
    size_t offset = log.debugLog().size();
    factory.poll();
    std::string debug = log.debugSince(offset);
    // The scsi_device folder does not exist yet, so lstat fails with error 2, no such file. A
    // failed look is logged but does not count as a change.
    EXPECT_NE(std::string::npos, debug.find("lstat(scsi_device) completed with -1 (2)."));
    EXPECT_EQ(0u, count(debug, detected));

    // Its first record only fills the snapshot; only later differences count.
    host.root().mkdirs("/sys/class/scsi_device");
    factory.poll();
    factory.poll();
    EXPECT_EQ(0u, count(log.debugSince(offset), detected));

    // Leaves the access time alone and sets the modification time to a fixed value. The change
    // then does not depend on how finely the clock tells two moments apart.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, host.root().at("/sys/class/scsi_device").c_str(), times, 0));
    offset = log.debugLog().size();
    factory.poll();
    factory.poll();
    debug = log.debugSince(offset);
    // The first poll sees the new time and stores it; the second finds it unchanged, so one change
    // is reported once.
    EXPECT_EQ(1u, count(debug, detected));
    EXPECT_EQ(1u, count(debug, "Invalidating inventory cache."));

    // Both folders changed in one interval: one invalidation.
    times[1] = {2000000, 0};
    for (const char* dir : {"/sys/class/scsi_device", "/sys/class/scsi_host"})
        ASSERT_EQ(0, utimensat(AT_FDCWD, host.root().at(dir).c_str(), times, 0));
    offset = log.debugLog().size();
    factory.poll();
    EXPECT_EQ(1u, count(log.debugSince(offset), "Invalidating inventory cache."));
}

} // namespace
