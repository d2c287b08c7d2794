/*
 * Runs the MegaRAID controller class and its factory in-process against a simulated vendor library
 * that takes its hardware from a JSON host file. A test writes that file, rebuilds the library's
 * snapshots, lets the storage manager or the factory discover from them, and then checks inventory
 * items, reference counts and the event registration. Without the snapshot rebuild a later
 * discovery would still work on the old hardware. The hooks for inventory pushes and event
 * registration are replaced by counters. Singletons and static flags outlive a test, so the
 * fixture installs the hooks anew before each one and empties the factory after it.
 */
#include "megaraid/zuvMegaRAIDController.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "foundation/zuvUtils.h"
#include "megaraid/zuvMegaRAIDControllerFactory.h"
#include "megaraid/zuvStoreLibInterface.h"
#include "storage/SASResourceManager.h"
#include "storage/zuvRegistryManager.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

// SetUp puts only this counter back to 0. The two below run on for the life of the process, so
// tests that compare them with fixed numbers need a process in which no earlier test has moved
// them.
std::atomic<int> g_pushes{0};
std::atomic<int> g_registrations{0};
std::atomic<int> g_unregistrations{0};

// Opens the caches of a controller to the tests, as the event analysis sees them.
class TestController : public zuvMegaRAIDController {
public:
    using zuvMegaRAIDController::controllerInfo;
    using zuvMegaRAIDController::logicalDisks;
    using zuvMegaRAIDController::physicalDrives;
};

// Empty indentation gives one line without spaces, and jsoncpp writes object members in sorted key
// order. That makes whole items comparable as plain strings.
std::string compact(const Json::Value& v)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// Builds one drive entry of the host file. The text values go in unescaped, so they must hold no
// quotes or backslashes, and anything beyond 511 characters is cut off, which would leave broken
// JSON.
std::string drive(int deviceId, int slot, const char* model, const char* serial, int state = 24,
                  int interface = 2, int ssd = 0)
{
    char text[512];
    snprintf(text, sizeof(text),
             "{\"deviceId\": %d, \"slot\": %d, \"model\": \"%s\", \"revision\": \"R001\", "
             "\"serial\": \"%s\", \"state\": %d, \"interface\": %d, \"ssd\": %d, "
             "\"blocks\": 2000000, \"blockSize\": 512}",
             deviceId, slot, model, serial, state, interface, ssd);
    return text;
}

// Builds one controller entry from ready-made drive and volume texts. Only the fixed-size head
// passes through the buffer; the lists are appended as strings, so their length is not bound by
// its 512 bytes.
std::string controller(int id, const char* serial, int bus, const std::vector<std::string>& drives,
                       const std::string& volumes = "")
{
    std::string list;
    // The separator goes in front of every entry but the first: two drives give "{..}, {..}", and
    // no drives leave an empty array.
    for (const std::string& d : drives)
        list += (list.empty() ? "" : ", ") + d;
    char head[512];
    snprintf(head, sizeof(head),
             "{\"id\": %d, \"vendorId\": 4096, \"deviceId\": 93, \"subVendorId\": 7497, "
             "\"subDeviceId\": 1537, \"firmware\": \"4.680.00-8527\", \"serial\": \"%s\", "
             "\"pci\": {\"domain\": 0, \"bus\": %d, \"device\": 0, \"function\": 0}, ",
             id, serial, bus);
    return std::string(head) + "\"drives\": [" + list + "], \"volumes\": [" + volumes + "]}";
}

// The logger writes where the tests can read it; it is made before any test's host root.
class LogEnvironment : public testing::Environment {
public:
    void SetUp() override { zuvtest::ProcessLog::get(); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. Registration happens
// during static initialization, which is before the tests run.
const testing::Environment* const kLogEnv = testing::AddGlobalTestEnvironment(new LogEnvironment);

class MegaRAID : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulated host's tools come first on PATH, whatever the runner passed.
        std::string bin = zuvtest::sourceDir() + "/sim/bin";
        // The process environment survives from test to test, so the directory is put in front
        // only if PATH does not name it yet; otherwise PATH would grow with each test. With
        // "/usr/bin" the result is "<source>/sim/bin:/usr/bin".
        const char* path = getenv("PATH");
        if (!path || std::string(path).find(bin) == std::string::npos)
            setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        root.copyTree("sim/hosts/default");
        zuvUtils::initGeoIDMap();
        g_pushes = 0;
        // The hooks are static members and stay in place after a test. Setting them here also
        // undoes the special ones that some tests install.
        SASResourceManager::requestInventoryPush = [] { g_pushes++; };
        // Returning true reports a successful registration, after which the tests expect
        // isAENRegistered to be set.
        zuvMegaRAIDController::registerForAEN = [] {
            g_registrations++;
            return true;
        };
        zuvMegaRAIDController::unregisterForAEN = [] { g_unregistrations++; };
    }

    void TearDown() override
    {
        // The storage manager's stop: the factory's list gives up every controller.
        zuvMegaRAIDControllerFactory::getInstance()->shutdownFactory();
        if (HasFailure())
            printf("--- debug log\n%s\n--- main log\n%s\n",
                   zuvtest::ProcessLog::get().debugLog().c_str(),
                   zuvtest::ProcessLog::get().mainLog().c_str());
    }

    // Replaces the library's host description (written aside, then renamed over it).
    void writeHost(const std::string& json)
    {
        std::string path = "/simhost/storelib/host.json";
        root.write(path + ".new", json);
        // A failed ASSERT leaves only this helper, not the test that called it; the test would go
        // on with the former host file.
        ASSERT_EQ(0, std::rename(root.at(path + ".new").c_str(), root.at(path).c_str()));
    }
    void writeControllers(const std::vector<std::string>& controllers,
                          const std::string& faults = "")
    {
        // An empty list describes a host without controllers, which is how the tests take the last
        // one away. The faults text is a JSON object of its own and is inserted as it stands.
        std::string list;
        for (const std::string& c : controllers)
            list += (list.empty() ? "" : ", ") + c;
        writeHost("{\"controllers\": [" + list + "]" +
                  (faults.empty() ? "" : ", \"faults\": " + faults) + "}");
    }
    // The snapshot rebuild that the event path makes after a change.
    void rebuildSnapshots() { zuvStoreLibInterface::getInstance()->cacheBuild("All"); }

    // Type 1 yields the controllers, 2 the drives and 3 the volumes. The call's return value is
    // not looked at, so a test that cares about it has to call the manager itself.
    std::vector<std::string> items(int type)
    {
        std::vector<Json::Value> values;
        SASResourceManager::getInstance()->getInventoryJsonObject2(type, values);
        std::vector<std::string> out;
        for (const Json::Value& v : values)
            out.push_back(compact(v));
        return out;
    }

    // A fresh host tree for each test, created before SetUp fills it.
    zuvtest::TestRoot root;
};

} // namespace

TEST_F(MegaRAID, DefaultHostInventoryItems)
{
    // The first build needs no separate snapshot rebuild: this one call leads to the items and to
    // the event registration checked below.
    SASResourceManager::getInstance()->cacheBuild();

    EXPECT_EQ(
        std::vector<std::string>{
            "{\"FirmwareVersion\":\"4.680.00-8527\",\"Model\":\"9361-4i LSI00415 (SGL) LP "
            "MD2 4 1 x SFF-8643 PCIe 3.0 x8 LSI SAS3108 1GB LSICVM02 Controller\",\"Oem\":"
            "{\"Description\":\"PCI 0000:03:00.0 r001i05s03\",\"PhysicalLocation\":"
            "\"0003000105010005\"},\"Protocol\":\"SAS/SATA\",\"SerialNumber\":"
            "\"SKC0412345\",\"Status\":{\"Health\":\"OK\",\"State\":\"Running\"}}"},
        items(1));

    // The third byte of the location is the slot: slot 2 gives FF00020105FFFF86. Slots 4 and 5 end
    // up with one and the same location, so only "Slot" and the serial number tell these two
    // drives apart.
    const struct {
        int slot;
        const char* serial;
        const char* model;
        const char* part;
        const char* protocol;
        const char* media;
        const char* capacity;
        const char* location;
    } drives[] = {
        {0, "WFK0A1B2", "ZUV-SAS-HDD-1T2", "PN-ZUV-0002", "SAS", "HDD", "1200243695616",
         "FF00000105FFFF86"},
        {1, "WFK0A1C3", "ZUV-SAS-HDD-1T2", "PN-ZUV-0002", "SAS", "HDD", "1200243695616",
         "FF00010105FFFF86"},
        {2, "S45NNA0M100001", "ZUV-SATA-SSD-960", "PN-ZUV-0012", "SATA", "SSD", "960197124096",
         "FF00020105FFFF86"},
        {3, "S45NNA0M100002", "ZUV-SATA-SSD-960", "PN-ZUV-0012", "SATA", "SSD", "960197124096",
         "FF00030105FFFF86"},
        // Slots above 3 are refused by the location codec after it wrote byte 6.
        {4, "S45NNA0M100003", "ZUV-SATA-SSD-960", "PN-ZUV-0012", "SATA", "SSD", "960197124096",
         "FF00FFFFFFFFFF00"},
        {5, "WFK0A1D4", "ZUV-SAS-HDD-1T2", "PN-ZUV-0002", "SAS", "HDD", "1200243695616",
         "FF00FFFFFFFFFF00"},
    };
    // The items are matched with the table by index, so the order of the drives is part of what is
    // checked. The size is asserted first because the loop reads drives[i] for each item received.
    std::vector<std::string> got = items(2);
    ASSERT_EQ(6u, got.size());
    for (size_t i = 0; i < got.size(); i++) {
        const auto& d = drives[i];
        SCOPED_TRACE(d.slot);
        // On this host the revision goes with the media type, which saves a table column.
        std::string revision = std::string(d.media) == "SSD" ? "HXT7" : "N004";
        // The expected text has to list its keys in sorted order, as compact() writes them; a new
        // member must go in at its alphabetical place.
        EXPECT_EQ(std::string("{\"CapacityBytes\":") + d.capacity + ",\"MediaType\":\"" + d.media +
                      "\",\"Model\":\"" + d.model + "\",\"Oem\":{\"PhysicalLocation\":\"" +
                      d.location + "\",\"Slot\":" + std::to_string(d.slot) + "},\"PartNumber\":\"" +
                      d.part + "\",\"Protocol\":\"" + d.protocol + "\",\"Revision\":\"" + revision +
                      "\",\"SerialNumber\":\"" + d.serial +
                      "\",\"Status\":{\"Health\":\"OK\",\"State\":\"Online\"}}",
                  got[i]);
    }

    // Volumes name their members by serial number, which is the link to the drive items above.
    EXPECT_EQ((std::vector<std::string>{
                  "{\"CapacityBytes\":1198999470080,\"Drives\":[\"WFK0A1B2\",\"WFK0A1C3\"],"
                  "\"DurableName\":\"600605b00a1b2c3d2f4e5a6b7c8d9e01\",\"Oem\":{\"DeviceName\":"
                  "\"\"},\"Status\":{\"Health\":\"OK\",\"State\":\"Optimal\"},\"VolumeType\":"
                  "\"RAID1\"}",
                  "{\"CapacityBytes\":1920394592256,\"Drives\":[\"S45NNA0M100001\","
                  "\"S45NNA0M100002\",\"S45NNA0M100003\"],\"DurableName\":"
                  "\"600605b00a1b2c3d2f4e5a6b7c8d9e02\",\"Oem\":{\"DeviceName\":\"\"},\"Status\":"
                  "{\"Health\":\"OK\",\"State\":\"Optimal\"},\"VolumeType\":\"RAID5\"}"}),
              items(3));

    // The first build registers for events once, for all controllers.
    EXPECT_EQ(1, g_registrations.load());
    EXPECT_TRUE(zuvMegaRAIDController::isAENRegistered.load());
}

TEST_F(MegaRAID, FactoryStandsInTheRegistryOnce)
{
    // The list is taken by reference, so the second count sees what the extra registration did to
    // the live registry. Adding a factory that is already listed must leave it there once.
    auto& list = zuvRegistryManager<IzuvStorageControllerFactory*>::_registryList();
    IzuvStorageControllerFactory* factory = zuvMegaRAIDControllerFactory::getInstance();
    EXPECT_EQ(1, std::count(list.begin(), list.end(), factory));
    zuvRegistryManager<IzuvStorageControllerFactory*> again(factory);
    EXPECT_EQ(1, std::count(list.begin(), list.end(), factory));
}

TEST_F(MegaRAID, LibraryThatCannotStartGivesNoStorageItems)
{
    // The init fault makes the library's start fail although the host does have a controller, so
    // the empty results below come from the failure and not from an empty host.
    writeControllers({controller(0, "SKA", 3, {})}, "{\"init\": 32778}");
    // The one null entry is a marker: a clear or an append on the failure path would change the
    // size.
    std::vector<IzuvStorageController*> out(1, nullptr);
    EXPECT_EQ(-1, zuvMegaRAIDControllerFactory::getInstance()->discoverControllers(out));
    EXPECT_EQ(1u, out.size()); // untouched

    SASResourceManager* rm = SASResourceManager::getInstance();
    rm->cacheBuild();
    // A library that does not start is no error for the inventory. Each storage type answers 0
    // with no items, and the inventory still counts as ready.
    for (int type = 1; type <= 3; type++) {
        SCOPED_TRACE(type);
        std::vector<Json::Value> values;
        EXPECT_EQ(0, rm->getInventoryJsonObject2(type, values));
        EXPECT_TRUE(values.empty());
    }
    EXPECT_TRUE(rm->isInventoryReady(0));
    EXPECT_EQ(0, g_registrations.load());

    TestController c;
    zuvStorageControllerInfo info;
    // The preset value shows that a failed discovery returns before it writes into the caller's
    // record.
    info.setSerialNumber("untouched");
    EXPECT_EQ(-1, c.discoverInventory(info));
    EXPECT_EQ("untouched", info.getSerialNumber());
}

TEST_F(MegaRAID, ControllerRecord)
{
    zuvMegaRAIDControllerFactory* factory = zuvMegaRAIDControllerFactory::getInstance();
    std::vector<IzuvStorageController*> listed;
    // This discovery makes the snapshot that the lone controllers below read from, and it sets
    // totalLSICtrls to 1. Each pointer handed out carries a reference for the caller, which is
    // given back at once.
    ASSERT_EQ(0, factory->discoverControllers(listed));
    for (IzuvStorageController* c : listed)
        c->release();

    // A controller the snapshot does not hold: no model, no location, no slot text.
    TestController missing;
    // The host's only controller has id 0, so 7 finds nothing. That is no failure: the call
    // returns 0 and the record gets its defaults.
    missing.setCtrlId(7);
    zuvStorageControllerInfo info;
    ASSERT_EQ(0, missing.discoverInventory(info));
    EXPECT_EQ("", info.getModel());
    EXPECT_EQ("", info.getSerialNumber());
    // The prefix is written in any case; with no address and no slot text nothing follows it.
    EXPECT_EQ("PCI ", info.getDescription());
    // A location in which no part is known is all FF.
    EXPECT_EQ("FFFFFFFFFFFFFFFF", info.getPhysicalLocation());
    EXPECT_EQ(ZUV_STATE_RUNNING, info.getState());
    EXPECT_EQ(ZUV_HEALTH_OK, info.getHealth());
    EXPECT_EQ(0u, info.getChipsetID());
    EXPECT_EQ(0u, info.getBoardID());
    EXPECT_EQ(0u, info.getControllerPortListSize());
    // The count still stands for the one discovered controller; objects a test makes itself do not
    // add to it.
    EXPECT_EQ(1u, zuvMegaRAIDController::totalLSICtrls.load());

    // A state the event analysis set stays; only unset ones get their defaults.
    TestController c;
    // The states are set before the discovery because it must keep them. The event state and event
    // health then follow these values and not the defaults RUNNING and OK.
    c.setCtrlId(0);
    c.controllerInfo.setState(ZUV_STATE_FAILED);
    c.controllerInfo.setHealth(ZUV_HEALTH_CRITICAL);
    ASSERT_EQ(0, c.discoverInventory(info));
    EXPECT_EQ(ZUV_STATE_FAILED, info.getState());
    EXPECT_EQ(ZUV_HEALTH_CRITICAL, info.getHealth());
    EXPECT_EQ(ZUV_STATE_FAILED, info.getEventState());
    EXPECT_EQ(ZUV_HEALTH_CRITICAL, info.getEventHealth());
    EXPECT_EQ("SKC0412345", c.getInventory().getSerialNumber());
    EXPECT_EQ(kZuvFamilyMegaRAID, c.getFamilyFlags());

    // The operations that do nothing for this family.
    EXPECT_TRUE(c.disableEvents());
    c.poll();
    c.processDeviceAddition(&missing);
    // The failed state set earlier is still there, so none of the calls above has touched the
    // record.
    EXPECT_EQ(ZUV_STATE_FAILED, c.getInventory().getState());
}

TEST_F(MegaRAID, HealthCodes)
{
    // Only 1, 2 and 4 have a meaning of their own. 3 gives unknown, and so do the values just
    // outside the range: 0, 5 and -1.
    const struct {
        int code;
        ZUV_RESOURCE_HEALTH health;
    } cases[] = {{1, ZUV_HEALTH_OK},       {2, ZUV_HEALTH_WARNING}, {3, ZUV_HEALTH_UNKNOWN},
                 {4, ZUV_HEALTH_CRITICAL}, {0, ZUV_HEALTH_UNKNOWN}, {5, ZUV_HEALTH_UNKNOWN},
                 {-1, ZUV_HEALTH_UNKNOWN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.health, zuvMegaRAIDController::getHealthEnum(c.code));
    }
}

TEST_F(MegaRAID, EventStateCarriedOverBySerialAndDurableName)
{
    // No factory discovery runs in this test, so the library is started, its snapshots are built
    // and the loaded flag is set by hand.
    ASSERT_TRUE(zuvStoreLibInterface::getInstance()->zuvStoreInit());
    rebuildSnapshots();
    zuvMegaRAIDController::isLSILibLoaded = true;
    TestController c;
    c.setCtrlId(0);
    std::vector<zuvDiskInfo> drives;
    std::vector<zuvLogicalDiskInfo> volumes;
    ASSERT_EQ(0, c.discoverPhysicalDiskInventory(drives));
    ASSERT_EQ(0, c.discoverLogicalDiskInventory(volumes));
    ASSERT_EQ(6u, drives.size());
    ASSERT_EQ(2u, volumes.size());
    EXPECT_EQ("0", volumes[0].getLogicalDiskID());
    EXPECT_EQ("1", volumes[1].getLogicalDiskID());

    // What the event analysis would have announced for slot 0, slot 1 and volume 0.
    for (int i : {0, 1}) {
        // The marks go into the controller's own cache, not into the copies in drives and volumes,
        // because the next discovery takes the old event states from that cache.
        c.physicalDrives[i].setEventState(ZUV_STATE_FAILED);
        c.physicalDrives[i].setEventHealth(ZUV_HEALTH_CRITICAL);
    }
    c.logicalDisks[0].setEventState(ZUV_STATE_DEGRADED);
    c.logicalDisks[0].setEventHealth(ZUV_HEALTH_WARNING);

    // Slot 1 now holds another drive.
    std::string host = zuvtest::readFile(root.at("/simhost/storelib/host.json"));
    // Both serial numbers are 8 characters long, so the rest of the file keeps its place. Only the
    // first occurrence is replaced.
    size_t at = host.find("WFK0A1C3");
    ASSERT_NE(std::string::npos, at);
    host.replace(at, 8, "WFK9Z9Z9");
    writeHost(host);
    // The discovery reads the snapshots and not the file, so without this step slot 1 would still
    // show the old drive.
    rebuildSnapshots();

    // The vectors still hold the first results. Six drives afterwards, not twelve, show that a
    // discovery replaces what the caller passes in.
    ASSERT_EQ(0, c.discoverPhysicalDiskInventory(drives));
    ASSERT_EQ(0, c.discoverLogicalDiskInventory(volumes));
    ASSERT_EQ(6u, drives.size());
    EXPECT_EQ("WFK0A1B2", drives[0].getSerialNumber());
    // The library reports the drive as online while the announced failure stays in the event
    // state: the two are kept apart, and the same serial number carries the second one over.
    EXPECT_EQ(ZUV_STATE_ONLINE, drives[0].getState());
    EXPECT_EQ(ZUV_STATE_FAILED, drives[0].getEventState());
    EXPECT_EQ(ZUV_HEALTH_CRITICAL, drives[0].getEventHealth());
    EXPECT_EQ("WFK9Z9Z9", drives[1].getSerialNumber());
    // The slot is the same but the serial number is new, so the failure announced for the old
    // drive is dropped and the event state starts from the current state.
    EXPECT_EQ(ZUV_STATE_ONLINE, drives[1].getEventState());
    EXPECT_EQ(ZUV_HEALTH_OK, drives[1].getEventHealth());
    EXPECT_EQ(ZUV_STATE_DEGRADED, volumes[0].getEventState());
    EXPECT_EQ(ZUV_HEALTH_WARNING, volumes[0].getEventHealth());
    // Volume 1 was never marked, so its event state simply equals its current one.
    EXPECT_EQ(ZUV_STATE_OPTIMAL, volumes[1].getEventState());
    EXPECT_EQ(ZUV_HEALTH_OK, volumes[1].getEventHealth());
    // The volume lists the new member serial number.
    EXPECT_EQ("WFK9Z9Z9", volumes[0].getPhysicalDisk(1));
}

TEST_F(MegaRAID, DrivesOfAVolumeFollowItsMembers)
{
    TestController c;
    // The serial number A appears twice, in slots 0 and 2, to show which of them a lookup returns.
    const char* serials[] = {"A", "B", "A"};
    for (int i = 0; i < 3; i++) {
        zuvDiskInfo d;
        d.setSerialNumber(serials[i]);
        d.setSlot(i);
        c.physicalDrives.push_back(d);
    }
    zuvLogicalDiskInfo volume;
    for (std::string s : {"B", "missing", "A"})
        volume.addPhysicalDisk(s);
    std::vector<zuvDiskInfo> out(1);
    // The result follows the order of the members, not of the cache, and a member without a drive
    // is skipped: one entry already there plus B and A makes 3.
    c.getPhyDiskListForLD(volume, out);
    ASSERT_EQ(3u, out.size()); // appended to what was there
    EXPECT_EQ("B", out[1].getSerialNumber());
    EXPECT_EQ("A", out[2].getSerialNumber());
    EXPECT_EQ(0, out[2].getSlot()); // the first of two equal serial numbers
}

TEST_F(MegaRAID, PulledAndInsertedDrivesAskForPushes)
{
    // Every step keeps the controller's serial number, so the factory keeps the same object, and
    // with it the drives it remembers for the comparison.
    auto host = [&](const std::vector<std::string>& drives) {
        writeControllers({controller(0, "SKA", 3, drives)});
    };
    host({drive(8, 0, "ZUV-SAS-HDD-600", "P0"), drive(9, 1, "ZUV-SAS-HDD-600", "P1"),
          drive(10, 2, "UNLISTED-MODEL", "P2")});
    SASResourceManager* rm = SASResourceManager::getInstance();

    rm->cacheBuild();
    // Three new drives in one build ask for a single push, not for three.
    EXPECT_EQ(1, g_pushes.load()) << "first build: every drive is new";
    std::vector<std::string> got = items(2);
    ASSERT_EQ(3u, got.size());
    // A model without a known part number still gets its item, with an empty "PartNumber".
    EXPECT_NE(std::string::npos, got[2].find("\"PartNumber\":\"\""));

    // Each step is compared with the one before it, so the order matters. A serial number not seen
    // in the step before asks for one push; a drive that is gone only shortens the list. When Q0
    // replaces P0 the list stays at 3 and a push is still due.
    const struct {
        const char* what;
        std::vector<std::string> drives;
        int pushes;
        size_t listed;
    } steps[] = {
        {"unchanged",
         {drive(8, 0, "ZUV-SAS-HDD-600", "P0"), drive(9, 1, "ZUV-SAS-HDD-600", "P1"),
          drive(10, 2, "UNLISTED-MODEL", "P2")},
         0,
         3},
        {"slot 1 pulled",
         {drive(8, 0, "ZUV-SAS-HDD-600", "P0"), drive(10, 2, "UNLISTED-MODEL", "P2")},
         0,
         2},
        {"still pulled",
         {drive(8, 0, "ZUV-SAS-HDD-600", "P0"), drive(10, 2, "UNLISTED-MODEL", "P2")},
         0,
         2},
        {"new drive in slot 3",
         {drive(8, 0, "ZUV-SAS-HDD-600", "P0"), drive(10, 2, "UNLISTED-MODEL", "P2"),
          drive(11, 3, "ZUV-SAS-HDD-600", "P3")},
         1,
         3},
        {"other drive in slot 0",
         {drive(12, 0, "ZUV-SAS-HDD-600", "Q0"), drive(10, 2, "UNLISTED-MODEL", "P2"),
          drive(11, 3, "ZUV-SAS-HDD-600", "P3")},
         1,
         3},
        // Slot 0 of a second enclosure: one slot, and so one location, for two drives.
        {"second drive in slot 0",
         {drive(12, 0, "ZUV-SAS-HDD-600", "Q0"), drive(10, 2, "UNLISTED-MODEL", "P2"),
          drive(11, 3, "ZUV-SAS-HDD-600", "P3"), drive(13, 0, "ZUV-SAS-HDD-600", "R0")},
         1,
         4},
        {"two drives in slot 0, unchanged",
         {drive(12, 0, "ZUV-SAS-HDD-600", "Q0"), drive(10, 2, "UNLISTED-MODEL", "P2"),
          drive(11, 3, "ZUV-SAS-HDD-600", "P3"), drive(13, 0, "ZUV-SAS-HDD-600", "R0")},
         0,
         4},
        {"second drive in slot 0 pulled",
         {drive(12, 0, "ZUV-SAS-HDD-600", "Q0"), drive(10, 2, "UNLISTED-MODEL", "P2"),
          drive(11, 3, "ZUV-SAS-HDD-600", "P3")},
         0,
         3},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        host(s.drives);
        rebuildSnapshots();
        // The counter is cleared right before the build, so the number checked belongs to that
        // build alone.
        g_pushes = 0;
        rm->cacheBuild();
        EXPECT_EQ(s.pushes, g_pushes.load());
        EXPECT_EQ(s.listed, items(2).size());
    }
}

TEST_F(MegaRAID, ControllersComeAndGoBySerialNumber)
{
    // Both drives have device id 8, so an id identifies a drive only together with its controller.
    writeControllers({controller(0, "SKA", 3, {drive(8, 0, "ZUV-SAS-HDD-600", "P0")}),
                      controller(1, "SKB", 4, {drive(8, 1, "ZUV-SAS-HDD-600", "P1")})});
    zuvMegaRAIDControllerFactory* factory = zuvMegaRAIDControllerFactory::getInstance();
    SASResourceManager* rm = SASResourceManager::getInstance();
    rm->cacheBuild();
    EXPECT_EQ(2u, items(1).size());
    EXPECT_EQ(2u, zuvMegaRAIDController::totalLSICtrls.load());
    // Two controllers share a single registration.
    EXPECT_EQ(1, g_registrations.load());

    // Unchanged: the same objects, one more reference each for the caller.
    std::vector<IzuvStorageController*> first, second;
    ASSERT_EQ(0, factory->discoverControllers(first));
    ASSERT_EQ(0, factory->discoverControllers(second));
    ASSERT_EQ(2u, second.size());
    // Equal pointers, not just equal serial numbers: an unchanged controller keeps its object
    // across discoveries.
    EXPECT_EQ(first, second);
    // The factory's list holds one reference and each of the two discoveries added one, which
    // makes 3.
    for (IzuvStorageController* c : second)
        EXPECT_EQ(3, c->getRefCount());
    // Valid because the MegaRAID factory handed the pointer out. It is used after SKB has left, so
    // the reference from the second discovery is kept until then.
    auto* b = static_cast<zuvMegaRAIDController*>(second[1]);
    EXPECT_EQ("SKB", b->getDeviceName());
    // After these releases SKA is back at 1, the list's reference, and SKB is at 2, the list's and
    // the test's.
    for (IzuvStorageController* c : first)
        c->release();
    second[0]->release(); // keep the reference on SKB

    // SKB leaves: removed and counted out; the registration stays for SKA.
    writeControllers({controller(0, "SKA", 3, {drive(8, 0, "ZUV-SAS-HDD-600", "P0")})});
    rebuildSnapshots();
    rm->cacheBuild();
    EXPECT_EQ(1u, items(1).size());
    EXPECT_TRUE(b->isRemoved());
    // The removal gave up the list's reference, 2 to 1. The release below is the last one, and b
    // must not be used after it.
    EXPECT_EQ(1, b->getRefCount()); // only the test's
    EXPECT_EQ(0, g_unregistrations.load());
    EXPECT_TRUE(zuvMegaRAIDController::isAENRegistered.load());
    b->release();

    // SKB comes back as a new object; then both leave and the registration goes.
    writeControllers({controller(0, "SKA", 3, {}), controller(1, "SKB", 4, {})});
    rebuildSnapshots();
    rm->cacheBuild();
    EXPECT_EQ(2u, items(1).size());
    // Both controllers leave in one discovery, yet the registration is withdrawn once, with the
    // last of them.
    writeControllers({});
    rebuildSnapshots();
    rm->cacheBuild();
    EXPECT_EQ(1, g_unregistrations.load());
    EXPECT_FALSE(zuvMegaRAIDController::isAENRegistered.load());
    std::vector<IzuvStorageController*> none;
    factory->getControllers(none);
    EXPECT_TRUE(none.empty());
}

// Whether a removal is the last one comes from the factory's live controller objects,
// not from the count of the last snapshot.
TEST_F(MegaRAID, LastControllerIsCountedFromTheLiveObjects)
{
    writeControllers({controller(0, "SKA", 3, {})});
    SASResourceManager* rm = SASResourceManager::getInstance();
    rm->cacheBuild();
    ASSERT_TRUE(zuvMegaRAIDController::isAENRegistered.load());
    ASSERT_EQ(1u, zuvMegaRAIDController::totalLSICtrls.load());
    // The next step is measured against this value, so it does not matter how many registrations
    // came before.
    const int registrations = g_registrations.load();

    // SKA leaves and SKB comes in the same discovery: SKB's object is live, so the
    // registration stays, without a withdrawal and a new registration.
    writeControllers({controller(0, "SKB", 4, {})});
    rebuildSnapshots();
    rm->cacheBuild();
    ASSERT_EQ(1u, items(1).size());
    EXPECT_EQ(0, g_unregistrations.load());
    EXPECT_EQ(registrations, g_registrations.load());
    EXPECT_TRUE(zuvMegaRAIDController::isAENRegistered.load());

    // A controller the factory does not list, removed with the snapshot's count at 0,
    // leaves the registration in place for SKB.
    zuvMegaRAIDController::totalLSICtrls = 0;
    // A new object starts with one reference, and the removal gives it up. The object is gone
    // after the next line, so only static values are checked.
    auto* stray = new zuvMegaRAIDController();
    stray->processDeviceRemoval();
    // The count is unsigned; a removal at 0 has to leave it there instead of wrapping round to a
    // huge number.
    EXPECT_EQ(0u, zuvMegaRAIDController::totalLSICtrls.load());
    EXPECT_EQ(0, g_unregistrations.load());
    EXPECT_TRUE(zuvMegaRAIDController::isAENRegistered.load());

    // SKB leaves: no live object is left and the registration goes.
    writeControllers({});
    rebuildSnapshots();
    rm->cacheBuild();
    EXPECT_EQ(1, g_unregistrations.load());
    EXPECT_FALSE(zuvMegaRAIDController::isAENRegistered.load());
}

// These are globals because the hook that uses them captures nothing.
std::vector<IzuvStorageController*> g_shutDown;
// The value -1 means that the hook has not run, which 0 removed controllers could not tell.
std::atomic<long> g_removedWhenWithdrawn{-1};

// The search goes on one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

TEST_F(MegaRAID, ShutdownReleasesEveryController)
{
    writeControllers({controller(0, "SKA", 3, {}), controller(1, "SKB", 4, {})});
    SASResourceManager::getInstance()->cacheBuild();
    zuvMegaRAIDControllerFactory* factory = zuvMegaRAIDControllerFactory::getInstance();
    std::vector<IzuvStorageController*> held;
    // The references taken here keep both objects alive through the shutdown; without them the
    // hook and the checks below would read deleted controllers.
    factory->getControllers(held);
    ASSERT_EQ(2u, held.size());

    // The registration is withdrawn once, by the removal of the last live controller.
    g_shutDown = held;
    // The hook records how many controllers were already marked as removed at the moment of the
    // withdrawal. 2 means that it came after the last removal and not after the first.
    zuvMegaRAIDController::unregisterForAEN = [] {
        g_unregistrations++;
        g_removedWhenWithdrawn = std::count_if(g_shutDown.begin(), g_shutDown.end(),
                                               [](IzuvStorageController* c) { return c->isRemoved(); });
    };
    // The log is shared by the whole process, so only the text added from here on is searched.
    size_t debugStart = zuvtest::ProcessLog::get().debugLog().size();
    factory->shutdownFactory();
    std::string debug = zuvtest::ProcessLog::get().debugSince(debugStart);
    EXPECT_EQ(2, g_removedWhenWithdrawn.load());
    EXPECT_EQ(1, countOf(debug, "Unregistering AEN for all LSI MegaRAID controllers."));
    EXPECT_EQ(1, countOf(debug, "No more LSI MegaRAID controllers remaining."));
    // The list is cleared before the objects are deleted, because the hook stays installed through
    // TearDown and would otherwise follow dangling pointers.
    g_shutDown.clear();
    for (IzuvStorageController* c : held) {
        EXPECT_TRUE(c->isRemoved());
        // The shutdown dropped the factory's reference, 2 to 1.
        EXPECT_EQ(1, c->getRefCount());
        c->release(); // the last reference: deleted here
    }
    EXPECT_EQ(1, g_unregistrations.load());
    std::vector<IzuvStorageController*> none;
    factory->getControllers(255, none);
    EXPECT_TRUE(none.empty());
}

// True when another thread can take the factory's and the controller's mutexes within
// two seconds, i.e. the caller holds neither.
bool locksAreFree(zuvMegaRAIDController* controller)
{
    // The flag is shared with the thread and not a local variable: if a mutex is held, the
    // detached thread is still blocked when this function returns, and it writes the flag later.
    auto done = std::make_shared<std::atomic<int>>(0);
    std::thread([done, controller] {
        std::vector<IzuvStorageController*> out;
        // The attempt needs a thread of its own, since the caller may be the holder. Listing the
        // controllers takes the factory's mutex and adds references, which are given back.
        zuvMegaRAIDControllerFactory::getInstance()->getControllers(out);
        for (IzuvStorageController* c : out)
            c->release();
        if (controller)
            (void)controller->getInventory(); // takes the controller's mutex
        *done = 1;
    }).detach();
    // Polling up to a deadline turns a held lock into a false result, where joining the thread
    // would hang the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (*done == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return *done == 1;
}

// The controller whose mutex the hook tries; with null only the factory's mutex is tried.
zuvMegaRAIDController* g_removing = nullptr;
std::atomic<bool> g_locksFree{false};

TEST_F(MegaRAID, LastRemovalUnregistersWithoutHoldingLocks)
{
    // The hook makes its check while the removal is still waiting for it to return, so a lock held
    // around the withdrawal shows up as false.
    zuvMegaRAIDController::unregisterForAEN = [] {
        g_unregistrations++;
        g_locksFree = locksAreFree(g_removing);
    };

    // The controller leaves the snapshot: the factory's discovery removes it.
    writeControllers({controller(0, "SKA", 3, {})});
    SASResourceManager::getInstance()->cacheBuild();
    ASSERT_TRUE(zuvMegaRAIDController::isAENRegistered.load());
    std::vector<IzuvStorageController*> held;
    // The reference taken here keeps the controller alive for the hook's other thread after the
    // factory has dropped it.
    zuvMegaRAIDControllerFactory::getInstance()->getControllers(held);
    ASSERT_EQ(1u, held.size());
    g_removing = static_cast<zuvMegaRAIDController*>(held[0]);
    writeControllers({});
    rebuildSnapshots();
    SASResourceManager::getInstance()->cacheBuild();
    EXPECT_EQ(1, g_unregistrations.load());
    EXPECT_TRUE(g_locksFree.load());
    held[0]->release();

    // A removal with the count already at 0 still ends a registration in place.
    g_removing = nullptr;
    // The flag is set by hand because no discovery has registered this time; the removal alone has
    // to see it and withdraw.
    zuvMegaRAIDController::isAENRegistered = true;
    auto* c = new zuvMegaRAIDController();
    // The extra reference lets the object outlive its removal: 1 from new, 1 from here, minus the
    // one that the removal gives up, leaves 1.
    c->acquire();
    c->processDeviceRemoval();
    EXPECT_TRUE(c->isRemoved());
    EXPECT_EQ(1, c->getRefCount());
    EXPECT_EQ(0u, zuvMegaRAIDController::totalLSICtrls.load());
    EXPECT_EQ(2, g_unregistrations.load());
    EXPECT_FALSE(zuvMegaRAIDController::isAENRegistered.load());
    c->release();

    // The storage manager's stop withdraws it without holding them either.
    writeControllers({controller(0, "SKA", 3, {})});
    rebuildSnapshots();
    SASResourceManager::getInstance()->cacheBuild();
    ASSERT_TRUE(zuvMegaRAIDController::isAENRegistered.load());
    // This drops only the old pointer; its reference was already released above.
    held.clear();
    zuvMegaRAIDControllerFactory::getInstance()->getControllers(held);
    ASSERT_EQ(1u, held.size());
    g_removing = static_cast<zuvMegaRAIDController*>(held[0]);
    // Cleared first, since the true left by an earlier removal would hide a withdrawal made under
    // a lock.
    g_locksFree = false;
    zuvMegaRAIDControllerFactory::getInstance()->shutdownFactory();
    // The third withdrawal: one came from the discovery, one from the direct removal and one from
    // the shutdown.
    EXPECT_EQ(3, g_unregistrations.load());
    EXPECT_TRUE(g_locksFree.load());
    held[0]->release();
}
