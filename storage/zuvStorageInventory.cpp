/*
 * Holds the records for storage controllers, their ports, drives and volumes, and turns them into
 * JSON. Status and discovery code fills a record through the setters and reads copies back, and
 * the getVariableData methods build their output from the stored values on each call. Controller,
 * drive and volume records share one envelope with Type, Data and EventInfo, while status records
 * give only State and Health as text. Nothing here takes a lock or checks a list index, so callers
 * that share a record between threads must hold their own mutex and keep each index below the list
 * size.
 */
#include "storage/zuvStorageInventory.h"

namespace {

Json::Value statusObject(int state, int health)
{
    Json::Value status(Json::objectValue);
    status["State"] = zuvStateName(state);
    status["Health"] = zuvHealthName(health);
    return status;
}

} // namespace

std::string zuvStateName(int state)
{
    // A code outside the table falls back to entry 0: both -1 and kZuvResourceStateCount end here,
    // while kZuvResourceStateCount - 1 is the last code with an entry of its own.
    if (state < 0 || state >= kZuvResourceStateCount)
        return zuvResourceStateMap[0];
    return zuvResourceStateMap[state];
}

std::string zuvHealthName(int health)
{
    if (health < 0 || health >= kZuvResourceHealthCount)
        return zuvResourceHealthMap[0];
    return zuvResourceHealthMap[health];
}

// zuvStatusInfo

Json::Value zuvStatusInfo::getVariableData()
{
    // The event state and event health are kept beside these two values but do not appear in the
    // output.
    return statusObject(state, health);
}

ZUV_RESOURCE_STATE zuvStatusInfo::getState()
{
    return static_cast<ZUV_RESOURCE_STATE>(state);
}

void zuvStatusInfo::setState(ZUV_RESOURCE_STATE value)
{
    // Stored in one byte, so the enum values must stay within 0 to 255; 256 would come back as 0.
    state = static_cast<uint8_t>(value);
}

ZUV_RESOURCE_HEALTH zuvStatusInfo::getHealth()
{
    return static_cast<ZUV_RESOURCE_HEALTH>(health);
}

void zuvStatusInfo::setHealth(ZUV_RESOURCE_HEALTH value)
{
    health = static_cast<uint8_t>(value);
}

ZUV_RESOURCE_STATE zuvStatusInfo::getEventState()
{
    return static_cast<ZUV_RESOURCE_STATE>(eventState);
}

void zuvStatusInfo::setEventState(ZUV_RESOURCE_STATE value)
{
    eventState = static_cast<uint8_t>(value);
}

ZUV_RESOURCE_HEALTH zuvStatusInfo::getEventHealth()
{
    return static_cast<ZUV_RESOURCE_HEALTH>(eventHealth);
}

void zuvStatusInfo::setEventHealth(ZUV_RESOURCE_HEALTH value)
{
    eventHealth = static_cast<uint8_t>(value);
}

// zuvDiskStatusInfo

Json::Value zuvDiskStatusInfo::getVariableData()
{
    // The SAS status has to be read through getSASStatus, as it is not part of this object.
    return statusObject(state, health);
}

SAS_OPERATIONAL_STATUS zuvDiskStatusInfo::getSASStatus()
{
    return sasStatus;
}

void zuvDiskStatusInfo::setSASStatus(SAS_OPERATIONAL_STATUS value)
{
    sasStatus = value;
}

// zuvStorageControllerPortInfo

Json::Value zuvStorageControllerPortInfo::getVariableData()
{
    // A default Json::Value is JSON null, not an empty object, so callers must not expect any keys
    // for a port.
    return Json::Value();
}

std::string zuvStorageControllerPortInfo::getOSInstanceName() const
{
    return OSInstanceName;
}

void zuvStorageControllerPortInfo::setOSInstanceName(std::string value)
{
    // The parameter is already the method's own copy, so moving it avoids a second one. The other
    // string setters here work the same way.
    OSInstanceName = std::move(value);
}

std::string zuvStorageControllerPortInfo::getDriverName() const
{
    return DriverName;
}

void zuvStorageControllerPortInfo::setDriverName(std::string value)
{
    DriverName = std::move(value);
}

long zuvStorageControllerPortInfo::getLastRecoveryTimestamp() const
{
    return lastRecoveryTimestamp;
}

void zuvStorageControllerPortInfo::setLastRecoveryTimestamp(long value)
{
    // discoverControllerPortStatus uses 0 while no recovery is being timed, and otherwise the time
    // at which it first saw one.
    lastRecoveryTimestamp = value;
}

int zuvStorageControllerPortInfo::getATAPort()
{
    return ATAPort;
}

void zuvStorageControllerPortInfo::setATAPort(int value)
{
    ATAPort = value;
}

// zuvIOControllerPhyLoc

Json::Value zuvIOControllerPhyLoc::getVariableData()
{
    Json::Value data(Json::objectValue);
    data["PhysicalLocation"] = getPhysicalLocation();
    data["Description"] = getDescription();
    return data;
}

std::string zuvIOControllerPhyLoc::getPhysicalLocation() const
{
    return physicalLocation;
}

void zuvIOControllerPhyLoc::setPhysicalLocation(std::string value)
{
    physicalLocation = std::move(value);
}

std::string zuvIOControllerPhyLoc::getDescription() const
{
    return description;
}

void zuvIOControllerPhyLoc::setDescription(std::string value)
{
    description = std::move(value);
}

// zuvStorageControllerInfo

Json::Value zuvStorageControllerInfo::getVariableData()
{
    // Location and description go under Oem, apart from the general fields. Empty texts are
    // written as empty strings, so their keys are present either way. The chipset and board ids
    // and the port list are left out of the payload.
    Json::Value oem(Json::objectValue);
    oem["PhysicalLocation"] = getPhysicalLocation();
    oem["Description"] = getDescription();

    Json::Value data(Json::objectValue);
    data["Model"] = getModel();
    data["SerialNumber"] = getSerialNumber();
    data["FirmwareVersion"] = getFirmwareVersion();
    data["Protocol"] = getProtocol();
    data["Oem"] = oem;

    Json::Value payload(Json::objectValue);
    payload["Type"] = "Controller";
    payload["Data"] = data;
    payload["EventInfo"] = getEventInfoString();
    return payload;
}

std::string zuvStorageControllerInfo::getModel() const
{
    return model;
}

void zuvStorageControllerInfo::setModel(std::string value)
{
    model = std::move(value);
}

std::string zuvStorageControllerInfo::getSerialNumber() const
{
    return serialNumber;
}

void zuvStorageControllerInfo::setSerialNumber(std::string value)
{
    serialNumber = std::move(value);
}

std::string zuvStorageControllerInfo::getFirmwareVersion() const
{
    return firmwareVersion;
}

void zuvStorageControllerInfo::setFirmwareVersion(std::string value)
{
    firmwareVersion = std::move(value);
}

std::string zuvStorageControllerInfo::getProtocol() const
{
    return protocol;
}

void zuvStorageControllerInfo::setProtocol(std::string value)
{
    protocol = std::move(value);
}

uint32_t zuvStorageControllerInfo::getChipsetID()
{
    return chipsetID;
}

void zuvStorageControllerInfo::setChipsetID(uint32_t value)
{
    chipsetID = value;
}

uint32_t zuvStorageControllerInfo::getBoardID()
{
    return boardID;
}

void zuvStorageControllerInfo::setBoardID(uint32_t value)
{
    boardID = value;
}

std::vector<zuvStorageControllerPortInfo> zuvStorageControllerInfo::getControllerPortVector()
{
    return ports;
}

zuvStorageControllerPortInfo zuvStorageControllerInfo::getControllerPort(unsigned int index)
{
    // The port is a copy, which is why poll and processDeviceRemoval write a changed one back with
    // setControllerPort. The index is not checked and must be below getControllerPortListSize.
    return ports[index];
}

void zuvStorageControllerInfo::setControllerPort(unsigned int index,
                                                 zuvStorageControllerPortInfo& port)
{
    // Replaces a port that is already in the list; it cannot extend the list, which takes
    // addControllerPort.
    ports[index] = port;
}

void zuvStorageControllerInfo::addControllerPort(zuvStorageControllerPortInfo& port)
{
    ports.push_back(port);
}

void zuvStorageControllerInfo::clearControllerPortList()
{
    ports.clear();
}

unsigned int zuvStorageControllerInfo::getControllerPortListSize()
{
    return static_cast<unsigned int>(ports.size());
}

void zuvStorageControllerInfo::deleteControllerPort(unsigned int index)
{
    // Later ports move down by one: once index 1 of four is gone, the former port 2 answers to
    // index 1. poll pairs current and previous ports by index, so a deletion in just one of the
    // two records would misalign the pairs.
    ports.erase(ports.begin() + index);
}

std::string zuvStorageControllerInfo::getEventInfoString() const
{
    return eventInfoString;
}

void zuvStorageControllerInfo::setEventInfoString(std::string value)
{
    // The text stays until it is replaced, and getVariableData puts it in EventInfo, so it has to
    // be set before an event is generated from the record.
    eventInfoString = std::move(value);
}

// zuvDiskPhyLoc

Json::Value zuvDiskPhyLoc::getVariableData()
{
    Json::Value data(Json::objectValue);
    data["Slot"] = getSlot();
    data["PhysicalLocation"] = getPhysicalLocation();
    return data;
}

int zuvDiskPhyLoc::getSlot()
{
    return slot;
}

void zuvDiskPhyLoc::setSlot(int value)
{
    slot = value;
}

std::string zuvDiskPhyLoc::getPhysicalLocation() const
{
    return physicalLocation;
}

void zuvDiskPhyLoc::setPhysicalLocation(std::string value)
{
    physicalLocation = std::move(value);
}

int zuvDiskPhyLoc::getATAPort()
{
    return ATAPort;
}

void zuvDiskPhyLoc::setATAPort(int value)
{
    ATAPort = value;
}

// zuvDiskInfo

Json::Value zuvDiskInfo::getVariableData()
{
    // Slot and location go under Oem. The operating system names, the device handle and the ATA
    // revision are not written to the payload.
    Json::Value oem(Json::objectValue);
    oem["Slot"] = getSlot();
    oem["PhysicalLocation"] = getPhysicalLocation();

    Json::Value data(Json::objectValue);
    data["SerialNumber"] = getSerialNumber();
    data["PartNumber"] = getPartNumber();
    data["Model"] = getModel();
    // The cast names the 64-bit type of the JSON library, because the choice of constructor could
    // be ambiguous where uint64_t is a different type of the same size. The width is needed: a
    // drive of 4000000000000 bytes does not fit in 32 bits.
    data["CapacityBytes"] = Json::Value(static_cast<Json::UInt64>(getCapacityBytes()));
    data["Protocol"] = getProtocol();
    data["MediaType"] = getMediaType();
    data["Revision"] = getRevision();
    data["Oem"] = oem;

    Json::Value payload(Json::objectValue);
    payload["Type"] = "Drive";
    payload["Data"] = data;
    payload["EventInfo"] = getEventInfoString();
    return payload;
}

std::string zuvDiskInfo::getSerialNumber() const
{
    return serialNumber;
}

void zuvDiskInfo::setSerialNumber(std::string value)
{
    serialNumber = std::move(value);
}

std::string zuvDiskInfo::getPartNumber() const
{
    return partNumber;
}

void zuvDiskInfo::setPartNumber(std::string value)
{
    partNumber = std::move(value);
}

std::string zuvDiskInfo::getModel() const
{
    return model;
}

void zuvDiskInfo::setModel(std::string value)
{
    model = std::move(value);
}

uint64_t zuvDiskInfo::getCapacityBytes()
{
    return capacityBytes;
}

void zuvDiskInfo::setCapacityBytes(uint64_t value)
{
    capacityBytes = value;
}

std::string zuvDiskInfo::getProtocol() const
{
    return protocol;
}

void zuvDiskInfo::setProtocol(std::string value)
{
    protocol = std::move(value);
}

std::string zuvDiskInfo::getMediaType() const
{
    return mediaType;
}

void zuvDiskInfo::setMediaType(std::string value)
{
    mediaType = std::move(value);
}

std::string zuvDiskInfo::getRevision() const
{
    return revision;
}

void zuvDiskInfo::setRevision(std::string value)
{
    revision = std::move(value);
}

std::string zuvDiskInfo::getOSDeviceName() const
{
    return OSDeviceName;
}

void zuvDiskInfo::setOSDeviceName(std::string value)
{
    OSDeviceName = std::move(value);
}

std::string zuvDiskInfo::getOSSCSILink() const
{
    return OSSCSILink;
}

void zuvDiskInfo::setOSSCSILink(std::string value)
{
    OSSCSILink = std::move(value);
}

int zuvDiskInfo::getOSSGHandle() const
{
    return OSSGHandle;
}

void zuvDiskInfo::setOSSGHandle(int value)
{
    // Only the number is replaced: an earlier handle is not closed here, so the caller has to deal
    // with it first.
    OSSGHandle = value;
}

int zuvDiskInfo::getATAMajorRevision()
{
    return ATAMajorRevision;
}

void zuvDiskInfo::setATAMajorRevision(int value)
{
    ATAMajorRevision = value;
}

std::string zuvDiskInfo::getEventInfoString() const
{
    return eventInfoString;
}

void zuvDiskInfo::setEventInfoString(std::string value)
{
    eventInfoString = std::move(value);
}

// zuvLogicalDiskOEMInfo

Json::Value zuvLogicalDiskOEMInfo::getVariableData()
{
    Json::Value data(Json::objectValue);
    data["DeviceName"] = getDeviceName();
    return data;
}

std::string zuvLogicalDiskOEMInfo::getDeviceName() const
{
    return deviceName;
}

void zuvLogicalDiskOEMInfo::setDeviceName(std::string value)
{
    deviceName = std::move(value);
}

// zuvLogicalDiskInfo

Json::Value zuvLogicalDiskInfo::getVariableData()
{
    Json::Value oem(Json::objectValue);
    oem["DeviceName"] = getDeviceName();

    Json::Value data(Json::objectValue);
    data["DurableName"] = getDurableName();
    data["VolumeType"] = getRAIDLevel();
    data["CapacityBytes"] = Json::Value(static_cast<Json::UInt64>(getCapacityBytes()));
    // Drives is left out when the list is empty, so a reader of the payload must expect a missing
    // key rather than an empty array. The entries keep the order of the list.
    if (getPhysicalDiskListSize() > 0) {
        Json::Value drives(Json::arrayValue);
        for (const std::string& serial : physicalDisks)
            drives.append(serial);
        data["Drives"] = drives;
    }
    data["Oem"] = oem;

    Json::Value payload(Json::objectValue);
    payload["Type"] = "Volume";
    payload["Data"] = data;
    payload["EventInfo"] = getEventInfoString();
    return payload;
}

std::string zuvLogicalDiskInfo::getDurableName() const
{
    return durableName;
}

void zuvLogicalDiskInfo::setDurableName(std::string value)
{
    durableName = std::move(value);
}

std::string zuvLogicalDiskInfo::getRAIDLevel() const
{
    return RAIDLevel;
}

void zuvLogicalDiskInfo::setRAIDLevel(std::string value)
{
    RAIDLevel = std::move(value);
}

uint64_t zuvLogicalDiskInfo::getCapacityBytes()
{
    return capacityBytes;
}

void zuvLogicalDiskInfo::setCapacityBytes(uint64_t value)
{
    capacityBytes = value;
}

std::vector<std::string> zuvLogicalDiskInfo::getPhysicalDiskVector()
{
    return physicalDisks;
}

std::string zuvLogicalDiskInfo::getPhysicalDisk(unsigned int index)
{
    return physicalDisks[index];
}

void zuvLogicalDiskInfo::setPhysicalDisk(unsigned int index, std::string& serial)
{
    physicalDisks[index] = serial;
}

void zuvLogicalDiskInfo::addPhysicalDisk(std::string& serial)
{
    // Appends without looking for the text in the list, so a serial added twice appears twice
    // under Drives.
    physicalDisks.push_back(serial);
}

void zuvLogicalDiskInfo::clearPhysicalDiskList()
{
    physicalDisks.clear();
}

unsigned int zuvLogicalDiskInfo::getPhysicalDiskListSize()
{
    return static_cast<unsigned int>(physicalDisks.size());
}

void zuvLogicalDiskInfo::deletePhysicalDisk(unsigned int index)
{
    // To delete several entries, work from the highest index down, because each erase shifts those
    // behind it: taking 1 and then 2 from A, B, C, D removes B and D.
    physicalDisks.erase(physicalDisks.begin() + index);
}

std::string zuvLogicalDiskInfo::getDescription() const
{
    return description;
}

void zuvLogicalDiskInfo::setDescription(std::string value)
{
    description = std::move(value);
}

std::string zuvLogicalDiskInfo::getLogicalDiskID() const
{
    return logicalDiskID;
}

void zuvLogicalDiskInfo::setLogicalDiskID(std::string value)
{
    // Neither this id nor the description is written by getVariableData; the payload identifies
    // the volume by its durable name and device name.
    logicalDiskID = std::move(value);
}

std::string zuvLogicalDiskInfo::getEventInfoString() const
{
    return eventInfoString;
}

void zuvLogicalDiskInfo::setEventInfoString(std::string value)
{
    eventInfoString = std::move(value);
}
