/*
 * Checks the storage inventory records on three points: the values they hold before any setter
 * runs, how their lists behave under edits and copies, and the exact JSON they yield. A test fills
 * a record through its setters, then compares getters or the compact text of getVariableData()
 * with literals. The payload tests also call through references to base classes, to see that the
 * whole record still answers. No records are shared between tests, so they can run in any order.
 */
#include "storage/zuvStorageInventory.h"

#include <gtest/gtest.h>

namespace {

// An empty indentation puts the whole document on one line without padding. JsonCpp keeps object
// members sorted by key, so the result can be compared with one literal, whatever order the fields
// were filled in.
std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

zuvStorageControllerPortInfo port(const std::string& name)
{
    zuvStorageControllerPortInfo p;
    p.setOSInstanceName(name);
    return p;
}

TEST(StorageRecords, DefaultsAreEmptyWithUnsetSlotsAndPorts)
{
    zuvDiskInfo drive;
    // Slot and ATA port start at -1, so an unset one can be told from number 0. The other numbers
    // start at 0.
    EXPECT_EQ(-1, drive.getSlot());
    EXPECT_EQ(-1, drive.getATAPort());
    EXPECT_EQ(0u, drive.getCapacityBytes());
    EXPECT_EQ(0, drive.getATAMajorRevision());
    EXPECT_EQ(0, drive.getSASStatus());
    EXPECT_EQ("", drive.getSerialNumber());
    EXPECT_EQ("", drive.getPhysicalLocation());
    EXPECT_EQ("", drive.getOSSCSILink());
    EXPECT_EQ(ZUV_STATE_UNKNOWN, drive.getState());
    EXPECT_EQ(ZUV_HEALTH_UNKNOWN, drive.getHealth());
    // The event pair is stored apart from the current state and health, so it needs its own check.
    EXPECT_EQ(ZUV_STATE_UNKNOWN, drive.getEventState());
    EXPECT_EQ(ZUV_HEALTH_UNKNOWN, drive.getEventHealth());

    zuvStorageControllerPortInfo p;
    EXPECT_EQ(-1, p.getATAPort());
    EXPECT_EQ("", p.getOSInstanceName());
    EXPECT_EQ("", p.getDriverName());

    zuvStorageControllerInfo controller;
    EXPECT_EQ(0u, controller.getChipsetID());
    EXPECT_EQ(0u, controller.getBoardID());
    EXPECT_EQ(0u, controller.getControllerPortListSize());
    EXPECT_EQ("", controller.getModel());
    EXPECT_EQ("", controller.getPhysicalLocation());

    zuvLogicalDiskInfo volume;
    EXPECT_EQ(0u, volume.getPhysicalDiskListSize());
    EXPECT_EQ(0u, volume.getCapacityBytes());
    EXPECT_EQ("", volume.getDeviceName());
}

TEST(StorageRecords, StatusPartNamesItsCodes)
{
    zuvStatusInfo status;
    EXPECT_EQ("{\"Health\":\"Unknown\",\"State\":\"Unknown\"}", compact(status.getVariableData()));
    status.setState(ZUV_STATE_OPTIMAL);
    status.setHealth(ZUV_HEALTH_OK);
    EXPECT_EQ("{\"Health\":\"OK\",\"State\":\"Optimal\"}", compact(status.getVariableData()));
    zuvDiskStatusInfo disk;
    disk.setState(ZUV_STATE_UNCONFIGURED_BAD);
    disk.setHealth(ZUV_HEALTH_WARNING);
    // The text is worded for reading and is not the enumerator's name: ZUV_STATE_UNCONFIGURED_BAD
    // gives "Unconfigured bad", with only the first word capitalised.
    EXPECT_EQ("{\"Health\":\"Warning\",\"State\":\"Unconfigured bad\"}",
              compact(disk.getVariableData()));
}

TEST(StorageRecords, CodeOutsideItsTableReadsUnknown)
{
    zuvStatusInfo status;
    // The casts bring in numbers that must have no name of their own. Both 200 and 9 have to come
    // out as "Unknown", the text a fresh record gives, so a stray code still yields a complete
    // object.
    status.setState(static_cast<ZUV_RESOURCE_STATE>(200));
    status.setHealth(static_cast<ZUV_RESOURCE_HEALTH>(9));
    EXPECT_EQ("{\"Health\":\"Unknown\",\"State\":\"Unknown\"}", compact(status.getVariableData()));
}

TEST(StorageRecords, PortListOperationsKeepOrder)
{
    zuvStorageControllerInfo controller;
    for (const char* name : {"a", "b", "c"}) {
        zuvStorageControllerPortInfo p = port(name);
        controller.addControllerPort(p);
    }
    // Deleting index 0 from a, b, c moves the others down by one, which leaves b at 0 and c at 1.
    controller.deleteControllerPort(0);
    ASSERT_EQ(2u, controller.getControllerPortListSize());
    EXPECT_EQ("b", controller.getControllerPort(0).getOSInstanceName());
    EXPECT_EQ("c", controller.getControllerPort(1).getOSInstanceName());
    // The higher index goes first. Had 0 been deleted before it, one port would remain and index 1
    // would no longer exist.
    controller.deleteControllerPort(1);
    controller.deleteControllerPort(0);
    EXPECT_EQ(0u, controller.getControllerPortListSize());
    EXPECT_TRUE(controller.getControllerPortVector().empty());

    zuvLogicalDiskInfo volume;
    std::string first = "S1", second = "S2", third = "S3";
    volume.addPhysicalDisk(first);
    volume.addPhysicalDisk(second);
    // Replacing keeps the length: S1, S2 becomes S1, S3. Deleting index 0 then leaves S3 alone.
    volume.setPhysicalDisk(1, third);
    volume.deletePhysicalDisk(0);
    EXPECT_EQ(std::vector<std::string>{"S3"}, volume.getPhysicalDiskVector());
}

TEST(StorageRecords, SetControllerPortCopiesEveryField)
{
    zuvStorageControllerInfo controller;
    zuvStorageControllerPortInfo empty;
    // A blank port makes index 0 exist, so the values read back below can only have come from
    // setControllerPort().
    controller.addControllerPort(empty);
    zuvStorageControllerPortInfo p = port("/sys/class/scsi_host/host2");
    p.setDriverName("ahci");
    p.setLastRecoveryTimestamp(1234);
    p.setATAPort(3);
    // The current pair (recovery, warning) differs from the event pair (running, OK), so a copy
    // that swapped the pairs or dropped one would fail.
    p.setState(ZUV_STATE_RECOVERY);
    p.setHealth(ZUV_HEALTH_WARNING);
    p.setEventState(ZUV_STATE_RUNNING);
    p.setEventHealth(ZUV_HEALTH_OK);
    controller.setControllerPort(0, p);
    zuvStorageControllerPortInfo stored = controller.getControllerPort(0);
    EXPECT_EQ("/sys/class/scsi_host/host2", stored.getOSInstanceName());
    EXPECT_EQ("ahci", stored.getDriverName());
    EXPECT_EQ(1234, stored.getLastRecoveryTimestamp());
    EXPECT_EQ(3, stored.getATAPort());
    EXPECT_EQ(ZUV_STATE_RECOVERY, stored.getState());
    EXPECT_EQ(ZUV_HEALTH_WARNING, stored.getHealth());
    EXPECT_EQ(ZUV_STATE_RUNNING, stored.getEventState());
    EXPECT_EQ(ZUV_HEALTH_OK, stored.getEventHealth());
}

TEST(StorageRecords, CopiesOwnTheirLists)
{
    zuvStorageControllerInfo original;
    zuvStorageControllerPortInfo p = port("host0");
    original.addControllerPort(p);
    original.setState(ZUV_STATE_DEGRADED);
    original.setEventHealth(ZUV_HEALTH_CRITICAL);
    zuvStorageControllerInfo copy;
    // This exercises assignment to an existing object, while volumeCopy below goes through the
    // copy constructor. Both must duplicate the list.
    copy = original;
    EXPECT_EQ(ZUV_STATE_DEGRADED, copy.getState());
    EXPECT_EQ(ZUV_HEALTH_CRITICAL, copy.getEventHealth());
    zuvStorageControllerPortInfo changed = port("host9");
    copy.setControllerPort(0, changed);
    // If the two objects shared one list, the original would now show host9.
    EXPECT_EQ("host0", original.getControllerPort(0).getOSInstanceName());

    zuvLogicalDiskInfo volume;
    std::string serial = "S1";
    volume.addPhysicalDisk(serial);
    zuvLogicalDiskInfo volumeCopy(volume);
    volumeCopy.clearPhysicalDiskList();
    EXPECT_EQ(1u, volume.getPhysicalDiskListSize());
}

TEST(StoragePayloads, DrivePayloadThroughTheRoot)
{
    zuvDiskInfo drive;
    drive.setSerialNumber("4TK8RWQ1");
    drive.setCapacityBytes(1000204886016ULL);
    drive.setState(ZUV_STATE_RUNNING);
    // The static type here is the root, so the drive's fields can appear only if the call is
    // dispatched to the drive's own version.
    zuvInventoryBase& root = drive;
    // Unset texts stay in the payload as empty strings and the unset slot as -1, while the state
    // set above does not appear. The capacity is larger than 32 bits can hold and must still print
    // as a plain integer.
    EXPECT_EQ("{\"Data\":{\"CapacityBytes\":1000204886016,\"MediaType\":\"\",\"Model\":\"\","
              "\"Oem\":{\"PhysicalLocation\":\"\",\"Slot\":-1},\"PartNumber\":\"\","
              "\"Protocol\":\"\",\"Revision\":\"\",\"SerialNumber\":\"4TK8RWQ1\"},"
              "\"EventInfo\":\"\",\"Type\":\"Drive\"}",
              compact(root.getVariableData()));
    // A call through the location base must also give the full drive payload, not just the
    // location fields.
    zuvDiskPhyLoc& location = drive;
    EXPECT_EQ("Drive", location.getVariableData()["Type"].asString());
}

TEST(StoragePayloads, VolumeListsItsMembersOnlyWhenItHasSome)
{
    zuvLogicalDiskInfo volume;
    volume.setDurableName("600");
    volume.setRAIDLevel("RAID1");
    volume.setCapacityBytes(5000000000ULL);
    volume.setDeviceName("/dev/sde");
    volume.setEventInfoString("text");
    // With no disks added, "Data" has no "Drives" key at all, not an empty array.
    EXPECT_EQ("{\"Data\":{\"CapacityBytes\":5000000000,\"DurableName\":\"600\","
              "\"Oem\":{\"DeviceName\":\"/dev/sde\"},\"VolumeType\":\"RAID1\"},"
              "\"EventInfo\":\"text\",\"Type\":\"Volume\"}",
              compact(volume.getVariableData()));
    std::string b = "B", a = "A";
    // B is added before A and must be listed first, so the array follows insertion order and is
    // not sorted.
    volume.addPhysicalDisk(b);
    volume.addPhysicalDisk(a);
    EXPECT_EQ("[\"B\",\"A\"]", compact(volume.getVariableData()["Data"]["Drives"]));
    zuvLogicalDiskOEMInfo& oem = volume;
    EXPECT_EQ("Volume", oem.getVariableData()["Type"].asString());
}

TEST(StoragePayloads, ControllerPayloadHoldsNoStatusIdsOrPorts)
{
    zuvStorageControllerInfo controller;
    controller.setModel("M");
    controller.setSerialNumber("S");
    controller.setFirmwareVersion("F");
    controller.setProtocol("P");
    controller.setPhysicalLocation("0123456789ABCDEF");
    controller.setDescription("PCI 0000:3b:00.0");
    // The chipset number, the state and the port below are given real values so that their absence
    // from the expected text proves the payload omits them even when set.
    controller.setChipsetID(0x1234);
    controller.setState(ZUV_STATE_OPTIMAL);
    zuvStorageControllerPortInfo p = port("host0");
    controller.addControllerPort(p);
    EXPECT_EQ("{\"Data\":{\"FirmwareVersion\":\"F\",\"Model\":\"M\",\"Oem\":{\"Description\":"
              "\"PCI 0000:3b:00.0\",\"PhysicalLocation\":\"0123456789ABCDEF\"},"
              "\"Protocol\":\"P\",\"SerialNumber\":\"S\"},\"EventInfo\":\"\","
              "\"Type\":\"Controller\"}",
              compact(controller.getVariableData()));
    // A port yields a null JSON value, not an empty object.
    EXPECT_TRUE(p.getVariableData().isNull());
    // Standing alone, the location part gives just its two fields. In the controller payload above
    // the same two sit under "Oem".
    zuvIOControllerPhyLoc location;
    location.setPhysicalLocation("L");
    EXPECT_EQ("{\"Description\":\"\",\"PhysicalLocation\":\"L\"}",
              compact(location.getVariableData()));
}

} // namespace
